/*
 * mrvn_sml_writer.h - the SyncML writer: one command list to the bytes of
 * one SyncML message, XML or WBXML.
 *
 * One producer serves both encodings through the two-pass write manager
 * (mrvn_buffer.h): a measuring pass, then a writing pass into a buffer of
 * exactly that size.  The command list is never changed.  Nothing here
 * locks or logs, and nothing takes the tree mutex.
 */
#ifndef MRVN_SML_WRITER_H
#define MRVN_SML_WRITER_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/engine/mrvn_list.h"

DME_EXTERN_C_BEGIN

/**
 * Writes the command list (mrvn_sml_cmd.h) as one SyncML message: XML for
 * MRVN_SML_ENCODING_XML, with a NUL one byte past *outLength, or WBXML for
 * MRVN_SML_ENCODING_WBXML, without terminator.  A command with noResp 1
 * carries an empty NoResp after its CmdID (Status and Results have none).
 * MRVN_OK with *out a new buffer owned by the caller (free);
 * MRVN_ERR_INVALID_PARAM for a null argument or an unknown encoding;
 * MRVN_ERR_NO_MEMORY; MRVN_SML_DTD_VALIDATION_ERR when the list cannot be
 * written as a valid message (an empty list, no header first, an unknown
 * or misplaced command type, a required element or value missing or out of
 * range, header credentials without Data included); MRVN_ERR_FAILED if the
 * two passes disagree, which never happens for a list no other thread
 * changes.  On every failure *out is null and *outLength 0 (when they are
 * given).
 */
DME_API int32_t mrvn_TranslatorCmdList2Sml(uint32_t encoding, mrvn_ListNode *cmds, uint8_t **out,
                                           uint64_t *outLength);

DME_EXTERN_C_END

#endif /* MRVN_SML_WRITER_H */
