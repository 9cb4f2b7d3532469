// The vendor data the engine's version text carries.
#include <stddef.h>
#include <stdint.h>

#include "engine/mrvn_dme_int.h"

namespace dme::engine {

// The vendor HAL bridge is not part of the engine yet, so the item
// "VEXTR_VERSION" is never obtained and the version text ends in ";N/A".
// VENDOR SEAM: the bridge's vendor data read replaces this body.
bool vendorVersionItem(char *buffer, size_t size, int32_t *length)
{
    if (buffer != nullptr && size > 0)
        buffer[0] = '\0';
    if (length != nullptr)
        *length = 0;
    return false;
}

} // namespace dme::engine
