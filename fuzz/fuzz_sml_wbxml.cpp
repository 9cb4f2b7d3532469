// The SyncML reader on arbitrary WBXML input (see sml_fuzz_common.h).
#include "sml_fuzz_common.h"
#include "dme/engine/mrvn_sml_cmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    smlfuzz::run(data, size, MRVN_SML_ENCODING_WBXML);
    return 0;
}
