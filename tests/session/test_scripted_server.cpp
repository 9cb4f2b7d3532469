// The scripted DM server that session tests talk to: its answers must be
// what a real server sends, or the session tests prove nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dme/engine/mrvn_auth.h"
#include "dme/engine/mrvn_hal_http.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_sml_reader.h"
#include "support/scripted_server.h"

namespace {

using dmetest::ScriptedServer;

// A client message: header with an optional Cred, one Alert, Final.
std::string clientMessage(uint64_t msgId, const std::string &cred, const std::string &body = "")
{
    // Only the MsgID, the cred and the body vary. SessionID is hexadecimal text, so "1A" comes
    // back from the engine's parser as 0x1A. An empty body stands for the one Alert with CmdID 1,
    // and Final is added in either case, so a caller's body must not bring its own.
    return "<SyncML xmlns=\"SYNCML:SYNCML1.2\"><SyncHdr><VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto>"
           "<SessionID>1A</SessionID><MsgID>" +
           std::to_string(msgId) +
           "</MsgID><Target><LocURI>http://dm.example.test/dm</LocURI></Target>"
           "<Source><LocURI>IMEI:1234</LocURI></Source>" +
           cred + "</SyncHdr><SyncBody>" +
           (body.empty() ? "<Alert><CmdID>1</CmdID><Data>1201</Data></Alert>" : body) + "<Final/></SyncBody></SyncML>";
}

// Puts data in unchanged, so the caller passes the digest already in Base64, as md5Credential
// returns it, or any other Base64 text when a refusal is wanted.
std::string md5Cred(const std::string &data)
{
    return "<Cred><Meta><Format xmlns=\"syncml:metinf\">b64</Format><Type xmlns=\"syncml:metinf\">"
           "syncml:auth-md5</Type></Meta><Data>" +
           data + "</Data></Cred>";
}

// The headers of a request that carries no HMAC. The HMAC test copies this map and adds its own
// header to the copy.
const std::map<std::string, std::string> kXml{{"Content-Type", "application/vnd.syncml.dm+xml"}};

// The server's answer parsed back into commands.
struct Parsed {
    // The list is circular and its last node points back at this member, so a Parsed must stay
    // where it was built: a copy would walk past its own head and free the same commands a second
    // time.
    mrvn_ListNode cmds;
    explicit Parsed(const std::string &body)
    {
        // The head has to point at itself before the translator appends to it. The check below is
        // an EXPECT because googletest's ASSERT macros return from the function, which a
        // constructor does not allow; a failed parse therefore prints the body and the test goes
        // on.
        mrvn_ListHeadInit(&cmds);
        EXPECT_EQ(mrvn_TranslatorSml2CmdList(MRVN_SML_ENCODING_XML, &cmds,
                                             reinterpret_cast<const uint8_t *>(body.data()), body.size()),
                  MRVN_OK)
            << body;
    }
    ~Parsed() { mrvn_BldDestroyCmdList(&cmds); }
    // Collects the commands in message order, so tests can index them. The pointers lead into the
    // list and end with this Parsed.
    std::vector<const mrvn_SmlCmd *> all() const
    {
        std::vector<const mrvn_SmlCmd *> out;
        for (mrvn_ListNode *n = cmds.next; n != &cmds; n = n->next)
            out.push_back(MRVN_SML_CMD_OF(n));
        return out;
    }
};

TEST(ScriptedServer, FormulasAgreeWithTheEngine)
{
    // The nonce begins with a zero byte and its length is given apart. Code that took it for a C
    // string would see length 0 instead of 3 and build another digest, so this also proves that
    // nonces are handled as bytes.
    const std::string nonce("\x00\x01\xfe", 3);
    char *cred = nullptr;
    ASSERT_EQ(mrvn_AuthBuildMD5Cred("client", "clpass", reinterpret_cast<const uint8_t *>(nonce.data()), 3, &cred),
              MRVN_OK);
    EXPECT_EQ(dmetest::md5Credential("client", "clpass", nonce), cred);
    free(cred);
    const std::string body = "<SyncML/>";
    uint8_t *digest = nullptr;
    ASSERT_EQ(mrvn_AuthBuildHMACMD5("client", "clpass", reinterpret_cast<const uint8_t *>(nonce.data()), 3,
                                    reinterpret_cast<const uint8_t *>(body.data()), static_cast<int32_t>(body.size()),
                                    &digest),
              MRVN_OK);
    // The engine returns the 16 raw bytes of the MD5 result while the helper returns header text,
    // so the engine's digest is encoded before the two are compared.
    EXPECT_EQ(dmetest::hmacMac("client", "clpass", nonce, body),
              dmetest::base64(std::string(reinterpret_cast<char *>(digest), 16)));
    free(digest);
    EXPECT_EQ(dmetest::unbase64(dmetest::base64(nonce)), nonce);
}

TEST(ScriptedServer, ChallengesThenAcceptsTheDigestAndSendsItsCommands)
{
    ScriptedServer server;
    server.queue({"<Get><CmdID>{id}</CmdID><Item><Target><LocURI>./DevInfo/Mod</LocURI></Target></Item></Get>"});

    ScriptedServer::Exchange first = server.handle(kXml, clientMessage(1, ""));
    EXPECT_EQ(first.headerCode, 407);
    // Read after the first answer, because the NextNonce of the challenge must be this value and
    // the digest in the second message is computed over it.
    std::string nonce = server.config.clientNonce;
    EXPECT_EQ(nonce.size(), 16u);
    {
        Parsed p(first.responseBody);
        std::vector<const mrvn_SmlCmd *> c = p.all();
        ASSERT_EQ(c.size(), 4u);  // header, Status for it, Status for the Alert, Final
        EXPECT_EQ(c[0]->u.hdr.sessionID, 0x1Au);
        const mrvn_SmlStatus &hs = c[1]->u.status;
        EXPECT_EQ(hs.msgRef, 1u);
        // A CmdRef of 0 refers to the SyncHdr, which has no CmdID of its own.
        EXPECT_EQ(hs.cmdRef, 0u);
        EXPECT_EQ(hs.data, 407u);
        ASSERT_NE(hs.chal, nullptr);
        EXPECT_STREQ(hs.chal->meta->type, "syncml:auth-md5");
        // The nonce travels in Base64 inside the challenge, so it is decoded before the
        // comparison.
        EXPECT_EQ(dmetest::unbase64(hs.chal->meta->nextNonce), nonce);
        EXPECT_EQ(c[2]->u.status.cmdRef, 1u);
        EXPECT_EQ(c[2]->u.status.data, 407u);   // nothing runs before authentication
        EXPECT_EQ(c[3]->type, static_cast<uint32_t>(MRVN_SML_CMD_FINAL));
    }

    ScriptedServer::Exchange second =
        server.handle(kXml, clientMessage(2, md5Cred(dmetest::md5Credential("client", "clpass", nonce))));
    // 212 means authenticated for the session, where 200 would accept this one message only.
    EXPECT_EQ(second.headerCode, 212);
    EXPECT_TRUE(server.clientAuthenticated());
    Parsed p(second.responseBody);
    std::vector<const mrvn_SmlCmd *> c = p.all();
    ASSERT_EQ(c.size(), 5u);  // header, two Statuses, the Get, Final
    EXPECT_EQ(c[0]->u.hdr.msgID, 2u);
    EXPECT_EQ(c[3]->type, static_cast<uint32_t>(MRVN_SML_CMD_GET));
    // The {id} in the queued text was replaced by the server's running command number: the two
    // Statuses come first, so the Get is number 3.
    EXPECT_EQ(c[3]->u.generic.cmdID, 3u);

    // A wrong digest is refused, and nothing queued is left to send.
    EXPECT_EQ(server.handle(kXml, clientMessage(3, md5Cred("bm9wZQ=="))).headerCode, 401);
}

TEST(ScriptedServer, ChecksEveryHmacAndSignsItsOwnAnswers)
{
    ScriptedServer server;
    server.config.clientAuth = ScriptedServer::Auth::Hmac;
    server.config.serverAuth = ScriptedServer::Auth::Hmac;
    // Each direction has its own nonce. Both are fixed here so the test can compute the client's
    // MAC before sending and the server's MAC after the answer.
    server.config.clientNonce = "cn";
    server.config.serverNonce = "sn";
    std::string body = clientMessage(1, "");
    std::map<std::string, std::string> headers = kXml;
    // The MAC covers the exact bytes of the body, so the same string must be signed and sent;
    // building the message again with another MsgID would need a new MAC.
    headers["x-syncml-hmac"] = "algorithm=MD5, username=\"client\", mac=" + dmetest::hmacMac("client", "clpass", "cn", body);
    ScriptedServer::Exchange ok = server.handle(headers, body);
    EXPECT_EQ(ok.headerCode, 212);
    std::string mac = ok.responseHeaders["x-syncml-hmac"];
    // The server signs with its own name, password and nonce over the body it returns. The header
    // holds other fields besides the MAC, hence a search and not a comparison.
    EXPECT_NE(mac.find(dmetest::hmacMac("dm.example.test", "srvpass", "sn", ok.responseBody)), std::string::npos);

    // The session was accepted a message earlier, yet a wrong MAC now gives 401 and a missing one
    // 407: with HMAC each message has to prove itself.
    headers["x-syncml-hmac"] = "algorithm=MD5, username=\"client\", mac=AAAA";
    EXPECT_EQ(server.handle(headers, clientMessage(2, "")).headerCode, 401);
    EXPECT_EQ(server.handle(kXml, clientMessage(3, "")).headerCode, 407);
}

TEST(ScriptedServer, SplitsAPackageOverMessages)
{
    ScriptedServer server;
    server.config.clientAuth = ScriptedServer::Auth::None;
    // The second argument spreads the commands over two messages. The first answer must lack
    // Final, and the client's Alert 1222 then fetches the message with ./B and Final.
    server.queue({"<Get><CmdID>{id}</CmdID><Item><Target><LocURI>./A</LocURI></Target></Item></Get>",
                  "<Get><CmdID>{id}</CmdID><Item><Target><LocURI>./B</LocURI></Target></Item></Get>"},
                 2);
    ScriptedServer::Exchange first = server.handle(kXml, clientMessage(1, ""));
    EXPECT_EQ(first.responseBody.find("<Final/>"), std::string::npos);
    ScriptedServer::Exchange second =
        server.handle(kXml, clientMessage(2, "", "<Alert><CmdID>1</CmdID><Data>1222</Data></Alert>"));
    EXPECT_NE(second.responseBody.find("./B"), std::string::npos);
    EXPECT_NE(second.responseBody.find("<Final/>"), std::string::npos);
    EXPECT_EQ(second.commands, (std::vector<std::string>{"Alert 1222", "Final"}));
}

// Through the test host, the way the engine's HTTP bridge reaches it.
TEST(ScriptedServer, AnswersTheHostsHttpRequests)
{
    dmetest::TestHost host;
    ScriptedServer server;
    server.config.clientAuth = ScriptedServer::Auth::None;
    dmetest::ServerRouter router(host);
    router.add(&server);

    mrvn_HALHttpHandle *h = mrvn_HALHttpInitialize(nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(mrvn_HALHttpSetRequestHeader(h, "Content-Type", "application/vnd.syncml.dm+xml"), MRVN_OK);
    std::string body = clientMessage(1, "");
    EXPECT_EQ(mrvn_HALHttpSetRequestBody(h, reinterpret_cast<const uint8_t *>(body.data()),
                                         static_cast<int32_t>(body.size())),
              MRVN_OK);
    // No server is registered under this address, so the send fails. The same handle is then used
    // for the real address with the body set again, which shows that a failed send does not spoil
    // it.
    EXPECT_EQ(mrvn_HALHttpSendRequest(h, "http://nowhere.test/"), 111);
    EXPECT_EQ(mrvn_HALHttpSetRequestBody(h, reinterpret_cast<const uint8_t *>(body.data()),
                                         static_cast<int32_t>(body.size())),
              MRVN_OK);
    ASSERT_EQ(mrvn_HALHttpSendRequest(h, server.config.url.c_str()), MRVN_OK);
    EXPECT_EQ(mrvn_HALHttpGetResponseStatusCode(h), 200);
    // The value is a copy that belongs to the caller, so it is freed below.
    char *type = mrvn_HALHttpGetResponseHeaderValue(h, "Content-Type");
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type, "application/vnd.syncml.dm+xml");
    free(type);
    std::string got;
    // Much smaller than any SyncML answer, so the body has to arrive over several reads and the
    // position between them is tested too.
    uint8_t buffer[64];
    for (;;) {
        uint64_t n = 0;
        ASSERT_EQ(mrvn_HALHttpGetResponseBody(h, buffer, sizeof buffer, &n), MRVN_OK);
        // The end of the body is a successful read of zero bytes, not an error code.
        if (n == 0)
            break;
        got.append(reinterpret_cast<char *>(buffer), n);
    }
    EXPECT_EQ(got, server.exchanges().back().responseBody);
    EXPECT_EQ(server.exchanges().back().requestBody, body);
    mrvn_HALHttpRelease(h);
}

} // namespace
