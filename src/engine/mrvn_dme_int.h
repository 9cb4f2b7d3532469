// Engine life, private: the pieces of initialisation that other engine
// sources and the tests reach, and the test seam of initialisation.
#ifndef MRVN_DME_INT_H
#define MRVN_DME_INT_H

#include <stddef.h>
#include <stdint.h>

#include "util/mrvn_test_hook.h"

typedef struct mrvn_EngineContext mrvn_EngineContext;

/** Steps of initialisation that only a test can make fail. */
typedef enum mrvn_EngineFaultStep {
    MRVN_ENGINE_FAULT_CONTEXT = 0,   /* the context cannot be allocated */
    MRVN_ENGINE_FAULT_DEVICE_ID,     /* the device identifier cannot be stored (no memory) */
    MRVN_ENGINE_FAULT_SESSION_MANAGER, /* the session manager cannot be created */
    MRVN_ENGINE_FAULT_BACKUP_PATH,   /* the backup path cannot be allocated */
    MRVN_ENGINE_FAULT_COMMS,         /* the agent's communication set-up fails */
    MRVN_ENGINE_FAULT_STEP_COUNT
} mrvn_EngineFaultStep;

extern "C" {
/** Called once per step; nonzero makes that step fail.  Defined only by tests. */
MRVN_TEST_HOOK int32_t mrvn_testEngineFault(int32_t step);
}

namespace dme::engine {

// The build version text and its commit.
constexpr const char *kBuildVersion = "VEX16.0-20250629-3722a4b";
constexpr const char *kBuildCommit = "3722a4b";
// The tag of the engine's lines in the Android log.
constexpr const char *kAndroidTag = "VEX:OmaDMNative";

inline bool engineFault(mrvn_EngineFaultStep step)
{
    return mrvn_testEngineFault && mrvn_testEngineFault(step) != 0;
}

// Aligns the client credential name of the DM account with the device
// identifier.  MRVN_OK (also when there is nothing to align: no account, no
// client credential, no identifier body) or MRVN_ERR_FAILED.
[[nodiscard]] int32_t alignClientCredentialName(mrvn_EngineContext *engine);

// The client credential name a device identifier asks for: the identifier
// without its type prefix, at most 63 characters; "" when nothing is left.
void clientNameFromDeviceId(const char *deviceId, char *out, size_t outSize);

// The vendor data item "VEXTR_VERSION": true with its text and length when
// the vendor HAL answered it.
bool vendorVersionItem(char *buffer, size_t size, int32_t *length);

// The client version text for `mode` and the vendor item (null when it was
// not obtained) into `out`.
void composeClientVersion(int32_t mode, const char *vendorValue, int32_t vendorLength, char *out,
                          size_t outSize);

} // namespace dme::engine

#endif
