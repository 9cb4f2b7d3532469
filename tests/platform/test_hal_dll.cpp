// The built-in library table and the test seam that binds extra libraries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_hal_dll.h"
#include "support/test_host.h"

namespace {

TEST(DllOpen, BuiltInNamesAreExactAndCaseSensitive)
{
    struct Case {
        const char *name;
        int32_t handle;
    };
    // Handle 0 means that no library was found. The near misses differ from a real name only in
    // case, in the missing extension or in a trailing space, so any trimming or folding of names
    // would show.
    const Case cases[] = {
        {"VexReg.lib", 21},   {"VexFile.lib", 22},  {"VexSession.lib", 23},
        {"vexreg.lib", 0},    {"VexReg", 0},        {"VexReg.lib ", 0},
        {"plugin_oem.dll", 0}, {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mrvn_HALDllOpenLibrary(c.name), c.handle) << c.name;
    // A null name is answered like an unknown one.
    EXPECT_EQ(mrvn_HALDllOpenLibrary(nullptr), 0);
}

TEST(DllSymbol, UnknownHandlesAndSymbolsGiveNull)
{
    // 0 is what a failed open returns, so passing it straight on must give null and not crash. 24
    // is the first number after the built-in handles.
    EXPECT_EQ(mrvn_HALDllGetSymbol(0, "mrvn_InitPlugin"), nullptr);
    EXPECT_EQ(mrvn_HALDllGetSymbol(24, "mrvn_InitPlugin"), nullptr);
    for (int32_t handle : {21, 22, 23}) {
        EXPECT_EQ(mrvn_HALDllGetSymbol(handle, "no_such_symbol"), nullptr);
        EXPECT_EQ(mrvn_HALDllGetSymbol(handle, nullptr), nullptr);
        EXPECT_EQ(mrvn_HALDllCloseLibrary(handle), MRVN_OK);
    }
}

/* ---- Test libraries ----------------------------------------------------------- */

int32_t initMarker()
{
    // Differs from the 2 of versionMarker, so a linker that folds identical functions can't give
    // both the same address. The tests below tell the two apart by address alone and do not call
    // them.
    return 1;
}

int32_t versionMarker()
{
    return 2;
}

// Stands for the symbol table of a test library: two names are known, and any other, such as
// mrvn_FinalizePlugin, gives null.
void *testLookup(const char *symbol)
{
    if (std::strcmp(symbol, "mrvn_InitPlugin") == 0)
        return reinterpret_cast<void *>(&initMarker);
    if (std::strcmp(symbol, "mrvn_GetVersion") == 0)
        return reinterpret_cast<void *>(&versionMarker);
    return nullptr;
}

TEST(DllTestLibrary, BindsWhileAliveAfterTheBuiltIns)
{
    {
        // The inner block sets the lifetime: both libraries are bound from here to its closing
        // brace, and the checks after it rely on their destructors having run.
        dmetest::TestLibrary library("TestPlugin.lib", 90, testLookup);
        dmetest::TestLibrary other("Other.lib", 91, nullptr);
        EXPECT_EQ(mrvn_HALDllOpenLibrary("TestPlugin.lib"), 90);
        EXPECT_EQ(mrvn_HALDllOpenLibrary("Other.lib"), 91);
        EXPECT_EQ(mrvn_HALDllGetSymbol(90, "mrvn_InitPlugin"), reinterpret_cast<void *>(&initMarker));
        EXPECT_EQ(mrvn_HALDllGetSymbol(90, "mrvn_GetVersion"), reinterpret_cast<void *>(&versionMarker));
        EXPECT_EQ(mrvn_HALDllGetSymbol(90, "mrvn_FinalizePlugin"), nullptr);
        EXPECT_EQ(mrvn_HALDllGetSymbol(91, "mrvn_InitPlugin"), nullptr);  // no lookup at all
        // Adding libraries must not hide the built-in ones.
        EXPECT_EQ(mrvn_HALDllOpenLibrary("VexReg.lib"), 21);
    }
    // Once the object is gone, neither the name nor the handle may resolve, or a later test could
    // call into a library that no longer exists.
    EXPECT_EQ(mrvn_HALDllOpenLibrary("TestPlugin.lib"), 0);
    EXPECT_EQ(mrvn_HALDllGetSymbol(90, "mrvn_InitPlugin"), nullptr);
}

TEST(DllTestLibrary, ABuiltInNameCannotBeTakenOver)
{
    // The built-in entry wins over a test library of the same name: the open gives 23, not 95.
    dmetest::TestLibrary shadow("VexSession.lib", 95, testLookup);
    EXPECT_EQ(mrvn_HALDllOpenLibrary("VexSession.lib"), 23);
}

} // namespace
