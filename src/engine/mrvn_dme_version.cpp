// The engine's version text, the device mode and the property checks.
//
// The device mode, the developer server address and the client version
// text are the process's: they are decided while an engine initialises and
// only read afterwards.  One lock keeps a reader from seeing a text half
// rewritten when a host asks for the version while another thread
// initialises.
#include "dme/mrvn_dme.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dme/engine/mrvn_hal_device_path.h"
#include "dme/engine/mrvn_hal_file.h"
#include "dme/mrvn_log.h"
#include "dme/mrvn_result.h"
#include "engine/mrvn_dme_int.h"
#include "platform/android_standin.h"

using dme::engine::kAndroidTag;

namespace {

constexpr const char *kDebugConf = "/data/misc/vex/conf/debug.conf";
constexpr size_t kTextMax = 128;       // the process's texts: 127 characters and the terminator
constexpr size_t kDebugLineMax = 64;   // debug.conf lines: 63 characters and the terminator
constexpr int32_t kVendorItemMax = 64;

std::mutex g_lock;
int32_t g_vexMode = MRVN_VEX_MODE_COMMERCIAL;
char g_devServerAddr[kTextMax];
char g_clientVersion[kTextMax];

void copyCut(char *out, size_t outSize, const char *text)
{
    std::snprintf(out, outSize, "%s", text);
}

// The developer address from debug.conf into `address`: MRVN_VEX_MODE_DEVELOPER
// when its first DMSvrAddr line names an http URL, else MRVN_VEX_MODE_EXTENDED.
int32_t modeFromDebugConf(char *address, size_t addressSize)
{
    address[0] = '\0';
    char path[512];
    if (mrvn_HALDevicePath(kDebugConf, path, sizeof path) != MRVN_OK || !mrvn_HALFileExist(path))
        return MRVN_VEX_MODE_EXTENDED;
    FILE *file = mrvn_HALFileOpen(path, "r");
    if (file == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kAndroidTag, "[ERROR] Failed to open %s, errno=%d", path, errno);
        return MRVN_VEX_MODE_EXTENDED;
    }
    // A line counts by its first 63 characters; what follows on the same
    // line is not read.  The file is small: only its first 64 KiB are read.
    static constexpr size_t kFileMax = 65536;
    char *content = static_cast<char *>(std::malloc(kFileMax + 1));
    int32_t mode = MRVN_VEX_MODE_EXTENDED;
    size_t size = content != nullptr ? mrvn_HALFileRead(content, 1, kFileMax, file) : 0;
    for (size_t start = 0; start < size;) {
        size_t end = start;
        while (end < size && content[end] != '\n')
            ++end;
        char line[kDebugLineMax];
        size_t length = end - start < kDebugLineMax - 1 ? end - start : kDebugLineMax - 1;
        std::memcpy(line, content + start, length);
        line[length] = '\0';
        start = end + 1;
        if (line[0] == '#' || std::strstr(line, "DMSvrAddr") == nullptr)
            continue;
        const char *url = std::strstr(line, "http");
        if (url != nullptr) {
            size_t urlLength = std::strcspn(url, "\r\n");
            if (urlLength >= addressSize)
                urlLength = addressSize - 1;
            std::memcpy(address, url, urlLength);
            address[urlLength] = '\0';
            mode = MRVN_VEX_MODE_DEVELOPER;
        }
        break;
    }
    std::free(content);
    (void)mrvn_HALFileClose(file);
    return mode;
}

// Rewrites a vendor version for the extended mode.
void extendVendorValue(const char *value, char *out, size_t outSize)
{
    if (std::strlen(value) >= 7 && std::strncmp(value, "VEX-TR", 6) == 0)
        std::snprintf(out, outSize, "VEX-TR-EXT%s", value + 6);
    else if (std::strlen(value) >= 6 && std::strncmp(value, "VEX-V", 5) == 0)
        std::snprintf(out, outSize, "VEX-V-EXT%s", value + 5);
    else
        copyCut(out, outSize, value);
}

} // namespace

namespace dme::engine {

void composeClientVersion(int32_t mode, const char *vendorValue, int32_t vendorLength, char *out,
                          size_t outSize)
{
    const char *build = kBuildVersion;
    char base[kTextMax];
    if (mode == MRVN_VEX_MODE_EXTENDED && std::strlen(build) >= 4 && std::strncmp(build, "VEX", 3) == 0)
        std::snprintf(base, sizeof base, "VEX-EXT%s", build + 3);
    else
        copyCut(base, sizeof base, build);

    // A vendor item counts when its length is 1 to 64 and is its text's.
    bool obtained = vendorValue != nullptr && vendorLength >= 1 && vendorLength <= kVendorItemMax &&
                    std::strlen(vendorValue) == static_cast<size_t>(vendorLength);
    if (!obtained) {
        std::snprintf(out, outSize, "%s;N/A", base);
        return;
    }
    char vendor[kTextMax];
    if (mode == MRVN_VEX_MODE_EXTENDED)
        extendVendorValue(vendorValue, vendor, sizeof vendor);
    else
        copyCut(vendor, sizeof vendor, vendorValue);
    std::snprintf(out, outSize, "%s;%s", base, vendor);
}

} // namespace dme::engine

extern "C" int32_t mrvn_dme_getVersionInfo(mrvn_VersionInfo *info)
{
    if (info == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    char address[kTextMax] = "";
    int32_t mode;
    if (!check_property_value("ro.product.manufacturer", "OZTRONIC") ||
        !is_property_contain("ro.product.model", "for arm")) {
        mode = MRVN_VEX_MODE_COMMERCIAL;
        __android_log_print(ANDROID_LOG_INFO, kAndroidTag, "commercial mode");
    } else {
        mode = modeFromDebugConf(address, sizeof address);
        __android_log_print(ANDROID_LOG_INFO, kAndroidTag, "%s",
                            mode == MRVN_VEX_MODE_DEVELOPER ? "developer mode" : "ext 5g mode");
    }

    char vendor[kVendorItemMax + 2] = "";
    int32_t vendorLength = 0;
    bool obtained = dme::engine::vendorVersionItem(vendor, sizeof vendor, &vendorLength);
    char version[kTextMax];
    dme::engine::composeClientVersion(mode, obtained ? vendor : nullptr, vendorLength, version, sizeof version);

    std::lock_guard<std::mutex> lock(g_lock);
    g_vexMode = mode;
    if (mode == MRVN_VEX_MODE_DEVELOPER)
        copyCut(g_devServerAddr, sizeof g_devServerAddr, address);
    copyCut(g_clientVersion, sizeof g_clientVersion, version);
    info->major = 3;
    info->minor = 0;
    info->version = g_clientVersion;
    __android_log_print(ANDROID_LOG_INFO, kAndroidTag, "VEX version:%s", g_clientVersion);
    return MRVN_OK;
}

extern "C" int32_t vex_get_vex_mode(void)
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_vexMode;
}

extern "C" const char *vex_get_dm_server_addr(void)
{
    return g_devServerAddr;
}

extern "C" int32_t dum_getversion_dfs(char **text, int32_t *length)
{
    if (text == nullptr || length == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    auto *buffer = static_cast<char *>(std::calloc(1, PROPERTY_VALUE_MAX));
    if (buffer == nullptr) {
        mrvn_LogV(MRVN_LOG_CRITICAL, "failed to malloc for version string");
        return MRVN_ERR_NO_MEMORY;
    }
    *length = property_get("ro.build.display.id", buffer, "undefined");
    *text = buffer;
    mrvn_LogV(MRVN_LOG_INFO, "%s: property_get [%s] \r\n", "dum_getversion_dfs", buffer);
    return MRVN_OK;
}

extern "C" int32_t check_property_value(const char *key, const char *expected)
{
    char value[PROPERTY_VALUE_MAX] = "";
    property_get(key, value, nullptr);
    if (value[0] != '\0' && expected != nullptr && std::strcmp(value, expected) == 0)
        return 1;
    __android_log_print(ANDROID_LOG_DEBUG, kAndroidTag, "%s = %s", key != nullptr ? key : "", value);
    return 0;
}

extern "C" int32_t is_property_contain(const char *key, const char *needle)
{
    char value[PROPERTY_VALUE_MAX] = "";
    property_get(key, value, nullptr);
    if (value[0] != '\0' && needle != nullptr && std::strstr(value, needle) != nullptr)
        return 1;
    __android_log_print(ANDROID_LOG_DEBUG, kAndroidTag, "%s = %s", key != nullptr ? key : "", value);
    return 0;
}
