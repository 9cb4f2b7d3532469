// Internal access to the host callback table installed by set_func_ptr().
//
// Every engine call into the host goes through these three functions.  Each
// one takes a copy of the slot it needs under the table lock and calls the
// host outside it, so a concurrent set_func_ptr() never frees a table that
// is in use.  Without an installed table (or with a null slot) they return
// MRVN_ERR_NOT_INITIALIZED and call nothing.
#ifndef MRVN_HAL_BRIDGE_H
#define MRVN_HAL_BRIDGE_H

#include <stdint.h>

#include "dme/dme_export.h"

namespace dme::platform {

// Slot 0: one request of the host text protocol (see mrvn_HostRequestFn).
[[nodiscard]] int32_t hostRequest(const char *category, const char *command, const void *data, int32_t dataLen,
                                  void *out, int32_t *outLen);

// Slot 1: hands a file delivery task to the host; the host's result.
[[nodiscard]] int32_t hostFileTransfer(void *uri, void *correlator, void *data, void *reserved);

// Slot 2: tells the host that the engine `engine` is ready; the result is
// the host's, which callers may ignore.
int32_t hostReady(void *engine);

// Formats a request datum into `buffer` and returns its length, or -1 (with
// an empty buffer) when it does not fit: a datum is never sent cut.  Used
// for every datum that passes through the HTTP command buffer.
int32_t formatDatum(char *buffer, int32_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

} // namespace dme::platform

#endif
