// Logger settings kept in the DM tree: maximum log size and logger level.
//
// A console level of CRITICAL, INFO, DEBUG or VERBOSE chosen on the device
// (debug.conf) wins over the tree's level; otherwise the tree decides both
// the console level and the logger level.
#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_log_console.h"
#include "dme/engine/mrvn_log_engine.h"

#include "engine/mrvn_engine_context.h"
#include "platform/android_standin.h"

namespace {

constexpr const char *kMaxLogSizeUri = "./Morvane/Custom/Configuration/Logger/maxLogSize";
constexpr const char *kLoggerLevelUri = "./Morvane/Custom/Configuration/Logger/loggerLevel";
constexpr const char *kAndroidTag = "VEX:OmaDMNative";

} // namespace

extern "C" int32_t mrvn_initLogSettingsFromTree(mrvn_EngineContext *engine)
{
    if (engine == nullptr || engine->logger == nullptr || engine->dmTree == nullptr)
        return MRVN_ERR_NOT_INITIALIZED;
    mrvn_LoggerContext *logger = engine->logger;

    int32_t size = 0;
    if (mrvn_ReadIntNode(engine->dmTree, 0, kMaxLogSizeUri, &size) == MRVN_OK && size >= 1)
        mrvn_setMaxLogSize(logger, size);

    int32_t level = mrvn_HALLog_getConsoleLevel();
    __android_log_print(ANDROID_LOG_INFO, kAndroidTag, "consoleLevel: %d", level);
    if (level == 0 || level == MRVN_LOG_WARNING) {
        int32_t treeLevel = -1;
        int32_t rc = mrvn_ReadIntNode(engine->dmTree, 0, kLoggerLevelUri, &treeLevel);
        __android_log_print(ANDROID_LOG_INFO, kAndroidTag, "LOGGERLEVEL_URI value: %d", treeLevel);
        if (rc != MRVN_OK || treeLevel < 0)
            return MRVN_OK;
        mrvn_HALLog_setConsoleLevel(treeLevel);
        level = treeLevel;
    }
    mrvn_setLoggerLevel(logger, static_cast<uint32_t>(level));
    return MRVN_OK;
}
