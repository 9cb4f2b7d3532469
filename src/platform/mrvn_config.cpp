// Runtime configuration table: engine settings mirrored in the DM tree below
// "./Morvane/Custom/Configuration/MVAGT" and in the optional start-time
// config file.
//
// Integer nodes are written in the representation the node already has:
// decimal text under a text type ("text/plain" or a type the MIME table does
// not know), otherwise four native bytes.  Nodes this module creates carry
// the type "application/octet-stream" and four bytes, so every reader (this
// table, mrvn_ReadIntNode, Results of a Get) agrees on their value.
//
// The table reaches the tree only through the node API, like any other
// user of the tree, and answers engine codes.  Only the replace handler's
// contract with the tree service layer fixes a status for a refusal.
#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_config.h"
#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_hal_file.h"
#include "dme/engine/mrvn_hal_string.h"
#include "dme/engine/mrvn_hal_thread.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_sml_codepage.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "engine/mrvn_engine_context.h"
#include "platform/mrvn_config_int.h"
#include "platform/mrvn_hal_guard.h"
#include "util/mrvn_nodeinfo_int.h"
#include "util/mrvn_text.h"

namespace {

constexpr int32_t kVersionDefault = 65536;
constexpr int32_t kTimestampDefault = 1;
constexpr const char *kMoMappingDefault = MRVN_DEFAULT_MOMAPPING_URI;
constexpr const char *kMoPathDefault = MRVN_DEFAULT_MO_PATH;
constexpr const char *kBinaryIntType = "application/octet-stream";
constexpr int32_t kMimeTextPlain = MRVN_MIME_TEXT_PLAIN;
constexpr size_t kMaxLineLen = 1023;
// A value the table refuses: a server's Replace of it is answered 500.
constexpr int32_t kRefused = MRVN_ERR_FAILED;

using dme::platform::MutexGuard;
using dme::util::NodeInfoGuard;
using dme::util::valueLength;

constexpr uint32_t kEntryRead = MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE | MRVN_NODE_TYPE;

mrvn_RTConfigEntry *newEntry(const char *name, uint16_t flags, uint16_t format, void *value,
                             const void *defaultValue)
{
    auto *e = static_cast<mrvn_RTConfigEntry *>(calloc(1, sizeof(mrvn_RTConfigEntry)));
    if (e == nullptr)
        return nullptr;
    e->name = name;
    e->flags = flags;
    e->format = format;
    e->value = value;
    e->defaultValue = defaultValue;
    return e;
}

// True when a node of this Type holds an integer as decimal text.
bool isTextType(const char *type)
{
    if (type == nullptr || type[0] == '\0')
        return false;
    int32_t id = kMimeTextPlain;
    if (mrvn_GetMimeTypeIDByString(type, &id) != MRVN_OK)
        return true;
    return id == kMimeTextPlain;
}

// Parses a whole decimal text into a 32-bit integer.
bool parseDecimal(const uint8_t *value, uint64_t size, int32_t *out)
{
    if (value == nullptr)
        return false;
    std::string_view text(reinterpret_cast<const char *>(value), size ? size : strlen(reinterpret_cast<const char *>(value)));
    if (text.empty() || text.size() > 16)
        return false;
    char buffer[17];
    memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    char *end = nullptr;
    errno = 0;
    long v = strtol(buffer, &end, 10);
    if (errno != 0 || end == buffer || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// Integer value of a node record: decimal text under a text type, otherwise
// exactly four native bytes.
bool nodeIntValue(const mrvn_NodeInfo &info, const char *type, int32_t *out)
{
    const bool hasValue = (info.mask & MRVN_NODE_VALUE) && info.value != nullptr;
    if (isTextType(type))
        return hasValue && parseDecimal(info.value, info.size, out);
    if (!hasValue || info.size != sizeof(int32_t))
        return false;
    memcpy(out, info.value, sizeof(int32_t));
    return true;
}

const char *nodeType(const mrvn_NodeInfo &info)
{
    return (info.mask & MRVN_NODE_TYPE) ? info.type : nullptr;
}

// Replaces the owned text in *slot with a NUL-terminated copy of the value.
[[nodiscard]] int32_t replaceText(char **slot, const uint8_t *value, uint64_t size)
{
    char *copy = dme::util::copyText(reinterpret_cast<const char *>(value), valueLength(value, size));
    if (copy == nullptr)
        return MRVN_ERR_NO_MEMORY;
    free(*slot);
    *slot = copy;
    return MRVN_OK;
}

// Asks the entry's update callback, when it has one, whether the node may
// take the value of `info` (none: "").
[[nodiscard]] int32_t askUpdate(mrvn_EngineContext *engine, const mrvn_RTConfigEntry &entry,
                                const mrvn_NodeInfo *info)
{
    if (entry.update == nullptr)
        return MRVN_OK;
    const char *text =
        info && (info->mask & MRVN_NODE_VALUE) && info->value ? reinterpret_cast<const char *>(info->value) : "";
    if (entry.update(engine, entry.name, text) != 0) {
        mrvn_LogV(MRVN_LOG_WARNING, "replaceCmdHandler - node update error");
        return kRefused;
    }
    return MRVN_OK;
}

// The update step: hand the node's value to the entry's variable.  The
// update callback is asked first unless the caller already asked it.
[[nodiscard]] int32_t applyValue(mrvn_EngineContext *engine, const mrvn_RTConfigEntry &entry,
                                 const mrvn_NodeInfo &info, const char *type, bool askCallback)
{
    if (askCallback) {
        int32_t rc = askUpdate(engine, entry, &info);
        if (rc != MRVN_OK)
            return rc;
    }
    if (entry.value == nullptr)
        return MRVN_OK;
    if (entry.format == MRVN_RTCONFIG_TEXT) {
        const uint8_t *value = (info.mask & MRVN_NODE_VALUE) ? info.value : nullptr;
        return replaceText(static_cast<char **>(entry.value), value, info.size);
    }
    int32_t v = 0;
    if (!nodeIntValue(info, type, &v)) {
        mrvn_LogV(MRVN_LOG_WARNING, "replaceCmdHandler - node value of \"%s\" is not a valid integer", entry.name);
        return MRVN_ERR_FAILED;
    }
    *static_cast<int32_t *>(entry.value) = v;
    return MRVN_OK;
}

char *entryUri(const mrvn_RTConfigEntry &entry)
{
    char *uri = nullptr;
    if (mrvn_HALStringAsprintf(&uri, "%s/%s", MRVN_RTCONFIG_BASE_URI, entry.name) < 0)
        return nullptr;
    return uri;
}

// Creates the entry's node with its built-in default.
[[nodiscard]] int32_t createDefaultNode(mrvn_DMTreeContext *tree, const mrvn_RTConfigEntry &entry, const char *uri)
{
    if (entry.defaultValue == nullptr) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "no default value for the new node \"%s\"", uri);
        return MRVN_ERR_FAILED;
    }
    mrvn_NodeInfo info;
    (void)mrvn_InitializeNodeInfo(&info);
    info.mask = MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    int32_t number = 0;
    if (entry.format == MRVN_RTCONFIG_TEXT) {
        const char *text = static_cast<const char *>(entry.defaultValue);
        info.format = MRVN_FORMAT_CHR;
        info.value = reinterpret_cast<uint8_t *>(const_cast<char *>(text));
        info.size = strlen(text);
    } else {
        number = *static_cast<const int32_t *>(entry.defaultValue);
        info.format = MRVN_FORMAT_INT;
        info.mask |= MRVN_NODE_TYPE;
        info.type = const_cast<char *>(kBinaryIntType);
        info.value = reinterpret_cast<uint8_t *>(&number);
        info.size = sizeof(number);
    }
    // The record borrows its texts: it is not freed.
    return mrvn_AddNode(tree, 0, uri, &info);
}

// Loads one tree-backed entry: read its node (created when missing) and
// hand its value to the variable.
[[nodiscard]] int32_t loadEntry(mrvn_EngineContext *engine, const mrvn_RTConfigEntry &entry)
{
    char *uri = entryUri(entry);
    if (uri == nullptr)
        return MRVN_ERR_NO_MEMORY;
    NodeInfoGuard node(kEntryRead);
    int32_t rc = mrvn_ReadNode(engine->dmTree, 0, uri, &node.info);
    if (rc == MRVN_ERR_NOT_FOUND) {
        rc = createDefaultNode(engine->dmTree, entry, uri);
        if (rc == MRVN_OK) {
            mrvn_FreeNodeInfo(&node.info);
            node.info.mask = kEntryRead;
            rc = mrvn_ReadNode(engine->dmTree, 0, uri, &node.info);
        }
    }
    if (rc != MRVN_OK) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "error (%d) occurred when loading \"%s\"", rc, uri);
        free(uri);
        return rc;
    }
    free(uri);
    return applyValue(engine, entry, node.info, nodeType(node.info), true);
}

mrvn_RTConfigEntry *findEntry(mrvn_RTConfig *config, std::string_view name)
{
    for (int32_t i = 0; i < config->count; ++i)
        if (config->entries[i] != nullptr && name == config->entries[i]->name)
            return config->entries[i];
    return nullptr;
}

// Writes a value given in the config file to the entry's node, keeping the
// node's integer representation.
[[nodiscard]] int32_t writeEntryNode(mrvn_EngineContext *engine, const mrvn_RTConfigEntry &entry,
                                     const char *text, int32_t number)
{
    char *uri = entryUri(entry);
    if (uri == nullptr)
        return MRVN_ERR_NO_MEMORY;
    mrvn_NodeInfo info;
    (void)mrvn_InitializeNodeInfo(&info);
    info.mask = MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    char decimal[16];
    if (entry.format == MRVN_RTCONFIG_TEXT) {
        info.value = reinterpret_cast<uint8_t *>(const_cast<char *>(text));
        info.size = strlen(text);
    } else {
        // The node exists (loading created it); its Type says how it holds
        // an integer.
        NodeInfoGuard stored(MRVN_NODE_TYPE);
        int32_t rc = mrvn_ReadNode(engine->dmTree, 0, uri, &stored.info);
        if (rc != MRVN_OK) {
            mrvn_LogV(MRVN_LOG_CRITICAL, "error (%d) occurred when writing \"%s\"", rc, uri);
            free(uri);
            return rc;
        }
        if (isTextType(nodeType(stored.info))) {
            int n = snprintf(decimal, sizeof decimal, "%d", number);
            info.value = reinterpret_cast<uint8_t *>(decimal);
            info.size = static_cast<uint64_t>(n);
        } else {
            info.value = reinterpret_cast<uint8_t *>(&number);
            info.size = sizeof(number);
        }
    }
    int32_t rc = mrvn_WriteNode(engine->dmTree, 0, uri, &info);
    if (rc != MRVN_OK)
        mrvn_LogV(MRVN_LOG_CRITICAL, "error (%d) occurred when writing \"%s\"", rc, uri);
    free(uri);
    return rc;
}

// Applies one line of the start-time config file.  `line` is modified.
[[nodiscard]] int32_t applyConfigLine(mrvn_EngineContext *engine, char *line, int32_t lineNo, const char *path)
{
    static constexpr const char *kSeparators = " \t=";
    char *save = nullptr;
    char *key = strtok_r(line, kSeparators, &save);
    char *value = key ? strtok_r(nullptr, kSeparators, &save) : nullptr;
    if (key == nullptr || value == nullptr) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "line %d: parsing error in start-time config file \"%s\"", lineNo, path);
        return MRVN_ERR_FAILED;
    }
    mrvn_RTConfigEntry *entry = findEntry(engine->rtConfig, key);
    if (entry == nullptr) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "line %d: \"%s\" is not a valid configuration option", lineNo, key);
        return MRVN_ERR_FAILED;
    }
    if (!(entry->flags & MRVN_RTCONFIG_IN_TREE))
        return MRVN_OK;

    if (entry->format == MRVN_RTCONFIG_TEXT) {
        char *open = strchr(value, '"');
        char *close = open ? strchr(open + 1, '"') : nullptr;
        if (close == nullptr || close == open + 1) {
            mrvn_LogV(MRVN_LOG_CRITICAL, "line %d: parsing error in start-time config file \"%s\"", lineNo, path);
            return MRVN_ERR_FAILED;
        }
        *close = '\0';
        const char *text = open + 1;
        if (entry->value != nullptr) {
            int32_t rc = replaceText(static_cast<char **>(entry->value), reinterpret_cast<const uint8_t *>(text), 0);
            if (rc != MRVN_OK)
                return rc;
        }
        return writeEntryNode(engine, *entry, text, 0);
    }

    char *end = nullptr;
    errno = 0;
    long number = strtol(value, &end, 0);
    if (errno != 0 || end == value || *end != '\0' || number < INT32_MIN || number > INT32_MAX) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "line %d: \"%s\" is not a valid value", lineNo, value);
        return MRVN_ERR_FAILED;
    }
    if (entry->value != nullptr)
        *static_cast<int32_t *>(entry->value) = static_cast<int32_t>(number);
    return writeEntryNode(engine, *entry, nullptr, static_cast<int32_t>(number));
}

// Reads the start-time config file line by line.
[[nodiscard]] int32_t loadConfigFile(mrvn_EngineContext *engine, const char *path)
{
    FILE *file = mrvn_HALFileOpen(path, "rb");
    if (file == nullptr) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "cannot open start-time config file \"%s\"", path);
        return MRVN_ERR_FILE_OPEN;
    }
    char line[kMaxLineLen + 3];  // a line, its "\r\n" and the NUL
    int32_t lineNo = 0;
    int32_t rc = MRVN_OK;
    while (rc == MRVN_OK && fgets(line, sizeof line, file) != nullptr) {
        ++lineNo;
        size_t len = strlen(line);
        const bool complete = len > 0 && line[len - 1] == '\n';
        line[strcspn(line, "\r\n")] = '\0';
        if ((!complete && !mrvn_HALFileIsEndOfFile(file)) || strlen(line) > kMaxLineLen) {
            // Longer than a line may be: refused rather than read in pieces.
            mrvn_LogV(MRVN_LOG_CRITICAL, "line %d: parsing error in start-time config file \"%s\"", lineNo, path);
            rc = MRVN_ERR_FAILED;
            break;
        }
        if (line[0] == '\0')
            continue;
        rc = applyConfigLine(engine, line, lineNo, path);
    }
    if (rc == MRVN_OK && mrvn_HALFileHasError(file)) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "cannot open start-time config file \"%s\"", path);
        rc = MRVN_ERR_FILE_READ;
    }
    // Read only: closing it can lose nothing.
    (void)mrvn_HALFileClose(file);
    return rc;
}

void releaseConfig(mrvn_RTConfig *config)
{
    for (int32_t i = 0; i < config->count; ++i) {
        mrvn_RTConfigEntry *e = config->entries[i];
        if (e == nullptr)
            continue;
        if (e->format == MRVN_RTCONFIG_TEXT && e->value != nullptr) {
            char **slot = static_cast<char **>(e->value);
            free(*slot);
            *slot = nullptr;
        }
        free(e);
        config->entries[i] = nullptr;
    }
    config->count = 0;
}

// The leaf of a URI naming a direct child of the MVAGT node, or empty.
std::string_view tableLeaf(const char *uri)
{
    if (uri == nullptr)
        return {};
    std::string_view u(uri);
    std::string_view base(MRVN_RTCONFIG_BASE_URI "/");
    if (u.size() <= base.size() || u.compare(0, base.size(), base) != 0)
        return {};
    std::string_view leaf = u.substr(base.size());
    if (leaf.find('/') != std::string_view::npos)
        return {};
    return leaf;
}

// Steps shared by the replace check and the handler: the entry must exist,
// have the node's format, and be changeable by a server.
[[nodiscard]] int32_t decideReplace(mrvn_RTConfig *config, const char *uri, uint32_t format,
                                    mrvn_RTConfigEntry **out)
{
    const char *slash = uri ? strrchr(uri, '/') : nullptr;
    mrvn_RTConfigEntry *entry = slash ? findEntry(config, slash + 1) : nullptr;
    if (entry == nullptr) {
        mrvn_LogV(MRVN_LOG_WARNING, "replaceCmdHandler - \"%s\" is an invalid uri", uri ? uri : "(null)");
        return kRefused;
    }
    const uint32_t wanted = entry->format == MRVN_RTCONFIG_TEXT ? MRVN_FORMAT_CHR : MRVN_FORMAT_INT;
    if (format != wanted) {
        mrvn_LogV(MRVN_LOG_WARNING, "replaceCmdHandler - node format does not match");
        return kRefused;
    }
    if (!(entry->flags & MRVN_RTCONFIG_SERVER_CHANGEABLE)) {
        mrvn_LogV(MRVN_LOG_WARNING, "replaceCmdHandler - \"%s\" is not server changeable", slash + 1);
        return kRefused;
    }
    *out = entry;
    return MRVN_OK;
}

// A server Replace of a table node: decided, then handed to the entry.
[[nodiscard]] int32_t replaceEntry(mrvn_EngineContext *engine, const char *uri, const mrvn_NodeInfo *info,
                                   bool askCallback)
{
    if (engine == nullptr || engine->rtConfig == nullptr || info == nullptr)
        return kRefused;
    mrvn_RTConfig *config = engine->rtConfig;
    MutexGuard lock(&config->mutex);
    mrvn_RTConfigEntry *entry = nullptr;
    const uint32_t format = (info->mask & MRVN_NODE_FORMAT) ? info->format : 0;
    int32_t rc = decideReplace(config, uri, format, &entry);
    if (rc != MRVN_OK)
        return rc;
    return applyValue(engine, *entry, *info, nodeType(*info), askCallback);
}

} // namespace

namespace dme {
namespace config {

int32_t applyReplace(mrvn_EngineContext *engine, const char *uri, const mrvn_NodeInfo *info)
{
    // The update callback was asked by mrvn_RTConfigReplaceCheck before the write.
    return replaceEntry(engine, uri, info, false);
}

} // namespace config
} // namespace dme

extern "C" {

mrvn_RTConfigEntry *mrvn_InitRTConfigPkgSizeLimit(void)
{
    return newEntry("PkgSizeLimit", MRVN_RTCONFIG_SERVER_CHANGEABLE, MRVN_RTCONFIG_INT, nullptr, nullptr);
}

mrvn_RTConfigEntry *mrvn_InitRTConfigMOMapping(mrvn_EngineContext *engine)
{
    void *var = (engine && engine->dmTree) ? &engine->dmTree->moMappingUri : nullptr;
    return newEntry("MOMapping", MRVN_RTCONFIG_IN_TREE, MRVN_RTCONFIG_TEXT, var, kMoMappingDefault);
}

mrvn_RTConfigEntry *mrvn_InitRTConfigDefaultMOPath(mrvn_EngineContext *engine)
{
    void *var = (engine && engine->dmTree) ? &engine->dmTree->defaultMoPath : nullptr;
    return newEntry("MODMaccMapping", MRVN_RTCONFIG_IN_TREE, MRVN_RTCONFIG_TEXT, var, kMoPathDefault);
}

mrvn_RTConfigEntry *mrvn_InitRTConfigLoggerTimestampEnabled(mrvn_EngineContext *engine)
{
    void *var = (engine && engine->logger) ? &engine->logger->timestamp : nullptr;
    return newEntry("loggerTimestampEnable", MRVN_RTCONFIG_IN_TREE, MRVN_RTCONFIG_INT, var, &kTimestampDefault);
}

int32_t mrvn_RTConfigTableInit(mrvn_EngineContext *engine, mrvn_RTConfigEntry **entries, int32_t capacity)
{
    constexpr int32_t kCount = 5;
    if (entries == nullptr || capacity < kCount)
        return 0;
    entries[0] = newEntry("version", 0, MRVN_RTCONFIG_INT, nullptr, &kVersionDefault);
    entries[1] = mrvn_InitRTConfigLoggerTimestampEnabled(engine);
    entries[2] = mrvn_InitRTConfigMOMapping(engine);
    entries[3] = mrvn_InitRTConfigDefaultMOPath(engine);
    entries[4] = mrvn_InitRTConfigPkgSizeLimit();
    for (int32_t i = 0; i < kCount; ++i) {
        if (entries[i] == nullptr) {
            for (int32_t j = 0; j < kCount; ++j) {
                free(entries[j]);
                entries[j] = nullptr;
            }
            return 0;
        }
    }
    return kCount;
}

int32_t mrvn_RTConfigInit(mrvn_EngineContext *engine, const char *configFile)
{
    if (engine == nullptr || engine->dmTree == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    if (engine->rtConfig != nullptr)
        return MRVN_ERR_ALREADY_INITIALIZED;
    auto *config = static_cast<mrvn_RTConfig *>(calloc(1, sizeof(mrvn_RTConfig)));
    if (config == nullptr)
        return MRVN_ERR_FAILED;
    config->count = mrvn_RTConfigTableInit(engine, config->entries, MRVN_RTCONFIG_MAX_ENTRIES);
    if (config->count == 0) {
        free(config);
        return MRVN_ERR_FAILED;
    }
    if (mrvn_HALMutexInit(&config->mutex) != MRVN_OK) {
        releaseConfig(config);
        free(config);
        return MRVN_ERR_FAILED;
    }
    engine->rtConfig = config;

    int32_t rc = MRVN_OK;
    for (int32_t i = 0; rc == MRVN_OK && i < config->count; ++i)
        if (config->entries[i]->flags & MRVN_RTCONFIG_IN_TREE)
            rc = loadEntry(engine, *config->entries[i]);
    if (rc == MRVN_OK && configFile != nullptr)
        rc = loadConfigFile(engine, configFile);
    if (rc != MRVN_OK)
        (void)mrvn_RTConfigClose(engine);
    return rc;
}

int32_t mrvn_RTConfigClose(mrvn_EngineContext *engine)
{
    if (engine == nullptr || engine->rtConfig == nullptr)
        return MRVN_OK;
    mrvn_RTConfig *config = engine->rtConfig;
    {
        MutexGuard lock(&config->mutex);
        releaseConfig(config);
    }
    (void)mrvn_HALMutexDestroy(&config->mutex);
    engine->rtConfig = nullptr;
    free(config);
    return MRVN_OK;
}

int32_t mrvn_RTConfigIsTableUri(const char *uri)
{
    return tableLeaf(uri).empty() ? 0 : 1;
}

int32_t mrvn_RTConfigReplaceCheck(mrvn_EngineContext *engine, const char *uri, uint32_t format,
                                  const mrvn_NodeInfo *info)
{
    if (engine == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    if (engine->rtConfig == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    mrvn_RTConfig *config = engine->rtConfig;
    MutexGuard lock(&config->mutex);
    mrvn_RTConfigEntry *entry = nullptr;
    int32_t rc = decideReplace(config, uri, format, &entry);
    if (rc != MRVN_OK)
        return rc;
    return askUpdate(engine, *entry, info);
}

int32_t mrvn_RTConfigReplaceCmdHandler(mrvn_EngineContext *engine, const char *uri, const mrvn_NodeInfo *info)
{
    // The handler's contract answers a refusal with the server's status.
    int32_t rc = replaceEntry(engine, uri, info, true);
    return rc == kRefused ? MRVN_STATUS_COMMAND_FAILED : rc;
}

} // extern "C"
