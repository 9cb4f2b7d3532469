// Host callback bridge: the installed host table, thread creation and
// identity through the host, device facts and the non-volatile stubs.
#include "platform/mrvn_hal_bridge.h"

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "dme/dme_host.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_hal_bridge.h"
#include "platform/android_standin.h"
#include "platform/mrvn_hal_guard.h"

namespace {

constexpr const char *kAndroidTag = "VEX:OmaDMNative";

pthread_mutex_t g_tableLock = PTHREAD_MUTEX_INITIALIZER;
// The engine's copy of the host table; replaced by a later set_func_ptr().
mrvn_HostCallbacks *g_pDmeCb = nullptr;

mrvn_HostCallbacks currentTable()
{
    dme::platform::MutexGuard guard(&g_tableLock);
    mrvn_HostCallbacks copy{};
    if (g_pDmeCb)
        copy = *g_pDmeCb;
    return copy;
}

// Parses a host identifier text ("7f3a", base 16, no prefix required) and
// releases it.  0 when there is no text.
uint64_t takeHexIdentifier(char *text)
{
    if (!text)
        return 0;
    uint64_t id = strtoull(text, nullptr, 16);
    free(text);
    return id;
}

// The identifier the host answered, or 0.  A host that reports a failure
// started no thread, whatever text it left behind: taking that text as an
// identifier would have a caller wait for a thread that never runs.
uint64_t threadRequest(const char *command, const void *data, int32_t dataLen)
{
    char *answer = nullptr;
    int32_t rc = dme::platform::hostRequest("THREAD", command, data, dataLen, &answer, nullptr);
    if (rc != MRVN_OK) {
        free(answer);
        return 0;
    }
    return takeHexIdentifier(answer);
}

} // namespace

namespace dme::platform {

int32_t hostRequest(const char *category, const char *command, const void *data, int32_t dataLen, void *out,
                    int32_t *outLen)
{
    mrvn_HostRequestFn request = currentTable().request;
    if (!request)
        return MRVN_ERR_NOT_INITIALIZED;
    return request(category, command, data, dataLen, out, outLen);
}

int32_t hostFileTransfer(void *uri, void *correlator, void *data, void *reserved)
{
    mrvn_HostFileTransferFn transfer = currentTable().fileTransfer;
    if (!transfer)
        return MRVN_ERR_NOT_INITIALIZED;
    return transfer(uri, correlator, data, reserved);
}

int32_t hostReady(void *engine)
{
    mrvn_HostReadyFn ready = currentTable().ready;
    if (!ready)
        return MRVN_ERR_NOT_INITIALIZED;
    return ready(engine);
}

int32_t formatDatum(char *buffer, int32_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buffer, (size_t)size, format, ap);
    va_end(ap);
    if (n < 0 || n >= size) {
        buffer[0] = '\0';
        return -1;
    }
    return n;
}

} // namespace dme::platform

extern "C" int32_t set_func_ptr(void *table)
{
    mrvn_LogV(MRVN_LOG_INFO, "set_func_ptr()");
    if (!table)
        return MRVN_ERR_INVALID_PARAM;
    // The old table goes in any case; without memory no table is installed.
    auto *copy = static_cast<mrvn_HostCallbacks *>(malloc(sizeof(mrvn_HostCallbacks)));
    if (copy)
        memcpy(copy, table, sizeof(mrvn_HostCallbacks));
    mrvn_HostCallbacks *old;
    {
        dme::platform::MutexGuard guard(&g_tableLock);
        old = g_pDmeCb;
        g_pDmeCb = copy;
    }
    // Requests in flight hold copies of the slots, never the table itself.
    if (old) {
        mrvn_LogV(MRVN_LOG_WARNING, "[WARNING] set_func_ptr() g_pDmeCb is not null");
        free(old);
    }
    if (!copy) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "[ERROR] set_func_ptr() Faled in malloc() for g_pDmeCb");
        return MRVN_ERR_NO_MEMORY;
    }
    return MRVN_OK;
}

/* ---- Threads ------------------------------------------------------------- */

extern "C" uint64_t mrvn_jniThreadCreate(mrvn_ThreadEntry entry, void *argument)
{
    // The datum is the entry pointer followed by its argument, 8 bytes each.
    unsigned char datum[16] = {};
    static_assert(sizeof(entry) <= 8 && sizeof(argument) <= 8, "pointers fit the 16-byte thread datum");
    memcpy(datum, &entry, sizeof(entry));
    memcpy(datum + 8, &argument, sizeof(argument));
    return threadRequest("create", datum, (int32_t)sizeof(datum));
}

extern "C" uint64_t mrvn_jniThreadSelf(void)
{
    return threadRequest("self", nullptr, 0);
}

/* ---- Device facts ---------------------------------------------------------- */

extern "C" int32_t mrvn_getPropertyCallBack(const char *name, char *buffer, int32_t *length)
{
    if (!length) {
        char *target = buffer;
        return dme::platform::hostRequest(name, "get", nullptr, 0, buffer ? &target : nullptr, nullptr);
    }
    if (!buffer) {
        int32_t rc = dme::platform::hostRequest(name, "get", nullptr, 0, nullptr, length);
        if (rc != MRVN_OK)
            return rc;
        if (*length >= 1)
            *length += 1;
        return MRVN_OK;
    }
    int32_t capacity = *length;
    if (capacity < 1)
        return MRVN_ERR_INVALID_PARAM;  // no room even for the terminator
    char *target = buffer;
    int32_t rc = dme::platform::hostRequest(name, "get", nullptr, 0, &target, length);
    if (rc != MRVN_OK)
        return rc;
    int32_t n = *length;
    if (n >= 1) {
        if (n >= capacity)
            n = capacity - 1;
        buffer[n] = '\0';
        *length = n + 1;
    }
    return MRVN_OK;
}

extern "C" int32_t mrvn_HALGetDeviceRunningProcesses(char **result)
{
    if (!result)
        return MRVN_ERR_FAILED;
    *result = nullptr;
    int32_t size = 0;
    if (mrvn_getPropertyCallBack("RUNNINGPROC", nullptr, &size) != MRVN_OK || size < 1)
        return MRVN_ERR_FAILED;
    char *text = static_cast<char *>(malloc((size_t)size));
    if (!text)
        return MRVN_ERR_FAILED;
    text[0] = '\0';
    int32_t length = size;
    if (mrvn_getPropertyCallBack("RUNNINGPROC", text, &length) != MRVN_OK) {
        free(text);
        return MRVN_ERR_FAILED;
    }
    *result = text;
    return MRVN_OK;
}

extern "C" int32_t mrvn_HALGetDevicePhoneNumber(int32_t slot, char *buffer, int32_t *length)
{
    (void)slot;  // the host answers for the default subscription
    return mrvn_getPropertyCallBack("MSISDN", buffer, length);
}

#define MRVN_DEVICE_GETTER(function, property)                  \
    extern "C" int32_t function(char *buffer, int32_t *length) \
    {                                                           \
        return mrvn_getPropertyCallBack(property, buffer, length); \
    }

MRVN_DEVICE_GETTER(mrvn_HALGetDeviceOSType, "OS")
MRVN_DEVICE_GETTER(mrvn_HALGetDeviceManufacturer, "MANUFACTURER")
MRVN_DEVICE_GETTER(mrvn_HALGetDeviceModel, "MODEL")
MRVN_DEVICE_GETTER(mrvn_HALGetDeviceHardwareVersion, "HWVERSION")
MRVN_DEVICE_GETTER(mrvn_HALGetDeviceSoftwareVersion, "SWVERSION")
MRVN_DEVICE_GETTER(mrvn_HALGetDeviceUniqueID, "UNIQUEID")
MRVN_DEVICE_GETTER(mrvn_HALGetDeviceMAC, "MAC")
MRVN_DEVICE_GETTER(mrvn_HALGetDeviceIMEI, "IMEI")
MRVN_DEVICE_GETTER(mrvn_HALGetDeviceIMSI, "IMSI")
MRVN_DEVICE_GETTER(mrvn_HALGetDevicePlatformType, "PLATFORM")
MRVN_DEVICE_GETTER(mrvn_HALGetDeviceUUID, "UUID")

#undef MRVN_DEVICE_GETTER

/* ---- Non-volatile server address: not stored on this platform ------------- */

extern "C" int32_t mrvn_HALStoreServerAddrNV(const char *address)
{
    __android_log_print(ANDROID_LOG_ERROR, kAndroidTag, "mrvn_HALStoreServerAddrNV: addr %s",
                        address ? address : "(null)");
    return MRVN_OK;
}

extern "C" int32_t mrvn_HALReadServerAddrNV(char *buffer, int32_t *length)
{
    if (!buffer || !length)
        return MRVN_ERR_INVALID_PARAM;
    int32_t written = 0;
    if (*length > 0) {
        int n = snprintf(buffer, static_cast<size_t>(*length), "%s", "none");
        written = n < 0 ? 0 : (n < *length ? n : *length - 1);
    }
    *length = written;
    __android_log_print(ANDROID_LOG_ERROR, kAndroidTag, "mrvn_HALReadServerAddrNV: %s length: %d",
                        written > 0 ? buffer : "", written);
    return MRVN_OK;
}

extern "C" int32_t mrvn_HALRebootDevice(void)
{
    return MRVN_ERR_NOT_SUPPORTED;
}

extern "C" int64_t mrvn_HALGetTimestamp(void)
{
    return (int64_t)time(nullptr);
}
