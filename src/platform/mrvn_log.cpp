// The engine log: one text file per process, rotated into a single ".bak"
// backup, mirrored to the console layer, with the ".tmplog" merge and the
// read-back used by log upload.
//
// One logger is active per process.  The active engine context is guarded
// by a process-wide recursive lock that every writer holds for the whole
// entry, so finalisation cannot release the logger under a writer; the
// logger's own mutex serialises the file and the console mirror.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>

#include "dme/mrvn_log.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_hal_file.h"
#include "dme/engine/mrvn_hal_string.h"
#include "dme/engine/mrvn_hal_thread.h"
#include "dme/engine/mrvn_hal_time.h"
#include "dme/engine/mrvn_log_console.h"
#include "dme/engine/mrvn_log_engine.h"
#include "engine/mrvn_engine_context.h"
#include "platform/android_standin.h"
#include "platform/mrvn_hal_guard.h"
#include "util/mrvn_text.h"

namespace {

constexpr char kTag[] = "VEX:OmaDMNative";
constexpr char kLogFileName[] = "dme_log.txt";
constexpr char kBackupSuffix[] = ".bak";
constexpr char kTmpLogName[] = ".tmplog";
constexpr size_t kBackupNameLimit = 512;  // backup names must be shorter
constexpr int64_t kEntryOverhead = 44;    // prefix estimate per entry
constexpr size_t kCutMessageLen = 4089;   // a 4090-byte buffer with its terminator
constexpr int64_t kCutEstimate = 4090;
constexpr char kCutMarker[] = "\n...\n";
constexpr char kNoFileText[] = "tmpLogInit called ctx or ctx->log_fd null";
constexpr char kNoBackupText[] = "Cannot create backup log file.\n";
constexpr int32_t kNoSession = -1;

constexpr const char *kLabels[] = {"PANIC", "CRITICAL", "WARNING", "INFO", "VERBOSE", "DETAIL"};
constexpr int32_t kMaxLevel = static_cast<int32_t>(sizeof kLabels / sizeof kLabels[0]) - 1;

pthread_mutex_t g_stateLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
mrvn_EngineContext *g_active = nullptr;

using dme::platform::FileCloser;
using dme::platform::MutexGuard;
using dme::util::MallocPtr;

int32_t clampLevel(int32_t level)
{
    return level < 0 ? 0 : (level > kMaxLevel ? kMaxLevel : level);
}

// Local time "YYYY-MM-DD hh:mm:ss", or "timestamp_error".
void formatNow(char (&out)[32])
{
    mrvn_DateTime dt;
    if (mrvn_HALGetSystemTime(MRVN_TIME_LOCAL, &dt) != 0) {
        std::snprintf(out, sizeof out, "timestamp_error");
        return;
    }
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", dt.year, dt.month, dt.day, dt.hour, dt.minute,
                  dt.second);
}

bool put(FILE *file, const void *bytes, size_t n)
{
    return n == 0 || std::fwrite(bytes, 1, n, file) == n;
}

bool putText(FILE *file, const char *text)
{
    return put(file, text, std::strlen(text));
}

// Time (when enabled) and label; no session tag.
bool putPrefix(const mrvn_LoggerContext *logger, FILE *file, int32_t level)
{
    bool ok = true;
    if (logger->timestamp) {
        char now[32];
        formatNow(now);
        ok = putText(file, now) && putText(file, " ");
    }
    return ok && putText(file, "[") && putText(file, kLabels[clampLevel(level)]) && putText(file, "] ");
}

bool putSessionTag(FILE *file, int32_t sessionId)
{
    if (sessionId == kNoSession)
        return true;
    if (sessionId == 0)
        return putText(file, "<SID ?> ");
    char tag[32];
    std::snprintf(tag, sizeof tag, "<SID#%d> ", sessionId);
    return putText(file, tag);
}

// Appends a regular ".tmplog" of the working directory to the log and
// removes it.  Caller holds the logger mutex.  Symbolic links are not
// followed, and at most the log's maximum size is taken.  On any failure
// the file stays where it is.
void mergeTmpLog(mrvn_LoggerContext *logger)
{
    if (!logger->file)
        return;
    FileCloser tmpLog(mrvn_HALFileOpenFlags(kTmpLogName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, "rb"));
    if (!tmpLog.get() || !mrvn_HALFileIsRegular(tmpLog.get()))
        return;
    const long size = mrvn_HALFileGetSize(tmpLog.get());
    if (size <= 0)
        return;
    size_t want = static_cast<size_t>(std::min<int64_t>(size, std::max<int32_t>(logger->maxSize, 0)));
    MallocPtr<char> data(static_cast<char *>(std::malloc(want ? want : 1)));
    if (!data || want == 0 || mrvn_HALFileRead(data.get(), 1, want, tmpLog.get()) != want)
        return;
    if (!put(logger->file, data.get(), want) || mrvn_HALFileFlush(logger->file) != 0)
        return;
    // A ".tmplog" that cannot be removed is merged again by the next entry:
    // doubled lines, but nothing lost.
    (void)mrvn_HALFileRemove(kTmpLogName);
}

// Closes the log, moves it to the backup and opens a fresh file.  Caller
// holds the logger mutex.  MRVN_ERR_FILE_OPEN leaves the logger without a
// file.
[[nodiscard]] int32_t rotate(mrvn_LoggerContext *logger)
{
    mrvn_HALFileClose(logger->file);
    logger->file = nullptr;
    bool renamed = false;
    if (std::strlen(logger->fileName) + sizeof kBackupSuffix - 1 < kBackupNameLimit) {
        char backup[kBackupNameLimit];
        std::snprintf(backup, sizeof backup, "%s%s", logger->fileName, kBackupSuffix);
        // The rename replaces an old backup anyway; this only clears the way
        // on systems whose rename will not.
        (void)mrvn_HALFileRemove(backup);
        renamed = mrvn_HALFileRename(logger->fileName, backup) == 0;
    }
    logger->file = mrvn_HALFileOpen(logger->fileName, "a+");
    if (!logger->file)
        return MRVN_ERR_FILE_OPEN;
    if (!renamed) {
        // The warning goes out with the entry that follows, whose flush
        // reports a failed write.
        (void)(putPrefix(logger, logger->file, MRVN_LOG_WARNING) && putText(logger->file, kNoBackupText));
    }
    return MRVN_OK;
}

// New exact-length text of the formatted message, or null.
char *formatMessage(const char *format, va_list args, int *length)
{
    va_list measure;
    va_copy(measure, args);
    int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 0)
        return nullptr;
    auto *text = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
    if (!text)
        return nullptr;
    va_list write;
    va_copy(write, args);
    std::vsnprintf(text, static_cast<size_t>(n) + 1, format, write);
    va_end(write);
    *length = n;
    return text;
}

// Writes one entry; sessionId is kNoSession for messages without a tag.
int32_t writeEntry(int32_t level, int32_t sessionId, const char *format, va_list args)
{
    if (!format)
        return MRVN_ERR_INVALID_PARAM;
    level = clampLevel(level);
    MutexGuard state(&g_stateLock);
    mrvn_LoggerContext *logger = g_active ? g_active->logger : nullptr;
    if (!logger) {
        __android_log_print(ANDROID_LOG_INFO, kTag, "%s", kNoFileText);
        return MRVN_ERR_NOT_INITIALIZED;
    }
    MutexGuard lock(&logger->mutex);

    int length = 0;
    MallocPtr<char> message(formatMessage(format, args, &length));
    if (!message)
        return MRVN_ERR_FAILED;
    if (logger->console == 1 && static_cast<uint32_t>(level) <= logger->level)
        mrvn_HALLog(level, message.get());

    if (!logger->file) {
        __android_log_print(ANDROID_LOG_INFO, kTag, "%s", kNoFileText);
        return MRVN_ERR_NOT_INITIALIZED;
    }
    mergeTmpLog(logger);

    // A message that alone would reach the maximum size is cut and marked.
    size_t messageLen = static_cast<size_t>(length);
    int64_t estimate = static_cast<int64_t>(length) + kEntryOverhead;
    bool cut = estimate >= logger->maxSize;
    if (cut) {
        messageLen = std::min(messageLen, kCutMessageLen);
        estimate = kCutEstimate;
    }

    long position = mrvn_HALFileGetSize(logger->file);
    if (position < 0)
        position = 0;
    if (position + estimate >= logger->maxSize) {
        int32_t rc = rotate(logger);
        if (rc != MRVN_OK)
            return rc;
    }

    FILE *file = logger->file;
    bool ok = putPrefix(logger, file, level) && putSessionTag(file, sessionId);
    ok = ok && put(file, message.get(), messageLen);
    ok = ok && (cut ? putText(file, kCutMarker) : putText(file, "\n"));
    // An entry that is not on storage is reported like one written short.
    ok = mrvn_HALFileFlush(file) == 0 && ok;
    return ok ? MRVN_OK : MRVN_ERR_FAILED;
}

// "dme_log.txt" in `directory`, or in the working directory.
char *buildFileName(const char *directory)
{
    char *name = nullptr;
    int rc = (directory && *directory) ? mrvn_HALStringAsprintf(&name, "%s/%s", directory, kLogFileName)
                                       : mrvn_HALStringAsprintf(&name, "%s", kLogFileName);
    return rc < 0 ? nullptr : name;
}

void releaseLogger(mrvn_LoggerContext *logger)
{
    if (logger->file)
        mrvn_HALFileClose(logger->file);
    (void)mrvn_HALMutexDestroy(&logger->mutex);
    std::free(logger->fileName);
    std::free(logger);
}

[[nodiscard]] bool readAt(FILE *file, long offset, size_t count, char *out)
{
    if (count == 0)
        return true;
    if (mrvn_HALFileSetPosition(file, offset) != 0)
        return false;
    return mrvn_HALFileRead(out, 1, count, file) == count;
}

} // namespace

extern "C" {

int32_t mrvn_LogV(int32_t level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int32_t rc = writeEntry(level, kNoSession, format, args);
    va_end(args);
    return rc;
}

int32_t mrvn_LogWithSID(int32_t level, int32_t sessionId, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int32_t rc = writeEntry(level, sessionId, format, args);
    va_end(args);
    return rc;
}

int32_t mrvn_LogWithoutSID(int32_t level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int32_t rc = writeEntry(level, 0, format, args);
    va_end(args);
    return rc;
}

int32_t mrvn_LogH(void *handle, int32_t level, const char *format, ...)
{
    (void)handle;
    va_list args;
    va_start(args, format);
    int32_t rc = writeEntry(level, kNoSession, format, args);
    va_end(args);
    return rc;
}

int32_t mrvn_LogInit(mrvn_EngineContext *engine, const char *directory)
{
    if (!engine)
        return MRVN_ERR_INVALID_PARAM;
    MutexGuard state(&g_stateLock);
    if (engine->logger || g_active)
        return MRVN_ERR_ALREADY_INITIALIZED;

    auto *logger = static_cast<mrvn_LoggerContext *>(std::calloc(1, sizeof(mrvn_LoggerContext)));
    if (!logger)
        return MRVN_ERR_NO_MEMORY;
    logger->level = MRVN_LOG_DETAIL;
    logger->maxSize = MRVN_LOG_DEFAULT_MAX_SIZE;
    logger->timestamp = 1;
    if (mrvn_HALMutexInit(&logger->mutex) != 0) {
        std::free(logger);
        return MRVN_ERR_FAILED;
    }
    if (mrvn_HALLogInit() == 0)
        logger->console = 1;

    logger->fileName = buildFileName(directory);
    if (!logger->fileName) {
        releaseLogger(logger);
        return MRVN_ERR_NO_MEMORY;
    }
    logger->file = mrvn_HALFileOpen(logger->fileName, "a+");
    if (!logger->file) {
        releaseLogger(logger);
        return MRVN_ERR_FILE_OPEN;
    }

    {
        MutexGuard lock(&logger->mutex);
        char now[32];
        formatNow(now);
        char stars[81];
        std::memset(stars, '*', 80);
        stars[80] = '\0';
        // The banner holds no engine state; a file that takes no bytes shows
        // in the result of the first entry.
        (void)(putText(logger->file, stars) && putText(logger->file, "\nLog started at ") && putText(logger->file, now) &&
               putText(logger->file, "\n\n"));
        (void)mrvn_HALFileFlush(logger->file);
        mergeTmpLog(logger);
    }
    engine->logger = logger;
    g_active = engine;
    return MRVN_OK;
}

int32_t mrvn_LogClose(mrvn_EngineContext *engine)
{
    if (!engine)
        return MRVN_ERR_INVALID_PARAM;
    MutexGuard state(&g_stateLock);
    mrvn_LoggerContext *logger = engine->logger;
    if (!logger)
        return MRVN_ERR_NOT_INITIALIZED;
    if (g_active == engine)
        g_active = nullptr;
    {
        MutexGuard lock(&logger->mutex);
        mergeTmpLog(logger);
        // The closing line holds no engine state, and the logger goes away
        // whatever happens to it: there is no one left to tell.
        if (logger->file) {
            char now[32];
            formatNow(now);
            (void)(putText(logger->file, "Log ended at ") && putText(logger->file, now) && putText(logger->file, "\n\n"));
        }
        (void)mrvn_HALLogClose();
        if (logger->file) {
            (void)mrvn_HALFileFlush(logger->file);
            mrvn_HALFileClose(logger->file);
            logger->file = nullptr;
        }
    }
    engine->logger = nullptr;
    if (engine->logUpload.logger == logger)
        engine->logUpload.logger = nullptr;
    releaseLogger(logger);
    return MRVN_OK;
}

mrvn_LoggerContext *mrvn_getLoggerCtx(void)
{
    MutexGuard state(&g_stateLock);
    return g_active ? g_active->logger : nullptr;
}

uint32_t mrvn_getLoggerLevel(mrvn_LoggerContext *logger)
{
    if (!logger)
        return 0;
    MutexGuard lock(&logger->mutex);
    return logger->level;
}

void mrvn_setLoggerLevel(mrvn_LoggerContext *logger, uint32_t level)
{
    if (!logger)
        return;
    MutexGuard lock(&logger->mutex);
    logger->level = level > MRVN_LOG_DETAIL ? MRVN_LOG_INFO : level;
}

int32_t mrvn_getMaxLogSize(mrvn_LoggerContext *logger)
{
    if (!logger)
        return 0;
    MutexGuard lock(&logger->mutex);
    return logger->maxSize;
}

void mrvn_setMaxLogSize(mrvn_LoggerContext *logger, int32_t size)
{
    if (!logger)
        return;
    MutexGuard lock(&logger->mutex);
    logger->maxSize = std::clamp<int32_t>(size, MRVN_LOG_MIN_MAX_SIZE, MRVN_LOG_DEFAULT_MAX_SIZE);
}

int32_t mrvn_getLogData(mrvn_LoggerContext *logger, int32_t count, char *buffer)
{
    if (!logger || !buffer || count < 0)
        return MRVN_ERR_INVALID_PARAM;
    MutexGuard lock(&logger->mutex);
    // Only so that the newest entries are read back; nothing is lost when
    // it fails.
    if (logger->file)
        (void)mrvn_HALFileFlush(logger->file);

    FileCloser current(mrvn_HALFileOpen(logger->fileName, "r"));
    if (!current.get())
        return MRVN_ERR_FILE_OPEN;
    const int64_t size = mrvn_HALFileGetSize(current.get());
    if (size < 0)
        return MRVN_ERR_FILE_READ;

    const auto want = static_cast<int64_t>(count);
    int64_t filled = 0;
    bool ok = true;
    if (want < size) {
        ok = readAt(current.get(), static_cast<long>(size - want), static_cast<size_t>(want), buffer);
        filled = want;
    } else {
        char backupName[kBackupNameLimit];
        std::snprintf(backupName, sizeof backupName, "%s%s", logger->fileName, kBackupSuffix);
        bool haveBackup = std::strlen(logger->fileName) + sizeof kBackupSuffix - 1 < kBackupNameLimit &&
                          mrvn_HALFileExist(backupName);
        if (haveBackup) {
            FileCloser backup(mrvn_HALFileOpen(backupName, "r"));
            if (!backup.get())
                return MRVN_ERR_FILE_OPEN;
            const int64_t backupSize = mrvn_HALFileGetSize(backup.get());
            if (backupSize < 0)
                return MRVN_ERR_FILE_READ;
            // The part of the backup that fits before the current file.
            int64_t fromBackup = std::min(want - size, backupSize);
            ok = readAt(backup.get(), static_cast<long>(backupSize - fromBackup), static_cast<size_t>(fromBackup),
                        buffer);
            filled = fromBackup;
        }
        ok = ok && readAt(current.get(), 0, static_cast<size_t>(size), buffer + filled);
        filled += size;
    }
    // Bytes the log did not fill never carry stale memory out.
    if (filled < want)
        std::memset(buffer + filled, 0, static_cast<size_t>(want - filled));
    return ok ? MRVN_OK : MRVN_ERR_FILE_READ;
}

mrvn_LogUploadInterface *mrvn_getLogUploadInterface(mrvn_EngineContext *engine)
{
    if (!engine)
        return nullptr;
    mrvn_LogUploadInterface *upload = &engine->logUpload;
    upload->getLevel = mrvn_getLoggerLevel;
    upload->setLevel = mrvn_setLoggerLevel;
    upload->getMaxSize = mrvn_getMaxLogSize;
    upload->setMaxSize = mrvn_setMaxLogSize;
    upload->getData = mrvn_getLogData;
    upload->logger = mrvn_getLoggerCtx();
    return upload;
}

} // extern "C"
