// The session transport against the scripted test host playing the DM
// server's HTTP side: request headers and their order, HMAC signing of
// every request, the response checks, the bounded read loop, the check of
// the server's HMAC header, the asynchronous completions by handle and the
// life of the HTTP handle.  Every HMAC here is computed with OpenSSL from
// the standard's formula, never with the engine's own functions.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_auth.h"
#include "dme/engine/mrvn_iom.h"
#include "dme/engine/mrvn_log_engine.h"
#include "dme/engine/mrvn_session.h"
#include "dme/engine/mrvn_sml_codepage.h"
#include "engine/mrvn_engine_context.h"
#include "session/mrvn_session_context.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

using Bytes = std::string;   // byte strings, NUL bytes included

// The identity shared by the session set-up and the expected MACs. Both sides of a check must use
// the same values, so a change here carries through to both.
const char kUrl[] = "http://dm.example.test/dm";
const char kServerId[] = "dm.example.test";
const char kServerPassword[] = "srvsecret";
// Holds a NUL in the middle, so the length is given explicitly. Code that treats the nonce as a C
// string would stop after the first byte and compute another MAC.
const Bytes kServerNonce("S\0n\x01", 4);
const char kClientName[] = "client";
const char kClientPassword[] = "clsecret";
const Bytes kClientNonce("c\0n", 3);

// ---- independent HMAC ----------------------------------------------------------------

Bytes md5(const Bytes &data)
{
    // Returns the 16 raw digest bytes, which may include NUL, hence the construction from pointer
    // and length.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), md, &length, EVP_md5(), nullptr), 1);
    return Bytes(reinterpret_cast<char *>(md), length);
}

std::string b64(const Bytes &data)
{
    // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
    // writes. A 16-byte digest needs 4 * 6 + 1 = 25; the call returns 24 and the resize drops the
    // NUL again.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]),
                            reinterpret_cast<const unsigned char *>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// b64(MD5(b64(MD5(user ":" password)) ":" nonce ":" b64(MD5(body))))
std::string hmac(const std::string &user, const std::string &password, const Bytes &nonce, const Bytes &body)
{
    // The nonce goes in as raw bytes between the two colons, while both digests go in as base64
    // text.
    return b64(md5(b64(md5(user + ":" + password)) + ":" + nonce + ":" + b64(md5(body))));
}

// A test name from a case's description: its letters and digits.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case> &info)
{
    // Drops everything that is not a letter or digit and capitalizes what follows, so "no
    // Content-Type" becomes NoContentType. GoogleTest rejects blanks and punctuation in names, and
    // two descriptions that come out alike would clash.
    std::string name;
    bool upper = true;
    for (const char *p = info.param.what; *p != '\0'; ++p) {
        if (isalnum(static_cast<unsigned char>(*p))) {
            name += upper ? static_cast<char>(toupper(static_cast<unsigned char>(*p))) : *p;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

// Allocated with malloc because the session fields it fills are released with free. The extra byte
// keeps the size above zero for empty input; it is not set, so the result must be used with its
// length and not as a C string.
uint8_t *copy(const Bytes &bytes)
{
    auto *out = static_cast<uint8_t *>(malloc(bytes.size() + 1));
    memcpy(out, bytes.data(), bytes.size());
    return out;
}

// ---- the server's side of the HTTP exchange ---------------------------------------------

// Answers the transport's response requests: status, headers and the body,
// served in pieces of at most the capacity asked (and at most `chunk`).
// With `pendEveryRead` every body read is first answered pending; the data
// come with the next read, after the test has completed the pending one.
struct HttpPeer {
    // Guards the fields while a request is answered. The tests set the fields directly, between
    // operations and not during one.
    std::mutex mutex;
    // An empty text makes the peer answer without any status.
    std::string status = "200";
    std::map<std::string, std::string> headers{{"Content-Type", "application/vnd.syncml.dm+xml"}};
    Bytes body;
    // Position in the body. A test that receives a second time sets it back to 0, or the peer
    // would go on from the end and answer with an empty read.
    size_t served = 0;
    size_t chunk = 2000;
    bool pendEveryRead = false;
    // Alternates when pendEveryRead is set: true means that the next body read is answered
    // pending, false that it delivers data.
    bool pendNext = true;
    bool finished = false;           // the empty read that ends the body was answered
    // One entry for each read that was answered with data or the empty end; reads answered pending
    // are not recorded.
    std::vector<int32_t> capacities; // asked by every body read

    // Puts the peer behind the host's responder. The lambda keeps a bare pointer to this object,
    // so the peer must live as long as requests can arrive. Returning false declines a request,
    // which is how SENDREQUEST and the header commands are left to the host.
    void install(dmetest::TestHost &host)
    {
        host.responder = [this](const dmetest::HostRequest &request, dmetest::HostAnswer &answer) {
            std::lock_guard<std::mutex> lock(mutex);
            if (request.category != "HTTP")
                return false;
            if (request.command == "GETRESPONSESTATUSCODE") {
                answer = status.empty() ? dmetest::HostAnswer::none() : dmetest::HostAnswer::string(status);
                return true;
            }
            if (request.command == "GETRESPONSEHEADERVALUE") {
                // The lookup is by the exact spelling of the header's name, so the tests have to
                // use the form in which the engine asks.
                auto it = headers.find(request.data);
                answer = it == headers.end() ? dmetest::HostAnswer::none() : dmetest::HostAnswer::string(it->second);
                return true;
            }
            if (request.command == "GETRESPONSEBODY") {
                // Neither the position nor the capacity list moves here, so the read that follows
                // the completion delivers the piece this one would have given.
                if (pendEveryRead && pendNext) {
                    pendNext = false;
                    answer = dmetest::HostAnswer::pending();
                    return true;
                }
                pendNext = true;
                int32_t capacity = std::stoi(request.data);
                capacities.push_back(capacity);
                // The smallest of what was asked, the chunk limit and what is left. With 517 bytes
                // left and 2000 asked, 517 are served; after that it is 0, the empty read that
                // ends the body.
                size_t n = std::min({static_cast<size_t>(capacity), chunk, body.size() - served});
                answer = dmetest::HostAnswer::body(0, body.substr(served, n));
                served += n;
                if (n == 0)
                    finished = true;
                return true;
            }
            return false;
        };
    }
};

// The log of the engine in a temporary directory for the test's life.
class LogFile {
public:
    // Remembers whether the log could be opened, so the destructor closes it only in that case.
    // The destructor's body runs before the members go, so the log is closed while its directory
    // still exists.
    LogFile() { active_ = mrvn_LogInit(&engine_, dir_.path().c_str()) == MRVN_OK; }
    ~LogFile()
    {
        if (active_)
            (void)mrvn_LogClose(&engine_);
    }
    std::string text() const { return dir_.read("dme_log.txt"); }

private:
    dmetest::TempDir dir_;
    mrvn_EngineContext engine_{};
    bool active_ = false;
};

// ---- the session under test ----------------------------------------------------------------

struct Owner {
    // Guards events and lookupsInEvent, since a completion reaches onEvent on a host thread while
    // the test reads from its own.
    std::mutex mutex;
    std::vector<int32_t> events;
    // The answer to the session's question for its operating mode: the tests use 0 for synchronous
    // and 1 for asynchronous.
    int32_t mode = 0;
    // Set by makeSession once the session exists; onEvent uses it to look up the session it is
    // being told about.
    uint32_t handle = 0;
    int lookupsInEvent = 0;    // registry lookups made from inside event 3

    static void lookup(mrvn_SessionContext *, void *argument) { ++*static_cast<int *>(argument); }

    static void onEvent(int32_t event, void *data, void *argument)
    {
        auto *self = static_cast<Owner *>(argument);
        // A question and not a notice: the answer goes back through data, and the event is not
        // recorded.
        if (event == MRVN_EVENT_OPERATING_MODE) {
            *static_cast<int32_t *>(data) = self->mode;
            return;
        }
        int found = 0;
        // The registry must not be locked while the owner hears of the
        // completion: the owner may well look the session up.
        if (event == MRVN_EVENT_RESUME)
            (void)mrvn_SessionWithHandle(self->handle, lookup, &found);
        // Taken after the lookup, so the owner's lock is not held while the registry is entered
        // and the two locks are never nested here.
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back(event);
        self->lookupsInEvent += found;
    }
    // Counts the completions that reached the owner. Other events may be in the list, so its size
    // would not do.
    size_t resumes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count(events.begin(), events.end(), MRVN_EVENT_RESUME));
    }
};

// Holds a session with complete server and client data. The scripted host takes its requests, the
// peer can answer them as the server, and the owner hears its events. Tests spoil or replace
// single fields before calling the transport.
class Iom : public ::testing::Test {
protected:
    void SetUp() override { session = makeSession(0); }
    // Tests that destroy the session themselves must put a new one or null in its place, as the
    // pointer would otherwise be destroyed twice. One of them does leave null here.
    void TearDown() override { mrvn_SessionDestroy(session); }

    mrvn_SessionContext *makeSession(int32_t mode)
    {
        // Set before the session is created, so that the owner has the right mode ready whenever
        // the session asks for it.
        owner.mode = mode;
        mrvn_SessionCallback callback{Owner::onEvent, &owner};
        mrvn_SessionContext *s = mrvn_SessionCreate(&engine, kServerId, &callback);
        EXPECT_NE(s, nullptr);
        owner.handle = mrvn_SessionHandle(s);
        s->transportType = MRVN_IOM_TRANSPORT_HTTP;
        // Three different values, so that the time-out request shows whether they are passed in
        // the right order.
        s->connectTimeout = 30000;
        s->sendTimeout = 40000;
        s->receiveTimeout = 50000;
        s->sendType = MRVN_MIME_DM_XML;
        s->acceptType = MRVN_MIME_DM_XML;
        // The limit for a received body. The receive tests are built around it with bodies of
        // 10000 and 10001 bytes.
        s->maxMsgSize = 10000;
        // The texts and nonces are heap copies because the session owns them; tests that change
        // one must free the old value and put another malloc copy in its place.
        s->serverInfo.serverId = strdup(kServerId);
        s->serverInfo.password = strdup(kServerPassword);
        s->serverInfo.nonce = copy(kServerNonce);
        s->serverInfo.nonceLength = static_cast<int32_t>(kServerNonce.size());
        s->serverInfo.serverUrl = strdup(kUrl);
        s->clientInfo.userName = strdup(kClientName);
        s->clientInfo.password = strdup(kClientPassword);
        s->clientInfo.nonce = copy(kClientNonce);
        s->clientInfo.nonceLength = static_cast<int32_t>(kClientNonce.size());
        // MD5 is the starting point, which signs nothing at the HTTP level. Tests of the signature
        // switch to HMAC themselves.
        s->clientInfo.authType = MRVN_AUTH_TYPE_MD5;
        setBody(s, "<SyncML>package</SyncML>");
        return s;
    }

    // Replaces the package to be sent and frees the earlier one. Length and buffer are set
    // together because a body may hold NUL bytes.
    static void setBody(mrvn_SessionContext *s, const Bytes &body)
    {
        free(s->sendBuffer);
        s->sendBuffer = copy(body);
        s->sendLength = body.size();
    }

    Bytes received() const
    {
        // Built from the length, not up to the first NUL, because binary bodies contain NUL bytes.
        return Bytes(reinterpret_cast<const char *>(session->recvBuffer), session->recvLength);
    }

    // All request headers since the last clearRequests, each as its name, a blank and its value,
    // in the order they were set.
    std::vector<std::string> headerData()
    {
        std::vector<std::string> out;
        for (const auto &r : host.requests("HTTP", "SETREQUESTHEADER"))
            out.push_back(r.data);
        return out;
    }

    // The value of the request header `name` of the last request, or "<none>".
    std::string sentHeader(const std::string &name)
    {
        // The comparison takes in the blank after the name, so a header whose name merely begins
        // with the one asked for does not match. If a header was set more than once, the last
        // value is returned.
        std::string value = "<none>";
        for (const auto &data : headerData())
            if (data.compare(0, name.size() + 1, name + " ") == 0)
                value = data.substr(name.size() + 1);
        return value;
    }

    // The host completes the pending operation from a thread of its own.
    void completeFromHost(void *context, int32_t status)
    {
        // Joins at once, so the callback has returned before the test goes on. The thread makes
        // the call a foreign one without making the test depend on timing.
        std::thread([context, status] { iomStatusCallback(context, status); }).join();
    }

    dmetest::AndroidLogCapture quiet;   // log lines made without a log file stay off stderr
    dmetest::TestHost host;
    HttpPeer peer;
    mrvn_EngineContext engine{};
    Owner owner;
    mrvn_SessionContext *session = nullptr;
};

// ---- the common refusals ---------------------------------------------------------------------

struct Operation {
    const char *name;
    int32_t (*run)(mrvn_SessionContext *);
};

// All seven operations have the same signature, which lets the test below run them in a loop.
const Operation kOperations[] = {
    {"Init", mrvn_IOMInit},       {"Connect", mrvn_IOMConnect},       {"Send", mrvn_IOMSend},
    {"Receive", mrvn_IOMReceive}, {"Disconnect", mrvn_IOMDisconnect}, {"Release", mrvn_IOMRelease},
    {"Complete", mrvn_IOMComplete},
};

TEST_F(Iom, EveryOperationRefusesANullSessionAndATransportOtherThanHttp)
{
    for (const Operation &op : kOperations) {
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.run(nullptr), MRVN_ERR_INVALID_PARAM);
        // Any value other than MRVN_IOM_TRANSPORT_HTTP serves here; it is put back after the call
        // so that the session stays usable.
        session->transportType = 1;
        EXPECT_EQ(op.run(session), MRVN_IOM_UNSUPPORTED_TRANSPORT);
        session->transportType = MRVN_IOM_TRANSPORT_HTTP;
    }
    // Nothing reached the host.
    EXPECT_EQ(host.requests().size(), 0u);
}

// ---- init and the handle ------------------------------------------------------------------------

TEST_F(Iom, InitMakesTheHandleWithTheProxyAndTheTimeouts)
{
    // The address must show up unchanged in the INITIALIZE request.
    session->proxyInfo.Addr = strdup("proxy.example.test:8080");
    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
    ASSERT_NE(session->httpHandle, nullptr);
    // The handle points to the session's own proxy record and has no copy of it, so that record
    // must stay in place as long as the handle lives.
    EXPECT_EQ(session->httpHandle->proxy, &session->proxyInfo);
    EXPECT_EQ(session->transportState, MRVN_IOM_STATE_READY);
    EXPECT_EQ(session->lastTransportResult, MRVN_OK);
    EXPECT_EQ(session->statusCallback, nullptr);   // synchronous mode
    ASSERT_EQ(host.count("HTTP", "INITIALIZE"), 1u);
    EXPECT_EQ(host.requests("HTTP", "INITIALIZE")[0].data, "proxy.example.test:8080");
    ASSERT_EQ(host.count("HTTP", "SETTIMEOUT"), 1u);
    // The order is connect, send, receive.
    EXPECT_EQ(host.requests("HTTP", "SETTIMEOUT")[0].data, "30000 40000 50000");
    EXPECT_EQ(mrvn_IOMConnect(session), MRVN_OK);
}

TEST_F(Iom, InitInTheAsynchronousModeInstallsTheCompletionWithTheHandle)
{
    // The fixture's session was made for mode 0. It is replaced by one whose owner answers 1.
    mrvn_SessionDestroy(session);
    session = makeSession(1);
    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
    EXPECT_EQ(session->statusCallback, iomStatusCallback);
    // The host is given the handle, never the record itself.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(session->statusCallbackArgument), mrvn_SessionHandle(session));
}

// The handle is released on every path: a failed time-out, Release, a
// second Init, and Destroy with a handle left.  The leak checker of the
// sanitizer build judges the paths that keep no pointer to look at.
TEST_F(Iom, TheHttpHandleIsReleasedOnEveryPath)
{
    // The handle exists by the time the time-outs are set, so their failure must release it again.
    // The host's 7 is passed on as the result.
    host.answerFailure("HTTP", "SETTIMEOUT", 7);
    EXPECT_EQ(mrvn_IOMInit(session), 7);
    EXPECT_EQ(session->httpHandle, nullptr);
    EXPECT_EQ(session->lastTransportResult, 7);
    // Without a handle, each of these refuses the call. None of them makes a handle on its own.
    EXPECT_EQ(mrvn_IOMRelease(session), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_IOMDisconnect(session), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_IOMSend(session), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_IOMReceive(session), MRVN_ERR_INVALID_PARAM);

    // Removes the scripted failure; without this the next Init would fail with 7 again.
    host.forget("HTTP", "SETTIMEOUT");
    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);   // the first handle must not leak
    // Disconnect ends the exchange with one TERMINATE and keeps the handle, while Release gives
    // the handle up. A second Release finds none and is refused.
    EXPECT_EQ(mrvn_IOMDisconnect(session), MRVN_OK);
    EXPECT_EQ(host.count("HTTP", "TERMINATE"), 1u);
    EXPECT_NE(session->httpHandle, nullptr);      // ending the exchange keeps the handle
    EXPECT_EQ(mrvn_IOMRelease(session), MRVN_OK);
    EXPECT_EQ(session->httpHandle, nullptr);
    EXPECT_EQ(mrvn_IOMRelease(session), MRVN_ERR_INVALID_PARAM);

    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);   // left for mrvn_SessionDestroy
}

// A proxy address too long for a request datum must not silently become a
// direct connection: there is no handle at all.
TEST_F(Iom, InitWithoutAHandleFails)
{
    // 2000 characters are more than a request can carry. Init then fails before any time-out is
    // set, and the state does not become ready.
    session->proxyInfo.Addr = strdup(std::string(2000, 'p').c_str());
    EXPECT_EQ(mrvn_IOMInit(session), MRVN_ERR_FAILED);
    EXPECT_EQ(session->httpHandle, nullptr);
    EXPECT_EQ(session->lastTransportResult, MRVN_ERR_FAILED);
    EXPECT_NE(session->transportState, MRVN_IOM_STATE_READY);
    EXPECT_EQ(host.count("HTTP", "SETTIMEOUT"), 0u);
}

TEST_F(Iom, DisconnectPassesTheHostsResultOn)
{
    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
    // The number is arbitrary; it must come back both as the return value and as the session's
    // last result.
    host.answerFailure("HTTP", "TERMINATE", 9);
    EXPECT_EQ(mrvn_IOMDisconnect(session), 9);
    EXPECT_EQ(session->lastTransportResult, 9);
}

// ---- sending ------------------------------------------------------------------------------------

TEST_F(Iom, SendSetsTheRequestInTheOrderTheServerExpects)
{
    peer.install(host);
    // Sending XML while accepting WBXML shows that Content-Type and Accept come from different
    // fields. The peer answers in XML, so after the send the accepted type must have changed to
    // XML.
    session->acceptType = MRVN_MIME_DM_WBXML;
    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
    // Drops the requests that Init made, so the recorded sequence begins with the send itself.
    host.clearRequests();
    ASSERT_EQ(mrvn_IOMSend(session), MRVN_OK);

    std::vector<std::string> sequence;
    for (const auto &r : host.requests())
        sequence.push_back(r.command + (r.command == "SETREQUESTHEADER" ? " " + r.data : ""));
    // Version and method come first, then the five headers, the body and the request. The status
    // and the content type are asked for in the same call, so in the synchronous mode a send has
    // checked the response when it returns.
    EXPECT_EQ(sequence, (std::vector<std::string>{
                            "SETVERSION",
                            "SETMETHOD",
                            "SETREQUESTHEADER Content-Type application/vnd.syncml.dm+xml",
                            "SETREQUESTHEADER Accept application/vnd.syncml.dm+wbxml",
                            "SETREQUESTHEADER Content-Encoding Plain-text/xml-URL encoding",
                            "SETREQUESTHEADER User-Agent MorvaneOMADUC_HTTP6.X",
                            "SETREQUESTHEADER Connection Keep-Alive",
                            "SETREQUESTBODY",
                            "SENDREQUEST",
                            "GETRESPONSESTATUSCODE",
                            "GETRESPONSEHEADERVALUE",
                        }));
    EXPECT_EQ(host.requests("HTTP", "SETVERSION")[0].data, "MRVN_HTTP_VERSION_11");
    EXPECT_EQ(host.requests("HTTP", "SETMETHOD")[0].data, "MRVN_HTTP_METHOD_POST");
    EXPECT_EQ(host.requests("HTTP", "SETREQUESTBODY")[0].data, "<SyncML>package</SyncML>");
    EXPECT_EQ(host.requests("HTTP", "SENDREQUEST")[0].data, kUrl);
    EXPECT_EQ(session->transportState, MRVN_IOM_STATE_SENDING);
    EXPECT_EQ(session->lastTransportResult, MRVN_OK);
    EXPECT_EQ(session->acceptType, static_cast<uint32_t>(MRVN_MIME_DM_XML));   // the response's type
}

TEST_F(Iom, SendUsesTheSessionsUserAgentAndItsServerUri)
{
    peer.install(host);
    session->userAgent = strdup("Agent/2");
    // The configured serverUrl is still set as well, so the address in SENDREQUEST shows that
    // serverUri takes precedence.
    session->serverUri = strdup("http://moved.example.test/dm");   // a RespURI moved the session
    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
    ASSERT_EQ(mrvn_IOMSend(session), MRVN_OK);
    EXPECT_EQ(sentHeader("User-Agent"), "Agent/2");
    EXPECT_EQ(host.requests("HTTP", "SENDREQUEST")[0].data, "http://moved.example.test/dm");
}

// Once the client authenticates by HMAC, every request is signed, whether
// or not the server has just challenged, each with its own body and the
// nonce in force.
TEST_F(Iom, AnHmacClientSignsEveryMessage)
{
    LogFile log;
    peer.install(host);
    session->clientInfo.authType = MRVN_AUTH_TYPE_HMAC;
    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);

    // The second body holds NUL bytes. Its MAC comes out right only if the whole length is signed,
    // not just the part before the first NUL.
    const Bytes bodies[] = {Bytes("<SyncML>one</SyncML>"), Bytes("\x02\x00\x00\x6A\x00\x6D", 6),
                            Bytes("<SyncML>three</SyncML>")};
    Bytes nonce = kClientNonce;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Credentials are asked for in the first round alone; the other two show that the
        // signature does not depend on it.
        session->credentialsNeeded = i == 0 ? 1 : 0;
        // The new nonce also contains a NUL and begins with 0xFF. From here on the expected MAC
        // uses it, so a signature made with a remembered nonce would fail.
        if (i == 2) {   // the server sent a new NextNonce
            nonce = Bytes("\xFF\x00zz", 4);
            free(session->clientInfo.nonce);
            session->clientInfo.nonce = copy(nonce);
            session->clientInfo.nonceLength = 4;
        }
        setBody(session, bodies[i]);
        host.clearRequests();
        ASSERT_EQ(mrvn_IOMSend(session), MRVN_OK);
        std::vector<std::string> headers = headerData();
        // The five headers of any send plus the signature, which comes last.
        ASSERT_EQ(headers.size(), 6u);
        const std::string mac = hmac(kClientName, kClientPassword, nonce, bodies[i]);
        EXPECT_EQ(headers[5], "x-syncml-hmac algorithm=MD5, username=\"client\", mac=" + mac);
        // The header is logged, by its name only.
        EXPECT_NE(log.text().find("mrvn_HALHttpSetRequestHeader x-syncml-hmac"), std::string::npos);
        EXPECT_EQ(log.text().find(mac), std::string::npos);
    }
}

TEST_F(Iom, OnlyAnHmacClientSigns)
{
    peer.install(host);
    // Set so that even a request for credentials does not make the other authentication types
    // sign.
    session->credentialsNeeded = 1;
    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
    for (int32_t type : {MRVN_AUTH_TYPE_NONE, MRVN_AUTH_TYPE_BASIC, MRVN_AUTH_TYPE_MD5}) {
        session->clientInfo.authType = type;
        host.clearRequests();
        ASSERT_EQ(mrvn_IOMSend(session), MRVN_OK);
        EXPECT_EQ(sentHeader("x-syncml-hmac"), "<none>") << type;
    }
}

// One way to spoil a complete session, with the result Send must then give. MRVN_OK marks the rows
// where the loss does not matter.
struct SendRefusal {
    const char *what;
    void (*spoil)(mrvn_SessionContext *);
    int32_t expected;
};

// Each row removes or changes one thing. The length 0x80000000 is one more than a signed 32-bit
// number can hold. The buffer behind it is still the short one, so the length has to be refused
// before anything reads that far.
const SendRefusal kSendRefusals[] = {
    {"no send buffer", [](mrvn_SessionContext *s) { free(s->sendBuffer); s->sendBuffer = nullptr; },
     MRVN_ERR_INVALID_PARAM},
    {"a length beyond 31 bits", [](mrvn_SessionContext *s) { s->sendLength = 0x80000000ull; },
     MRVN_ERR_INVALID_PARAM},
    {"no client name", [](mrvn_SessionContext *s) { free(s->clientInfo.userName); s->clientInfo.userName = nullptr; },
     MRVN_ERR_INVALID_PARAM},
    {"no client secret", [](mrvn_SessionContext *s) { free(s->clientInfo.password); s->clientInfo.password = nullptr; },
     MRVN_ERR_INVALID_PARAM},
    {"an HMAC client without nonce",
     [](mrvn_SessionContext *s) {
         // For HMAC the nonce is part of the signed text, so without it there is nothing valid to
         // send. The MD5 and basic rows lose the same nonce and must still succeed.
         s->clientInfo.authType = MRVN_AUTH_TYPE_HMAC;
         free(s->clientInfo.nonce);
         s->clientInfo.nonce = nullptr;
         s->clientInfo.nonceLength = 0;
     },
     MRVN_ERR_INVALID_PARAM},
    {"no address at all",
     [](mrvn_SessionContext *s) { free(s->serverInfo.serverUrl); s->serverInfo.serverUrl = nullptr; },
     MRVN_ERR_INVALID_PARAM},
    // The nonce only goes into an HMAC: these still send.
    {"an MD5 client without nonce",
     [](mrvn_SessionContext *s) {
         free(s->clientInfo.nonce);
         s->clientInfo.nonce = nullptr;
         s->clientInfo.nonceLength = 0;
     },
     MRVN_OK},
    {"a basic client without nonce",
     [](mrvn_SessionContext *s) {
         s->clientInfo.authType = MRVN_AUTH_TYPE_BASIC;
         free(s->clientInfo.nonce);
         s->clientInfo.nonce = nullptr;
         s->clientInfo.nonceLength = 0;
     },
     MRVN_OK},
};

TEST_F(Iom, SendRefusesWhatCannotMakeARequest)
{
    peer.install(host);
    for (const SendRefusal &c : kSendRefusals) {
        SCOPED_TRACE(c.what);
        // A spoiled session is of no use for the next row, so each row starts from a new one.
        mrvn_SessionDestroy(session);
        session = makeSession(0);
        ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
        // Spoiled after Init, so the handle is in place and the refusal is Send's own.
        c.spoil(session);
        host.clearRequests();
        EXPECT_EQ(mrvn_IOMSend(session), c.expected);
        EXPECT_EQ(session->lastTransportResult, c.expected);
        // A refused send must not have reached the server; an accepted one reaches it exactly
        // once.
        EXPECT_EQ(host.count("HTTP", "SENDREQUEST"), c.expected == MRVN_OK ? 1u : 0u);
    }
}

struct ResponseCase {
    const char *what;
    const char *status;        // "" for no answer
    const char *contentType;   // null for no header
    int32_t expected;
    // The failing rows leave this 0, since the test then expects the type to stay as it was.
    uint32_t acceptType;       // after a success
};

// 200 is the one status accepted; even 204 fails. The type is compared without regard to case, and
// parameters after the semicolon are ignored. The dmtnds row begins like the accepted types, so
// comparing just the beginning would let it through.
const ResponseCase kResponses[] = {
    {"XML", "200", "application/vnd.syncml.dm+xml", MRVN_OK, MRVN_MIME_DM_XML},
    {"WBXML with a charset", "200", "application/vnd.syncml.dm+wbxml; charset=UTF-8", MRVN_OK, MRVN_MIME_DM_WBXML},
    {"any letter case", "200", "Application/VND.SyncML.DM+XML", MRVN_OK, MRVN_MIME_DM_XML},
    {"HTTP 500", "500", "application/vnd.syncml.dm+xml", MRVN_IOM_HTTP_STATUS, 0},
    {"HTTP 204", "204", "application/vnd.syncml.dm+xml", MRVN_IOM_HTTP_STATUS, 0},
    {"no status", "", "application/vnd.syncml.dm+xml", MRVN_IOM_HTTP_STATUS, 0},
    {"no Content-Type", "200", nullptr, MRVN_IOM_CONTENT_TYPE, 0},
    {"an HTML error page", "200", "text/html", MRVN_IOM_CONTENT_TYPE, 0},
    {"a TNDS document", "200", "application/vnd.syncml.dmtnds+xml", MRVN_IOM_CONTENT_TYPE, 0},
    {"a notification", "200", "application/vnd.syncml.notification", MRVN_IOM_CONTENT_TYPE, 0},
};

class IomResponse : public Iom, public ::testing::WithParamInterface<ResponseCase> {};

TEST_P(IomResponse, StatusAndContentTypeDecide)
{
    const ResponseCase &c = GetParam();
    peer.status = c.status;
    // Clears the peer's default Content-Type, so that a row with null really has none.
    peer.headers.clear();
    if (c.contentType != nullptr)
        peer.headers["Content-Type"] = c.contentType;
    peer.install(host);
    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
    // The other type before: a success must change it, a failure not.
    const uint32_t before = c.acceptType == MRVN_MIME_DM_WBXML ? MRVN_MIME_DM_XML : MRVN_MIME_DM_WBXML;
    // Starts from the type the row does not expect, so a session that left the field alone would
    // fail the success rows.
    session->acceptType = before;
    EXPECT_EQ(mrvn_IOMSend(session), c.expected);
    EXPECT_EQ(session->lastTransportResult, c.expected);
    EXPECT_EQ(session->acceptType, c.expected == MRVN_OK ? c.acceptType : before);
}

INSTANTIATE_TEST_SUITE_P(Table, IomResponse, ::testing::ValuesIn(kResponses), caseName<ResponseCase>);

TEST_F(Iom, AFailedHeaderStopsTheSend)
{
    peer.install(host);
    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
    // The first two headers pass and the third fails with 8. The count of 3 then shows that
    // neither another header nor the body was tried.
    host.script("HTTP", "SETREQUESTHEADER",
                {dmetest::HostAnswer::none(), dmetest::HostAnswer::none(), dmetest::HostAnswer::failure(8)});
    EXPECT_EQ(mrvn_IOMSend(session), 8);
    EXPECT_EQ(host.count("HTTP", "SETREQUESTHEADER"), 3u);
    EXPECT_EQ(host.count("HTTP", "SETREQUESTBODY"), 0u);
    EXPECT_EQ(host.count("HTTP", "SENDREQUEST"), 0u);
    EXPECT_EQ(session->lastTransportResult, 8);
}

TEST_F(Iom, AFailedSignatureStopsTheSend)
{
    peer.install(host);
    session->clientInfo.authType = MRVN_AUTH_TYPE_HMAC;
    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
    // Five answers let the ordinary headers pass, so the failure meets the sixth, which is the
    // signature. Without it the request must not go out.
    std::vector<dmetest::HostAnswer> answers(5, dmetest::HostAnswer::none());
    answers.push_back(dmetest::HostAnswer::failure(8));
    host.script("HTTP", "SETREQUESTHEADER", answers);
    EXPECT_EQ(mrvn_IOMSend(session), 8);
    EXPECT_EQ(host.count("HTTP", "SENDREQUEST"), 0u);

    // A header that does not fit a request datum is refused, never sent cut.
    host.forget("HTTP", "SETREQUESTHEADER");
    host.clearRequests();
    free(session->clientInfo.userName);
    // A name of 1600 characters makes the signature header too long. The host sees the five
    // ordinary headers and no sixth, so the engine refuses it before asking the host.
    session->clientInfo.userName = strdup(std::string(1600, 'u').c_str());
    EXPECT_EQ(mrvn_IOMSend(session), MRVN_ERR_FAILED);
    EXPECT_EQ(host.count("HTTP", "SETREQUESTHEADER"), 5u);
    EXPECT_EQ(host.count("HTTP", "SENDREQUEST"), 0u);
}

TEST_F(Iom, AFailedSendRequestIsTheResult)
{
    peer.install(host);
    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
    // SENDREQUEST is answered with a text here, and its number becomes the result. The response is
    // not looked at after that.
    host.answerString("HTTP", "SENDREQUEST", "12");
    EXPECT_EQ(mrvn_IOMSend(session), 12);
    EXPECT_EQ(host.count("HTTP", "GETRESPONSESTATUSCODE"), 0u);
    EXPECT_EQ(session->lastTransportResult, 12);
}

// ---- receiving ----------------------------------------------------------------------------------

Bytes bodyOf(size_t size)
{
    // The letters repeat every 26 bytes, and 2000 is not a multiple of 26: the second piece of
    // 2000 starts with y and not a. A piece that is lost, repeated or swapped therefore changes
    // the text.
    Bytes body(size, '\0');
    for (size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + i % 26);
    return body;
}

TEST_F(Iom, ABodyOfExactlyTheLimitIsReceived)
{
    peer.body = bodyOf(10000);
    peer.install(host);
    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
    ASSERT_EQ(mrvn_IOMReceive(session), MRVN_OK);
    EXPECT_EQ(received(), peer.body);
    // There is room for a terminator even at the limit. It is not counted in recvLength.
    EXPECT_EQ(session->recvBuffer[session->recvLength], 0);   // terminated after the data
    EXPECT_EQ(session->transportState, MRVN_IOM_STATE_RECEIVING);
    EXPECT_EQ(session->lastTransportResult, MRVN_OK);
    // The end is known only from an empty read, so the engine must ask once more although the
    // limit is already reached.
    EXPECT_TRUE(peer.finished);
    // Never more asked than the limit leaves room for, plus the one byte
    // that tells a body over the limit.
    std::vector<int32_t> expected = {2000, 2000, 2000, 2000, 2000, 1};
    EXPECT_EQ(peer.capacities, expected);
}

TEST_F(Iom, OneByteOverTheLimitFailsAfterTheWholeBodyWasRead)
{
    // The first size goes over with a single byte, the second leaves several chunks to be read and
    // dropped.
    for (size_t size : {10001u, 25000u}) {
        SCOPED_TRACE(size);
        peer.body = bodyOf(size);
        // Rewinds the peer for the second size, since the session and the peer are used for both.
        peer.served = 0;
        peer.finished = false;
        peer.install(host);
        ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
        EXPECT_EQ(mrvn_IOMReceive(session), MRVN_IOM_MESSAGE_TOO_LARGE);
        EXPECT_EQ(session->lastTransportResult, MRVN_IOM_MESSAGE_TOO_LARGE);
        EXPECT_EQ(peer.served, size);
        EXPECT_TRUE(peer.finished);
        // Up to the limit and its one extra byte the data are kept; the
        // rest is read in whole chunks and dropped, to the empty read.
        std::vector<int32_t> expected = {2000, 2000, 2000, 2000, 2000, 1};
        // Six reads take 10001 bytes; the rest is read in chunks of 2000, then comes the empty
        // read. For 10001 that makes 6 + 0 + 1 = 7 reads. For 25000 the remaining 14999 bytes need
        // 8, which makes 6 + 8 + 1 = 15.
        expected.resize(6 + (size - 10001 + 1999) / 2000 + 1, 2000);
        EXPECT_EQ(peer.capacities, expected);
        peer.capacities.clear();
        EXPECT_EQ(session->recvBuffer, nullptr);
        EXPECT_EQ(session->recvLength, 0u);
    }
}

TEST_F(Iom, SmallPiecesAndAnEmptyBodyAreReceivedWhole)
{
    // Each read brings less than was asked. A short read must not be taken for the end: the 4005
    // bytes come as twelve pieces of 333 and one of 9.
    peer.chunk = 333;
    peer.body = Bytes("\x02\x00\x00\x6A\x00", 5) + bodyOf(4000);
    peer.install(host);
    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
    ASSERT_EQ(mrvn_IOMReceive(session), MRVN_OK);
    EXPECT_EQ(received(), peer.body);

    peer.body.clear();
    peer.served = 0;
    ASSERT_EQ(mrvn_IOMReceive(session), MRVN_OK);   // the earlier body is replaced
    EXPECT_EQ(session->recvLength, 0u);
    // An empty body gives a buffer with just the terminator. A null buffer stands for a failed
    // receive, so the two can be told apart.
    ASSERT_NE(session->recvBuffer, nullptr);
    EXPECT_EQ(session->recvBuffer[0], 0);
}

TEST_F(Iom, AFailedReadReleasesTheBuffer)
{
    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
    // The first read brings 2000 bytes and the second fails with 7. The part already received is
    // dropped, so nobody can take it for a message.
    host.script("HTTP", "GETRESPONSEBODY",
                {dmetest::HostAnswer::body(0, bodyOf(2000)), dmetest::HostAnswer::body(7, "")});
    EXPECT_EQ(mrvn_IOMReceive(session), 7);
    EXPECT_EQ(session->recvBuffer, nullptr);
    EXPECT_EQ(session->recvLength, 0u);
    EXPECT_EQ(session->lastTransportResult, 7);

    // Here the very first read fails, which must also leave no buffer behind.
    host.answerFailure("HTTP", "GETRESPONSEBODY", 11);
    EXPECT_EQ(mrvn_IOMReceive(session), 11);
    EXPECT_EQ(session->recvBuffer, nullptr);
}

// ---- the server's HMAC ----------------------------------------------------------------------------

const Bytes kServerBody = Bytes("\x02\x00\x00\x6A\x00\x6D\x6C\x71\xC3\x03", 10) + Bytes("abc\0def", 7);

struct HmacCase {
    const char *what;
    const char *header;   // "{mac}" is the server's MAC of the body, "{bad}" one of another body
    // In this table 1 means the MAC was accepted, 2 that the header is incomplete or malformed,
    // and 3 that it could be read but names another algorithm or server or carries a wrong MAC.
    int32_t expected;     // the server authentication result
    const char *log;      // a line the log must hold, or null
};

// The accepted rows vary order, blanks, quotes and letter case. The refused ones keep malformed
// headers (2) apart from well-formed ones that do not fit (3). A server name has to match in full,
// so both a longer and a shorter one are refused.
const HmacCase kHmacCases[] = {
    {"the usual form", "algorithm=MD5, username=\"dm.example.test\", mac={mac}", 1, nullptr},
    {"any order", "mac={mac}, username=\"dm.example.test\", algorithm=MD5", 1, nullptr},
    {"blanks everywhere", "  algorithm = md5 ,\tusername = \"dm.example.test\" ,mac = {mac}  ", 1, nullptr},
    {"no quotes", "algorithm=MD5,username=dm.example.test,mac={mac}", 1, nullptr},
    {"a quoted mac", "algorithm=\"MD5\", username=\"dm.example.test\", mac=\"{mac}\"", 1, nullptr},
    {"no algorithm means MD5", "username=\"dm.example.test\", mac={mac}", 1, nullptr},
    {"the name in another letter case", "username=\"DM.Example.TEST\", mac={mac}", 1, nullptr},
    {"names in another letter case", "ALGORITHM=MD5, UserName=\"dm.example.test\", MAC={mac}", 1, nullptr},
    {"an unknown field is passed over", "algorithm=MD5, realm=\"x\", username=\"dm.example.test\", mac={mac}", 1,
     nullptr},
    {"SHA1", "algorithm=SHA1, username=\"dm.example.test\", mac={mac}", 3, "Unsupported HMAC algorithm."},
    {"a longer name that begins with the server's", "algorithm=MD5, username=\"dm.example.test.evil\", mac={mac}",
     3, "Invalid Server ID in HMAC header."},
    {"a shorter name", "algorithm=MD5, username=\"dm.example\", mac={mac}", 3, "Invalid Server ID in HMAC header."},
    {"the mac of another body", "algorithm=MD5, username=\"dm.example.test\", mac={bad}", 3, nullptr},
    {"two fields, no mac", "algorithm=MD5, username=\"dm.example.test\"", 2, nullptr},
    {"no user name", "algorithm=MD5, mac={mac}", 2, nullptr},
    {"an empty mac", "algorithm=MD5, username=\"dm.example.test\", mac=", 2, nullptr},
    {"an empty algorithm", "algorithm=, username=\"dm.example.test\", mac={mac}", 2, nullptr},
    {"a field without =", "algorithm=MD5, username, mac={mac}", 2, nullptr},
    {"an unclosed quote", "algorithm=MD5, username=\"dm.example.test, mac={mac}", 2, nullptr},
    {"two user names", "username=\"dm.example.test\", username=\"other\", mac={mac}", 2, nullptr},
    {"blanks only", "   ", 2, nullptr},
};

// Fills in the MACs when the test runs. The bad one is computed over the body with an x added, so
// it has the right form and length and can be found out only by comparing it.
std::string expand(std::string text)
{
    const std::string mac = hmac(kServerId, kServerPassword, kServerNonce, kServerBody);
    const std::string bad = hmac(kServerId, kServerPassword, kServerNonce, kServerBody + "x");
    for (auto [key, value] : {std::pair<std::string, std::string>{"{mac}", mac}, {"{bad}", bad}}) {
        // Replaces every occurrence. Base64 contains no braces, so an inserted MAC cannot match a
        // placeholder and the loop ends.
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    }
    return text;
}

class IomServerHmac : public Iom, public ::testing::WithParamInterface<HmacCase> {};

// The receive is OK for every row and the body is kept; the verdict on the header is found in
// serverAuthResult alone. Having a header at all switches the server's authentication type to
// HMAC, even when the header is malformed.
TEST_P(IomServerHmac, TheHeaderIsReadAsPairs)
{
    const HmacCase &c = GetParam();
    LogFile log;
    peer.body = kServerBody;
    peer.headers["x-syncml-hmac"] = expand(c.header);
    peer.install(host);
    session->serverInfo.authType = MRVN_AUTH_TYPE_MD5;   // the header alone makes it HMAC
    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
    // A failed check does not fail the receive; it is the processor's to answer.
    ASSERT_EQ(mrvn_IOMReceive(session), MRVN_OK);
    EXPECT_EQ(received(), kServerBody);
    EXPECT_EQ(session->serverInfo.authType, MRVN_AUTH_TYPE_HMAC);
    EXPECT_EQ(session->serverAuthResult, c.expected);
    const std::string text = log.text();
    if (c.log != nullptr) {
        EXPECT_NE(text.find(c.log), std::string::npos) << text;
    }
    // The MAC never reaches the log.
    EXPECT_EQ(text.find(hmac(kServerId, kServerPassword, kServerNonce, kServerBody)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, IomServerHmac, ::testing::ValuesIn(kHmacCases), caseName<HmacCase>);

TEST_F(Iom, ATamperedBodyFailsTheServersHmac)
{
    Bytes tampered = kServerBody;
    // Byte 12 is the c of "abc", after ten leading bytes; flipping its lowest bit makes it a b.
    // The header still carries the MAC of the untouched body.
    tampered[12] ^= 0x01;
    peer.body = tampered;
    peer.headers["x-syncml-hmac"] = expand("algorithm=MD5, username=\"dm.example.test\", mac={mac}");
    peer.install(host);
    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
    ASSERT_EQ(mrvn_IOMReceive(session), MRVN_OK);
    EXPECT_EQ(session->serverAuthResult, MRVN_IOM_SERVER_AUTH_FAILED);
}

TEST_F(Iom, WithoutTheHeaderOnlyAnHmacServerIsMissingIt)
{
    peer.body = kServerBody;
    peer.install(host);
    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);

    session->serverInfo.authType = MRVN_AUTH_TYPE_MD5;
    // Starts from 0, so an unchanged value after the receive shows that no check took place.
    session->serverAuthResult = 0;
    ASSERT_EQ(mrvn_IOMReceive(session), MRVN_OK);
    EXPECT_EQ(session->serverAuthResult, 0);   // nothing to check

    // The first receive used up the body, so the peer has to start over.
    peer.served = 0;
    peer.headers["x-syncml-hmac"] = "";        // an empty header is no header
    // Now a signature is required, and its absence is recorded in the result although the receive
    // itself succeeds.
    session->serverInfo.authType = MRVN_AUTH_TYPE_HMAC;
    ASSERT_EQ(mrvn_IOMReceive(session), MRVN_OK);
    EXPECT_EQ(session->serverAuthResult, MRVN_IOM_SERVER_AUTH_MISSING);
}

// ---- both directions against the scripted DM server ------------------------------------------------

// The scripted server checks the engine's signature and signs its answer
// with its own reading of the header and its own HMAC code, so neither side
// judges the engine by the engine.
class IomScriptedServer : public Iom {
protected:
    // Replaces the fixture's set-up and does not call it, since that would make a second session
    // which nobody destroys. Both directions use HMAC, and the server is configured with the same
    // names, secrets and nonces as the session.
    void SetUp() override
    {
        session = makeSession(0);
        session->clientInfo.authType = MRVN_AUTH_TYPE_HMAC;
        session->serverInfo.authType = MRVN_AUTH_TYPE_HMAC;
        auto &c = server.config;
        c.url = kUrl;
        c.serverId = kServerId;
        c.serverPassword = kServerPassword;
        c.serverNonce = kServerNonce;
        c.clientName = kClientName;
        c.clientPassword = kClientPassword;
        c.clientNonce = kClientNonce;
        c.clientAuth = dmetest::ScriptedServer::Auth::Hmac;
        c.serverAuth = dmetest::ScriptedServer::Auth::Hmac;
        // A whole SyncML package is sent here in place of the fixture's short text, since this
        // server reads the message. Its target is the address in kUrl.
        setBody(session, "<SyncML xmlns=\"SYNCML:SYNCML1.2\"><SyncHdr><VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto>"
                         "<SessionID>1</SessionID><MsgID>1</MsgID><Target><LocURI>http://dm.example.test/dm</LocURI>"
                         "</Target><Source><LocURI>IMEI:001</LocURI></Source></SyncHdr><SyncBody><Final/></SyncBody>"
                         "</SyncML>");
        router.add(&server);
    }

    dmetest::ScriptedServer server;
    // Declared after the server it refers to, so it is destroyed first.
    dmetest::ServerRouter router{host};
};

TEST_F(IomScriptedServer, EachSideAcceptsTheOthersMac)
{
    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
    ASSERT_EQ(mrvn_IOMSend(session), MRVN_OK);
    ASSERT_EQ(mrvn_IOMReceive(session), MRVN_OK);
    ASSERT_EQ(server.exchanges().size(), 1u);
    // 212 is the SyncML status for accepted authentication.
    EXPECT_EQ(server.exchanges()[0].headerCode, 212);   // the engine's signature holds
    EXPECT_EQ(received(), server.exchanges()[0].responseBody);
    EXPECT_EQ(session->serverAuthResult, MRVN_IOM_SERVER_AUTH_VERIFIED);
}

TEST_F(IomScriptedServer, AnAnswerChangedAfterSigningIsNotAuthenticated)
{
    // The receive still succeeds; the wrong MAC appears in the authentication result alone.
    server.config.tamperServerMac = true;
    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
    ASSERT_EQ(mrvn_IOMSend(session), MRVN_OK);
    ASSERT_EQ(mrvn_IOMReceive(session), MRVN_OK);
    EXPECT_EQ(session->serverAuthResult, MRVN_IOM_SERVER_AUTH_FAILED);
}

TEST_F(IomScriptedServer, AWrongClientSecretIsRefusedByTheServer)
{
    free(session->clientInfo.password);
    session->clientInfo.password = strdup("not-the-secret");
    ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
    // The send is OK although the server rejects the signature: the refusal is the 401 in the
    // SyncML answer, while the HTTP exchange itself went through.
    ASSERT_EQ(mrvn_IOMSend(session), MRVN_OK);
    ASSERT_EQ(server.exchanges().size(), 1u);
    EXPECT_EQ(server.exchanges()[0].headerCode, 401);
}

// ---- the asynchronous mode ----------------------------------------------------------------------

class IomAsync : public Iom {
protected:
    void SetUp() override
    {
        // The session is made here and not by the fixture's set-up, because it needs mode 1. Init
        // has to run before the context is read, since Init is what installs the callback and its
        // argument.
        session = makeSession(1);
        peer.install(host);
        ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
        context = session->statusCallbackArgument;
    }
    // A copy of what the host would hold. It stays at hand after the session is destroyed, which
    // the late completions below need.
    void *context = nullptr;
};

// Follows one send through its stages: pending, completed by the host, then finished by
// mrvn_IOMComplete. The callback stores the status and wakes the owner; the response is checked
// only when the session's own flow calls Complete.
TEST_F(IomAsync, APendingSendCompletesByHandleOnTheSessionsThread)
{
    host.answerPending("HTTP", "SENDREQUEST");
    peer.headers["Content-Type"] = "application/vnd.syncml.dm+wbxml";
    ASSERT_EQ(mrvn_IOMSend(session), MRVN_PENDING);
    EXPECT_EQ(session->lastTransportResult, MRVN_PENDING);
    // Asking too early changes nothing and may be repeated.
    EXPECT_EQ(mrvn_IOMComplete(session), MRVN_PENDING);   // nothing arrived yet
    EXPECT_EQ(host.count("HTTP", "GETRESPONSESTATUSCODE"), 0u);

    completeFromHost(context, MRVN_OK);
    EXPECT_EQ(owner.resumes(), 1u);
    // The owner found the session from inside the event, so the registry was open to it at that
    // moment.
    EXPECT_EQ(owner.lookupsInEvent, 1);
    // The completion only recorded its status: the checks are the flow's.
    EXPECT_EQ(host.count("HTTP", "GETRESPONSESTATUSCODE"), 0u);
    EXPECT_EQ(session->lastTransportResult, MRVN_PENDING);

    EXPECT_EQ(mrvn_IOMComplete(session), MRVN_OK);
    EXPECT_EQ(session->acceptType, static_cast<uint32_t>(MRVN_MIME_DM_WBXML));
    EXPECT_EQ(session->lastTransportResult, MRVN_OK);
    EXPECT_EQ(mrvn_IOMComplete(session), MRVN_OK);   // nothing pending: the last result
}

TEST_F(IomAsync, ACompletedSendIsCheckedLikeASynchronousOne)
{
    host.answerPending("HTTP", "SENDREQUEST");
    // The host's completion says OK, but that covers the transfer alone. The HTTP status is read
    // afterwards and decides the result.
    peer.status = "503";
    ASSERT_EQ(mrvn_IOMSend(session), MRVN_PENDING);
    completeFromHost(context, MRVN_OK);
    EXPECT_EQ(mrvn_IOMComplete(session), MRVN_IOM_HTTP_STATUS);
    EXPECT_EQ(session->lastTransportResult, MRVN_IOM_HTTP_STATUS);
}

// Every body read goes pending once; the flow finishes each after its
// completion, until the body is whole and checked.
TEST_F(IomAsync, APendingReceiveGoesOnReadingAfterEachCompletion)
{
    peer.pendEveryRead = true;
    peer.body = kServerBody + bodyOf(4500);
    // The MAC covers the whole body, so it verifies only if the pieces were joined without a gap
    // or repeat.
    peer.headers["x-syncml-hmac"] =
        "algorithm=MD5, username=\"dm.example.test\", mac=" + hmac(kServerId, kServerPassword, kServerNonce, peer.body);
    int32_t rc = mrvn_IOMReceive(session);
    int rounds = 0;
    // The bound of 100 turns a receive that never ends into a failed test instead of one that
    // hangs.
    while (rc == MRVN_PENDING && rounds < 100) {
        EXPECT_EQ(mrvn_IOMComplete(session), MRVN_PENDING);   // not yet completed
        completeFromHost(context, MRVN_OK);
        rc = mrvn_IOMComplete(session);
        ++rounds;
    }
    EXPECT_EQ(rc, MRVN_OK);
    // The body has 17 + 4500 = 4517 bytes, served as 2000, 2000 and 517, and then the empty read.
    // Each of these four was pending once.
    EXPECT_EQ(rounds, 4);   // three pieces of data and the empty read that ends the body
    EXPECT_EQ(received(), peer.body);
    EXPECT_EQ(session->serverAuthResult, MRVN_IOM_SERVER_AUTH_VERIFIED);
    EXPECT_EQ(owner.resumes(), 4u);
}

TEST_F(IomAsync, APendingReceiveOverTheLimitFailsOnceTheBodyIsRead)
{
    peer.pendEveryRead = true;
    peer.body = bodyOf(10001);
    int32_t rc = mrvn_IOMReceive(session);
    // The rule of the synchronous case holds across completions too: the body is read to its end
    // before the error is reported.
    for (int rounds = 0; rc == MRVN_PENDING && rounds < 100; ++rounds) {
        completeFromHost(context, MRVN_OK);
        rc = mrvn_IOMComplete(session);
    }
    EXPECT_EQ(rc, MRVN_IOM_MESSAGE_TOO_LARGE);
    EXPECT_TRUE(peer.finished);
    EXPECT_EQ(session->recvBuffer, nullptr);
}

TEST_F(IomAsync, AFailedCompletionReleasesTheBuffer)
{
    peer.pendEveryRead = true;
    peer.body = bodyOf(3000);
    ASSERT_EQ(mrvn_IOMReceive(session), MRVN_PENDING);
    completeFromHost(context, MRVN_OK);
    // Complete takes in the first 2000 bytes and starts the next read itself, which goes pending
    // in its turn.
    ASSERT_EQ(mrvn_IOMComplete(session), MRVN_PENDING);   // the first piece, then pending again
    EXPECT_EQ(session->recvLength, 2000u);
    // The host reports 14 for the second read. That status becomes the result, and the 2000 bytes
    // already held are released.
    completeFromHost(context, 14);
    EXPECT_EQ(mrvn_IOMComplete(session), 14);
    EXPECT_EQ(session->recvBuffer, nullptr);
    EXPECT_EQ(session->recvLength, 0u);
    EXPECT_EQ(session->lastTransportResult, 14);
}

TEST_F(IomAsync, ACompletionThatSaysPendingFailsInsteadOfWaitingForEver)
{
    host.answerPending("HTTP", "SENDREQUEST");
    ASSERT_EQ(mrvn_IOMSend(session), MRVN_PENDING);
    // Pending is no valid final status. Passed on as it is, it would tell the flow to wait for
    // another completion that nobody will send.
    completeFromHost(context, MRVN_PENDING);
    EXPECT_EQ(mrvn_IOMComplete(session), MRVN_ERR_FAILED);
    // The second call finds nothing pending and repeats the last result.
    EXPECT_EQ(mrvn_IOMComplete(session), MRVN_ERR_FAILED);
}

TEST_F(IomAsync, AHandleReleasedWhileASendIsPendingFailsItsCompletion)
{
    host.answerPending("HTTP", "SENDREQUEST");
    ASSERT_EQ(mrvn_IOMSend(session), MRVN_PENDING);
    // Release does not wait for the pending send. Its completion still arrives but finds no handle
    // to read the response with, so it ends as an invalid parameter and asks the host nothing.
    ASSERT_EQ(mrvn_IOMRelease(session), MRVN_OK);
    completeFromHost(context, MRVN_OK);
    EXPECT_EQ(mrvn_IOMComplete(session), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(host.count("HTTP", "GETRESPONSESTATUSCODE"), 0u);
}

// A pending terminate completes as itself: no body is read for it, even
// though the transport state still says receiving.
TEST_F(IomAsync, APendingDisconnectCompletesWithoutReading)
{
    peer.body = "<SyncML/>";
    // This receive runs to its end and leaves the transport state at receiving, which is what
    // Complete must not be misled by later.
    ASSERT_EQ(mrvn_IOMReceive(session), MRVN_OK);
    host.answerPending("HTTP", "TERMINATE");
    host.clearRequests();
    ASSERT_EQ(mrvn_IOMDisconnect(session), MRVN_PENDING);
    completeFromHost(context, MRVN_OK);
    EXPECT_EQ(mrvn_IOMComplete(session), MRVN_OK);
    EXPECT_EQ(host.count("HTTP", "GETRESPONSEBODY"), 0u);
}

// A completion left over from an earlier operation is not taken for the
// next one.
TEST_F(IomAsync, AStrayCompletionDoesNotFinishTheNextOperation)
{
    // Arrives while nothing is pending. If its status were kept, the Complete after the send would
    // take it and check a response that has not come yet.
    completeFromHost(context, MRVN_OK);
    host.answerPending("HTTP", "SENDREQUEST");
    ASSERT_EQ(mrvn_IOMSend(session), MRVN_PENDING);
    EXPECT_EQ(mrvn_IOMComplete(session), MRVN_PENDING);
    EXPECT_EQ(host.count("HTTP", "GETRESPONSESTATUSCODE"), 0u);
}

// The host may complete after an immediate cancel freed the session; the
// handle then finds nothing (the sanitizer build judges the memory).
TEST_F(IomAsync, ACompletionForADestroyedSessionIsIgnored)
{
    host.answerPending("HTTP", "SENDREQUEST");
    ASSERT_EQ(mrvn_IOMSend(session), MRVN_PENDING);
    // The host still holds the context of a send that is pending. Since that is a handle and not a
    // pointer, the late completions look up a session that is gone and the owner hears nothing.
    mrvn_SessionDestroy(session);
    // Keeps TearDown from destroying the same session again.
    session = nullptr;
    completeFromHost(context, MRVN_OK);
    completeFromHost(context, 3);
    EXPECT_EQ(owner.resumes(), 0u);
    // Contexts that never were handles are ignored too.
    completeFromHost(nullptr, MRVN_OK);
    completeFromHost(reinterpret_cast<void *>(~static_cast<uintptr_t>(0)), MRVN_OK);
    EXPECT_EQ(owner.resumes(), 0u);
}

// Completions racing the session's end, from the host's own threads.
TEST_F(IomAsync, CompletionsRacingDestroyThread)
{
    // Fifty rounds give the race between completion and destruction many chances to fall
    // differently. There is nothing to assert about the outcome; what counts is that either order
    // ends without a crash.
    for (int round = 0; round < 50; ++round) {
        mrvn_SessionDestroy(session);
        session = makeSession(1);
        ASSERT_EQ(mrvn_IOMInit(session), MRVN_OK);
        // Read before the thread starts and captured by value, so the thread does not touch the
        // session record, which may be freed while it runs.
        void *ctx = session->statusCallbackArgument;
        std::thread host1([ctx] {
            for (int i = 0; i < 20; ++i)
                iomStatusCallback(ctx, MRVN_OK);
        });
        mrvn_SessionDestroy(session);
        session = nullptr;
        // Joined within the round, so no completion of this session runs on into the next one.
        host1.join();
    }
    // Leaves a live session for TearDown and shows that one can still be made after the races.
    session = makeSession(1);
}

} // namespace
