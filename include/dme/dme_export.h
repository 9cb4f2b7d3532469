/*
 * dme_export.h - the one visibility macro of the dme library.
 *
 * The library is built with -fvisibility=hidden; only declarations marked
 * DME_API are part of the exported C ABI.  Every public header includes
 * this file and nothing else decides what is exported.
 */
#ifndef DME_EXPORT_H
#define DME_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define DME_API __attribute__((visibility("default")))
#else
#define DME_API
#endif

#ifdef __cplusplus
#define DME_EXTERN_C_BEGIN extern "C" {
#define DME_EXTERN_C_END }
#else
#define DME_EXTERN_C_BEGIN
#define DME_EXTERN_C_END
#endif

#endif /* DME_EXPORT_H */
