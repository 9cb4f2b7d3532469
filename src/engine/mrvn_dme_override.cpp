// The device description nodes: brought in line with the device at every
// start, so a server reads what the device is now, not what it was when
// the tree was made.
#include "dme/mrvn_dme.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "dme/engine/mrvn_hal_bridge.h"
#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "engine/mrvn_dme_int.h"

#ifndef DME_DEFAULT_DM_SERVER_URL
#define DME_DEFAULT_DM_SERVER_URL "https://dm.example.com/dm"
#endif

namespace {

// The getter is told this capacity through `length`, and the stack buffer in deviceFact has the
// same size, so the two must change together.
constexpr int32_t kFactSize = 256;
constexpr const char *kManUri = "./DevInfo/Man";
constexpr const char *kModUri = "./DevInfo/Mod";
constexpr const char *kVersionUri = "./DevInfo/Ext/Vex/Version";
constexpr const char *kServerAddrUri = "./DMAcc/AppAddr/Addr";
constexpr const char *kNewServerAddrUri = "./Vex/Reg/Cfg/NewServerAddr";
constexpr const char *kFwVUri = "./DevDetail/FwV";

// A node's value as a text ("" when it has none).
[[nodiscard]] int32_t readValue(mrvn_EngineContext *engine, const char *uri, std::string &out)
{
    mrvn_NodeInfo info{};
    // The size is asked for along with the value because the text is copied by its length, not up
    // to a terminator.
    info.mask = MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    int32_t rc = mrvn_mtree_getNode(engine, 0, uri, &info);
    // On failure `out` keeps what it held. A node without a value gives an empty text, so a caller
    // can compare it like any other.
    if (rc == MRVN_OK)
        out.assign(info.value != nullptr ? reinterpret_cast<const char *>(info.value) : "",
                   info.value != nullptr ? static_cast<size_t>(info.size) : 0);
    // The record is released on both paths; `out` holds its own copy by now.
    mrvn_FreeNodeInfo(&info);
    return rc;
}

// Replaces a node's value, as chr when `withFormat`.
[[nodiscard]] int32_t writeValue(mrvn_EngineContext *engine, const char *uri, const std::string &text, bool withFormat)
{
    mrvn_NodeInfo info{};
    info.mask = MRVN_NODE_VALUE | MRVN_NODE_SIZE | (withFormat ? MRVN_NODE_FORMAT : 0u);
    info.format = MRVN_FORMAT_CHR;
    // The cast only satisfies the field's type. The record borrows the text, which must outlive
    // the call, and for that reason the record is not passed to mrvn_FreeNodeInfo as the one in
    // readValue is.
    info.value = reinterpret_cast<uint8_t *>(const_cast<char *>(text.c_str()));
    info.size = text.size();
    return mrvn_mtree_replaceNode(engine, 0, uri, &info);
}

// One device fact from the host into `out`; the host's code on failure.
[[nodiscard]] int32_t deviceFact(int32_t (*getter)(char *, int32_t *), std::string &out)
{
    char buffer[kFactSize] = {};
    // Goes in as the buffer's capacity and comes back as the text's length. Only its sign is used
    // afterwards: a positive length takes the buffer up to its first NUL, zero or less gives an
    // empty text.
    int32_t length = kFactSize;
    int32_t rc = getter(buffer, &length);
    if (rc == MRVN_OK)
        out = length > 0 ? buffer : "";
    return rc;
}

// Brings a device fact's node in line with the host's value.  A stored
// text that is only the start of the host's (or the other way round) is
// a different text: whole texts are compared.
[[nodiscard]] int32_t alignFact(mrvn_EngineContext *engine, int32_t (*getter)(char *, int32_t *), const char *getterName,
                  const char *uri, const char *label)
{
    std::string fact;
    // The host is asked before the tree, so a getter that fails leaves the node as it was.
    int32_t rc = deviceFact(getter, fact);
    if (rc != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "%s: failed", getterName);
        return rc;
    }
    std::string stored;
    rc = readValue(engine, uri, stored);
    if (rc != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "[ERROR] Failed to read node %s", uri);
        return rc;
    }
    // An equal text ends here without a write, so a start on an unchanged device does not modify
    // the node.
    if (stored == fact)
        return MRVN_OK;
    mrvn_LogV(MRVN_LOG_INFO, "update node - %s, node: %s, uew: %s", label, stored.c_str(), fact.c_str());
    rc = writeValue(engine, uri, fact, true);
    if (rc != MRVN_OK)
        mrvn_LogV(MRVN_LOG_CRITICAL, "Update node[%s]: failed", uri);
    return rc;
}

// The DM server address in the developer and extended modes; a new address
// delivered by registration has priority over both.
[[nodiscard]] int32_t alignServerAddress(mrvn_EngineContext *engine)
{
    // The commercial mode keeps the account's address as it is; the nodes
    // are not even read, so a device without an account still starts.
    int32_t mode = vex_get_vex_mode();
    // The mode is the one mrvn_dme_getVersionInfo stored last. Until that has run once it is the
    // commercial mode, and this function would return here without doing anything.
    if (mode != MRVN_VEX_MODE_DEVELOPER && mode != MRVN_VEX_MODE_EXTENDED)
        return MRVN_OK;
    std::string current, delivered;
    int32_t rc = readValue(engine, kServerAddrUri, current);
    if (rc != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "[ERROR] Failed to read node %s", kServerAddrUri);
        return rc;
    }
    rc = readValue(engine, kNewServerAddrUri, delivered);
    if (rc != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "[ERROR] Failed to read node %s", kNewServerAddrUri);
        return rc;
    }
    if (delivered.compare(0, 4, "http") == 0) {
        mrvn_LogV(MRVN_LOG_VERBOSE, "NewServerAddr=%s", delivered.c_str());
        return MRVN_OK;
    }

    std::string wanted;
    if (mode == MRVN_VEX_MODE_DEVELOPER) {
        std::string developer = vex_get_dm_server_addr();
        // The address must be longer than the bare "http" (four characters, so refused by the size
        // test) and differ from the stored one. An empty developer address therefore keeps the
        // account's address and still counts as success.
        if (developer.size() < 5 || developer.compare(0, 4, "http") != 0 || developer == current)
            return MRVN_OK;
        mrvn_LogV(MRVN_LOG_VERBOSE, "update node - serverAddr with DEV mode, curr url: %s, uew url: %s",
                  current.c_str(), developer.c_str());
        wanted = developer;
    } else if (mode == MRVN_VEX_MODE_EXTENDED) {
        if (current == DME_DEFAULT_DM_SERVER_URL)
            return MRVN_OK;
        mrvn_LogV(MRVN_LOG_VERBOSE, "update node - serverAddr with EXT mode, curr url: %s, uew url: %s",
                  current.c_str(), DME_DEFAULT_DM_SERVER_URL);
        wanted = DME_DEFAULT_DM_SERVER_URL;
    }
    // Only value and size are named in the mask here, unlike the device facts, which are written
    // with their chr format.
    rc = writeValue(engine, kServerAddrUri, wanted, false);
    if (rc != MRVN_OK)
        mrvn_LogV(MRVN_LOG_CRITICAL, "[ERROR] Failed to update node %s", kServerAddrUri);
    return rc;
}

} // namespace

// Works through manufacturer, model, client version and server address in that order. A node that
// cannot be read or written ends the run with its error code, and the tree is then not synced.
extern "C" int32_t mrvn_OverrideNode(mrvn_EngineContext *engine)
{
    int32_t rc = alignFact(engine, mrvn_HALGetDeviceManufacturer, "mrvn_HALGetDeviceManufacturer", kManUri,
                           "DevInfo/Man");
    if (rc != MRVN_OK)
        return rc;
    rc = alignFact(engine, mrvn_HALGetDeviceModel, "mrvn_HALGetDeviceModel", kModUri, "DevInfo/Mod");
    if (rc != MRVN_OK)
        return rc;

    mrvn_VersionInfo version{};
    // Besides the version text, this call decides the device mode and the developer address that
    // alignServerAddress reads further down, so it must stay ahead of that call.
    if (mrvn_dme_getVersionInfo(&version) != MRVN_OK || version.version == nullptr) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "mrvn_dme_getVersionInfo: failed");
        return MRVN_OK;
    }
    mrvn_LogV(MRVN_LOG_INFO, "DME Version %hd.%hd Build %s\n", version.major, version.minor, version.version);
    std::string stored;
    rc = readValue(engine, kVersionUri, stored);
    if (rc != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "[ERROR] Failed to read node %s", kVersionUri);
        return rc;
    }
    mrvn_LogV(MRVN_LOG_INFO, "DevInfo/Ext/../Version value=%s, version=%s", stored.c_str(), version.version);
    // Compares the characters, since `stored` is a std::string. The text behind version.version
    // belongs to the process and is not freed here.
    if (stored != version.version) {
        mrvn_LogV(MRVN_LOG_INFO, "update node - DevInfo/Ext/../Version, node: %s, uew: %s", stored.c_str(),
                  version.version);
        rc = writeValue(engine, kVersionUri, version.version, false);
        if (rc != MRVN_OK) {
            mrvn_LogV(MRVN_LOG_CRITICAL, "Update node[%s]: failed", kVersionUri);
            return rc;
        }
    }

    rc = alignServerAddress(engine);
    if (rc != MRVN_OK)
        return rc;
    // One sync covers all the nodes above, and its result becomes the function's. It also runs
    // when no node had to change.
    return mrvn_mtree_sync(engine);
}

// Unlike mrvn_OverrideNode, this reports every failure as MRVN_ERR_FAILED; the code of the step
// that failed is not passed on.
extern "C" int32_t mrvn_setInitialFwV(mrvn_EngineContext *engine)
{
    mrvn_LogV(MRVN_LOG_INFO, "mrvn_setInitialFwV() invoked.");
    char *firmware = nullptr;
    int32_t length = 0;
    // On success the callee hands over a heap buffer. When the build property is missing the text
    // is "undefined", which is then compared and stored like a real version.
    if (dum_getversion_dfs(&firmware, &length) != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "failed to retrieve the firmware version");
        return MRVN_ERR_FAILED;
    }
    // Copying first and freeing at once means that none of the returns below has to release the
    // buffer.
    std::string property = firmware;
    std::free(firmware);
    std::string stored;
    if (readValue(engine, kFwVUri, stored) != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "[ERROR] Failed to read node ./DevDetail/FwV");
        return MRVN_ERR_FAILED;
    }
    mrvn_LogV(MRVN_LOG_INFO, "Version(%s)", property.c_str());
    mrvn_LogV(MRVN_LOG_INFO, "Version(%s) from node", stored.c_str());
    // A match leaves before the sync as well, so the tree is neither written nor synced when the
    // firmware has not changed.
    if (stored == property)
        return MRVN_OK;
    mrvn_LogV(MRVN_LOG_INFO, "update node - /DevDetail/FwV, node: %s, uew: %s", stored.c_str(), property.c_str());
    if (writeValue(engine, kFwVUri, property, true) != MRVN_OK)
        return MRVN_ERR_FAILED;
    return mrvn_mtree_sync(engine) == MRVN_OK ? MRVN_OK : MRVN_ERR_FAILED;
}
