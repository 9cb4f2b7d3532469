// The scripted DM server of the tests: see scripted_server.h.
#include "support/scripted_server.h"

#include <openssl/rand.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_sml_convert.h"
#include "dme/engine/mrvn_sml_reader.h"

namespace dmetest {

namespace {

// The names serve both to check a received Cred and to write Cred and Chal elements. Auth::None
// has no name and gives "".
const char *typeName(ScriptedServer::Auth auth)
{
    switch (auth) {
    case ScriptedServer::Auth::Basic: return "syncml:auth-basic";
    case ScriptedServer::Auth::Md5: return "syncml:auth-md5";
    case ScriptedServer::Auth::Hmac: return "syncml:auth-MAC";
    default: return "";
    }
}

// Optional strings of a parsed message may be null; here they become empty.
std::string text(const char *value)
{
    return value != nullptr ? value : "";
}

// The content is copied by its length, and a missing element or missing content gives an empty
// string.
std::string dataOf(const mrvn_SmlPCData *data)
{
    if (data == nullptr || data->content == nullptr)
        return {};
    return std::string(reinterpret_cast<const char *>(data->content), static_cast<size_t>(data->length));
}

// Escapes what would break element text. Quotes are left alone, so the result is meant for text
// between tags and not for attribute values.
std::string escape(const std::string &in)
{
    std::string out;
    for (char c : in) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// The nonce is 16 raw bytes and may contain NUL, so it has to be Base64-encoded before it goes
// into XML. A failing random generator ends the test process.
std::string randomNonce()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        std::abort();
    return std::string(reinterpret_cast<char *>(bytes), sizeof bytes);
}

// Every "{id}" becomes the next CmdID.
std::string numbered(const std::string &command, uint64_t &cmdId)
{
    std::string out;
    size_t at = 0;
    // Copies the text before each "{id}" and goes on four characters later, past the placeholder.
    // The counter is the caller's: with cmdId at 4, a command with two placeholders gets 4 and 5
    // and leaves the counter at 6.
    for (size_t p; (p = command.find("{id}", at)) != std::string::npos; at = p + 4)
        out += command.substr(at, p - at) + std::to_string(cmdId++);
    return out + command.substr(at);
}

// A header value by name, any letter case.
std::string headerValue(const std::map<std::string, std::string> &headers, const std::string &name)
{
    for (const auto &h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
            return h.second;
    return {};
}

// The name=value pairs of an x-syncml-hmac header.
std::map<std::string, std::string> hmacFields(const std::string &header)
{
    // Splits at commas, then at the first '=' of each part. A Base64 mac may end in '=', and
    // splitting at the first one keeps that padding in the value.
    std::map<std::string, std::string> fields;
    size_t at = 0;
    // The end position itself is allowed, so a trailing comma or an empty header gives one empty
    // part, which is skipped for having no '='.
    while (at <= header.size()) {
        size_t comma = header.find(',', at);
        std::string part = header.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        size_t eq = part.find('=');
        if (eq != std::string::npos) {
            auto trim = [](std::string s) {
                // Spaces and quotes are taken off both ends, so username="x" and username=x read
                // the same.
                while (!s.empty() && (s.front() == ' ' || s.front() == '"'))
                    s.erase(s.begin());
                while (!s.empty() && (s.back() == ' ' || s.back() == '"'))
                    s.pop_back();
                return s;
            };
            std::string name = trim(part.substr(0, eq));
            // Names are stored in lower case, which is how checkClient() looks them up; the values
            // keep their case.
            for (char &c : name)
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            fields[name] = trim(part.substr(eq + 1));
        }
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return fields;
}

} // namespace

// ---- the server ----------------------------------------------------------------------

void ScriptedServer::useDefaultTreeAccount()
{
    config.url = "https://dm.example.invalid:443/dm";
    config.serverId = "master";
    config.serverPassword = "placeholder-server-secret";
    config.serverNonce = "placeholder-server-nonce";
    config.clientName = "000000000000000";
    config.clientPassword = "placeholder-client-secret";
    config.clientNonce = "placeholder-client-nonce";
    config.clientAuth = Auth::Md5;
    config.serverAuth = Auth::Md5;
}

// Spreads the commands in order over the given number of messages and appends these to the ones
// already waiting. handle() sends one of them per authenticated request.
void ScriptedServer::queue(std::vector<std::string> commands, int messages)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (messages < 1)
        messages = 1;
    // Rounds up so that no command is left over. Five commands in two messages give 3 and 2; four
    // in three give 2, 2 and 0, and the empty last message is still queued because it carries the
    // Final.
    size_t per = (commands.size() + static_cast<size_t>(messages) - 1) / static_cast<size_t>(messages);
    if (per == 0)
        per = 1;
    for (int m = 0; m < messages; ++m) {
        Message message;
        size_t begin = static_cast<size_t>(m) * per;
        for (size_t i = begin; i < begin + per && i < commands.size(); ++i)
            message.commands.push_back(commands[i]);
        // Only the last message of this call is final, so the engine has to come back for the
        // others.
        message.final = m == messages - 1;
        messages_.push_back(message);
    }
}

// Sets the Status code for every later command of this name, as mrvn_CommandName spells it. It
// applies only while the engine is authenticated; before that, commands get the header's code.
void ScriptedServer::answerWith(const std::string &name, int32_t code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    codes_[name] = code;
}

// Returns a copy made under the lock, so a test can look through it while another thread is still
// in handle().
std::vector<ScriptedServer::Exchange> ScriptedServer::exchanges() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return exchanges_;
}

// Stays true once one message was accepted, even if a later one is refused.
bool ScriptedServer::clientAuthenticated() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return everAuthenticated_;
}

// Checks the engine's credentials of one message.  Lock held.
bool ScriptedServer::checkClient(const std::map<std::string, std::string> &headers, const std::string &body,
                                 const std::string &credType, const std::string &credData)
{
    // Type and data must both match. The expected value is computed from the current nonce, so
    // this has to run before challenge() replaces it.
    switch (config.clientAuth) {
    case Auth::None: return true;
    case Auth::Basic:
        return credType == typeName(Auth::Basic) &&
               credData == base64(config.clientName + ":" + config.clientPassword);
    case Auth::Md5:
        return credType == typeName(Auth::Md5) &&
               credData == md5Credential(config.clientName, config.clientPassword, config.clientNonce);
    case Auth::Hmac: {
        // The credentials come from the transport header here, and the mac is computed over the
        // body exactly as received. A field missing from the header reads as an empty string and
        // does not match.
        std::map<std::string, std::string> f = hmacFields(headerValue(headers, "x-syncml-hmac"));
        return f["username"] == config.clientName &&
               f["mac"] == hmacMac(config.clientName, config.clientPassword, config.clientNonce, body);
    }
    }
    return false;
}

// A Chal for the engine; a new nonce for digests.  Lock held.
std::string ScriptedServer::challenge()
{
    std::string chal = std::string("<Chal><Meta><Format xmlns=\"syncml:metinf\">b64</Format>"
                                   "<Type xmlns=\"syncml:metinf\">") +
                       typeName(config.clientAuth) + "</Type>";
    // Basic credentials use no nonce, so their challenge carries only the format and the type.
    if (config.clientAuth != Auth::Basic) {
        // The raw nonce is kept for the next check and its Base64 form is sent. From here on,
        // credentials made with the old nonce are refused.
        config.clientNonce = randomNonce();
        chal += "<NextNonce xmlns=\"syncml:metinf\">" + base64(config.clientNonce) + "</NextNonce>";
    }
    return chal + "</Meta></Chal>";
}

ScriptedServer::Exchange ScriptedServer::handle(const std::map<std::string, std::string> &headers,
                                                const std::string &body, const std::string &url)
{
    // Held for the whole exchange, because the nonces, the authentication state and the queue must
    // change together. The helpers called below rely on it and do not lock again.
    std::lock_guard<std::mutex> lock(mutex_);
    Exchange ex;
    ex.url = url;
    ex.requestHeaders = headers;
    ex.requestBody = body;
    // The request's own Content-Type picks the parser; anything that does not mention wbxml is
    // read as XML.
    bool wbxml = headerValue(headers, "Content-Type").find("wbxml") != std::string::npos;
    uint32_t encoding = wbxml ? MRVN_SML_ENCODING_WBXML : MRVN_SML_ENCODING_XML;
    if (wbxml) {
        char *xml = nullptr;
        // The XML text is only for the test to read; the parser below works on the original bytes.
        // When the translation fails, requestXml stays empty.
        if (mrvn_TranslatorSml2Xml(reinterpret_cast<const uint8_t *>(body.data()), body.size(), &xml) == MRVN_OK)
            ex.requestXml = xml;
        free(xml);
    } else {
        ex.requestXml = body;
    }

    mrvn_ListNode cmds;
    mrvn_ListHeadInit(&cmds);
    // A message that does not parse, is empty or does not begin with a SyncHdr is recorded with
    // code 400 and gets no response body. The authentication state and the queued messages stay as
    // they were.
    if (mrvn_TranslatorSml2CmdList(encoding, &cmds, reinterpret_cast<const uint8_t *>(body.data()), body.size()) !=
            MRVN_OK ||
        mrvn_ListEmpty(&cmds) || MRVN_SML_CMD_OF(cmds.next)->type != MRVN_SML_CMD_HEADER) {
        mrvn_BldDestroyCmdList(&cmds);
        ex.headerCode = 400;
        exchanges_.push_back(ex);
        return ex;
    }

    const mrvn_SmlSyncHdr &hdr = MRVN_SML_CMD_OF(cmds.next)->u.hdr;
    std::string credType, credData;
    if (hdr.cred != nullptr) {
        credType = hdr.cred->meta != nullptr ? text(hdr.cred->meta->type) : "";
        credData = dataOf(hdr.cred->data);
    }
    // With Hmac the credentials travel in a transport header and not in Cred, so that header
    // counts as credentials too.
    bool hasCred = hdr.cred != nullptr ||
                   (config.clientAuth == Auth::Hmac && !headerValue(headers, "x-syncml-hmac").empty());
    bool valid = hasCred && checkClient(headers, body, credType, credData);
    int32_t headerCode;
    // Accepted credentials give 212. A message without any is let through with 200 if the one
    // before it was accepted, but not with Hmac, where each message needs its own mac. Otherwise
    // wrong credentials give 401 and missing ones 407.
    if (config.clientAuth == Auth::None)
        headerCode = 200;
    else if (valid)
        headerCode = 212;
    else if (!hasCred && authenticated_ && config.clientAuth != Auth::Hmac)
        headerCode = 200;
    else
        headerCode = hasCred ? 401 : 407;
    // Follows the latest message, so one refusal ends the authenticated state until credentials
    // are accepted again.
    authenticated_ = headerCode == 200 || headerCode == 212;
    everAuthenticated_ = everAuthenticated_ || authenticated_;
    ex.headerCode = headerCode;

    // These are copies, because hdr points into the command list that is destroyed before the
    // response is put together.
    const std::string device = hdr.source != nullptr ? text(hdr.source->locURI) : "";
    const std::string target = hdr.target != nullptr ? text(hdr.target->locURI) : "";
    char sessionId[16];
    // The session ID goes back as upper-case hexadecimal without a prefix: 0x1F2E becomes "1F2E".
    snprintf(sessionId, sizeof sessionId, "%" PRIX32, hdr.sessionID);
    uint64_t theirMsgId = hdr.msgID;

    // One counter numbers the whole response. With Statuses for the header and two commands using
    // 1 to 3, the first "{id}" of a queued command becomes 4.
    uint64_t cmdId = 1;
    std::string statuses;
    auto status = [&](uint64_t cmdRef, const char *cmdName, int32_t code, const std::string &extra) {
        statuses += "<Status><CmdID>" + std::to_string(cmdId++) + "</CmdID><MsgRef>" +
                    std::to_string(theirMsgId) + "</MsgRef><CmdRef>" + std::to_string(cmdRef) +
                    "</CmdRef><Cmd>" + cmdName + "</Cmd>" + extra + "<Data>" + std::to_string(code) +
                    "</Data></Status>";
    };
    std::string headerExtra = "<TargetRef>" + escape(target) + "</TargetRef><SourceRef>" + escape(device) +
                              "</SourceRef>";
    // The request was already checked with the old nonce, so a new one can be handed out now. It
    // is sent with a refusal, or after each accepted message if the test asks for that.
    if (headerCode == 401 || headerCode == 407 || (config.newNonceEveryMessage && authenticated_))
        headerExtra += challenge();
    // The header's Status comes first and refers to CmdRef 0.
    status(0, "SyncHdr", headerCode, headerExtra);

    // Starts after the header, which is already answered, and ends back at the list head. Status
    // and Final are only recorded; every other command also gets a Status.
    for (mrvn_ListNode *n = cmds.next->next; n != &cmds; n = n->next) {
        const mrvn_SmlCmd *c = MRVN_SML_CMD_OF(n);
        const char *name = mrvn_CommandName(c->type);
        switch (c->type) {
        case MRVN_SML_CMD_STATUS: {
            const mrvn_SmlStatus &s = c->u.status;
            ex.commands.push_back("Status " + std::to_string(s.data) + " " + mrvn_CommandName(s.cmd) + " " +
                                  std::to_string(s.cmdRef));
            // The engine's Status for our header may bring our next nonce.
            if (s.cmd == MRVN_SML_CMD_HEADER && s.chal != nullptr && s.chal->meta != nullptr &&
                s.chal->meta->nextNonce != nullptr)
                config.serverNonce = unbase64(s.chal->meta->nextNonce);
            break;
        }
        case MRVN_SML_CMD_FINAL: ex.commands.push_back("Final"); break;
        case MRVN_SML_CMD_ALERT: {
            ex.commands.push_back(std::string(name) + " " + std::to_string(c->u.alert.data));
            // An authenticated engine gets the code set by answerWith() or 200; otherwise the
            // command is refused with the header's 401 or 407.
            int32_t code = authenticated_ ? (codes_.count(name) ? codes_[name] : 200) : headerCode;
            status(c->u.alert.cmdID, name, code, "");
            break;
        }
        default: {
            ex.commands.push_back(name);
            int32_t code = authenticated_ ? (codes_.count(name) ? codes_[name] : 200) : headerCode;
            status(c->u.generic.cmdID, name, code, "");  // every layout but the header's begins with cmdID
            break;
        }
        }
    }
    // From here on hdr and the command pointers are invalid; only the copies may be used.
    mrvn_BldDestroyCmdList(&cmds);

    // The test's commands go only to an authenticated engine.
    std::string commands;
    // Without a queued message the response closes the package itself. While the engine is not
    // authenticated the queue is left alone, so the test's commands are still there after a
    // successful retry.
    bool final = true;
    if (authenticated_ && !messages_.empty()) {
        Message message = messages_.front();
        messages_.erase(messages_.begin());
        for (const std::string &command : message.commands)
            commands += numbered(command, cmdId);
        final = message.final;
    }

    std::string cred;
    // With Hmac no Cred is written; the mac goes into a response header once the body is complete.
    if (config.serverAuth == Auth::Basic || config.serverAuth == Auth::Md5) {
        std::string data = config.serverAuth == Auth::Basic
                               ? base64(config.serverId + ":" + config.serverPassword)
                               : md5Credential(config.serverId, config.serverPassword, config.serverNonce);
        cred = std::string("<Cred><Meta><Format xmlns=\"syncml:metinf\">b64</Format><Type xmlns=\"syncml:metinf\">") +
               typeName(config.serverAuth) + "</Type></Meta><Data>" + data + "</Data></Cred>";
    }
    // The addresses are swapped: the engine's source becomes the target and its target the source.
    // MsgID counts the server's own responses and is raised before use.
    ex.responseBody = "<SyncML xmlns=\"SYNCML:SYNCML1.2\"><SyncHdr><VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto>"
                      "<SessionID>" +
                      std::string(sessionId) + "</SessionID><MsgID>" + std::to_string(++msgId_) +
                      "</MsgID><Target><LocURI>" + escape(device) + "</LocURI></Target><Source><LocURI>" +
                      escape(target) + "</LocURI></Source>" +
                      (config.respUri.empty() ? "" : "<RespURI>" + escape(config.respUri) + "</RespURI>") + cred +
                      "</SyncHdr><SyncBody>" + statuses + commands +
                      (final ? "<Final/>" : "") + "</SyncBody></SyncML>";
    ex.responseHeaders["Content-Type"] = config.contentType;
    if (config.serverAuth == Auth::Hmac) {
        // The mac covers the finished body, so nothing may be added to the body after this.
        ex.responseHeaders["x-syncml-hmac"] =
            "algorithm=MD5, username=\"" + config.serverId + "\", mac=" +
            hmacMac(config.serverId, config.serverPassword, config.serverNonce, ex.responseBody);
        // Overwrites the closing '>' after the mac was computed: the length stays the same but the
        // mac no longer matches.
        if (config.tamperServerMac)
            ex.responseBody[ex.responseBody.size() - 1] = ' ';
    }
    exchanges_.push_back(ex);
    return ex;
}

// ---- the router -------------------------------------------------------------------------

ServerRouter::ServerRouter(TestHost &host) : host_(host)
{
    host_.responder = [this](const HostRequest &request, HostAnswer &answer) { return respond(request, answer); };
}

ServerRouter::~ServerRouter()
{
    host_.responder = nullptr;
}

// Only the pointer is stored and the router never frees it, so the server must live as long as
// requests can arrive.
void ServerRouter::add(ScriptedServer *server)
{
    std::lock_guard<std::mutex> lock(mutex_);
    servers_.push_back(server);
}

bool ServerRouter::respond(const HostRequest &request, HostAnswer &answer)
{
    // Requests of another category are left unanswered, with false as the result.
    if (request.category != "HTTP")
        return false;
    std::unique_lock<std::mutex> lock(mutex_);
    // Each requesting thread has its own connection record, so requests prepared on two threads do
    // not mix.
    Connection &c = connections_[request.thread];
    const std::string &cmd = request.command;
    // Both commands wipe the thread's record, including an answered response that was not read to
    // its end.
    if (cmd == "INITIALIZE" || cmd == "TERMINATE") {
        c = Connection{};
        answer = HostAnswer::none();
        return true;
    }
    if (cmd == "SETTIMEOUT" || cmd == "SETVERSION" || cmd == "SETMETHOD") {
        answer = HostAnswer::none();
        return true;
    }
    if (cmd == "SETREQUESTHEADER") {
        // The first blank ends the name; later blanks belong to the value. Data without a blank
        // sets no header.
        size_t blank = request.data.find(' ');
        if (blank != std::string::npos)
            c.headers[request.data.substr(0, blank)] = request.data.substr(blank + 1);
        answer = HostAnswer::none();
        return true;
    }
    if (cmd == "SETREQUESTBODY") {
        c.body = request.data;
        answer = HostAnswer::none();
        return true;
    }
    if (cmd == "SENDREQUEST") {
        ScriptedServer *server = nullptr;
        // The address must equal the server's url or its respUri exactly. The loop does not stop
        // at a match, so the server added last wins.
        for (ScriptedServer *s : servers_)
            if (s->config.url == request.data || (!s->config.respUri.empty() && s->config.respUri == request.data))
                server = s;
        if (server == nullptr) {
            answer = HostAnswer::string("111");   // connection refused
            return true;
        }
        // The request is copied and the lock released, so other threads can use the router while
        // handle() works under the server's own lock.
        std::map<std::string, std::string> headers = c.headers;
        std::string body = c.body;
        lock.unlock();
        ScriptedServer::Exchange ex = server->handle(headers, body, request.data);
        lock.lock();
        // The record is looked up again, because the router's state may have changed while the
        // lock was released.
        Connection &again = connections_[request.thread];
        again.response = ex;
        again.httpStatus = server->config.httpStatus;
        again.answered = true;
        again.bodyRead = 0;
        // The request's headers and body are dropped, so the next message on this connection
        // starts without them.
        again.headers.clear();
        again.body.clear();
        // The response is already stored in either case; pendingSend changes only what the send
        // call reports.
        answer = server->config.pendingSend ? HostAnswer::pending() : HostAnswer::string("0");
        return true;
    }
    // A response is read by the thread that sent it, or, when the engine
    // goes on on another thread, from the only connection that has one.
    Connection *r = c.answered ? &c : nullptr;
    if (r == nullptr) {
        for (auto &entry : connections_)
            if (entry.second.answered)
                r = r == nullptr ? &entry.second : nullptr;
    }
    // Reading before a response has been stored is reported as a failure.
    if (r == nullptr) {
        answer = HostAnswer::failure(MRVN_ERR_FAILED);
        return true;
    }
    if (cmd == "GETRESPONSESTATUSCODE") {
        answer = HostAnswer::string(std::to_string(r->httpStatus));
        return true;
    }
    if (cmd == "GETRESPONSEHEADERVALUE") {
        std::string value = headerValue(r->response.responseHeaders, request.data);
        // A header that is missing and one that is empty get the same answer.
        answer = value.empty() ? HostAnswer::none() : HostAnswer::string(value);
        return true;
    }
    if (cmd == "GETRESPONSEBODY") {
        // The data is the reader's buffer size in decimal. A 250-byte body read with 100 gives
        // 100, 100 and 50 bytes, then an empty chunk that marks the end.
        size_t capacity = static_cast<size_t>(strtoul(request.data.c_str(), nullptr, 10));
        std::string chunk = r->response.responseBody.substr(std::min(r->bodyRead, r->response.responseBody.size()),
                                                            capacity);
        r->bodyRead += chunk.size();
        answer = HostAnswer::body(0, chunk);
        return true;
    }
    // Any other HTTP command that arrives once a response is there is acknowledged without effect.
    answer = HostAnswer::none();
    return true;
}

} // namespace dmetest
