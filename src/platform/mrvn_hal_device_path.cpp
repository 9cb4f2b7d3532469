// Fixed device paths ("/data/...", "/sys/...") mapped under a device root,
// so that a host or a test can keep the engine's device files in a
// directory of its own.  The root is empty by default.
#include <limits.h>
#include <pthread.h>
#include <string.h>

#include "dme/dme_host.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_hal_device_path.h"
#include "platform/mrvn_hal_guard.h"

namespace {

constexpr size_t kRootMax = 4095;

pthread_mutex_t g_rootLock = PTHREAD_MUTEX_INITIALIZER;
char g_deviceRoot[kRootMax + 1];

} // namespace

extern "C" int32_t vex_set_device_root(const char *root)
{
    size_t n = root ? strlen(root) : 0;
    if (n > kRootMax)
        return MRVN_ERR_INVALID_PARAM;
    // "/base/" and "/base" name the same root; "/" is no root at all.
    while (n > 0 && root[n - 1] == '/')
        --n;
    dme::platform::MutexGuard guard(&g_rootLock);
    if (n > 0)
        memcpy(g_deviceRoot, root, n);
    g_deviceRoot[n] = '\0';
    return MRVN_OK;
}

extern "C" const char *vex_get_device_root(void)
{
    return g_deviceRoot;
}

extern "C" int32_t mrvn_HALDevicePath(const char *path, char *out, size_t outSize)
{
    if (!path || path[0] != '/' || !out || outSize == 0)
        return MRVN_ERR_INVALID_PARAM;
    size_t pathLen = strlen(path);
    dme::platform::MutexGuard guard(&g_rootLock);
    size_t rootLen = strlen(g_deviceRoot);
    if (rootLen + pathLen >= outSize) {
        out[0] = '\0';
        return MRVN_ERR_INVALID_PARAM;
    }
    memcpy(out, g_deviceRoot, rootLen);
    memcpy(out + rootLen, path, pathLen + 1);
    return MRVN_OK;
}
