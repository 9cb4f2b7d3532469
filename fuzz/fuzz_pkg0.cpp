// The notification (package #0) decoder and verifier on arbitrary bytes,
// against a small tree written once to a temporary directory: one DM
// account, "master", whose server credentials are "master" / "secret"
// with the nonce "nonce".  Nothing may crash, read past the input or leak;
// the result is one of those the contract names; a refused input leaves
// the caller's record as it was; an accepted one was signed by "master"
// and its body lies inside the input.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dme/mrvn_dme_notify.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_notification.h"
#include "dme/engine/mrvn_treestore.h"
#include "engine/mrvn_engine_context.h"
#include "platform/android_standin.h"

namespace {

void checkAt(bool condition, int line)
{
    if (!condition) {
        fprintf(stderr, "package #0 fuzz check failed at line %d\n", line);
        abort();
    }
}
#define check(condition) checkAt((condition), __LINE__)

void dropLogLine(void *, int, const char *, const char *) {}

dt_NODE *node(dt_NODE *parent, const char *name, uint32_t format, const char *value = nullptr,
              const char *type = nullptr)
{
    auto *info = static_cast<mrvn_NodeInfo *>(calloc(1, sizeof(mrvn_NodeInfo)));
    check(info != nullptr);
    info->mask = MRVN_NODE_FORMAT | MRVN_NODE_ACL;
    info->format = format;
    info->acl = strdup("Get=*");
    check(info->acl != nullptr);
    if (value != nullptr) {
        info->mask |= MRVN_NODE_VALUE | MRVN_NODE_SIZE;
        info->value = reinterpret_cast<uint8_t *>(strdup(value));
        check(info->value != nullptr);
        info->size = strlen(value);
    }
    if (type != nullptr) {
        info->mask |= MRVN_NODE_TYPE;
        info->type = strdup(type);
        check(info->type != nullptr);
    }
    dt_NODE *n = dt_NODE_AddNode(parent, name, info);
    check(n != nullptr);
    return n;
}

// One DM 1.2 account below "./DMAcc".
dt_MT_TREE *smallTree()
{
    dt_MT_TREE *tree = dt_MT_TREE_Init("1.2");
    check(tree != nullptr);
    dt_NODE *acc = node(tree->root, "DMAcc", MRVN_FORMAT_NODE, nullptr, "urn:oma:mo:oma-dm-dmacc:1.0");
    node(acc, "ServerID", MRVN_FORMAT_CHR, "master");
    dt_NODE *addr = node(acc, "AppAddr", MRVN_FORMAT_NODE);
    node(addr, "Addr", MRVN_FORMAT_CHR, "https://dm.example.invalid/dm");
    dt_NODE *port = node(node(addr, "Port", MRVN_FORMAT_NODE), "Port0", MRVN_FORMAT_NODE);
    node(port, "PortNbr", MRVN_FORMAT_CHR, "443");
    dt_NODE *auth = node(acc, "AppAuth", MRVN_FORMAT_NODE);
    dt_NODE *client = node(auth, "ClientSide", MRVN_FORMAT_NODE);
    node(client, "AAuthLevel", MRVN_FORMAT_CHR, "CLCRED");
    node(client, "AAuthType", MRVN_FORMAT_CHR, "BASIC");
    node(client, "AAuthName", MRVN_FORMAT_CHR, "client");
    node(client, "AAuthSecret", MRVN_FORMAT_CHR, "client-secret");
    dt_NODE *server = node(auth, "ServerSide", MRVN_FORMAT_NODE);
    node(server, "AAuthLevel", MRVN_FORMAT_CHR, "SRVCRED");
    node(server, "AAuthType", MRVN_FORMAT_CHR, "DIGEST");
    node(server, "AAuthName", MRVN_FORMAT_CHR, "master");
    node(server, "AAuthSecret", MRVN_FORMAT_CHR, "secret");
    node(server, "AAuthData", MRVN_FORMAT_BIN, "nonce");
    return tree;
}

struct Fixture {
    std::string dir;
    mrvn_EngineContext engine{};
    mrvn_DMTreeContext *tree = nullptr;

    Fixture()
    {
        // No log file: the engine's lines go to the console hook, dropped.
        vex_android_log_set_hook(dropLogLine, nullptr);
        char pattern[] = "/tmp/fuzz_pkg0.XXXXXX";
        check(mkdtemp(pattern) != nullptr);
        dir = pattern;
        dt_MT_TREE *t = smallTree();
        dt_MT_TREE *policy = dt_MT_TREE_Init("1.2");
        check(policy != nullptr);
        check(mrvn_TreeStoreOverwrite((dir + "/mgmtree.tre").c_str(), t) == MRVN_OK);
        check(mrvn_TreeStoreOverwrite((dir + "/mgmtree.dfp").c_str(), policy) == MRVN_OK);
        dt_MT_TREE_Destroy(t);
        dt_MT_TREE_Destroy(policy);
        tree = mrvn_DMTreeGlobalInit(&engine, dir.c_str(), nullptr, "mgmtree");
        check(tree != nullptr);
        engine.self = &engine;
        selfTest();
    }
    // The temporary directory goes when the fuzzer exits.
    ~Fixture()
    {
        (void)mrvn_DMTreeGlobalRelease(tree);
        (void)nftw(dir.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
    }
    static int removeEntry(const char *path, const struct stat *, int, struct FTW *)
    {
        (void)remove(path);
        return 0;
    }
    // A package that "master" signed verifies: without that the fuzzer
    // would only ever see refusals.
    void selfTest()
    {
        uint8_t package[16 + 8 + 6] = {0};
        package[16] = 0x03;
        package[17] = 0x38;
        package[23] = 6;
        memcpy(package + 24, "master", 6);
        check(buildHMACMD5("master", "secret", reinterpret_cast<const uint8_t *>("nonce"), 5, package + 16,
                           sizeof package - 16, package) == MRVN_OK);
        mrvn_NotificationInfo info;
        check(mrvn_dme_processNotification(&engine, package, sizeof package, &info) == MRVN_OK);
        check(strcmp(info.serverId, "master") == 0 && info.flags == MRVN_NOTIFY_FLAGS_SERVER);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

bool knownResult(int32_t rc)
{
    switch (rc) {
    case MRVN_OK:
    case MRVN_ERR_FAILED:          // no account of that server
    case MRVN_ERR_INVALID_PARAM:
    case MRVN_ERR_NO_MEMORY:
    case MRVN_ERR_UNSUPPORTED:
    case MRVN_ERR_AUTHENTICATION:
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fixture &f = fixture();
    if (size > UINT32_MAX)
        return 0;
    // An exact copy, so any read past the end is caught.
    uint8_t *package = static_cast<uint8_t *>(malloc(size > 0 ? size : 1));
    check(package != nullptr);
    if (size > 0)
        memcpy(package, data, size);

    mrvn_NotificationInfo info;
    memset(&info, 0x5A, sizeof info);
    mrvn_NotificationInfo before = info;
    const int32_t rc = mrvn_dme_processNotification(&f.engine, package, static_cast<uint32_t>(size), &info);
    check(knownResult(rc));
    if (rc == MRVN_OK) {
        check(strcmp(info.serverId, "master") == 0);
        check(info.version == 11 || info.version == 12);
        check(info.flags == MRVN_NOTIFY_FLAGS_USER || info.flags == MRVN_NOTIFY_FLAGS_SERVER);
        check(info.body == package + 24 + 6);
        check(info.bodyLength == ((size - 30) & 0xFFFF));
    } else {
        check(memcmp(&info, &before, sizeof info) == 0);
    }

    // The decoder alone: the body, when there is one, ends with the input.
    mrvn_Pkg0Info decoded;
    const int32_t drc = mrvn_DecodePackageZero(package, static_cast<uint32_t>(size), &decoded);
    check(drc == MRVN_OK || drc == MRVN_ERR_INVALID_PARAM || drc == MRVN_ERR_UNSUPPORTED);
    if (drc != MRVN_ERR_INVALID_PARAM) {
        check(strlen(decoded.serverId) == package[23]);
        check(decoded.body + decoded.bodyLength == package + size);
    }
    free(package);
    return 0;
}
