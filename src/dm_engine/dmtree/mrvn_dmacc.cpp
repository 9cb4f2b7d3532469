// DM account reader: finds the account of a server in the tree (DM 1.1
// below ./SyncML/DMacc, DM 1.2 through the MO mapping), reads its address
// and credentials into the session's two records and its proxy into a
// third, writes new nonces back, and answers the tree's DM version and the
// device identifier.
//
// Every exported entry takes the tree mutex: a session reads its account on
// its own thread while another session's Delete may free the very nodes it
// walks.  The mutex is recursive, so a caller that already holds it may call
// in.
//
// Values read here are often secrets.  Each leaf is read into a record that
// wipes its copy before releasing it, secrets go straight into the owning
// record's fields (never through a temporary that would be freed unwiped),
// and the log names the leaf that failed, never its value.
#include "dme/engine/mrvn_dmacc.h"

#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_auth.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_svchelp.h"
#include "dme/engine/mrvn_treestore.h"
#include "dme/engine/mrvn_uri.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "dm_engine/dmtree/mrvn_dmtree_int.h"
#include "util/mrvn_text.h"

using dme::svc::lockTree;
using dme::svc::Text;
using dme::util::copyBytes;
using dme::util::copyText;

namespace {

constexpr const char *kOctetStream = "application/octet-stream";
constexpr const char *kAccountNotFound = "No valid account found for Server ID %s.";

// ---- Secrets ----------------------------------------------------------------

using dme::util::freeSecretBytes;
using dme::util::freeSecretText;
using dme::util::wipe;

// ---- Leaves -----------------------------------------------------------------

std::string join(const std::string &parent, const char *path)
{
    return parent + "/" + path;
}

// One node read for its format, value, size and Type.  The value may be a
// secret: the copy is wiped before it is released.
class Leaf {
public:
    Leaf() { (void)mrvn_InitializeNodeInfo(&info_); }
    ~Leaf() { clear(); }
    Leaf(const Leaf &) = delete;
    Leaf &operator=(const Leaf &) = delete;

    // Caller holds the tree mutex.
    bool read(mrvn_DMTreeContext *context, const std::string &uri)
    {
        clear();
        info_.mask = MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE | MRVN_NODE_TYPE;
        if (mrvn_TreeStoreReadNode(context, 0, nullptr, uri.c_str(), &info_) == MRVN_OK)
            return true;
        clear();
        return false;
    }
    uint32_t format() const { return (info_.mask & MRVN_NODE_FORMAT) ? info_.format : uint32_t{MRVN_FORMAT_UNSET}; }
    const uint8_t *value() const { return (info_.mask & MRVN_NODE_VALUE) ? info_.value : nullptr; }
    size_t length() const { return dme::util::valueLength(value(), info_.size); }
    const char *text() const { return reinterpret_cast<const char *>(value()); }
    bool hasType(const char *type) const
    {
        return (info_.mask & MRVN_NODE_TYPE) && info_.type != nullptr && strcmp(info_.type, type) == 0;
    }
    // The value is exactly `text`, byte for byte and in length.
    bool equals(const char *text) const
    {
        const size_t n = strlen(text);
        return value() != nullptr && length() == n && memcmp(value(), text, n) == 0;
    }

private:
    void clear()
    {
        if ((info_.mask & MRVN_NODE_VALUE) && info_.value != nullptr)
            wipe(info_.value, length());
        mrvn_FreeNodeInfo(&info_);
    }
    mrvn_NodeInfo info_;
};

// A non-empty chr value that holds no NUL: the form of every text leaf of
// an account.
bool isText(const Leaf &leaf)
{
    return leaf.format() == MRVN_FORMAT_CHR && leaf.length() > 0 && memchr(leaf.value(), '\0', leaf.length()) == nullptr;
}

// The text of `uri` into *field (released first, as a secret).  MRVN_OK;
// MRVN_ERR_FAILED missing, not chr or empty (*field then null);
// MRVN_ERR_NO_MEMORY.  Caller holds the tree mutex.
[[nodiscard]] int32_t readText(mrvn_DMTreeContext *context, const std::string &uri, char **field)
{
    freeSecretText(*field);
    *field = nullptr;
    Leaf leaf;
    if (!leaf.read(context, uri) || !isText(leaf))
        return MRVN_ERR_FAILED;
    *field = copyText(leaf.text(), leaf.length());
    return *field != nullptr ? MRVN_OK : MRVN_ERR_NO_MEMORY;
}

// The nonce of `uri` into *nonce and *length (null and 0 when empty).  The
// leaf must exist with one of `formats`, and hold bytes unless `optional`
// (a credential that uses no nonce), when a missing leaf or an empty value
// gives the empty nonce.  MRVN_OK, MRVN_ERR_FAILED, MRVN_ERR_NO_MEMORY.
[[nodiscard]] int32_t readNonce(mrvn_DMTreeContext *context, const std::string &uri,
                                std::initializer_list<uint32_t> formats, bool optional, uint8_t **nonce,
                                int32_t *length)
{
    *nonce = nullptr;
    *length = 0;
    Leaf leaf;
    if (!leaf.read(context, uri))
        return optional ? MRVN_OK : MRVN_ERR_FAILED;
    bool formatOk = false;
    for (uint32_t f : formats)
        formatOk = formatOk || leaf.format() == f;
    if (!formatOk)
        return MRVN_ERR_FAILED;
    if (leaf.length() == 0)
        return optional ? MRVN_OK : MRVN_ERR_FAILED;
    if (leaf.length() > INT32_MAX)
        return MRVN_ERR_FAILED;
    *nonce = copyBytes(leaf.value(), leaf.length());
    if (*nonce == nullptr)
        return MRVN_ERR_NO_MEMORY;
    *length = static_cast<int32_t>(leaf.length());
    return MRVN_OK;
}

// A port number from 1 to 65535: decimal text in a chr or int leaf, or a
// native 32-bit integer in an int leaf of Type octet-stream.
bool parsePort(const Leaf &leaf, uint16_t *port)
{
    int64_t number = 0;
    if (leaf.format() == MRVN_FORMAT_INT && leaf.hasType(kOctetStream)) {
        int32_t native = 0;
        if (leaf.length() != sizeof native)
            return false;
        memcpy(&native, leaf.value(), sizeof native);
        number = native;
    } else if (leaf.format() == MRVN_FORMAT_CHR || leaf.format() == MRVN_FORMAT_INT) {
        const size_t n = leaf.length();
        if (n == 0)
            return false;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t c = leaf.value()[i];
            if (c < '0' || c > '9')
                return false;
            number = number * 10 + (c - '0');
            if (number > 65535)
                return false;
        }
    } else {
        return false;
    }
    if (number < 1 || number > 65535)
        return false;
    *port = static_cast<uint16_t>(number);
    return true;
}

// The authentication type of a credential name: "BASIC", "DIGEST", "HMAC"
// in any letter case, and the names "HTTP-BASIC" and "HTTP-DIGEST" that a
// provisioning document brings.  MRVN_AUTH_TYPE_NONE for anything else.
int32_t authTypeOf(const Leaf &leaf)
{
    struct Name {
        const char *text;
        int32_t type;
    };
    static const Name kNames[] = {
        {"BASIC", MRVN_AUTH_TYPE_BASIC},      {"DIGEST", MRVN_AUTH_TYPE_MD5},
        {"HMAC", MRVN_AUTH_TYPE_HMAC},        {"HTTP-BASIC", MRVN_AUTH_TYPE_BASIC},
        {"HTTP-DIGEST", MRVN_AUTH_TYPE_MD5},
    };
    if (!isText(leaf))
        return MRVN_AUTH_TYPE_NONE;
    for (const Name &name : kNames)
        if (leaf.length() == strlen(name.text) && strncasecmp(leaf.text(), name.text, leaf.length()) == 0)
            return name.type;
    return MRVN_AUTH_TYPE_NONE;
}

// ---- Children ---------------------------------------------------------------

// The children of an interior node in order, as URIs, optionally only those
// whose Type is `type`.  Caller holds the tree mutex.
class Children {
public:
    Children(mrvn_DMTreeContext *context, const std::string &parent, const char *type = nullptr)
        : context_(context), parent_(parent), type_(type), list_(mrvn_SvcHelp_GetNodeChildren(context, parent.c_str()))
    {
    }
    // The next child's URI (caller frees), or null at the end.
    char *next()
    {
        if (!list_)
            return nullptr;
        char *first = started_ ? nullptr : list_.get();
        started_ = true;
        return mrvn_SvcHelp_NextChildWithType(context_, first, parent_.c_str(), type_, &save_);
    }

private:
    mrvn_DMTreeContext *context_;
    std::string parent_;
    const char *type_;
    Text list_;
    char *save_ = nullptr;
    bool started_ = false;
};

// The first child of `parent` whose `leafName` reads as a text accepted by
// `match`; children whose leaf cannot be read (left half-built) are
// skipped.  A new URI, or null.
template <typename Match>
char *firstChildWhere(mrvn_DMTreeContext *context, const std::string &parent, const char *type, const char *leafName,
                      Match match)
{
    Children children(context, parent, type);
    for (char *uri = children.next(); uri != nullptr; uri = children.next()) {
        Text child(uri);
        Leaf leaf;
        if (leaf.read(context, join(child.get(), leafName)) && isText(leaf) && match(leaf))
            return child.release();
    }
    return nullptr;
}

// ---- Lookups (caller holds the tree mutex) ----------------------------------

int32_t findMoByType(mrvn_DMTreeContext *context, const char *type, char **out)
{
    if (type == nullptr || type[0] == '\0' || out == nullptr)
        return MRVN_ERR_NOT_FOUND;
    *out = nullptr;
    const char *mapping = context->moMappingUri != nullptr ? context->moMappingUri : MRVN_DEFAULT_MOMAPPING_URI;
    if (mrvn_UtilValidateURIFormat(mapping)) {
        Text entry(firstChildWhere(context, mapping, nullptr, "MOType",
                                   [type](const Leaf &leaf) { return leaf.equals(type); }));
        if (entry) {
            char *uri = nullptr;
            int32_t rc = readText(context, join(entry.get(), "MOURI"), &uri);
            if (rc == MRVN_ERR_NO_MEMORY)
                return rc;
            if (rc == MRVN_OK && mrvn_UtilValidateURIFormat(uri)) {
                *out = uri;
                return MRVN_OK;
            }
            free(uri);
        }
    }
    const char *fallback = context->defaultMoPath != nullptr && context->defaultMoPath[0] != '\0'
                               ? context->defaultMoPath
                               : MRVN_DEFAULT_MO_PATH;
    *out = copyText(fallback);
    return *out != nullptr ? MRVN_ERR_NOT_FOUND : MRVN_ERR_NO_MEMORY;
}

char *findAccount(mrvn_DMTreeContext *context, const char *server, const char *moType, int32_t version)
{
    if (server == nullptr || server[0] == '\0')
        return nullptr;
    auto matches = [server](const Leaf &leaf) { return leaf.equals(server); };
    if (version == MRVN_DM_VERSION_11)
        return firstChildWhere(context, MRVN_DM11_ACCOUNT_ROOT, nullptr, "ServerId", matches);
    if (version != MRVN_DM_VERSION_12 || moType == nullptr || moType[0] == '\0')
        return nullptr;
    char *mapped = nullptr;
    int32_t rc = findMoByType(context, moType, &mapped);
    Text root(mapped);
    if (rc == MRVN_ERR_NO_MEMORY)
        return nullptr;
    const std::string base = rc == MRVN_OK && root ? root.get() : ".";
    return firstChildWhere(context, base, moType, "ServerID", matches);
}

// The DM 1.2 account of `server`, by the first MO type, else the second.
char *findDm12Account(mrvn_DMTreeContext *context, const char *server)
{
    char *account = findAccount(context, server, MRVN_DMACC_MO_TYPE, MRVN_DM_VERSION_12);
    return account != nullptr ? account : findAccount(context, server, MRVN_DMACC_MO_TYPE_W7, MRVN_DM_VERSION_12);
}

// ---- Reading an account (caller holds the tree mutex) ------------------------

// Logs which item of the account failed (never a value) and passes the code on.
int32_t failed(const char *server, const std::string &uri, int32_t rc)
{
    mrvn_LogV(MRVN_LOG_WARNING, "Account of Server ID %s: %s missing or invalid.", server, uri.c_str());
    return rc;
}

// Where the address ends its host part: the first "/", "?" or "#" after the
// "//" that opens the address or follows its scheme.
size_t hostEnd(const std::string &address, size_t *hostStart)
{
    const size_t slash = address.find('/');
    *hostStart = slash != std::string::npos && address.compare(slash, 2, "//") == 0 ? slash + 2 : 0;
    const size_t end = address.find_first_of("/?#", *hostStart);
    return end == std::string::npos ? address.size() : end;
}

// The address requests go to: `address` itself when its host part names a
// port, else the address with ":<port>" at the end of its host part.  A ":"
// in the path or query says nothing about the port.
[[nodiscard]] int32_t setServerUrl(mrvn_ServerInfo *info, const char *address, uint16_t port)
{
    std::string url(address);
    size_t start = 0;
    const size_t end = hostEnd(url, &start);
    if (url.find(':', start) >= end)
        url.insert(end, ":" + std::to_string(port));
    free(info->serverUrl);
    info->serverUrl = copyText(url.c_str());
    if (info->serverUrl == nullptr)
        return MRVN_ERR_NO_MEMORY;
    info->port = port;
    return MRVN_OK;
}

// The port of the first child of `portRoot` that has a PortNbr leaf.
[[nodiscard]] int32_t readFirstPort(mrvn_DMTreeContext *context, const char *server, const std::string &portRoot,
                                    uint16_t *port)
{
    Children children(context, portRoot);
    for (char *uri = children.next(); uri != nullptr; uri = children.next()) {
        Text child(uri);
        const std::string nbr = join(child.get(), "PortNbr");
        Leaf leaf;
        if (!leaf.read(context, nbr))
            continue;
        return parsePort(leaf, port) ? MRVN_OK : failed(server, nbr, MRVN_ERR_FAILED);
    }
    return failed(server, portRoot, MRVN_ERR_FAILED);
}

// Address and port of a DM 1.2 account: "AppAddr/Addr" with the first port
// below "AppAddr/Port", else the standard form, the first child X of
// AppAddr with an "Addr" leaf and the first port below "X/Port".
[[nodiscard]] int32_t readAppAddr(mrvn_DMTreeContext *context, const char *server, const std::string &account,
                                  mrvn_ServerInfo *info)
{
    const std::string appAddr = join(account, "AppAddr");
    char *address = nullptr;
    int32_t rc = readText(context, join(appAddr, "Addr"), &address);
    std::string base = appAddr;
    if (rc == MRVN_ERR_FAILED) {
        Children children(context, appAddr);
        for (char *uri = children.next(); uri != nullptr; uri = children.next()) {
            Text child(uri);
            rc = readText(context, join(child.get(), "Addr"), &address);
            if (rc != MRVN_ERR_FAILED) {
                base = child.get();
                break;
            }
        }
    }
    Text owned(address);
    if (rc != MRVN_OK)
        return failed(server, join(appAddr, "Addr"), rc);
    uint16_t port = 0;
    rc = readFirstPort(context, server, join(base, "Port"), &port);
    if (rc != MRVN_OK)
        return rc;
    return setServerUrl(info, owned.get(), port);
}

// The AppAuth child whose AAuthLevel is `level` ("CLCRED" or "SRVCRED").
char *findCredentials(mrvn_DMTreeContext *context, const std::string &appAuth, const char *level)
{
    return firstChildWhere(context, appAuth, nullptr, "AAuthLevel",
                           [level](const Leaf &leaf) { return leaf.equals(level); });
}

// The fields of one credential, borrowed from a client or a server record.
struct Credential {
    int32_t *authType;
    char **name;
    char **secret;
    uint8_t **nonce;
    int32_t *nonceLength;
    char **nonceUri;
};

[[nodiscard]] int32_t readAuthType(mrvn_DMTreeContext *context, const char *server, const std::string &uri,
                                   int32_t *authType)
{
    Leaf leaf;
    *authType = leaf.read(context, uri) ? authTypeOf(leaf) : MRVN_AUTH_TYPE_NONE;
    return *authType != MRVN_AUTH_TYPE_NONE ? MRVN_OK : failed(server, uri, MRVN_ERR_FAILED);
}

// One DM 1.2 credential of the account into `out`.
[[nodiscard]] int32_t readCredential(mrvn_DMTreeContext *context, const char *server, const std::string &appAuth,
                                     const char *level, const Credential &out)
{
    Text found(findCredentials(context, appAuth, level));
    if (!found)
        return failed(server, appAuth + " (" + level + ")", MRVN_ERR_FAILED);
    const std::string cred = found.get();
    int32_t rc = readAuthType(context, server, join(cred, "AAuthType"), out.authType);
    if (rc != MRVN_OK)
        return rc;
    for (auto [leaf, field] : {std::pair{"AAuthName", out.name}, std::pair{"AAuthSecret", out.secret}}) {
        rc = readText(context, join(cred, leaf), field);
        if (rc != MRVN_OK)
            return failed(server, join(cred, leaf), rc);
    }
    const std::string data = join(cred, "AAuthData");
    rc = readNonce(context, data, {MRVN_FORMAT_BIN}, *out.authType == MRVN_AUTH_TYPE_BASIC, out.nonce,
                   out.nonceLength);
    if (rc != MRVN_OK)
        return failed(server, data, rc);
    *out.nonceUri = copyText(data.c_str());
    return *out.nonceUri != nullptr ? MRVN_OK : MRVN_ERR_NO_MEMORY;
}

[[nodiscard]] int32_t readDm12(mrvn_DMTreeContext *context, const char *server, mrvn_ServerInfo *serverInfo,
                               mrvn_ClientInfo *clientInfo)
{
    Text account(findDm12Account(context, server));
    if (!account) {
        mrvn_LogV(MRVN_LOG_WARNING, kAccountNotFound, server);
        return MRVN_ERR_FAILED;
    }
    int32_t rc = readAppAddr(context, server, account.get(), serverInfo);
    if (rc != MRVN_OK)
        return rc;
    const std::string appAuth = join(account.get(), "AppAuth");
    rc = readCredential(context, server, appAuth, "CLCRED",
                        {&clientInfo->authType, &clientInfo->userName, &clientInfo->password, &clientInfo->nonce,
                         &clientInfo->nonceLength, &clientInfo->nonceUri});
    if (rc != MRVN_OK)
        return rc;
    return readCredential(context, server, appAuth, "SRVCRED",
                          {&serverInfo->authType, &serverInfo->serverId, &serverInfo->password, &serverInfo->nonce,
                           &serverInfo->nonceLength, &serverInfo->nonceUri});
}

[[nodiscard]] int32_t readDm11(mrvn_DMTreeContext *context, const char *server, mrvn_ServerInfo *serverInfo,
                               mrvn_ClientInfo *clientInfo)
{
    Text found(findAccount(context, server, nullptr, MRVN_DM_VERSION_11));
    if (!found) {
        mrvn_LogV(MRVN_LOG_WARNING, kAccountNotFound, server);
        return MRVN_ERR_FAILED;
    }
    const std::string account = found.get();
    char *address = nullptr;
    int32_t rc = readText(context, join(account, "Addr"), &address);
    Text owned(address);
    if (rc != MRVN_OK)
        return failed(server, join(account, "Addr"), rc);
    Leaf portLeaf;
    uint16_t port = 0;
    if (!portLeaf.read(context, join(account, "PortNbr")) || !parsePort(portLeaf, &port))
        return failed(server, join(account, "PortNbr"), MRVN_ERR_FAILED);
    rc = setServerUrl(serverInfo, owned.get(), port);
    if (rc != MRVN_OK)
        return rc;
    serverInfo->serverId = copyText(server);
    if (serverInfo->serverId == nullptr)
        return MRVN_ERR_NO_MEMORY;
    rc = readText(context, join(account, "ServerPW"), &serverInfo->password);
    if (rc != MRVN_OK)
        return failed(server, join(account, "ServerPW"), rc);
    rc = readAuthType(context, server, join(account, "AuthPref"), &serverInfo->authType);
    if (rc != MRVN_OK)
        return rc;
    const bool basic = serverInfo->authType == MRVN_AUTH_TYPE_BASIC;
    const std::string serverNonce = join(account, "ServerNonce");
    rc = readNonce(context, serverNonce, {MRVN_FORMAT_CHR, MRVN_FORMAT_BIN}, basic, &serverInfo->nonce,
                   &serverInfo->nonceLength);
    if (rc != MRVN_OK)
        return failed(server, serverNonce, rc);
    const std::string clientNonce = join(account, "ClientNonce");
    serverInfo->nonceUri = copyText(serverNonce.c_str());
    clientInfo->nonceUri = copyText(clientNonce.c_str());
    if (serverInfo->nonceUri == nullptr || clientInfo->nonceUri == nullptr)
        return MRVN_ERR_NO_MEMORY;
    for (auto [leaf, field] : {std::pair{"UserName", &clientInfo->userName}, std::pair{"ClientPW", &clientInfo->password}}) {
        rc = readText(context, join(account, leaf), field);
        if (rc != MRVN_OK)
            return failed(server, join(account, leaf), rc);
    }
    rc = readNonce(context, clientNonce, {MRVN_FORMAT_CHR, MRVN_FORMAT_BIN}, basic, &clientInfo->nonce,
                   &clientInfo->nonceLength);
    if (rc != MRVN_OK)
        return failed(server, clientNonce, rc);
    clientInfo->authType = serverInfo->authType;
    return MRVN_OK;
}

// The proxy of a connectivity node into `proxy`; every field is tried, so
// an address without authentication is still delivered.
[[nodiscard]] int32_t readProxy(mrvn_DMTreeContext *context, const char *conUri, mrvn_ProxyInfo *proxy)
{
    if (conUri == nullptr || !mrvn_UtilValidateURIFormat(conUri))
        return MRVN_ERR_FAILED;
    const std::string proxyInfo = join(conUri, "ProxyInfo");
    int32_t rc = readText(context, join(proxyInfo, "Addr"), &proxy->Addr);
    bool complete = rc == MRVN_OK;
    bool noMemory = rc == MRVN_ERR_NO_MEMORY;
    Children auth(context, join(proxyInfo, "AuthInfo"));
    Text first(auth.next());
    for (auto [leaf, field] : {std::pair{"AuthName", &proxy->AuthName}, std::pair{"AuthSecret", &proxy->AuthSecret},
                               std::pair{"AuthType", &proxy->AuthType}}) {
        if (!first) {
            freeSecretText(*field);
            *field = nullptr;
            complete = false;
            continue;
        }
        rc = readText(context, join(first.get(), leaf), field);
        complete = complete && rc == MRVN_OK;
        noMemory = noMemory || rc == MRVN_ERR_NO_MEMORY;
    }
    if (noMemory)
        return MRVN_ERR_NO_MEMORY;
    return complete ? MRVN_OK : MRVN_ERR_FAILED;
}

[[nodiscard]] int32_t writeNonce(mrvn_DMTreeContext *context, const char *nonceUri, const uint8_t *nonce,
                                 uint16_t length)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    if (nonce == nullptr || length == 0 || nonceUri == nullptr || !mrvn_UtilValidateURIFormat(nonceUri))
        return MRVN_ERR_INVALID_PARAM;
    mrvn_NodeInfo info;
    (void)mrvn_InitializeNodeInfo(&info);
    info.mask = MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    // Lent to the store, which keeps its own copy.
    info.value = const_cast<uint8_t *>(nonce);
    info.size = length;
    auto lock = lockTree(context);
    return mrvn_TreeStoreWriteNode(context, 0, nullptr, nonceUri, &info);
}

} // namespace

extern "C" {

/* ---- Records ------------------------------------------------------------- */

void mrvn_DirectTreeInitializeServerInfo(mrvn_ServerInfo *info)
{
    if (info != nullptr)
        memset(info, 0, sizeof *info);
}

void mrvn_DirectTreeInitializeClientInfo(mrvn_ClientInfo *info)
{
    if (info != nullptr)
        memset(info, 0, sizeof *info);
}

void mrvn_DirectTreeInitializeConnParam(mrvn_ProxyInfo *info)
{
    if (info != nullptr)
        memset(info, 0, sizeof *info);
}

void mrvn_DirectTreeFreeServerInfo(mrvn_ServerInfo *info)
{
    if (info == nullptr)
        return;
    free(info->serverId);
    freeSecretText(info->password);
    freeSecretBytes(info->nonce, info->nonceLength);
    free(info->serverUrl);
    free(info->reserved);
    free(info->nonceUri);
    memset(info, 0, sizeof *info);
}

void mrvn_DirectTreeFreeClientInfo(mrvn_ClientInfo *info)
{
    if (info == nullptr)
        return;
    free(info->userName);
    freeSecretText(info->password);
    freeSecretBytes(info->nonce, info->nonceLength);
    free(info->nonceUri);
    memset(info, 0, sizeof *info);
}

void mrvn_DirectTreeFreeConnParam(mrvn_ProxyInfo *info)
{
    if (info == nullptr)
        return;
    free(info->Addr);
    free(info->AuthType);
    free(info->AuthName);
    freeSecretText(info->AuthSecret);
    memset(info, 0, sizeof *info);
}

/* ---- Lookups ------------------------------------------------------------- */

int32_t mrvn_DirectTreeFindMoByType(mrvn_DMTreeContext *context, const char *type, char **out)
{
    if (context == nullptr) {
        if (out != nullptr)
            *out = nullptr;
        return MRVN_ERR_NOT_INITIALIZED;
    }
    auto lock = lockTree(context);
    return findMoByType(context, type, out);
}

char *mrvn_DirectTreeFindAccURI(mrvn_DMTreeContext *context, const char *server, const char *moType, int32_t version)
{
    if (context == nullptr)
        return nullptr;
    auto lock = lockTree(context);
    return findAccount(context, server, moType, version);
}

int32_t mrvn_DirectTreeGetAccInfo(mrvn_DMTreeContext *context, const char *server, mrvn_ServerInfo *serverInfo,
                                  mrvn_ClientInfo *clientInfo)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    if (server == nullptr || server[0] == '\0' || serverInfo == nullptr || clientInfo == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    auto lock = lockTree(context);
    Text version(mrvn_TreeStoreGetTreeVersion(context));
    mrvn_DirectTreeFreeServerInfo(serverInfo);
    mrvn_DirectTreeFreeClientInfo(clientInfo);
    if (version && strcmp(version.get(), "1.2") == 0)
        return readDm12(context, server, serverInfo, clientInfo);
    if (version && strcmp(version.get(), "1.1") == 0)
        return readDm11(context, server, serverInfo, clientInfo);
    mrvn_LogV(MRVN_LOG_WARNING, "Account of Server ID %s: tree version %s is neither 1.1 nor 1.2.", server,
              dme::util::logText(version.get()));
    return MRVN_ERR_FAILED;
}

int32_t mrvn_DirectTreeGetHttpProxyInfo(mrvn_DMTreeContext *context, const char *server, mrvn_ProxyInfo *proxy)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    if (proxy == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    auto lock = lockTree(context);
    mrvn_DirectTreeFreeConnParam(proxy);
    Text account(findDm12Account(context, server));
    if (!account) {
        mrvn_LogV(MRVN_LOG_WARNING, kAccountNotFound, dme::util::logText(server));
        return MRVN_ERR_FAILED;
    }
    Text conRef(firstChildWhere(context, join(account.get(), "ToConRef"), nullptr, "ConRef",
                                [](const Leaf &) { return true; }));
    if (!conRef)
        return MRVN_OK;
    char *target = nullptr;
    int32_t rc = readText(context, join(conRef.get(), "ConRef"), &target);
    Text owned(target);
    if (rc != MRVN_OK)
        return rc == MRVN_ERR_NO_MEMORY ? rc : MRVN_OK;
    rc = readProxy(context, owned.get(), proxy);
    return rc == MRVN_ERR_NO_MEMORY ? rc : MRVN_OK;
}

int32_t mrvn_DirectGetProxyInfo(mrvn_DMTreeContext *context, const char *conUri, mrvn_ProxyInfo *proxy)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    if (proxy == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    auto lock = lockTree(context);
    return readProxy(context, conUri, proxy);
}

int32_t mrvn_DirectTreeGetDeviceID(mrvn_DMTreeContext *context, char **out)
{
    if (context == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    if (out == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    *out = nullptr;
    auto lock = lockTree(context);
    return readText(context, MRVN_DEVICE_ID_URI, out);
}

int32_t mrvn_DirectTreeOMAVersion(mrvn_DMTreeContext *context)
{
    if (context == nullptr)
        return MRVN_DM_VERSION_UNKNOWN;
    auto lock = lockTree(context);
    Text version(mrvn_TreeStoreGetTreeVersion(context));
    if (version && strcmp(version.get(), "1.2") == 0)
        return MRVN_DM_VERSION_12;
    if (version && strcmp(version.get(), "1.1") == 0)
        return MRVN_DM_VERSION_11;
    return MRVN_DM_VERSION_UNKNOWN;
}

/* ---- Nonces ---------------------------------------------------------------- */

int32_t mrvn_DirectTreeSetServerNonce(mrvn_DMTreeContext *context, const char *nonceUri, const uint8_t *nonce,
                                      uint16_t length)
{
    return writeNonce(context, nonceUri, nonce, length);
}

int32_t mrvn_DirectTreeSetClientNonce(mrvn_DMTreeContext *context, const char *nonceUri, const uint8_t *nonce,
                                      uint16_t length)
{
    return writeNonce(context, nonceUri, nonce, length);
}

} // extern "C"
