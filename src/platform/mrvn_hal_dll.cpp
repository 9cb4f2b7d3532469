// The built-in library table: plugin library names bound to the plugins
// compiled into the engine.  Nothing is loaded dynamically.
#include <string.h>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_hal_dll.h"
#include "platform/mrvn_hal_testhooks.h"

namespace {

// The symbol lookups of the built-in plugins join this table as each plugin
// lands; until then a library opens but answers no symbol.
constexpr mrvn_LibraryEntry kLibraries[] = {
    {"VexReg.lib", 21, nullptr},      // registration MO: mrvn_GetFn_VexaReg
    {"VexFile.lib", 22, nullptr},     // file delivery MO: mrvn_GetFn_VexaFile
    {"VexSession.lib", 23, nullptr},  // campaign MO: mrvn_GetFn_VexaCampaign
};

// Calls `visit` on every entry, the built-in ones first, until it answers true.
template <typename Visit>
const mrvn_LibraryEntry *findEntry(Visit visit)
{
    for (const mrvn_LibraryEntry &entry : kLibraries)
        if (visit(entry))
            return &entry;
    if (mrvn_testLibraryTable) {
        size_t count = 0;
        const mrvn_LibraryEntry *extra = mrvn_testLibraryTable(&count);
        for (size_t i = 0; extra && i < count; ++i)
            if (visit(extra[i]))
                return &extra[i];
    }
    return nullptr;
}

} // namespace

extern "C" int32_t mrvn_HALDllOpenLibrary(const char *name)
{
    if (!name)
        return 0;
    const mrvn_LibraryEntry *entry =
        findEntry([name](const mrvn_LibraryEntry &e) { return e.name && strcmp(e.name, name) == 0; });
    return entry ? entry->handle : 0;
}

extern "C" void *mrvn_HALDllGetSymbol(int32_t handle, const char *symbol)
{
    if (handle == 0 || !symbol)
        return nullptr;
    const mrvn_LibraryEntry *entry = findEntry([handle](const mrvn_LibraryEntry &e) { return e.handle == handle; });
    return entry && entry->lookup ? entry->lookup(symbol) : nullptr;
}

extern "C" int32_t mrvn_HALDllCloseLibrary(int32_t handle)
{
    (void)handle;
    return MRVN_OK;
}
