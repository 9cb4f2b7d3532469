// A scripted DM server for tests, reached through the test host's HTTP
// requests.
//
// It answers the engine's packages as a real DM server would: it echoes
// the SessionID, numbers its own messages, answers every command of the
// engine with a Status carrying MsgRef and CmdRef, authenticates the
// client (basic, MD5 digest or HMAC, computed here from the formulas of
// the standard with OpenSSL, never with the engine's functions),
// challenges with a random binary nonce, authenticates itself to the
// engine when asked to, sends the commands a test queued, and records
// every exchange.
//
//     dmetest::TestHost host;
//     dmetest::ScriptedServer server;                 // defaults: MD5 both ways off
//     server.config.clientAuth = dmetest::ScriptedServer::Auth::Md5;
//     server.queue({"<Get><CmdID>{id}</CmdID><Item><Target><LocURI>./DevInfo/Mod"
//                   "</LocURI></Target></Item></Get>"});
//     dmetest::ServerRouter router(host);             // installs the responder
//     router.add(&server);                            // requests to server.config.url
//     ... run a session ...
//     EXPECT_EQ(server.exchanges()[1].statuses[...], ...);
//
// Command texts are SyncML XML fragments; every "{id}" in them becomes the
// next CmdID of the message.  A queued package may be split over several
// messages: each message but the last goes without Final, and the engine
// asks for the next one with Alert 1222.  Once everything queued is sent,
// the server answers the engine's next message with the Status of its
// header and Final alone, which ends the session.
//
// Requests are matched to servers by the URL of SENDREQUEST; the headers
// and body that precede it are kept per requesting thread, and so is the
// response until the engine has read it.  All members are thread safe.
#ifndef DME_TEST_SCRIPTED_SERVER_H
#define DME_TEST_SCRIPTED_SERVER_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/oma_digest.h"
#include "support/test_host.h"

namespace dmetest {

class ScriptedServer {
public:
    enum class Auth { None, Basic, Md5, Hmac };

    struct Config {
        std::string url = "http://dm.example.test/dm";  // where the engine sends
        std::string serverId = "dm.example.test";       // the server's name (Source of its headers)
        std::string serverPassword = "srvpass";
        std::string clientName = "client";
        std::string clientPassword = "clpass";
        Auth clientAuth = Auth::Md5;     // what the server requires of the engine
        Auth serverAuth = Auth::None;    // how the server proves itself to the engine
        std::string clientNonce;         // the nonce the engine must use first (raw bytes)
        std::string serverNonce;         // the nonce the server uses towards the engine (raw bytes)
        bool newNonceEveryMessage = false;  // a Chal with a fresh NextNonce on every header Status
        int32_t httpStatus = 200;
        std::string contentType = "application/vnd.syncml.dm+xml";
        bool tamperServerMac = false;    // sign, then change the body
        bool pendingSend = false;        // SENDREQUEST answers MRVN_PENDING
        std::string respUri;             // a RespURI in every header; the server answers there too
    };

    // One request of the engine and the server's answer.
    struct Exchange {
        std::string url;                  // where the engine sent it
        std::map<std::string, std::string> requestHeaders;
        std::string requestBody;          // as received (XML or WBXML bytes)
        std::string requestXml;           // readable form; the body itself for XML
        std::vector<std::string> commands; // the engine's commands: "SyncHdr", "Alert 1201", "Replace",
                                           // "Status 200 Get 3" (code, answered command, CmdRef), "Final"
        int32_t headerCode = 0;           // the server's Status for the engine's header
        std::string responseBody;
        std::map<std::string, std::string> responseHeaders;
    };

    ScriptedServer() = default;
    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

    Config config;

    // The account "master" of the default device tree, with its placeholder
    // credentials, MD5 both ways.
    void useDefaultTreeAccount();

    // A package of commands, sent in `messages` messages (commands split as
    // evenly as they go; at least one message).
    void queue(std::vector<std::string> commands, int messages = 1);
    // The Status code the server gives the engine's commands of `name`
    // ("Alert", "Replace", "Results", ...); 200 by default.
    void answerWith(const std::string &name, int32_t code);

    std::vector<Exchange> exchanges() const;
    // True when the engine authenticated itself at least once.
    bool clientAuthenticated() const;

    // Builds the answer to one request: headers (name to value) and body.
    // Used by the router; a test may call it directly.
    Exchange handle(const std::map<std::string, std::string> &headers, const std::string &body,
                    const std::string &url = "");

private:
    struct Message {
        std::vector<std::string> commands;
        bool final = true;
    };

    bool checkClient(const std::map<std::string, std::string> &headers, const std::string &body,
                     const std::string &credType, const std::string &credData);
    std::string challenge();

    mutable std::mutex mutex_;
    std::vector<Message> messages_;
    std::map<std::string, int32_t> codes_;
    std::vector<Exchange> exchanges_;
    uint64_t msgId_ = 0;
    bool authenticated_ = false;
    bool everAuthenticated_ = false;
    bool challenged_ = false;
};

// Routes the test host's HTTP requests to scripted servers by URL.
class ServerRouter {
public:
    explicit ServerRouter(TestHost &host);
    ~ServerRouter();
    ServerRouter(const ServerRouter &) = delete;
    ServerRouter &operator=(const ServerRouter &) = delete;

    // Requests to server->config.url (and its respUri) go to `server`,
    // which must outlive the router.
    void add(ScriptedServer *server);

private:
    struct Connection {
        std::map<std::string, std::string> headers;
        std::string body;
        bool answered = false;
        ScriptedServer::Exchange response;
        int32_t httpStatus = 200;
        size_t bodyRead = 0;
    };
    bool respond(const HostRequest &request, HostAnswer &answer);

    TestHost &host_;
    std::mutex mutex_;
    std::vector<ScriptedServer *> servers_;
    std::map<uint64_t, Connection> connections_;  // by requesting thread
};

} // namespace dmetest

#endif
