// Reading the workflow backup file, shared by recovery and the fuzz target.
#ifndef MRVN_WORKFLOW_BACKUP_H
#define MRVN_WORKFLOW_BACKUP_H

#include <stddef.h>
#include <stdint.h>

#include "dme/engine/mrvn_list.h"

typedef struct mrvn_EngineContext mrvn_EngineContext;

namespace dme::engine {

// Parses `size` bytes into new workflows (state 8, recovered plugin runs,
// pending alerts) linked into `out`.  MRVN_OK; MRVN_ERR_FILE_READ when
// anything does not fit the bytes (then `out` is left empty);
// MRVN_ERR_NO_MEMORY.
int32_t workflowBackupParse(mrvn_EngineContext *engine, const uint8_t *bytes, size_t size, mrvn_ListNode *out);
// Reads engine->backupPath whole and parses it: MRVN_ERR_FILE_OPEN when it
// cannot be opened, MRVN_ERR_NOT_FOUND when it is empty, else as the parse.
int32_t workflowBackupRead(mrvn_EngineContext *engine, mrvn_ListNode *out);

} // namespace dme::engine

#endif
