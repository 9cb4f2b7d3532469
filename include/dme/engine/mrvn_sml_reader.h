/*
 * mrvn_sml_reader.h - the SyncML reader: one received message, XML or
 * WBXML, to a command list (mrvn_sml_cmd.h).
 *
 * A recursive-descent parser over the tokenizer (mrvn_sml_tokenizer.h)
 * that checks the message against the DM grammar the engine understands
 * and fails the whole message at the first violation, bounded against
 * hostile input.  Reentrant: each call has its own reader state.  It logs
 * what it refuses; it takes no lock of its own and never the tree mutex.
 */
#ifndef MRVN_SML_READER_H
#define MRVN_SML_READER_H

#include <stdint.h>
#include "dme/dme_export.h"
#include "dme/engine/mrvn_list.h"

DME_EXTERN_C_BEGIN

/**
 * Parses one SyncML message of `length` bytes, XML (`encoding`
 * MRVN_SML_ENCODING_XML) or WBXML (MRVN_SML_ENCODING_WBXML), appending its
 * header and commands to the caller's list `cmds`, which then owns them.
 * The input is not retained.  Whatever was parsed stays in `cmds` also on
 * failure; the caller destroys the list with mrvn_BldDestroyCmdList.
 * MRVN_OK; MRVN_ERR_INVALID_PARAM for a null list or input or an unknown
 * encoding; MRVN_ERR_NO_MEMORY; MRVN_SML_BAD_DOCUMENT (XML declaration or
 * WBXML header not acceptable); MRVN_SML_UNKNOWN_VERSION (VerDTD or
 * VerProto empty or unknown); MRVN_SML_DTD_VALIDATION_ERR (anything else
 * not acceptable).
 */
DME_API int32_t mrvn_TranslatorSml2CmdList(uint32_t encoding, mrvn_ListNode *cmds, const uint8_t *input,
                                           uint64_t length);

DME_EXTERN_C_END

#endif /* MRVN_SML_READER_H */
