/*
 * mrvn_codec.h - umbrella over the three utility codecs, kept so that
 * existing includes keep working.  New code includes the header of the
 * module it uses:
 *
 *   mrvn_base64.h  Base64 (mrvn_base64.cpp)
 *   mrvn_md5.h     MD5 running digest (mrvn_md5.cpp)
 *   mrvn_uri.h     DM tree URIs, file names, server URLs (mrvn_uri.cpp)
 */
#ifndef MRVN_CODEC_H
#define MRVN_CODEC_H

#include "mrvn_base64.h"
#include "mrvn_md5.h"
#include "mrvn_uri.h"

#endif /* MRVN_CODEC_H */
