// Files and directory search: thin wrappers over the C library and POSIX.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_hal_file.h"
#include "platform/android_standin.h"
#include "platform/mrvn_hal_testhooks.h"
#include "util/mrvn_text.h"

using dme::platform::faultInjected;

namespace {

// Pushes the stream's buffered data to the file and the file to storage.
int syncStream(FILE *file)
{
    // fflush only hands the C library's buffer to the kernel, and fsync only covers what the
    // kernel already has, so the flush must come first. Reversed, the newest bytes could still be
    // lost on a power cut.
    if (fflush(file) != 0)
        return -1;
    // The injected failure sits after fflush, so a test sees a failed sync although the bytes may
    // already be in the file.
    if (faultInjected(MRVN_FAULT_FILE_FLUSH)) {
        errno = EIO;
        return -1;
    }
    return fsync(fileno(file));
}

} // namespace

// An injected failure leaves the stream null with errno set to EIO, so it takes the same log path
// as a real fopen failure.
extern "C" FILE *mrvn_HALFileOpen(const char *path, const char *mode)
{
    FILE *file = nullptr;
    if (faultInjected(MRVN_FAULT_FILE_OPEN))
        errno = EIO;
    else
        file = fopen(path, mode);
    if (!file)
        __android_log_print(ANDROID_LOG_VERBOSE, "VEX:OmaDMNative", "file open %s %d", path ? path : "(null)",
                            errno);
    return file;
}

extern "C" int32_t mrvn_HALFileClose(FILE *file)
{
    return fclose(file);
}

// The result counts items, not bytes: with size 4 and count 3, ten remaining bytes give 2. A short
// count can mean end of file or an error, which mrvn_HALFileIsEndOfFile and mrvn_HALFileHasError
// tell apart.
extern "C" size_t mrvn_HALFileRead(void *buffer, size_t size, size_t count, FILE *file)
{
    if (faultInjected(MRVN_FAULT_FILE_READ))
        return 0;
    return fread(buffer, size, count, file);
}

extern "C" size_t mrvn_HALFileWrite(const void *buffer, size_t size, size_t count, FILE *file)
{
    if (!buffer || size == 0 || count == 0 || !file)
        return 1;
    if (faultInjected(MRVN_FAULT_FILE_WRITE))
        return 0;
    if (fwrite(buffer, size, count, file) < count)
        return 0;
    // Each successful write is also synced to storage, so many small writes cost far more than one
    // large one. A failed sync answers 0 even though the bytes may be in the file.
    if (syncStream(file) != 0)
        return 0;
    return count;
}

extern "C" int32_t mrvn_HALFileHasError(FILE *file)
{
    return ferror(file);
}

extern "C" int32_t mrvn_HALFileSetPosition(FILE *file, long offset)
{
    return fseek(file, offset, SEEK_SET);
}

extern "C" long mrvn_HALFileGetPosition(FILE *file)
{
    return ftell(file);
}

extern "C" int32_t mrvn_HALFileFlush(FILE *file)
{
    return syncStream(file);
}

// The flag is set by a read that ran into the end, not by the position: a stream placed exactly at
// the end still answers 0 until something is read.
extern "C" int32_t mrvn_HALFileIsEndOfFile(FILE *file)
{
    return feof(file);
}

// Measures by seeking to the end and back, so the stream must be seekable and the caller's
// position survives a successful call.
extern "C" long mrvn_HALFileGetSize(FILE *file)
{
    long position = ftell(file);
    if (position < 0)
        return position;
    if (fseek(file, 0, SEEK_END) != 0)
        return -1;
    long size = ftell(file);
    // If the old position cannot be restored, the size is withheld, because the caller's next read
    // or write would land in the wrong place.
    if (fseek(file, position, SEEK_SET) != 0)
        return -1;
    return size;
}

// POSIX rename replaces an existing target in one step and works only within one file system.
extern "C" int32_t mrvn_HALFileRename(const char *oldPath, const char *newPath)
{
    if (faultInjected(MRVN_FAULT_FILE_RENAME)) {
        errno = EIO;
        return -1;
    }
    return rename(oldPath, newPath);
}

extern "C" int32_t mrvn_HALFileRemove(const char *path)
{
    return unlink(path);
}

extern "C" int32_t mrvn_HALFileRewind(FILE *file)
{
    int32_t rc = fseek(file, 0, SEEK_SET);
    // A successful fseek clears the end-of-file flag but not the error flag, so both are cleared
    // here, whatever the seek returned.
    clearerr(file);
    return rc;
}

extern "C" int32_t mrvn_HALFileExist(const char *path)
{
    if (!path)
        return 0;
    // Existence is tested by opening for reading, so a file this process may not read answers 0
    // too.
    FILE *file = fopen(path, "r");
    if (!file)
        return 0;
    fclose(file);
    return 1;
}

extern "C" int32_t mrvn_HALFileCopy(const char *from, const char *to)
{
    (void)from;
    (void)to;
    return MRVN_ERR_NOT_SUPPORTED;
}

// Serves callers that need open flags fopen cannot express, such as O_NOFOLLOW. The access in
// `flags` must agree with `streamMode`, and `mode` matters only when the flags create a file.
extern "C" FILE *mrvn_HALFileOpenFlags(const char *path, int32_t flags, uint32_t mode, const char *streamMode)
{
    if (!path || !streamMode) {
        errno = EINVAL;
        return nullptr;
    }
    if (faultInjected(MRVN_FAULT_FILE_OPEN)) {
        errno = EIO;
        return nullptr;
    }
    int fd = open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        return nullptr;
    FILE *file = fdopen(fd, streamMode);
    if (!file) {
        // close may overwrite errno, so the reason fdopen failed is kept across it. After a
        // successful fdopen the stream owns the descriptor and fclose releases both.
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return file;
}

extern "C" int32_t mrvn_HALFileIsRegular(FILE *file)
{
    struct stat st;
    // Asks the open descriptor rather than a path, so the answer holds for the very file being
    // read even if the name now points elsewhere.
    return fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

// Syncing a file does not cover its directory entry. After a create, rename or remove, this makes
// the name change itself durable.
extern "C" int32_t mrvn_HALFileSyncDirectory(const char *path)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    if (faultInjected(MRVN_FAULT_DIR_SYNC)) {
        errno = EIO;
        return -1;
    }
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int rc = fsync(fd);
    int saved = errno;
    close(fd);
    errno = saved;
    return rc == 0 ? 0 : -1;
}

/* ---- Directory search ---------------------------------------------------- */

extern "C" mrvn_FileSearch *mrvn_HALFileStartSearch(const char *directory, const char *pattern)
{
    if (!directory)
        return nullptr;
    auto *search = static_cast<mrvn_FileSearch *>(calloc(1, sizeof(mrvn_FileSearch)));
    if (!search)
        return nullptr;
    if (pattern) {
        search->pattern = dme::util::copyText(pattern);
        if (!search->pattern) {
            free(search);
            return nullptr;
        }
    }
    search->dir = opendir(directory);
    if (!search->dir) {
        free(search->pattern);
        free(search);
        return nullptr;
    }
    // The caller owns the search and must hand it to mrvn_HALFileEndSearch, which releases the
    // directory, the pattern and the record.
    return search;
}

extern "C" char *mrvn_HALFileSearchNext(mrvn_FileSearch *search)
{
    if (!search || !search->dir)
        return nullptr;
    DIR *dir = static_cast<DIR *>(search->dir);
    while (const struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        // With no flags, a wildcard also matches a leading dot, so "*log" finds ".tmplog".
        if (search->pattern && fnmatch(search->pattern, name, 0) != 0)
            continue;
        // The name is copied because a later readdir may overwrite the entry. The caller frees the
        // copy, which holds the bare name without the directory.
        return dme::util::copyText(name);
    }
    return nullptr;
}

extern "C" void mrvn_HALFileEndSearch(mrvn_FileSearch *search)
{
    if (!search)
        return;
    if (search->dir)
        closedir(static_cast<DIR *>(search->dir));
    free(search->pattern);
    free(search);
}
