// The DM account reader over trees built in a TempDir: accounts found by
// their server identifier in both layouts, half-built ones skipped, the
// server address rule, credential types and nonces, nonce writes, the
// proxy of an account's connection, the tree version, the device
// identifier, the MO mapping, and lookups racing a Delete of the account.
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "dme/engine/mrvn_auth.h"
#include "dme/engine/mrvn_cmd_handlers.h"
#include "dme/engine/mrvn_config.h"
#include "dme/engine/mrvn_dmacc.h"
#include "dme/engine/mrvn_log_console.h"
#include "service_fixture.h"

namespace svctest {
namespace {

// The tests add entries below this path without creating its ancestors first, so they rely on an
// add making the parents that are not there.
constexpr const char *kMoMap = "./Morvane/Custom/Configuration/MoMAP";

// Both credential records, released at scope end.
struct AccInfo {
    // Starts zeroed, so the destructor has only null pointers to release when a test never loads
    // anything. The records own their strings, so pass this by reference, as load() does: a copy
    // would release the same pointers again.
    mrvn_ServerInfo server{};
    mrvn_ClientInfo client{};
    ~AccInfo()
    {
        mrvn_DirectTreeFreeServerInfo(&server);
        mrvn_DirectTreeFreeClientInfo(&client);
    }
};

struct Proxy {
    // Zeroed for the same reason as the account records: a lookup that fails early must leave
    // nothing but null pointers to release.
    mrvn_ProxyInfo info{};
    ~Proxy() { mrvn_DirectTreeFreeConnParam(&info); }
};

std::string text(const char *t)
{
    // Building a std::string from a null pointer is undefined, so null becomes a visible marker.
    // Tests compare with "<null>" to say that no text was returned.
    return t != nullptr ? t : "<null>";
}

std::string bytes(const uint8_t *b, int32_t n)
{
    // Built from pointer and length because nonces may contain NUL bytes, at which a plain C
    // string would end.
    return b != nullptr ? std::string(reinterpret_cast<const char *>(b), static_cast<size_t>(n)) : "<null>";
}

// A DM 1.2 account as the tests build it; every field can be changed
// before it is added.
struct Dm12Account {
    Dm12Account(std::string u, std::string id) : uri(std::move(u)), serverId(std::move(id)) {}
    std::string uri;
    std::string serverId;
    // Becomes the Type of the account node, which is what the account search matches in a DM 1.2
    // tree.
    std::string type = MRVN_DMACC_MO_TYPE;
    std::string addr = "https://dm.example.com/dm";
    std::string port = "443";
    std::string clType = "DIGEST", clName = "device-1", clSecret = "client-secret", clNonce = "client-nonce";
    // An srvName left empty is filled with the server identifier by addAccount. Setting it makes
    // the credential's name differ from the ServerID that the account is found by.
    std::string srvType = "DIGEST", srvName, srvSecret = "server-secret", srvNonce = "server-nonce";
};

// A DM 1.1 account below ./SyncML/DMacc.
struct Dm11Account {
    Dm11Account(std::string u, std::string id) : uri(std::move(u)), serverId(std::move(id)) {}
    std::string uri;
    std::string serverId;
    std::string addr = "http://dm11.example.com/dm";
    std::string port = "80";
    // One preference serves both directions: a DM 1.1 account has no separate type for the
    // client's credential.
    std::string authPref = "DIGEST";
    std::string serverPw = "server-pw", serverNonce = "server-nonce-11";
    std::string userName = "user-11", clientPw = "client-pw", clientNonce = "client-nonce-11";
};

// Builds accounts node by node in a tree of the wanted version and reads them back through the
// calls under test. The helpers that assert are void functions, so a fatal failure leaves the
// helper and marks the test failed, but the test body itself carries on.
class DmAccTest : public ServiceTest {
protected:
    // Replaces the tree by one holding only a root of DTD version `version`.
    void useVersion(const char *version)
    {
        // The service is closed while its tree file is replaced, and opened again to read the new
        // one. Nodes added earlier are lost, so a test has to call this before it builds its
        // account.
        close();
        dt_MT_TREE *tree = dt_MT_TREE_Init(version);
        ASSERT_NE(tree, nullptr);
        ASSERT_EQ(mrvn_TreeStoreOverwrite(dir.file("mgmtree.tre").c_str(), tree), MRVN_OK);
        // The in-memory tree still belongs to this function after it has been written out, so it
        // is destroyed here.
        dt_MT_TREE_Destroy(tree);
        open();
    }
    void node(const std::string &uri, const char *type = nullptr)
    {
        // An interior node. The Type matters only where a search goes by it, as on a DM 1.2
        // account node.
        add(uri.c_str(), leaf(MRVN_FORMAT_NODE, nullptr, nullptr, type));
    }
    // A leaf holding exactly `value`, replacing any node at `uri`.
    void put(const std::string &uri, uint32_t format, const std::string &value, const char *type = nullptr)
    {
        // Deleting and adding, rather than writing into the old leaf, lets a test change format
        // and Type as well, such as turning a bin nonce into a chr one.
        if (exists(uri.c_str())) {
            ASSERT_EQ(mrvn_DirectTreeDeleteNode(ctx, uri.c_str()), MRVN_OK) << uri;
        }
        // The leaf is made without a value, and the bytes and their count are set by hand. This
        // keeps embedded NUL bytes, and an empty string becomes a value of size 0 instead of no
        // value. The info only borrows the string's bytes, which stay alive until add() returns.
        mrvn_NodeInfo info = leaf(format, nullptr, nullptr, type);
        info.mask |= MRVN_NODE_VALUE | MRVN_NODE_SIZE;
        info.value = reinterpret_cast<uint8_t *>(const_cast<char *>(value.c_str()));
        info.size = value.size();
        add(uri.c_str(), info);
    }
    void chr(const std::string &uri, const std::string &value) { put(uri, MRVN_FORMAT_CHR, value); }
    // Removing an interior node takes everything below it along. The node has to exist, so a
    // mistyped URI fails the test instead of passing unnoticed.
    void drop(const std::string &uri) { ASSERT_EQ(mrvn_DirectTreeDeleteNode(ctx, uri.c_str()), MRVN_OK) << uri; }
    // An MO mapping entry of `type` to `root`.
    void map(const char *entry, const char *type, const char *root)
    {
        // One entry is a node with two leaves. map("DMAcc", type, "./Accts") makes MoMAP/DMAcc
        // with the type in MOType and "./Accts" in MOURI.
        const std::string e = std::string(kMoMap) + "/" + entry;
        node(e);
        chr(e + "/MOType", type);
        chr(e + "/MOURI", root);
    }

    void addAccount(const Dm12Account &a)
    {
        // The nodes go in one by one, parents first, each through its own add. A concurrent reader
        // can therefore meet the account at any stage, which the last test uses.
        node(a.uri, a.type.c_str());
        chr(a.uri + "/ServerID", a.serverId);
        chr(a.uri + "/Name", "server " + a.serverId);
        node(a.uri + "/AppAddr");
        chr(a.uri + "/AppAddr/Addr", a.addr);
        chr(a.uri + "/AppAddr/AddrType", "URI");
        node(a.uri + "/AppAddr/Port");
        node(a.uri + "/AppAddr/Port/Port0");
        chr(a.uri + "/AppAddr/Port/Port0/PortNbr", a.port);
        node(a.uri + "/AppAuth");
        // The names Client and Server carry no meaning for the reader. The default tree calls the
        // same nodes ClientSide and ServerSide, and AAuthLevel tells which credential is which.
        addCredential(a.uri + "/AppAuth/Client", "CLCRED", a.clType, a.clName, a.clSecret, a.clNonce);
        addCredential(a.uri + "/AppAuth/Server", "SRVCRED", a.srvType, a.srvName.empty() ? a.serverId : a.srvName,
                      a.srvSecret, a.srvNonce);
    }
    void addCredential(const std::string &uri, const char *level, const std::string &type, const std::string &name,
                       const std::string &secret, const std::string &nonce)
    {
        node(uri);
        chr(uri + "/AAuthLevel", level);
        chr(uri + "/AAuthType", type);
        chr(uri + "/AAuthName", name);
        chr(uri + "/AAuthSecret", secret);
        // Bin, unlike the other leaves of the credential: the reader fails the account on a chr
        // nonce.
        put(uri + "/AAuthData", MRVN_FORMAT_BIN, nonce, "application/octet-stream");
    }
    void addAccount(const Dm11Account &a)
    {
        // This layout is flat, with no address or credential nodes. The identifier leaf is spelled
        // ServerId here, against ServerID in a DM 1.2 account.
        node(a.uri);
        chr(a.uri + "/ServerId", a.serverId);
        chr(a.uri + "/Addr", a.addr);
        chr(a.uri + "/PortNbr", a.port);
        chr(a.uri + "/AuthPref", a.authPref);
        chr(a.uri + "/ServerPW", a.serverPw);
        put(a.uri + "/ServerNonce", MRVN_FORMAT_BIN, a.serverNonce);
        chr(a.uri + "/UserName", a.userName);
        chr(a.uri + "/ClientPW", a.clientPw);
        put(a.uri + "/ClientNonce", MRVN_FORMAT_BIN, a.clientNonce);
    }

    int32_t load(const char *server, AccInfo &info)
    {
        // Returns the code without asserting, because many tests expect the load to fail.
        return mrvn_DirectTreeGetAccInfo(ctx, server, &info.server, &info.client);
    }
    std::string findAcc(const char *server, const char *type, int32_t version)
    {
        // The URI returned is the caller's to free. Null, meaning no account, passes through
        // text() as "<null>".
        char *uri = mrvn_DirectTreeFindAccURI(ctx, server, type, version);
        std::string out = text(uri);
        free(uri);
        return out;
    }
    std::string mo(const char *type, int32_t *rc)
    {
        // The path is returned whatever the code says, because the lookup hands out a default path
        // together with MRVN_ERR_NOT_FOUND.
        char *out = nullptr;
        *rc = mrvn_DirectTreeFindMoByType(ctx, type, &out);
        std::string s = text(out);
        free(out);
        return s;
    }
};

// ---- Finding the account -------------------------------------------------------

TEST_F(DmAccTest, TwoAccountsEachLoadTheirOwnValues)
{
    // With the mapping, the search runs over the children of ./Accts and not over those of the
    // root.
    map("DMAcc", MRVN_DMACC_MO_TYPE, "./Accts");
    node("./Accts");
    Dm12Account alpha{"./Accts/A", "alpha"};
    Dm12Account beta{"./Accts/B", "beta"};
    beta.addr = "https://beta.example.com/manage";
    beta.port = "8443";
    beta.clType = "HMAC";
    beta.clName = "device-b";
    beta.clSecret = "beta-client-secret";
    // The explicit length is needed: built from the literal alone, the string would end at the
    // leading NUL and be empty.
    beta.clNonce = std::string("\x00\x01\x02\xff", 4);
    beta.srvType = "BASIC";
    // Differs from the ServerID "beta" on purpose. The account is found by its ServerID, but the
    // serverId in the loaded record is this name.
    beta.srvName = "beta-name";
    beta.srvSecret = "beta-server-secret";
    beta.srvNonce = "beta-server-nonce";
    addAccount(alpha);
    addAccount(beta);

    AccInfo b;
    ASSERT_EQ(load("beta", b), MRVN_OK);
    EXPECT_EQ(text(b.server.serverUrl), "https://beta.example.com:8443/manage");
    EXPECT_EQ(b.server.port, 8443);
    EXPECT_EQ(text(b.server.serverId), "beta-name") << "the SRVCRED name";
    EXPECT_EQ(text(b.server.password), "beta-server-secret");
    EXPECT_EQ(bytes(b.server.nonce, b.server.nonceLength), "beta-server-nonce");
    EXPECT_EQ(b.server.authType, MRVN_AUTH_TYPE_BASIC);
    EXPECT_EQ(text(b.server.nonceUri), "./Accts/B/AppAuth/Server/AAuthData");
    EXPECT_EQ(text(b.client.userName), "device-b");
    EXPECT_EQ(text(b.client.password), "beta-client-secret");
    ASSERT_EQ(b.client.nonceLength, 4) << "a nonce is read over its whole size, NUL bytes included";
    EXPECT_EQ(bytes(b.client.nonce, 4), std::string("\x00\x01\x02\xff", 4));
    // Reads one byte past nonceLength, so the buffer must hold at least length + 1 bytes.
    EXPECT_EQ(b.client.nonce[4], 0) << "followed by a NUL";
    EXPECT_EQ(b.client.authType, MRVN_AUTH_TYPE_HMAC);
    EXPECT_EQ(text(b.client.nonceUri), "./Accts/B/AppAuth/Client/AAuthData");

    AccInfo a;
    ASSERT_EQ(load("alpha", a), MRVN_OK);
    EXPECT_EQ(text(a.server.serverUrl), "https://dm.example.com:443/dm");
    EXPECT_EQ(text(a.server.serverId), "alpha");
    EXPECT_EQ(a.client.authType, MRVN_AUTH_TYPE_MD5);

    EXPECT_EQ(findAcc("beta", MRVN_DMACC_MO_TYPE, MRVN_DM_VERSION_12), "./Accts/B");
    // "bet" is a prefix of "beta", which a comparison over the shorter length would accept.
    EXPECT_EQ(findAcc("bet", MRVN_DMACC_MO_TYPE, MRVN_DM_VERSION_12), "<null>") << "identifiers compare exactly";

    AccInfo none;
    EXPECT_EQ(load("gamma", none), MRVN_ERR_FAILED);
    EXPECT_NE(logText().find("No valid account found for Server ID gamma."), std::string::npos);
}

TEST_F(DmAccTest, HalfBuiltAccountsAndCredentialsAreSkipped)
{
    // Left by failed bootstraps: an account without ServerID, one with an
    // empty ServerID, and a credential without AAuthLevel, all before the
    // complete ones.
    node("./Broken1", MRVN_DMACC_MO_TYPE);
    // Neither this account nor the one before it has a usable identifier. The search has to pass
    // over both and go on, not stop at the first account it cannot read.
    node("./Broken2", MRVN_DMACC_MO_TYPE);
    chr("./Broken2/ServerID", "");
    Dm12Account good{"./Good", "srv"};
    addAccount(good);
    // A credential without AAuthLevel, moved in front of the complete ones.
    node("./Good/AppAuth/AAA");
    // Both credentials are removed and added again so that they come after AAA among the children.
    // Without this the reader could finish before it ever met the incomplete one.
    drop("./Good/AppAuth/Client");
    drop("./Good/AppAuth/Server");
    addCredential("./Good/AppAuth/Client", "CLCRED", "DIGEST", "dev", "cs", "cn");
    addCredential("./Good/AppAuth/Server", "SRVCRED", "DIGEST", "srv", "ss", "sn");

    EXPECT_EQ(findAcc("srv", MRVN_DMACC_MO_TYPE, MRVN_DM_VERSION_12), "./Good");
    AccInfo info;
    ASSERT_EQ(load("srv", info), MRVN_OK);
    EXPECT_EQ(text(info.client.userName), "dev");
    EXPECT_EQ(text(info.server.password), "ss");
}

TEST_F(DmAccTest, AccountsAreTheChildrenOfTheMoTypeOnly)
{
    // No mapping: the children of "." whose Type is the DMAcc type.
    Dm12Account untyped{"./Plain", "srv"};
    // An empty Type, not an absent one, since addAccount always passes the string on. The ServerID
    // matches, so the Type alone keeps this account out.
    untyped.type = "";
    untyped.addr = "https://wrong.example.com";
    addAccount(untyped);
    EXPECT_EQ(findAcc("srv", MRVN_DMACC_MO_TYPE, MRVN_DM_VERSION_12), "<null>");

    Dm12Account w7{"./W7Acc", "srv"};
    w7.type = MRVN_DMACC_MO_TYPE_W7;
    w7.addr = "https://w7.example.com";
    addAccount(w7);
    AccInfo info;
    ASSERT_EQ(load("srv", info), MRVN_OK) << "the second MO type is tried after the first";
    EXPECT_EQ(text(info.server.serverUrl), "https://w7.example.com:443");

    // Added after ./W7Acc and still chosen, so the order of the types decides and not the order of
    // the accounts in the tree.
    Dm12Account first{"./Std", "srv"};
    first.addr = "https://std.example.com";
    addAccount(first);
    AccInfo again;
    ASSERT_EQ(load("srv", again), MRVN_OK);
    EXPECT_EQ(text(again.server.serverUrl), "https://std.example.com:443") << "the first MO type wins";
}

TEST_F(DmAccTest, MappedRootIsSearchedAndUnmappedTypesSearchTheRoot)
{
    Dm12Account top{"./TopAcc", "srv"};
    top.addr = "https://top.example.com";
    addAccount(top);
    // ./Deep/Acc has the right Type and ServerID but sits one level too deep: without a mapping
    // only direct children of the root are looked at.
    node("./Deep");
    Dm12Account deep{"./Deep/Acc", "srv"};
    deep.addr = "https://deep.example.com";
    addAccount(deep);

    AccInfo unmapped;
    ASSERT_EQ(load("srv", unmapped), MRVN_OK);
    EXPECT_EQ(text(unmapped.server.serverUrl), "https://top.example.com:443");

    // The mapping moves the search to ./Deep. The account at the top still matches by Type and
    // ServerID, yet it is no longer the one found.
    map("DMAcc", MRVN_DMACC_MO_TYPE, "./Deep");
    AccInfo mapped;
    ASSERT_EQ(load("srv", mapped), MRVN_OK);
    EXPECT_EQ(text(mapped.server.serverUrl), "https://deep.example.com:443");
}

TEST_F(DmAccTest, Dm11AccountLoads)
{
    // Comes first because it replaces the whole tree.
    useVersion("1.1");
    node("./SyncML");
    node("./SyncML/DMacc");
    node("./SyncML/DMacc/a0");  // half built, in front of the others: skipped
    Dm11Account other{"./SyncML/DMacc/a1", "other"};
    Dm11Account mine{"./SyncML/DMacc/a2", "mine"};
    mine.addr = "https://dm11.example.com/dm";
    mine.port = "443";
    mine.authPref = "HMAC";
    addAccount(other);
    addAccount(mine);

    AccInfo info;
    ASSERT_EQ(load("mine", info), MRVN_OK);
    EXPECT_EQ(text(info.server.serverUrl), "https://dm11.example.com:443/dm");
    EXPECT_EQ(info.server.port, 443);
    // This layout has no leaf for a separate server name, so the record repeats the identifier
    // that the caller passed in.
    EXPECT_EQ(text(info.server.serverId), "mine") << "the identifier asked for";
    EXPECT_EQ(text(info.server.password), "server-pw");
    EXPECT_EQ(bytes(info.server.nonce, info.server.nonceLength), "server-nonce-11");
    EXPECT_EQ(info.server.authType, MRVN_AUTH_TYPE_HMAC);
    EXPECT_EQ(info.client.authType, MRVN_AUTH_TYPE_HMAC) << "the client's type is the server's";
    EXPECT_EQ(text(info.server.nonceUri), "./SyncML/DMacc/a2/ServerNonce");
    EXPECT_EQ(text(info.client.nonceUri), "./SyncML/DMacc/a2/ClientNonce");
    EXPECT_EQ(text(info.client.userName), "user-11");
    EXPECT_EQ(text(info.client.password), "client-pw");
    EXPECT_EQ(bytes(info.client.nonce, info.client.nonceLength), "client-nonce-11");

    // A DM 1.2 account in a DM 1.1 tree is not looked at.
    Dm12Account v12{"./Acc12", "v12"};
    // The identifier and the Type would match in a DM 1.2 tree. The tree's version picks one
    // layout, and the other is not tried when that finds nothing.
    addAccount(v12);
    AccInfo none;
    EXPECT_EQ(load("v12", none), MRVN_ERR_FAILED);
    // The type may be null here because accounts of this version are found below ./SyncML/DMacc.
    // ArgumentChecks shows that a DM 1.2 search refuses a null type.
    EXPECT_EQ(findAcc("mine", nullptr, MRVN_DM_VERSION_11), "./SyncML/DMacc/a2");

}

TEST_F(DmAccTest, Dm11AccountMissingALeafFails)
{
    useVersion("1.1");
    // Each leaf is taken away in turn from an otherwise complete account. The nonces count as
    // required because the account's default type is DIGEST; a basic account loads without them.
    for (const char *leafName :
         {"Addr", "PortNbr", "ServerPW", "AuthPref", "ServerNonce", "UserName", "ClientPW", "ClientNonce"}) {
        SCOPED_TRACE(leafName);
        Dm11Account a{"./SyncML/DMacc/x", "srv"};
        addAccount(a);
        drop(a.uri + "/" + leafName);
        AccInfo info;
        EXPECT_EQ(load("srv", info), MRVN_ERR_FAILED);
        // Removes what is left of the account, so the next round again starts from a complete one
        // and lacks a single leaf.
        drop(a.uri);
    }
}

TEST_F(DmAccTest, Dm12AccountMissingAnItemFails)
{
    // Some of these are leaves and some whole subtrees, such as AppAuth/Client. The server's
    // AAuthName is required although the account has already been found by its ServerID.
    for (const char *item : {"AppAddr/Addr", "AppAddr/Port/Port0/PortNbr", "AppAddr/Port", "AppAuth/Client",
                             "AppAuth/Server", "AppAuth/Client/AAuthType", "AppAuth/Server/AAuthName",
                             "AppAuth/Client/AAuthSecret", "AppAuth/Server/AAuthSecret", "AppAuth/Server/AAuthData"}) {
        SCOPED_TRACE(item);
        Dm12Account a{"./Acc", "srv"};
        addAccount(a);
        drop(a.uri + "/" + item);
        AccInfo info;
        EXPECT_EQ(load("srv", info), MRVN_ERR_FAILED);
        // Clears the remains, so that the failure in the next round has only that round's item as
        // its cause.
        drop(a.uri);
    }
}

TEST_F(DmAccTest, StandardAddressLayoutIsReadWhenThePlainOneIsMissing)
{
    Dm12Account a{"./Acc", "srv"};
    addAccount(a);
    // Address and port are both removed, so neither can come from the plain layout and the nested
    // one has to supply the two.
    drop("./Acc/AppAddr/Addr");
    drop("./Acc/AppAddr/Port");
    node("./Acc/AppAddr/Half");  // no Addr: skipped
    node("./Acc/AppAddr/Main");
    chr("./Acc/AppAddr/Main/Addr", "https://standard.example.com/dm");
    node("./Acc/AppAddr/Main/Port");
    node("./Acc/AppAddr/Main/Port/P");
    // An int leaf without a Type whose value is text: it is read as the digits "9443" and not as
    // four native bytes.
    put("./Acc/AppAddr/Main/Port/P/PortNbr", MRVN_FORMAT_INT, "9443");

    AccInfo info;
    ASSERT_EQ(load("srv", info), MRVN_OK);
    EXPECT_EQ(text(info.server.serverUrl), "https://standard.example.com:9443/dm");
    EXPECT_EQ(info.server.port, 9443);

    // Both present: the plain form is read first.
    chr("./Acc/AppAddr/Addr", "https://plain.example.com/dm");
    // The nested layout stays in place with its port 9443. A result of 7000 shows that address and
    // port are both taken from the plain form, not mixed.
    node("./Acc/AppAddr/Port");
    node("./Acc/AppAddr/Port/Port0");
    chr("./Acc/AppAddr/Port/Port0/PortNbr", "7000");
    AccInfo plain;
    ASSERT_EQ(load("srv", plain), MRVN_OK);
    EXPECT_EQ(text(plain.server.serverUrl), "https://plain.example.com:7000/dm");
}

// ---- Address and port --------------------------------------------------------------

struct AddressCase {
    // Becomes part of the generated test's name, so it must be unique and use only letters, digits
    // and underscores.
    const char *name;
    const char *addr;
    uint32_t portFormat;
    // A std::string and not a C string, since a native int contains NUL bytes.
    std::string port;        // the PortNbr value
    const char *portType;    // its Type, or null
    int32_t rc;
    const char *url;         // expected server URL when rc is MRVN_OK
    uint16_t portNumber;
};

std::string nativeInt(int32_t v)
{
    // The four bytes in the host's own order. On a little-endian machine 4443, which is 0x115B,
    // gives 5B 11 00 00, and the explicit size keeps the two zero bytes.
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

// Each row runs in both account layouts, so the rule must not depend on where the port leaf sits.
// The huge port exceeds even an unsigned 64-bit number, so a conversion that wraps or saturates
// unnoticed would be caught.
const AddressCase kAddressCases[] = {
    // The port goes between host and path...
    {"PathGetsPort", "https://dm.example.com/dm", MRVN_FORMAT_CHR, "443", nullptr, MRVN_OK,
     "https://dm.example.com:443/dm", 443},
    // ...or at the end when there is no path.
    {"NoPath", "https://dm.example.com", MRVN_FORMAT_CHR, "8080", nullptr, MRVN_OK, "https://dm.example.com:8080",
     8080},
    // A port already in the host part stays; the PortNbr is still the port.
    {"PortInHostKept", "https://dm.example.com:8443/dm", MRVN_FORMAT_CHR, "443", nullptr, MRVN_OK,
     "https://dm.example.com:8443/dm", 443},
    // A ":" in the path or the query says nothing about the port.
    {"ColonInPath", "https://dm.example.com/a:b", MRVN_FORMAT_CHR, "443", nullptr, MRVN_OK,
     "https://dm.example.com:443/a:b", 443},
    {"ColonInQuery", "https://dm.example.com?x=a:b", MRVN_FORMAT_CHR, "443", nullptr, MRVN_OK,
     "https://dm.example.com:443?x=a:b", 443},
    // Without "//" the host part starts the address.
    {"NoScheme", "dm.example.com/dm", MRVN_FORMAT_CHR, "80", nullptr, MRVN_OK, "dm.example.com:80/dm", 80},
    {"NoSchemeHostPort", "dm.example.com:81/dm", MRVN_FORMAT_CHR, "80", nullptr, MRVN_OK, "dm.example.com:81/dm", 80},
    // The whole port range, beyond what a signed 16 bits holds.
    {"HighPort", "https://h.example.com/", MRVN_FORMAT_CHR, "50000", nullptr, MRVN_OK, "https://h.example.com:50000/",
     50000},
    {"TopPort", "https://h.example.com/", MRVN_FORMAT_CHR, "65535", nullptr, MRVN_OK, "https://h.example.com:65535/",
     65535},
    {"LowestPort", "https://h.example.com/", MRVN_FORMAT_CHR, "1", nullptr, MRVN_OK, "https://h.example.com:1/", 1},
    // An int PortNbr, as text or as a native four-byte value.
    {"IntText", "https://h.example.com/", MRVN_FORMAT_INT, "9000", "text/plain", MRVN_OK, "https://h.example.com:9000/",
     9000},
    {"IntNative", "https://h.example.com/", MRVN_FORMAT_INT, nativeInt(4443), "application/octet-stream", MRVN_OK,
     "https://h.example.com:4443/", 4443},
    // Ports that fail the account.
    {"PortZero", "https://h.example.com/", MRVN_FORMAT_CHR, "0", nullptr, MRVN_ERR_FAILED, nullptr, 0},
    {"PortAboveRange", "https://h.example.com/", MRVN_FORMAT_CHR, "65536", nullptr, MRVN_ERR_FAILED, nullptr, 0},
    {"PortHuge", "https://h.example.com/", MRVN_FORMAT_CHR, "99999999999999999999", nullptr, MRVN_ERR_FAILED, nullptr,
     0},
    {"PortNegative", "https://h.example.com/", MRVN_FORMAT_CHR, "-1", nullptr, MRVN_ERR_FAILED, nullptr, 0},
    {"PortNotANumber", "https://h.example.com/", MRVN_FORMAT_CHR, "44a", nullptr, MRVN_ERR_FAILED, nullptr, 0},
    {"PortEmpty", "https://h.example.com/", MRVN_FORMAT_CHR, "", nullptr, MRVN_ERR_FAILED, nullptr, 0},
    {"PortBool", "https://h.example.com/", MRVN_FORMAT_BOOL, "1", nullptr, MRVN_ERR_FAILED, nullptr, 0},
    {"IntNativeShort", "https://h.example.com/", MRVN_FORMAT_INT, std::string("\x01\x02", 2),
     "application/octet-stream", MRVN_ERR_FAILED, nullptr, 0},
    {"IntNativeNegative", "https://h.example.com/", MRVN_FORMAT_INT, nativeInt(-443), "application/octet-stream",
     MRVN_ERR_FAILED, nullptr, 0},
};

class ServerAddress : public DmAccTest, public ::testing::WithParamInterface<std::tuple<AddressCase, bool>> {};

TEST_P(ServerAddress, FollowsTheRule)
{
    const AddressCase &c = std::get<0>(GetParam());
    const bool dm11 = std::get<1>(GetParam());
    std::string portUri;
    if (dm11) {
        // Has to precede the account, which would otherwise be lost with the old tree.
        useVersion("1.1");
        Dm11Account a{"./SyncML/DMacc/a", "srv"};
        a.addr = c.addr;
        addAccount(a);
        portUri = a.uri + "/PortNbr";
    } else {
        Dm12Account a{"./Acc", "srv"};
        a.addr = c.addr;
        addAccount(a);
        portUri = a.uri + "/AppAddr/Port/Port0/PortNbr";
    }
    // Replaces the port that addAccount wrote, because the account structs hold it only as chr
    // text while a row may ask for another format and Type.
    put(portUri, c.portFormat, c.port, c.portType);
    AccInfo info;
    // Fatal on a mismatch: if the load failed although the row expects success, the record would
    // have nothing to compare.
    ASSERT_EQ(load("srv", info), c.rc);
    if (c.rc == MRVN_OK) {
        // url is null in the failing rows, so it may be used only when the row expects success.
        EXPECT_EQ(text(info.server.serverUrl), c.url);
        EXPECT_EQ(info.server.port, c.portNumber);
    }
}

// Combines 21 rows with two layouts into 42 tests, named like PathGetsPort_Dm12 and
// PathGetsPort_Dm11.
INSTANTIATE_TEST_SUITE_P(Cases, ServerAddress,
                         ::testing::Combine(::testing::ValuesIn(kAddressCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ServerAddress::ParamType> &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Dm11" : "_Dm12");
                         });

// ---- Credential types and nonces ---------------------------------------------------

enum class Data { Bin, Chr, Empty, Missing };

struct CredentialCase {
    const char *name;
    // Only the chosen credential is changed. The other keeps its valid DIGEST data, so a failure
    // can be put down to the row.
    bool serverSide;     // the SRVCRED credential, else CLCRED
    const char *type;    // AAuthType
    Data data;           // AAuthData
    int32_t rc;
    // Compared only when the load succeeds; the failing rows carry 0 as a filler.
    int32_t authType;    // when rc is MRVN_OK
};

// The whole type string has to match, so a leading space or an extra letter fails. The last row
// marks a limit: BASIC accepts a nonce that is empty or absent, but a leaf that is there must
// still be bin.
const CredentialCase kCredentialCases[] = {
    {"Basic", true, "BASIC", Data::Bin, MRVN_OK, MRVN_AUTH_TYPE_BASIC},
    {"Digest", true, "DIGEST", Data::Bin, MRVN_OK, MRVN_AUTH_TYPE_MD5},
    {"Hmac", false, "HMAC", Data::Bin, MRVN_OK, MRVN_AUTH_TYPE_HMAC},
    // Letter case does not matter.
    {"LowerBasic", true, "basic", Data::Bin, MRVN_OK, MRVN_AUTH_TYPE_BASIC},
    {"MixedDigest", false, "Digest", Data::Bin, MRVN_OK, MRVN_AUTH_TYPE_MD5},
    {"LowerHmac", true, "hmac", Data::Bin, MRVN_OK, MRVN_AUTH_TYPE_HMAC},
    // The names a provisioning document brings.
    {"HttpBasic", true, "HTTP-BASIC", Data::Bin, MRVN_OK, MRVN_AUTH_TYPE_BASIC},
    {"HttpDigest", false, "http-digest", Data::Bin, MRVN_OK, MRVN_AUTH_TYPE_MD5},
    // Anything else fails the account.
    {"HttpHmac", true, "HTTP-HMAC", Data::Bin, MRVN_ERR_FAILED, 0},
    {"Md5", true, "MD5", Data::Bin, MRVN_ERR_FAILED, 0},
    {"Padded", true, " BASIC", Data::Bin, MRVN_ERR_FAILED, 0},
    {"Prefix", false, "DIGESTX", Data::Bin, MRVN_ERR_FAILED, 0},
    {"EmptyType", true, "", Data::Bin, MRVN_ERR_FAILED, 0},
    // A nonce must be bin and hold bytes...
    {"DigestChrNonce", true, "DIGEST", Data::Chr, MRVN_ERR_FAILED, 0},
    {"DigestEmptyNonce", true, "DIGEST", Data::Empty, MRVN_ERR_FAILED, 0},
    {"HmacEmptyNonce", false, "HMAC", Data::Empty, MRVN_ERR_FAILED, 0},
    {"DigestNoNonce", false, "DIGEST", Data::Missing, MRVN_ERR_FAILED, 0},
    // ...except for BASIC, which uses none.
    {"BasicEmptyNonce", true, "BASIC", Data::Empty, MRVN_OK, MRVN_AUTH_TYPE_BASIC},
    {"BasicNoNonce", false, "BASIC", Data::Missing, MRVN_OK, MRVN_AUTH_TYPE_BASIC},
    {"BasicChrNonce", true, "BASIC", Data::Chr, MRVN_ERR_FAILED, 0},
};

class Credentials : public DmAccTest, public ::testing::WithParamInterface<CredentialCase> {};

TEST_P(Credentials, TypeAndNonce)
{
    const CredentialCase &c = GetParam();
    Dm12Account a{"./Acc", "srv"};
    addAccount(a);
    const std::string cred = c.serverSide ? "./Acc/AppAuth/Server" : "./Acc/AppAuth/Client";
    // Written after the account was built, so that type and nonce can be varied separately on
    // either credential.
    chr(cred + "/AAuthType", c.type);
    const std::string data = cred + "/AAuthData";
    switch (c.data) {
    // Keeps the nonce from addAccount, which is why the check further down compares with the
    // struct's own values.
    case Data::Bin: break;
    case Data::Chr: chr(data, "chr-nonce"); break;
    // A leaf that exists with a value of size 0, as opposed to the next case, where there is no
    // leaf at all.
    case Data::Empty: put(data, MRVN_FORMAT_BIN, ""); break;
    case Data::Missing: drop(data); break;
    }
    AccInfo info;
    ASSERT_EQ(load("srv", info), c.rc);
    if (c.rc != MRVN_OK)
        return;
    // The server and client records share these fields but are different types, so the side is
    // picked field by field.
    const int32_t type = c.serverSide ? info.server.authType : info.client.authType;
    EXPECT_EQ(type, c.authType);
    uint8_t *nonce = c.serverSide ? info.server.nonce : info.client.nonce;
    int32_t length = c.serverSide ? info.server.nonceLength : info.client.nonceLength;
    if (c.data == Data::Bin) {
        EXPECT_EQ(bytes(nonce, length), c.serverSide ? a.srvNonce : a.clNonce);
    } else {
        // Reached only by BASIC with an empty or absent nonce. An empty nonce is reported as null
        // with length 0, not as a pointer to an empty buffer.
        EXPECT_EQ(nonce, nullptr);
        EXPECT_EQ(length, 0);
    }
    EXPECT_EQ(text(c.serverSide ? info.server.nonceUri : info.client.nonceUri), data)
        << "a new nonce has its node even when there is none yet";
}

INSTANTIATE_TEST_SUITE_P(Cases, Credentials, ::testing::ValuesIn(kCredentialCases),
                         [](const ::testing::TestParamInfo<CredentialCase> &info) { return info.param.name; });

TEST_F(DmAccTest, Dm11BasicAccountLoadsWithoutNonces)
{
    useVersion("1.1");
    Dm11Account a{"./SyncML/DMacc/a", "srv"};
    // Lower case on purpose: letter case does not matter in this layout either.
    a.authPref = "basic";
    addAccount(a);
    // The two sides cover different cases: the server's nonce exists but is empty, and the
    // client's leaf is gone. Both are accepted for basic.
    put(a.uri + "/ServerNonce", MRVN_FORMAT_BIN, "");
    drop(a.uri + "/ClientNonce");
    AccInfo info;
    ASSERT_EQ(load("srv", info), MRVN_OK);
    EXPECT_EQ(info.server.authType, MRVN_AUTH_TYPE_BASIC);
    EXPECT_EQ(info.server.nonceLength, 0);
    EXPECT_EQ(info.client.nonce, nullptr);
    EXPECT_EQ(text(info.client.nonceUri), "./SyncML/DMacc/a/ClientNonce");

    // The account is otherwise unchanged, so the failure comes from the new type alone.
    chr(a.uri + "/AuthPref", "DIGEST");
    AccInfo digest;
    EXPECT_EQ(load("srv", digest), MRVN_ERR_FAILED) << "MD5 needs its nonces";
}

// ---- Nonce writes ------------------------------------------------------------------

TEST_F(DmAccTest, NonceWritesChangeValueAndSizeAndPersist)
{
    Dm12Account a{"./Acc", "srv"};
    addAccount(a);
    AccInfo before;
    // This load also supplies the addresses for the writes: the setters take the nonceUri found in
    // the record, not a server identifier.
    ASSERT_EQ(load("srv", before), MRVN_OK);

    // Twenty bytes with NULs among them, replacing the 12 characters of "server-nonce". A setter
    // that measured the string, or kept the old size, would store something else.
    const std::string server("\x00\xfe\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11", 20);
    const std::string client("ab", 2);
    ASSERT_EQ(mrvn_DirectTreeSetServerNonce(ctx, before.server.nonceUri,
                                            reinterpret_cast<const uint8_t *>(server.data()),
                                            static_cast<uint16_t>(server.size())),
              MRVN_OK);
    ASSERT_EQ(mrvn_DirectTreeSetClientNonce(ctx, before.client.nonceUri,
                                            reinterpret_cast<const uint8_t *>(client.data()),
                                            static_cast<uint16_t>(client.size())),
              MRVN_OK);
    Info stored(MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE);
    ASSERT_EQ(mrvn_DirectTreeReadNode(ctx, "./Acc/AppAuth/Server/AAuthData", &stored.info), MRVN_OK);
    EXPECT_EQ(stored.info.size, 20u);
    EXPECT_EQ(stored.value(), server);
    EXPECT_EQ(stored.info.format, static_cast<uint32_t>(MRVN_FORMAT_BIN)) << "only value and size change";

    // The tree is marked changed: a sync writes it.
    ASSERT_EQ(mrvn_DirectTreeSync(ctx), MRVN_OK);
    // Closes and opens the service, so the nonces read next come from the file and not from
    // memory.
    reopen();
    AccInfo after;
    ASSERT_EQ(load("srv", after), MRVN_OK);
    EXPECT_EQ(bytes(after.server.nonce, after.server.nonceLength), server);
    EXPECT_EQ(bytes(after.client.nonce, after.client.nonceLength), "ab");
}

TEST_F(DmAccTest, Dm11NonceWriteChangesTheLeaf)
{
    useVersion("1.1");
    Dm11Account a{"./SyncML/DMacc/a", "srv"};
    addAccount(a);
    AccInfo info;
    ASSERT_EQ(load("srv", info), MRVN_OK);
    const uint8_t nonce[] = {1, 2, 3};
    // The same array is passed with two different lengths, 3 and 2, so the value stored must
    // follow the length argument and not the data behind it.
    ASSERT_EQ(mrvn_DirectTreeSetServerNonce(ctx, info.server.nonceUri, nonce, 3), MRVN_OK);
    ASSERT_EQ(mrvn_DirectTreeSetClientNonce(ctx, info.client.nonceUri, nonce, 2), MRVN_OK);
    EXPECT_EQ(value("./SyncML/DMacc/a/ServerNonce"), std::string("\x01\x02\x03", 3));
    EXPECT_EQ(value("./SyncML/DMacc/a/ClientNonce"), std::string("\x01\x02", 2));
}

TEST_F(DmAccTest, NonceWriteArguments)
{
    // A plain leaf will do, as each call below is refused before it can write. The last check
    // confirms that the old value survived.
    chr("./N", "old");
    const uint8_t nonce[] = {'n'};
    EXPECT_EQ(mrvn_DirectTreeSetServerNonce(nullptr, "./N", nonce, 1), MRVN_ERR_NOT_INITIALIZED);
    EXPECT_EQ(mrvn_DirectTreeSetServerNonce(ctx, "./N", nullptr, 1), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_DirectTreeSetClientNonce(ctx, "./N", nonce, 0), MRVN_ERR_INVALID_PARAM);
    // The empty segment between the slashes makes the URI malformed. That is reported differently
    // from a well-formed URI whose node does not exist, as in ./Missing.
    EXPECT_EQ(mrvn_DirectTreeSetClientNonce(ctx, "./N//x", nonce, 1), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_DirectTreeSetClientNonce(ctx, nullptr, nonce, 1), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_DirectTreeSetServerNonce(ctx, "./Missing", nonce, 1), MRVN_ERR_STORE_NODE_NOT_FOUND);
    EXPECT_EQ(value("./N"), "old");
}

// ---- Versions, arguments, device identifier ----------------------------------------

TEST_F(DmAccTest, TreeVersionDecidesTheLayout)
{
    // The tree this fixture starts with is a DM 1.2 one, which is why tests for that version never
    // call useVersion.
    EXPECT_EQ(mrvn_DirectTreeOMAVersion(ctx), MRVN_DM_VERSION_12);
    useVersion("1.1");
    EXPECT_EQ(mrvn_DirectTreeOMAVersion(ctx), MRVN_DM_VERSION_11);
    // A version that is neither 1.1 nor 1.2 has no account layout, so even a complete account
    // cannot be loaded from such a tree.
    useVersion("2.0");
    EXPECT_EQ(mrvn_DirectTreeOMAVersion(ctx), MRVN_DM_VERSION_UNKNOWN);
    Dm12Account a{"./Acc", "srv"};
    addAccount(a);
    AccInfo info;
    EXPECT_EQ(load("srv", info), MRVN_ERR_FAILED);
    EXPECT_EQ(mrvn_DirectTreeOMAVersion(nullptr), MRVN_DM_VERSION_UNKNOWN);
}

TEST_F(DmAccTest, ArgumentChecks)
{
    AccInfo info;
    // A missing context is reported as not initialised, while a bad argument with a good context
    // is an invalid parameter.
    EXPECT_EQ(mrvn_DirectTreeGetAccInfo(nullptr, "srv", &info.server, &info.client), MRVN_ERR_NOT_INITIALIZED);
    EXPECT_EQ(mrvn_DirectTreeGetAccInfo(ctx, nullptr, &info.server, &info.client), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_DirectTreeGetAccInfo(ctx, "", &info.server, &info.client), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_DirectTreeGetAccInfo(ctx, "srv", nullptr, &info.client), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_DirectTreeGetAccInfo(ctx, "srv", &info.server, nullptr), MRVN_ERR_INVALID_PARAM);

    // A matching account exists from here on, so each "<null>" below is due to the bad argument
    // and not to an empty tree.
    Dm12Account a{"./Acc", "srv"};
    addAccount(a);
    EXPECT_EQ(findAcc("srv", MRVN_DMACC_MO_TYPE, 1), "<null>");
    EXPECT_EQ(findAcc("srv", MRVN_DMACC_MO_TYPE, 4), "<null>");
    EXPECT_EQ(findAcc("", MRVN_DMACC_MO_TYPE, MRVN_DM_VERSION_12), "<null>");
    EXPECT_EQ(findAcc(nullptr, MRVN_DMACC_MO_TYPE, MRVN_DM_VERSION_12), "<null>");
    EXPECT_EQ(findAcc("srv", nullptr, MRVN_DM_VERSION_12), "<null>");
    EXPECT_EQ(mrvn_DirectTreeFindAccURI(nullptr, "srv", MRVN_DMACC_MO_TYPE, MRVN_DM_VERSION_12), nullptr);

    // A record loaded before is released by the next load (ASan's leak check).
    ASSERT_EQ(load("srv", info), MRVN_OK);
    ASSERT_EQ(load("srv", info), MRVN_OK);
    // The failed load has to clear the record filled just before. Otherwise the caller would still
    // see the account of "srv" under another name.
    EXPECT_EQ(load("other", info), MRVN_ERR_FAILED);
    EXPECT_EQ(info.server.serverUrl, nullptr) << "the records are cleared first";

    // Released by hand here and again by the destructor at scope end, so the release function has
    // to set the pointers to null.
    mrvn_DirectTreeFreeServerInfo(&info.server);
    EXPECT_EQ(info.server.password, nullptr);
    mrvn_DirectTreeFreeServerInfo(nullptr);
    mrvn_DirectTreeFreeClientInfo(nullptr);
    mrvn_DirectTreeFreeConnParam(nullptr);
}

TEST_F(DmAccTest, DeviceIdentifier)
{
    // A non-null start value shows that the call resets the output when it fails. It is no real
    // address and must never reach free().
    char *id = reinterpret_cast<char *>(1);
    EXPECT_EQ(mrvn_DirectTreeGetDeviceID(ctx, &id), MRVN_ERR_FAILED);
    EXPECT_EQ(id, nullptr);
    node("./DevInfo");
    chr("./DevInfo/DevId", "IMEI:490154203237518");
    ASSERT_EQ(mrvn_DirectTreeGetDeviceID(ctx, &id), MRVN_OK);
    EXPECT_STREQ(id, "IMEI:490154203237518");
    // The identifier is allocated for the caller, who has to release it.
    free(id);
    EXPECT_EQ(mrvn_DirectTreeGetDeviceID(ctx, nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_DirectTreeGetDeviceID(nullptr, &id), MRVN_ERR_NOT_INITIALIZED);
}

// ---- MO mapping --------------------------------------------------------------------

TEST_F(DmAccTest, MoMapping)
{
    // Code and path have to be read together: an unmapped type still yields a usable path, and
    // only the code tells it from a real mapping.
    int32_t rc = 0;
    EXPECT_EQ(mo("urn:x", &rc), ".") << "no mapping node";
    EXPECT_EQ(rc, MRVN_ERR_NOT_FOUND);

    node("./Morvane/Custom/Configuration/MoMAP/Half");  // no MOType: skipped
    // The entry is complete, but its URI does not start with ".", so it is treated as if the type
    // had no mapping.
    map("Bad", "urn:bad", "not-a-uri");
    map("X1", "urn:x", "./First");
    map("X2", "urn:x", "./Second");
    map("Y", "urn:x:longer", "./Longer");
    EXPECT_EQ(mo("urn:x", &rc), "./First") << "the first entry of the type";
    EXPECT_EQ(rc, MRVN_OK);
    EXPECT_EQ(mo("urn:x:longer", &rc), "./Longer");
    // "urn:" is a prefix of several mapped types. It must match none of them, just as "urn:x" must
    // not pick the longer entry.
    EXPECT_EQ(mo("urn:", &rc), ".") << "types compare in length too";
    EXPECT_EQ(rc, MRVN_ERR_NOT_FOUND);
    EXPECT_EQ(mo("urn:bad", &rc), ".") << "an invalid MOURI maps nothing";
    EXPECT_EQ(rc, MRVN_ERR_NOT_FOUND);

    char defaultPath[] = "./Default";
    // Points the context at a local array, which it does not own. The pointer is set back to null
    // below, before the array goes out of scope and the service is closed.
    ctx->defaultMoPath = defaultPath;
    EXPECT_EQ(mo("urn:none", &rc), "./Default");
    EXPECT_EQ(rc, MRVN_ERR_NOT_FOUND);
    ctx->defaultMoPath = nullptr;

    // Stays null through the calls with bad arguments: there is no fallback path for them, unlike
    // for a type that is merely unmapped.
    char *out = nullptr;
    EXPECT_EQ(mrvn_DirectTreeFindMoByType(ctx, nullptr, &out), MRVN_ERR_NOT_FOUND);
    EXPECT_EQ(mrvn_DirectTreeFindMoByType(ctx, "", &out), MRVN_ERR_NOT_FOUND);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(mrvn_DirectTreeFindMoByType(ctx, "urn:x", nullptr), MRVN_ERR_NOT_FOUND);
    EXPECT_EQ(mrvn_DirectTreeFindMoByType(nullptr, "urn:x", &out), MRVN_ERR_NOT_INITIALIZED);
    EXPECT_EQ(out, nullptr);
}

TEST_F(DmAccTest, InboxObjectsGoBelowTheirMappedRoot)
{
    // Wraps the call so that the returned string is always freed and null can be compared as
    // "<null>".
    auto inbox = [this](const char *uri, const char *type) {
        char *m = mrvn_InboxPath(ctx, uri, type);
        std::string out = text(m);
        free(m);
        return out;
    };
    map("Box", "urn:box", "./Boxes");
    // The leading ./Inbox is exchanged for the mapped root and the rest is kept: /B1/Leaf now
    // follows ./Boxes. A path outside ./Inbox gives no result, as the last check shows.
    EXPECT_EQ(inbox("./Inbox/B1/Leaf", "urn:box"), "./Boxes/B1/Leaf");
    EXPECT_EQ(inbox("./Inbox", "urn:box"), "./Boxes");
    EXPECT_EQ(inbox("./Inbox/B1", "urn:other"), "./B1") << "an unmapped type goes below \".\"";
    EXPECT_EQ(inbox("./Elsewhere", "urn:box"), "<null>");
}

// ---- Proxy -------------------------------------------------------------------------

class ProxyTest : public DmAccTest {
protected:
    // Lays out the chain the lookup follows: the account's ToConRef child holds a ConRef, whose
    // value "./Conn/Net" names the connection, and below that ProxyInfo holds the address and one
    // AuthInfo entry. Each test then removes the links it needs gone.
    void SetUp() override
    {
        DmAccTest::SetUp();
        addAccount(Dm12Account{"./Acc", "srv"});
        node("./Acc/ToConRef");
        node("./Acc/ToConRef/Half");  // no ConRef: skipped
        node("./Acc/ToConRef/C");
        chr("./Acc/ToConRef/C/ConRef", "./Conn/Net");
        node("./Conn");
        node("./Conn/Net");
        node("./Conn/Net/ProxyInfo");
        chr("./Conn/Net/ProxyInfo/Addr", "proxy.example.com:3128");
        node("./Conn/Net/ProxyInfo/AuthInfo");
        node("./Conn/Net/ProxyInfo/AuthInfo/A1");
        chr("./Conn/Net/ProxyInfo/AuthInfo/A1/AuthName", "proxy-user");
        chr("./Conn/Net/ProxyInfo/AuthInfo/A1/AuthSecret", "proxy-secret");
        chr("./Conn/Net/ProxyInfo/AuthInfo/A1/AuthType", "BASIC");
    }
};

TEST_F(ProxyTest, AccountProxyIsRead)
{
    Proxy p;
    ASSERT_EQ(mrvn_DirectTreeGetHttpProxyInfo(ctx, "srv", &p.info), MRVN_OK);
    EXPECT_EQ(text(p.info.Addr), "proxy.example.com:3128");
    EXPECT_EQ(text(p.info.AuthName), "proxy-user");
    EXPECT_EQ(text(p.info.AuthSecret), "proxy-secret");
    EXPECT_EQ(text(p.info.AuthType), "BASIC");

    // Read again into the filled record: the old texts are released.
    ASSERT_EQ(mrvn_DirectTreeGetHttpProxyInfo(ctx, "srv", &p.info), MRVN_OK);
    EXPECT_EQ(text(p.info.Addr), "proxy.example.com:3128");

    // The record is still filled from the calls above, so a null address afterwards shows that a
    // failing lookup empties it and leaves no other server's proxy behind.
    EXPECT_EQ(mrvn_DirectTreeGetHttpProxyInfo(ctx, "nobody", &p.info), MRVN_ERR_FAILED);
    EXPECT_EQ(p.info.Addr, nullptr) << "cleared first";
    EXPECT_EQ(mrvn_DirectTreeGetHttpProxyInfo(ctx, nullptr, &p.info), MRVN_ERR_FAILED);
    EXPECT_EQ(mrvn_DirectTreeGetHttpProxyInfo(ctx, "srv", nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_DirectTreeGetHttpProxyInfo(nullptr, "srv", &p.info), MRVN_ERR_NOT_INITIALIZED);
}

TEST_F(ProxyTest, NoConnectionReferenceLeavesTheProxyEmpty)
{
    // Only the entry without a ConRef remains. An account that names no connection is a valid
    // state: the call succeeds and an empty record means a direct connection.
    drop("./Acc/ToConRef/C");
    Proxy p;
    ASSERT_EQ(mrvn_DirectTreeGetHttpProxyInfo(ctx, "srv", &p.info), MRVN_OK);
    EXPECT_EQ(p.info.Addr, nullptr);
    // Next the whole reference node goes, with the same outcome: success and an empty record.
    drop("./Acc/ToConRef");
    ASSERT_EQ(mrvn_DirectTreeGetHttpProxyInfo(ctx, "srv", &p.info), MRVN_OK);
    EXPECT_EQ(p.info.Addr, nullptr);
    EXPECT_EQ(p.info.AuthSecret, nullptr);
}

TEST_F(ProxyTest, IncompleteProxyKeepsWhatWasFound)
{
    drop("./Conn/Net/ProxyInfo/AuthInfo/A1/AuthSecret");
    Proxy p;
    // The direct lookup fails when any item is absent but keeps what it has read. The account
    // lookup below turns the same state into success, so its callers have to check the fields they
    // need.
    EXPECT_EQ(mrvn_DirectGetProxyInfo(ctx, "./Conn/Net", &p.info), MRVN_ERR_FAILED);
    EXPECT_EQ(text(p.info.Addr), "proxy.example.com:3128");
    EXPECT_EQ(text(p.info.AuthName), "proxy-user");
    EXPECT_EQ(p.info.AuthSecret, nullptr);
    // The account's proxy is still delivered.
    Proxy q;
    EXPECT_EQ(mrvn_DirectTreeGetHttpProxyInfo(ctx, "srv", &q.info), MRVN_OK);
    EXPECT_EQ(text(q.info.Addr), "proxy.example.com:3128");

    drop("./Conn/Net/ProxyInfo/AuthInfo");
    Proxy r;
    EXPECT_EQ(mrvn_DirectGetProxyInfo(ctx, "./Conn/Net", &r.info), MRVN_ERR_FAILED);
    EXPECT_EQ(text(r.info.Addr), "proxy.example.com:3128") << "a proxy without authentication";
    EXPECT_EQ(r.info.AuthName, nullptr);

    Proxy s;
    // A fresh record and a connection that does not exist: with nothing found, the address stays
    // null.
    EXPECT_EQ(mrvn_DirectGetProxyInfo(ctx, "./Conn/Missing", &s.info), MRVN_ERR_FAILED);
    EXPECT_EQ(s.info.Addr, nullptr);
    EXPECT_EQ(mrvn_DirectGetProxyInfo(ctx, "not-a-uri", &s.info), MRVN_ERR_FAILED);
    EXPECT_EQ(mrvn_DirectGetProxyInfo(ctx, nullptr, &s.info), MRVN_ERR_FAILED);
    EXPECT_EQ(mrvn_DirectGetProxyInfo(ctx, "./Conn/Net", nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_DirectGetProxyInfo(nullptr, "./Conn/Net", &s.info), MRVN_ERR_NOT_INITIALIZED);
}

// ---- The log -----------------------------------------------------------------------

TEST_F(DmAccTest, NoSecretReachesTheLog)
{
    Dm12Account a{"./Acc", "srv"};
    addAccount(a);
    AccInfo ok;
    ASSERT_EQ(load("srv", ok), MRVN_OK);
    // Failures log the leaf that failed, never a value.
    chr("./Acc/AppAuth/Server/AAuthType", "server-secret");
    // The type just written equals the server's secret. A message that quoted the unknown type
    // would therefore put the secret into the log and be caught below.
    AccInfo bad;
    EXPECT_EQ(load("srv", bad), MRVN_ERR_FAILED);
    // The valid type is restored so that the next failure comes from the nonce, whose value also
    // must not be logged.
    chr("./Acc/AppAuth/Server/AAuthType", "DIGEST");
    put("./Acc/AppAuth/Server/AAuthData", MRVN_FORMAT_CHR, "server-nonce");
    EXPECT_EQ(load("srv", bad), MRVN_ERR_FAILED);
    const std::string log = logText();
    // The log has to name the failing leaf. Without this check an empty log would satisfy the
    // search for secrets below.
    EXPECT_NE(log.find("./Acc/AppAuth/Server/AAuthData"), std::string::npos) << log;
    for (const std::string &secret : {a.clSecret, a.clNonce, a.srvSecret, a.srvNonce})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// ---- The default device tree --------------------------------------------------------

using dmetest::slurp;

// Runs the account helpers on the tree that ships as the default, in place of one built by the
// test.
class DefaultTreeAccount : public DmAccTest {
protected:
    void SetUp() override
    {
        // As in the other fixture for this tree, the base SetUp is not called, because the files
        // must be in the directory before the service opens.
        ASSERT_EQ(mrvn_LogInit(&engine, dir.path().c_str()), MRVN_OK);
        for (const char *name : {"mgmtree.tre", "mgmtree.dfp"}) {
            std::string content = slurp(std::string(DME_DEFAULT_TREE_DIR) + "/" + name);
            ASSERT_FALSE(content.empty()) << name << " was not built";
            dir.write(name, content);
        }
        open();
        ASSERT_EQ(mrvn_RTConfigInit(&engine, nullptr), MRVN_OK);
    }
    void TearDown() override
    {
        // The configuration is closed first, while the service it belongs to is still open.
        mrvn_RTConfigClose(&engine);
        DmAccTest::TearDown();
    }
};

TEST_F(DefaultTreeAccount, MasterAccountLoads)
{
    EXPECT_EQ(mrvn_DirectTreeOMAVersion(ctx), MRVN_DM_VERSION_12);
    int32_t rc = 0;
    // An unmapped type would give "." as well, but with MRVN_ERR_NOT_FOUND. The code is what shows
    // that the mapping entry in the tree was used.
    EXPECT_EQ(mo(MRVN_DMACC_MO_TYPE, &rc), ".");
    EXPECT_EQ(rc, MRVN_OK);
    EXPECT_EQ(findAcc("master", MRVN_DMACC_MO_TYPE, MRVN_DM_VERSION_12), "./DMAcc");

    AccInfo info;
    ASSERT_EQ(load("master", info), MRVN_OK);
    EXPECT_EQ(text(info.server.serverUrl), "https://dm.example.invalid:443/dm");
    EXPECT_EQ(info.server.port, 443);
    EXPECT_EQ(text(info.server.serverId), "master");
    EXPECT_EQ(info.server.authType, MRVN_AUTH_TYPE_MD5);
    EXPECT_EQ(info.client.authType, MRVN_AUTH_TYPE_MD5);
    EXPECT_EQ(text(info.client.userName), "000000000000000");
    // The credential nodes have other names here than in the accounts the tests build, and they
    // are still told apart correctly.
    EXPECT_EQ(text(info.client.nonceUri), "./DMAcc/AppAuth/ClientSide/AAuthData");
    EXPECT_EQ(text(info.server.nonceUri), "./DMAcc/AppAuth/ServerSide/AAuthData");

    Proxy p;
    EXPECT_EQ(mrvn_DirectTreeGetHttpProxyInfo(ctx, "master", &p.info), MRVN_OK);
    // Success with an empty record: the transport gets no proxy, and that is not an error.
    EXPECT_EQ(p.info.Addr, nullptr) << "the default account names no connection";
    char *id = nullptr;
    ASSERT_EQ(mrvn_DirectTreeGetDeviceID(ctx, &id), MRVN_OK);
    EXPECT_NE(id, nullptr);
    free(id);
}

// ---- Locking -----------------------------------------------------------------------

// Readers load the account, its proxy and its URI while another thread
// deletes the account subtree and builds it again.  Every lookup takes the
// tree mutex, so a reader sees the account whole, half built (which loads
// as a failure) or gone, and never walks freed nodes (ASan, TSan).
TEST_F(DmAccTest, ConcurrentLookupsRaceDeleteOfTheAccount)
{
    Dm12Account a{"./Acc", "srv"};
    addAccount(a);
    node("./Acc/ToConRef");
    node("./Acc/ToConRef/C");
    // The connection lies inside the account, so deleting ./Acc also removes the node that this
    // reference points to, and proxy lookups race the same delete.
    chr("./Acc/ToConRef/C/ConRef", "./Acc/Conn");
    node("./Acc/Conn");
    node("./Acc/Conn/ProxyInfo");
    chr("./Acc/Conn/ProxyInfo/Addr", "proxy:1");

    // Every half-built state logs a warning: keep them off the console.
    mrvn_HALLog_setConsoleLevel(MRVN_LOG_CRITICAL);
    // The counters are atomic because both readers raise them while the main thread waits on one
    // of them.
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::atomic<int> loaded{0};
    // Only two outcomes are allowed: success with the complete, correct values, or
    // MRVN_ERR_FAILED. A mixture of old and new parts, or another code, counts as wrong. It is
    // counted here and asserted once, after the threads have ended.
    auto reader = [&] {
        while (!done.load()) {
            // Declared inside the loop, so each round releases its records before the next one
            // begins.
            AccInfo info;
            const int32_t rc = mrvn_DirectTreeGetAccInfo(ctx, "srv", &info.server, &info.client);
            if (rc == MRVN_OK) {
                ++loaded;
                if (text(info.server.serverUrl) != "https://dm.example.com:443/dm" ||
                    text(info.client.password) != a.clSecret ||
                    bytes(info.server.nonce, info.server.nonceLength) != a.srvNonce)
                    ++wrong;
            } else if (rc != MRVN_ERR_FAILED) {
                ++wrong;
            }
            Proxy p;
            const int32_t prc = mrvn_DirectTreeGetHttpProxyInfo(ctx, "srv", &p.info);
            if (prc != MRVN_OK && prc != MRVN_ERR_FAILED)
                ++wrong;
            // The result is not checked, since the account may be gone at that moment; free()
            // accepts the null returned then.
            free(mrvn_DirectTreeFindAccURI(ctx, "srv", MRVN_DMACC_MO_TYPE, MRVN_DM_VERSION_12));
        }
    };
    std::thread r1(reader), r2(reader);
    for (int i = 0; i < 300; ++i) {
        // A non-fatal check on purpose: returning from the test here would destroy running
        // threads, and that ends the whole process.
        EXPECT_EQ(mrvn_DirectTreeDeleteNode(ctx, "./Acc"), MRVN_OK);
        // Built again node by node, each add taking the tree mutex on its
        // own: readers meet every half-built state.
        addAccount(a);
        // ToConRef went with the account and is not added separately, so this add has to create
        // it; the same holds for Conn and ProxyInfo two lines down.
        node("./Acc/ToConRef/C");
        chr("./Acc/ToConRef/C/ConRef", "./Acc/Conn");
        chr("./Acc/Conn/ProxyInfo/Addr", "proxy:1");
    }
    // The account now stays whole: the readers load it before they stop.
    while (loaded.load() == 0)
        std::this_thread::yield();
    // Stops the readers and then joins them before the counters are judged. The threads hold
    // references to this function's locals, so they must end before it does.
    done = true;
    r1.join();
    r2.join();
    mrvn_HALLog_setConsoleLevel(MRVN_LOG_WARNING);
    EXPECT_EQ(wrong.load(), 0);
    // After the races the tree has to be in order still: the account built last loads normally.
    AccInfo last;
    EXPECT_EQ(load("srv", last), MRVN_OK);
}

} // namespace
} // namespace svctest
