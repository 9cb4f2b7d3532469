/*
 * mrvn_client.h - the client API: the device identifier.
 *
 * Runs on the host's thread (and in engine initialisation); node access
 * goes through the management tree facade, which takes the tree mutex.
 */
#ifndef MRVN_CLIENT_H
#define MRVN_CLIENT_H

#include <stdint.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

typedef struct mrvn_EngineContext mrvn_EngineContext;

#define MRVN_CLIENT_DEVICE_ID_TYPE_URI "./Morvane/Custom/Configuration/MVAGT/DMSettings/DeviceIdType"
#define MRVN_CLIENT_DEVICE_ID_URI      "./DevInfo/DevId"

/**
 * Forms ./DevInfo/DevId as DeviceIdType asks: "UUID" leaves it alone,
 * "RGST" takes the host's UUID (and turns the type into "UUID"), "MAC..."
 * the host's MAC address as "MAC:" with its pairs joined by "-", anything
 * else the host's unique number as "IMEI:", "MEID:" or "ESN:" (an 8-digit
 * hexadecimal ESN in its decimal form), or "MRVN_<type>:<value>" for an
 * answer that names its own type.  The node is written and the tree
 * synchronised.  MRVN_OK also when the host has no usable answer (DevId
 * unchanged); otherwise the node write's code (MRVN_ERR_NO_MEMORY,
 * MRVN_ERR_NOT_FOUND, ...).
 */
DME_API int32_t mrvn_ClientGetDeviceId(mrvn_EngineContext *engine);

DME_EXTERN_C_END

#endif /* MRVN_CLIENT_H */
