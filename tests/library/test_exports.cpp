// The shared library's exported surface: the host loads libdme.so and finds
// the engine's entry points and zlib's, and nothing internal.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

struct Library {
    void *handle = dlopen(DME_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ~Library() { if (handle) dlclose(handle); }
};

TEST(Exports, ZlibEntryPointsReachableThroughLibdme)
{
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    for (const char *sym : {"inflate", "crc32", "adler32"})
        EXPECT_NE(dlsym(lib.handle, sym), nullptr) << sym;
}

TEST(Exports, EngineEntryPointsExportedInternalsHidden)
{
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    EXPECT_NE(dlsym(lib.handle, "mrvn_DMUtilOMAReturn"), nullptr);
    // C++ helpers inside the engine carry no DME_API and stay hidden.
    EXPECT_EQ(dlsym(lib.handle, "_ZN12_GLOBAL__N_16kNamesE"), nullptr);
}

} // namespace
