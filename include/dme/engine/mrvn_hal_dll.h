/*
 * mrvn_hal_dll.h - the built-in plugin library table.
 *
 * Plugin library names are bound to plugins compiled into the engine;
 * nothing is loaded dynamically and nothing needs releasing.  The table is
 * constant, so these functions are safe from any thread; no lock, no log.
 */
#ifndef MRVN_HAL_DLL_H
#define MRVN_HAL_DLL_H

#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

/** Symbol lookup of one built-in plugin: name to function pointer or null. */
typedef void *(*mrvn_PluginSymbolLookup)(const char *symbol);

/**
 * Handle of a built-in plugin library by its exact name: "VexReg.lib" 21,
 * "VexFile.lib" 22, "VexSession.lib" 23.  Returns the handle, or 0 (no
 * library) for any other name and for null.
 */
DME_API int32_t mrvn_HALDllOpenLibrary(const char *name);

/**
 * The library's function for `symbol`, or null: for an unknown handle or 0,
 * a null symbol, or a library whose plugin answers no symbols yet.
 */
DME_API void *mrvn_HALDllGetSymbol(int32_t handle, const char *symbol);

/** Nothing to release: MRVN_OK for any handle. */
DME_API int32_t mrvn_HALDllCloseLibrary(int32_t handle);

DME_EXTERN_C_END

#endif /* MRVN_HAL_DLL_H */
