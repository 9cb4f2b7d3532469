// Console layer of the engine log: the mirror to the Android log under the
// tag "VEX:OmaDMNative" and its level, taken from the device's debug.conf.
#include <cstdio>
#include <cstring>
#include <pthread.h>

#include "dme/engine/mrvn_hal_device_path.h"
#include "dme/engine/mrvn_hal_file.h"
#include "dme/engine/mrvn_log_console.h"
#include "platform/android_standin.h"
#include "platform/mrvn_hal_guard.h"

namespace {

constexpr char kTag[] = "VEX:OmaDMNative";
constexpr char kDebugConf[] = "/data/misc/vex/conf/debug.conf";
constexpr char kConsoleKey[] = "CONSOLE_LOG_LEVEL";
constexpr char kFileKey[] = "FILE_LOG_LEVEL";
constexpr size_t kLevelTextSize = 256;
constexpr size_t kConfLineSize = 512; // lines of at most 511 characters
constexpr char kDefaultLevel[] = "WARN";

// Console level names by prefix, highest first.
struct LevelName {
    const char *name;
    int32_t value;
};
constexpr LevelName kLevelNames[] = {
    {"VERBOSE", 5}, {"DEBUG", 4}, {"INFO", 3}, {"WARN", 2}, {"CRITICAL", 1},
};

// Per message level: Android priority, and the lowest console level that
// lets it through (0: always).
struct Mirror {
    int priority;
    int32_t minConsole;
};
constexpr Mirror kMirror[] = {
    {ANDROID_LOG_ERROR, 0},   // 0 panic
    {ANDROID_LOG_ERROR, 0},   // 1 critical
    {ANDROID_LOG_WARN, 2},    // 2 warning
    {ANDROID_LOG_INFO, 3},    // 3 info
    {ANDROID_LOG_DEBUG, 4},   // 4 verbose
    {ANDROID_LOG_VERBOSE, 5}, // 5 detail
};
constexpr int32_t kMirrorCount = static_cast<int32_t>(sizeof kMirror / sizeof kMirror[0]);

// Guards the two level texts; held only for copies, never around a call out.
pthread_mutex_t g_levelLock = PTHREAD_MUTEX_INITIALIZER;
char g_consoleLevel[kLevelTextSize] = "WARN";
// The file level of debug.conf: kept, consulted by nothing.
char g_fileLevel[kLevelTextSize] = "";

void setLevelText(char *dst, const char *text)
{
    dme::platform::MutexGuard lock(&g_levelLock);
    std::snprintf(dst, kLevelTextSize, "%s", text);
}

// Console level number of the current text; `unknown` for no match.
int32_t consoleLevelValue(int32_t unknown)
{
    dme::platform::MutexGuard lock(&g_levelLock);
    for (const LevelName &n : kLevelNames)
        if (std::strncmp(g_consoleLevel, n.name, std::strlen(n.name)) == 0)
            return n.value;
    return unknown;
}

// Removes every blank, and the line end, in place.
void stripBlanks(char *line)
{
    char *out = line;
    for (const char *in = line; *in; ++in)
        if (*in != ' ' && *in != '\t' && *in != '\r' && *in != '\n')
            *out++ = *in;
    *out = '\0';
}

void parseDebugConf(FILE *file)
{
    char line[kConfLineSize];
    bool continuation = false; // inside the rest of an overlong line
    while (std::fgets(line, sizeof line, file)) {
        bool whole = std::strchr(line, '\n') != nullptr;
        bool skip = continuation;
        continuation = !whole;
        if (skip || line[0] == '\n' || line[0] == '#')
            continue;
        stripBlanks(line);
        const char *eq = std::strchr(line, '=');
        if (std::strstr(line, kConsoleKey)) {
            if (eq)
                setLevelText(g_consoleLevel, eq + 1);
        } else if (std::strstr(line, kFileKey)) {
            if (eq)
                setLevelText(g_fileLevel, eq + 1);
        }
    }
}

} // namespace

extern "C" {

int32_t mrvn_HALLogInit(void)
{
    setLevelText(g_consoleLevel, kDefaultLevel);
    char path[4096];
    bool mapped = mrvn_HALDevicePath(kDebugConf, path, sizeof path) == 0;
    if (!mapped || !mrvn_HALFileExist(path)) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "debug.conf is not exist, set from ddf level by default ");
    } else if (FILE *file = mrvn_HALFileOpen(path, "r")) {
        parseDebugConf(file);
        mrvn_HALFileClose(file);
    } else {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "debug.conf open failed, set verbose level by default ");
    }
    char chosen[kLevelTextSize];
    {
        dme::platform::MutexGuard lock(&g_levelLock);
        std::memcpy(chosen, g_consoleLevel, sizeof chosen);
    }
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "loglevel is set from conf : %s ", chosen);
    return 0;
}

void mrvn_HALLog(int32_t level, const char *text)
{
    if (!text)
        return;
    if (level < 0)
        level = 0;
    if (level >= kMirrorCount)
        level = kMirrorCount - 1;
    const Mirror &m = kMirror[level];
    if (m.minConsole > 0 && consoleLevelValue(0) < m.minConsole)
        return;
    __android_log_print(m.priority, kTag, "%s ", text);
}

int32_t mrvn_HALLog_getConsoleLevel(void)
{
    return consoleLevelValue(0);
}

void mrvn_HALLog_setConsoleLevel(int32_t level)
{
    const char *text;
    switch (level) {
    case 0:
    case 1:
        text = "CRITICAL";
        break;
    case 3:
        text = "INFO";
        break;
    case 4:
        text = "DEBUG";
        break;
    case 5:
        text = "VERBOSE";
        break;
    default:
        text = kDefaultLevel;
        break;
    }
    setLevelText(g_consoleLevel, text);
}

int32_t mrvn_HALIsLoggable(void)
{
    return consoleLevelValue(1);
}

int32_t mrvn_HALLogClose(void)
{
    return 0;
}

} // extern "C"
