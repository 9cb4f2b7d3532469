// The command processor on arbitrary received messages.  The first byte
// chooses the session's state; the rest is a server message, XML or WBXML
// by its first bytes, answering the engine's package 1.  Each input runs in
// a session of its own over a small tree freshly written to a temporary
// directory: the message is read, processed, and the reply written; when
// the processor asks for another message the same bytes are received once
// more as the next one.  Nothing may crash or leak, the processor's
// results stay within the ones its contract names, and a server that was
// never authenticated leaves the tree file byte for byte as it was.
//
// First byte: bits 0-1 the server authentication result after package 1
// (2 is what package 1 leaves: the server must send credentials; the
// server's basic credentials are "master" / "secret"), bit 2 the replies in
// WBXML, bit 3 the server authenticated by HMAC (verified by the transport).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dme/dme_host.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_auth.h"
#include "dme/engine/mrvn_cmdproc.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_log_engine.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_pkg1.h"
#include "dme/engine/mrvn_session.h"
#include "dme/engine/mrvn_session_setup.h"
#include "dme/engine/mrvn_sml_codepage.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_sml_convert.h"
#include "dme/engine/mrvn_treestore.h"
#include "engine/mrvn_engine_context.h"
#include "platform/android_standin.h"
#include "session/mrvn_session_context.h"

namespace {

void checkAt(bool condition, int line)
{
    if (!condition) {
        fprintf(stderr, "command processor fuzz check failed at line %d\n", line);
        abort();
    }
}
#define check(condition) checkAt((condition), __LINE__)

void dropLogLine(void *, int, const char *, const char *) {}

mrvn_NodeInfo *nodeInfo(uint32_t format, const char *value, const char *acl)
{
    auto *info = static_cast<mrvn_NodeInfo *>(calloc(1, sizeof(mrvn_NodeInfo)));
    check(info != nullptr);
    info->mask = MRVN_NODE_FORMAT;
    info->format = format;
    if (value != nullptr) {
        info->mask |= MRVN_NODE_VALUE | MRVN_NODE_SIZE;
        info->value = reinterpret_cast<uint8_t *>(strdup(value));
        info->size = strlen(value);
    }
    if (acl != nullptr) {
        info->mask |= MRVN_NODE_ACL;
        info->acl = strdup(acl);
    }
    return info;
}

dt_NODE *node(dt_NODE *parent, const char *name, uint32_t format, const char *value = nullptr,
              const char *acl = nullptr)
{
    dt_NODE *n = dt_NODE_AddNode(parent, name, nodeInfo(format, value, acl));
    check(n != nullptr);
    return n;
}

// The small tree every input starts from: device information, an open
// subtree, one that servers may only read, and a DM account setting.
dt_MT_TREE *smallTree()
{
    dt_MT_TREE *tree = dt_MT_TREE_Init("1.2");
    check(tree != nullptr);
    mrvn_NodeInfo *root = tree->root->info;
    free(root->acl);
    root->acl = strdup("Add=*&Get=*");
    check(root->acl != nullptr);
    dt_NODE *devInfo = node(tree->root, "DevInfo", MRVN_FORMAT_NODE, nullptr, "Get=*");
    node(devInfo, "DevId", MRVN_FORMAT_CHR, "IMEI:000000000000000");
    node(devInfo, "Man", MRVN_FORMAT_CHR, "fuzz");
    node(devInfo, "DmV", MRVN_FORMAT_CHR, "1.2");
    dt_NODE *open = node(tree->root, "A", MRVN_FORMAT_NODE, nullptr,
                         "Add=*&Get=*&Replace=*&Delete=*&Exec=*&Copy=*");
    node(open, "c", MRVN_FORMAT_CHR, "sea");
    node(open, "i", MRVN_FORMAT_INT, "42");
    node(open, "b", MRVN_FORMAT_BIN, "\x01\x02");
    dt_NODE *sub = node(open, "S", MRVN_FORMAT_NODE);
    node(sub, "x", MRVN_FORMAT_CHR, "deep");
    dt_NODE *closed = node(tree->root, "Closed", MRVN_FORMAT_NODE, nullptr, "Get=other");
    node(closed, "x", MRVN_FORMAT_CHR, "hidden");
    return tree;
}

std::string readAll(const std::string &path)
{
    std::string out;
    FILE *file = fopen(path.c_str(), "rb");
    check(file != nullptr);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
        out.append(chunk, n);
    fclose(file);
    return out;
}

struct Fixture {
    std::string dir;
    std::string treeBytes;  // the tree file every input starts from
    std::string treeFile;
    std::string policyFile;
    dt_MT_TREE *tree = nullptr;
    dt_MT_TREE *policy = nullptr;
    mrvn_EngineContext engine{};

    Fixture()
    {
        vex_android_log_set_hook(dropLogLine, nullptr);
        char pattern[] = "/tmp/fuzz_cmdproc.XXXXXX";
        check(mkdtemp(pattern) != nullptr);
        dir = pattern;
        treeFile = dir + "/mgmtree.tre";
        policyFile = dir + "/mgmtree.dfp";
        check(vex_set_device_root(dir.c_str()) == MRVN_OK);
        check(mrvn_LogInit(&engine, dir.c_str()) == MRVN_OK);
        tree = smallTree();
        policy = dt_MT_TREE_Init("1.2");
        check(policy != nullptr);
    }
    // The temporary directory goes when the fuzzer exits.
    ~Fixture()
    {
        (void)mrvn_LogClose(&engine);
        dt_MT_TREE_Destroy(tree);
        dt_MT_TREE_Destroy(policy);
        (void)vex_set_device_root("");
        (void)nftw(dir.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
    }
    static int removeEntry(const char *path, const struct stat *, int, struct FTW *)
    {
        (void)remove(path);
        return 0;
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

char *copyText(const char *text)
{
    char *copy = strdup(text);
    check(copy != nullptr);
    return copy;
}

uint8_t *copyNonce(const char *text, int32_t *length)
{
    *length = static_cast<int32_t>(strlen(text));
    return reinterpret_cast<uint8_t *>(copyText(text));
}

bool knownResult(int32_t rc)
{
    switch (rc) {
    case MRVN_OK:
    case MRVN_ERR_FAILED:
    case MRVN_ERR_INVALID_PARAM:
    case MRVN_ERR_NO_MEMORY:
    case MRVN_PENDING:
    case MRVN_SESSION_COMPLETE:
    case MRVN_SESSION_ABORT_SENT:
    case MRVN_SESSION_ABORTED:
        return true;
    default:
        return false;
    }
}

// Writes the outgoing list as the next message, as the session flow does.
void writeReply(mrvn_SessionContext *session)
{
    uint8_t *out = nullptr;
    uint64_t length = 0;
    const int32_t rc = mrvn_SmlConvertToSyncML(session, &out, &length);
    check((rc == MRVN_OK) == (out != nullptr));
    if (rc == MRVN_OK && session->wbxml != 0) {
        char *xml = nullptr;
        (void)mrvn_Wbxml2Xml(out, length, &xml);
        free(xml);
    }
    free(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fixture &f = fixture();
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const uint8_t *message = data + 1;
    const size_t length = size - 1;
    const bool xml = length > 0 && message[0] == '<';

    // Every input starts from the same files.
    check(mrvn_TreeStoreOverwrite(f.treeFile.c_str(), f.tree) == MRVN_OK);
    check(mrvn_TreeStoreOverwrite(f.policyFile.c_str(), f.policy) == MRVN_OK);
    if (f.treeBytes.empty())
        f.treeBytes = readAll(f.treeFile);
    mrvn_DMTreeContext *tree = mrvn_DMTreeGlobalInit(&f.engine, f.dir.c_str(), nullptr, "mgmtree");
    check(tree != nullptr);

    mrvn_SessionContext *session = mrvn_SessionCreate(&f.engine, "master", nullptr);
    check(session != nullptr);
    check(mrvn_SessionReadSettings(session) == MRVN_OK);
    session->sessionId = 1;
    session->wbxml = (mode & 4) != 0 ? 1 : 0;
    session->sendType = session->wbxml != 0 ? MRVN_MIME_DM_WBXML : MRVN_MIME_DM_XML;
    session->serverUri = copyText("https://dm.example.invalid/dm");
    session->clientInfo.authType = MRVN_AUTH_TYPE_BASIC;
    session->clientInfo.userName = copyText("client");
    session->clientInfo.password = copyText("client-secret");
    session->clientInfo.nonce = copyNonce("client-nonce", &session->clientInfo.nonceLength);
    session->serverInfo.serverId = copyText("master");
    session->serverInfo.password = copyText("secret");
    session->serverInfo.nonce = copyNonce("server-nonce", &session->serverInfo.nonceLength);
    session->serverInfo.authType = (mode & 8) != 0 ? MRVN_AUTH_TYPE_HMAC : MRVN_AUTH_TYPE_BASIC;
    session->alertList = mrvn_NewAlertList(1);
    check(session->alertList != nullptr);
    check(mrvn_ComposePkg1(session) == MRVN_OK);
    session->serverAuthResult = mode & 3;
    writeReply(session);

    // A server that never authenticated must leave the tree as it was.
    bool trusted = false;
    for (int round = 0; round < 2; ++round) {
        session->acceptType = xml ? MRVN_MIME_DM_XML : MRVN_MIME_DM_WBXML;
        const uint8_t *bytes = length > 0 ? message : reinterpret_cast<const uint8_t *>("");
        if (mrvn_SmlConvertFromSyncML(session, bytes, length) != MRVN_OK || mrvn_ListEmpty(&session->received))
            break;
        const int32_t rc = mrvn_ProcessCommands(session);
        check(knownResult(rc));
        trusted = trusted || session->serverAuthResult == 0 || session->serverAuthResult == 1;
        if (rc != MRVN_OK && rc != MRVN_SESSION_ABORT_SENT)
            break;
        check(!mrvn_ListEmpty(&session->outgoing));
        writeReply(session);
        if (rc != MRVN_OK)
            break;
    }

    mrvn_SessionDestroy(session);
    (void)mrvn_DMTreeGlobalRelease(tree);
    if (!trusted)
        check(readAll(f.treeFile) == f.treeBytes);
    return 0;
}
