// Private entry of the runtime configuration for the tree service layer.
#ifndef MRVN_CONFIG_INT_H
#define MRVN_CONFIG_INT_H

#include <stdint.h>

#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_nodeinfo.h"

namespace dme {
namespace config {

// The update step of a server Replace that mrvn_RTConfigReplaceCheck has
// already accepted (its update check is not asked again): `info` is the
// node as written (format, value, size, type).  Engine codes: MRVN_OK,
// MRVN_ERR_NO_MEMORY, or MRVN_ERR_FAILED when the table refuses the value
// (the server's answer is then 500).  Takes the table's mutex.
int32_t applyReplace(mrvn_EngineContext *engine, const char *uri, const mrvn_NodeInfo *info);

} // namespace config
} // namespace dme

#endif
