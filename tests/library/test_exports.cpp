// The shared library's exported surface: the host loads libdme.so and finds
// the engine's entry points and zlib's, and nothing internal.
#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "platform/mrvn_hal_bridge.h"
#include "dme/dme_host.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_hal_file.h"
#include "dme/engine/mrvn_hal_http.h"

namespace {

struct Library {
    void *handle = dlopen(DME_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ~Library() { if (handle) dlclose(handle); }
};

std::string demangle(const char *mangled)
{
    int status = 0;
    char *text = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string result = status == 0 && text ? text : "";
    std::free(text);
    return result;
}

// The library's full symbol table (not only the dynamic one), as nm lists it.
std::string fullSymbolTable()
{
    std::string out;
    FILE *nm = popen("nm " DME_SHARED_LIBRARY " 2>/dev/null", "r");
    if (!nm)
        return out;
    char line[1024];
    while (fgets(line, sizeof line, nm))
        out += line;
    pclose(nm);
    return out;
}

TEST(Exports, ZlibEntryPointsReachableThroughLibdme)
{
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    for (const char *sym : {"inflate", "crc32", "adler32"})
        EXPECT_NE(dlsym(lib.handle, sym), nullptr) << sym;
}

TEST(Exports, EngineEntryPointsExported)
{
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    for (const char *sym : {"mrvn_DMUtilOMAReturn", "set_func_ptr", "mrvn_HALHttpSendRequest", "mrvn_HALFileOpen",
                            "vex_set_device_root", "vex_property_set", "vex_dme_initialize", "mrvn_dme_finalize",
                            "mrvn_dme_getVersionInfo", "mrvn_ClientGetDeviceId"})
        EXPECT_NE(dlsym(lib.handle, sym), nullptr) << sym;
}

TEST(Exports, InternalCxxHelperIsInTheLibraryButNotExported)
{
    // The host bridge's internal request helper: a real function of the
    // engine (this test links it), in a namespace, without DME_API.
    constexpr const char *kHelper = "_ZN3dme8platform11hostRequestEPKcS2_PKviPvPi";
    int32_t (*helper)(const char *, const char *, const void *, int32_t, void *, int32_t *) =
        &dme::platform::hostRequest;
    ASSERT_NE(helper, nullptr);
    ASSERT_EQ(demangle(kHelper), "dme::platform::hostRequest(char const*, char const*, void const*, int, void*, int*)");
    EXPECT_NE(fullSymbolTable().find(kHelper), std::string::npos) << "helper missing from libdme.so";

    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    EXPECT_EQ(dlsym(lib.handle, kHelper), nullptr);
    // Nor do the Android stand-ins or the test seams leave the library.
    for (const char *sym : {"property_get", "__android_log_print", "mrvn_testLibraryTable", "mrvn_testFault",
                            "mrvn_testEngineFault"})
        EXPECT_EQ(dlsym(lib.handle, sym), nullptr) << sym;
}

TEST(HostHeaders, IncludeNoEngineHeader)
{
    // A host compiles against include/dme/ alone: none of its headers may
    // pull in the engine-internal exports of include/dme/engine/.
    // Every header of the folder, so that a new host header is checked too.
    const std::string dir = DME_SOURCE_DIR "/include/dme/";
    std::set<std::string> names;
    DIR *folder = opendir(dir.c_str());
    ASSERT_NE(folder, nullptr);
    while (dirent *entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name.size() > 2 && name.compare(name.size() - 2, 2, ".h") == 0)
            names.insert(name);
    }
    closedir(folder);
    for (const char *name : {"dme_export.h", "dme_host.h", "mrvn_result.h", "mrvn_nodeinfo.h", "mrvn_dmtree.h",
                             "mrvn_log.h", "mrvn_dme.h"})
        EXPECT_EQ(names.count(name), 1u) << name;
    for (const std::string &name : names) {
        std::ifstream header(dir + name);
        ASSERT_TRUE(header) << name;
        std::string line;
        while (std::getline(header, line))
            EXPECT_EQ(line.find("#include \"dme/engine/"), std::string::npos) << name << ": " << line;
    }
}

} // namespace
