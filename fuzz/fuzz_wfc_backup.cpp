// Fuzz target: the workflow backup reader over arbitrary bytes.  Every
// accepted file must yield workflows that release cleanly.
#include <stddef.h>
#include <stdint.h>

#include "dme/engine/mrvn_list.h"
#include "engine/mrvn_engine_context.h"
#include "engine/mrvn_workflow_backup.h"
#include "engine/mrvn_workflow_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static mrvn_EngineContext engine{};
    engine.self = &engine;
    mrvn_ListNode out;
    (void)dme::engine::workflowBackupParse(&engine, data, size, &out);
    while (!mrvn_ListEmpty(&out)) {
        mrvn_ListNode *n = out.next;
        mrvn_ListRemove(&out, n);
        dme::engine::workflowRelease(dme::engine::workflowOf(n));
    }
    return 0;
}
