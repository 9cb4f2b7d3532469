/*
 * mrvn_sml.h - umbrella over the SyncML command model and the writer, kept
 * so that existing includes keep working.  New code includes the header of
 * the module it uses:
 *
 *   mrvn_sml_cmd.h     command model, builders, destroyers, alert lists and
 *                      generic alerts (mrvn_sml_cmd.cpp, mrvn_sml_cmd_alert.cpp)
 *   mrvn_sml_writer.h  command list to XML or WBXML (mrvn_sml_writer.cpp)
 */
#ifndef MRVN_SML_H
#define MRVN_SML_H

#include "mrvn_sml_cmd.h"
#include "mrvn_sml_writer.h"

#endif /* MRVN_SML_H */
