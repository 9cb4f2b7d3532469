/*
 * mrvn_sml_cmd_int.h - helpers shared by the command model sources and the
 * SyncML writer.  Not exported.
 */
#ifndef MRVN_SML_CMD_INT_H
#define MRVN_SML_CMD_INT_H

#include <stddef.h>
#include <stdint.h>

#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "util/mrvn_test_hook.h"

extern "C" {
/*
 * Allocation seam: a nonzero answer makes the allocation that asked fail,
 * so tests can walk every failure path of the model.
 */
MRVN_TEST_HOOK int32_t mrvn_testSmlAllocFault(void);
}

namespace dme::sml {

/** malloc / calloc of the model and the writer (the test seam applies). */
void *allocBytes(size_t size);
void *allocZero(size_t size);

/** True when the head was set up (not zero-filled). */
bool listUsable(const mrvn_ListNode *head);
/** True when the head was set up and holds at least one element. */
bool listHasElements(const mrvn_ListNode *head);
/**
 * Makes `own` empty, then moves in the elements of `given` when it is a
 * sound list; `given` ends empty.
 */
void moveListIn(mrvn_ListNode *own, mrvn_ListNode *given);
/** The CmdID field of a command of types 2..12, null for header, Final, unknown. */
uint64_t *cmdIDOf(mrvn_SmlCmd *cmd);
/** The item list of Alert, Copy, Get, Add, Replace, Delete, Exec, Results, Status; else null. */
mrvn_ListNode *itemsOf(mrvn_SmlCmd *cmd);

/** Heap copy of a text (the test seam applies); null for null or out of memory. */
char *copyText(const char *text);
/** New location whose LocURI is a copy of the text; null when out of memory. */
mrvn_SmlLocation *newLocation(const char *locURI);
/** New Data with a copy of `length` bytes plus a NUL; null when out of memory. */
mrvn_SmlPCData *newPCData(const void *content, uint64_t length, uint32_t kind);
/** New empty Meta (EMI list set up). */
mrvn_SmlMeta *newMeta();
/** New empty unlinked item. */
mrvn_SmlItem *newItem();

} // namespace dme::sml

#endif /* MRVN_SML_CMD_INT_H */
