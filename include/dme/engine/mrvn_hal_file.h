/*
 * mrvn_hal_file.h - files and directory search.
 *
 * Thin wrappers over the C library and POSIX: results are the C library's
 * (0 or a count on success, nonzero, -1 or a short count on failure, with
 * errno set) unless stated otherwise, and a null stream is a caller error
 * that is not checked.  Streams come from mrvn_HALFileOpen and are closed
 * with mrvn_HALFileClose.  Safe from any thread as far as the C library is;
 * one stream or search belongs to one thread at a time.  Only
 * mrvn_HALFileOpen logs (to the Android log).  No function here takes the
 * tree mutex.
 */
#ifndef MRVN_HAL_FILE_H
#define MRVN_HAL_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include "dme/dme_export.h"

DME_EXTERN_C_BEGIN

/**
 * fopen.  Returns the stream, owned by the caller (close it with
 * mrvn_HALFileClose), or null; a failure is logged to the Android log as
 * "file open %s %d" with the path and errno.
 */
DME_API FILE *mrvn_HALFileOpen(const char *path, const char *mode);
/** fclose: 0, or EOF; the stream is gone either way. */
DME_API int32_t mrvn_HALFileClose(FILE *file);
/** fread: the count of whole items read. */
DME_API size_t mrvn_HALFileRead(void *buffer, size_t size, size_t count, FILE *file);
/**
 * Writes `count` items of `size` bytes, then flushes the stream and forces
 * the file to storage (fsync).  Returns `count`; 0 when fewer items were
 * written or flushing or forcing failed; 1 when an argument is null or
 * zero, although nothing was written.
 */
DME_API size_t mrvn_HALFileWrite(const void *buffer, size_t size, size_t count, FILE *file);
/** ferror: nonzero when the stream's error flag is set. */
DME_API int32_t mrvn_HALFileHasError(FILE *file);
/** fseek from the start of the file: 0, or -1. */
DME_API int32_t mrvn_HALFileSetPosition(FILE *file, long offset);
/** ftell: the position, or -1. */
DME_API long mrvn_HALFileGetPosition(FILE *file);
/** fflush, then fsync: 0, or -1 when either fails. */
DME_API int32_t mrvn_HALFileFlush(FILE *file);
/** feof: nonzero when the stream's end-of-file flag is set. */
DME_API int32_t mrvn_HALFileIsEndOfFile(FILE *file);
/** Size in bytes, found by seeking to the end and back (the position is kept); -1 on failure. */
DME_API long mrvn_HALFileGetSize(FILE *file);
/** rename: 0, or -1. */
DME_API int32_t mrvn_HALFileRename(const char *oldPath, const char *newPath);
/** unlink: 0, or -1. */
DME_API int32_t mrvn_HALFileRemove(const char *path);
/** Seeks to the start and clears the stream's error and end flags: 0, or -1. */
DME_API int32_t mrvn_HALFileRewind(FILE *file);
/** Boolean: 1 when the path can be opened for reading, else 0 (also for null). */
DME_API int32_t mrvn_HALFileExist(const char *path);
/** Not supported on this platform: MRVN_ERR_NOT_SUPPORTED, nothing copied. */
DME_API int32_t mrvn_HALFileCopy(const char *from, const char *to);
/**
 * open(2) `path` with the open(2) `flags` (O_CLOEXEC is always added) and
 * `mode`, and wrap the descriptor in a stream opened with `streamMode`
 * (fdopen).  The stream (close it with mrvn_HALFileClose), or null with
 * errno set; the descriptor is closed then.  Nothing is logged: a missing
 * file may be an expected answer.
 */
DME_API FILE *mrvn_HALFileOpenFlags(const char *path, int32_t flags, uint32_t mode, const char *streamMode);
/** 1 when the stream's file is a regular file, else 0. */
DME_API int32_t mrvn_HALFileIsRegular(FILE *file);
/**
 * Force the directory `path` to storage (fsync of the directory), so that
 * a rename or a file creation in it survives a crash.  0, or -1 with errno
 * set (also when `path` is no directory).
 */
DME_API int32_t mrvn_HALFileSyncDirectory(const char *path);

/* ---- Directory search ---------------------------------------------------- */

/** Directory search: an open directory stream and a copy of the pattern. */
typedef struct mrvn_FileSearch {
    void *dir;      /* DIR * */
    char *pattern;  /* owned, null when none */
} mrvn_FileSearch;

/**
 * Opens a search of `directory`, filtered by the fnmatch `pattern` (flags
 * 0) when one is given.  Returns the search, owned by the caller (end it
 * with mrvn_HALFileEndSearch), or null for a null directory, one that
 * cannot be opened, or no memory.
 */
DME_API mrvn_FileSearch *mrvn_HALFileStartSearch(const char *directory, const char *pattern);
/**
 * Next qualifying entry name, a new text owned by the caller (free), or
 * null at the end (also for a null search, and when the copy cannot be
 * made).  "." and ".." never qualify; other names beginning with a dot do.
 */
DME_API char *mrvn_HALFileSearchNext(mrvn_FileSearch *search);
/** Closes the search and frees it; null is ignored. */
DME_API void mrvn_HALFileEndSearch(mrvn_FileSearch *search);

DME_EXTERN_C_END

#endif /* MRVN_HAL_FILE_H */
