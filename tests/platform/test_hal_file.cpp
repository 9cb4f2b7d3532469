// Files, directory search and the file fault seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_hal_file.h"
#include "platform/android_standin.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

using dmetest::TempDir;

// Collects the names of one search in sorted order, so that tests can compare whole lists although
// a directory has no defined order of its own.
std::vector<std::string> searchAll(const std::string &directory, const char *pattern)
{
    std::vector<std::string> names;
    mrvn_FileSearch *search = mrvn_HALFileStartSearch(directory.c_str(), pattern);
    // A marker entry instead of an empty list, so a search that failed to start can't pass for a
    // directory without matches.
    if (!search)
        return {"<no search>"};
    // Each name is a separate allocation that belongs to the caller and must be freed; a null ends
    // the loop.
    while (char *name = mrvn_HALFileSearchNext(search)) {
        names.push_back(name);
        std::free(name);
    }
    mrvn_HALFileEndSearch(search);
    std::sort(names.begin(), names.end());
    return names;
}

/* ---- Directory search ----------------------------------------------------------- */

TEST(FileSearch, EmptyDirectoryEndsAtOnce)
{
    TempDir dir;
    // "." and ".." are in every directory, so an empty result also shows that they are left out.
    EXPECT_EQ(searchAll(dir.path(), nullptr), std::vector<std::string>{});
}

TEST(FileSearch, SkipsDotEntriesKeepsHiddenNamesAndFiltersWithFnmatch)
{
    TempDir dir;
    // "..x" begins like the parent entry but is an ordinary name; skipping by prefix instead of by
    // the exact names would lose it.
    for (const char *name : {".hidden", "a.tre", "b.tre", "c.dfp", "..x"})
        dir.write(name, "x");
    ::mkdir(dir.file("sub.tre").c_str(), 0700);

    struct Case {
        const char *pattern;
        std::vector<std::string> names;
    };
    // The expected lists are in byte order, to match the sort in searchAll: "." comes before the
    // letters, so "..x" precedes ".hidden". Subdirectories are reported like files, as sub.tre
    // shows; it drops out for "?.tre" only because "?" stands for exactly one character.
    const Case cases[] = {
        {nullptr, {"..x", ".hidden", "a.tre", "b.tre", "c.dfp", "sub.tre"}},
        {"*", {"..x", ".hidden", "a.tre", "b.tre", "c.dfp", "sub.tre"}},  // no FNM_PERIOD: "*" takes dot names
        {"*.tre", {"a.tre", "b.tre", "sub.tre"}},
        {"?.tre", {"a.tre", "b.tre"}},
        {"[ab].*", {"a.tre", "b.tre"}},
        {".*", {"..x", ".hidden"}},
        {"none*", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern ? c.pattern : "(no pattern)");
        EXPECT_EQ(searchAll(dir.path(), c.pattern), c.names);
    }
}

TEST(FileSearch, MissingDirectoryGivesNoSearch)
{
    TempDir dir;
    EXPECT_EQ(mrvn_HALFileStartSearch(dir.file("missing").c_str(), "*"), nullptr);
    EXPECT_EQ(mrvn_HALFileStartSearch(nullptr, nullptr), nullptr);
    // Next and end accept the null that a failed start returns, so a caller can run its loop and
    // cleanup without a check.
    EXPECT_EQ(mrvn_HALFileSearchNext(nullptr), nullptr);
    mrvn_HALFileEndSearch(nullptr);
}

/* ---- File wrappers -------------------------------------------------------------- */

TEST(FileWrite, CountZeroOrNullArgumentReturnsOneAndWritesNothing)
{
    TempDir dir;
    FILE *file = mrvn_HALFileOpen(dir.file("f").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const char data[] = "abc";
    // Nothing to write is not a failure, so these calls return 1 and keep 0 for a write that went
    // wrong. A caller therefore can't take the result as the number of items in these cases.
    EXPECT_EQ(mrvn_HALFileWrite(data, 1, 0, file), 1u);
    EXPECT_EQ(mrvn_HALFileWrite(data, 0, 3, file), 1u);
    EXPECT_EQ(mrvn_HALFileWrite(nullptr, 1, 3, file), 1u);
    EXPECT_EQ(mrvn_HALFileWrite(data, 1, 3, nullptr), 1u);
    EXPECT_EQ(mrvn_HALFileClose(file), 0);
    EXPECT_EQ(dir.read("f"), "");
}

TEST(FileWrite, ReturnsTheItemCountAndTheDataIsInTheFileAtOnce)
{
    TempDir dir;
    FILE *file = mrvn_HALFileOpen(dir.file("f").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const char data[] = "0123456789AB";
    // The result counts items, not bytes: 3 items of 4 bytes each write all 12 characters and
    // return 3.
    EXPECT_EQ(mrvn_HALFileWrite(data, 4, 3, file), 3u);
    // Flushed by the write itself: readable before the stream is closed.
    EXPECT_EQ(dir.read("f"), "0123456789AB");
    EXPECT_EQ(mrvn_HALFileFlush(file), 0);
    EXPECT_EQ(mrvn_HALFileClose(file), 0);
}

TEST(FileWrite, ShortWriteReturnsZero)
{
    // The Linux device /dev/full refuses data with ENOSPC. Three bytes would fit the stream's
    // buffer, so the error only appears when they are flushed, which the write does before it
    // returns.
    FILE *file = mrvn_HALFileOpen("/dev/full", "wb");
    if (!file)
        GTEST_SKIP() << "/dev/full not available";
    const char data[] = "abc";
    EXPECT_EQ(mrvn_HALFileWrite(data, 1, 3, file), 0u);
    mrvn_HALFileClose(file);
}

TEST(FileWrappers, SizePositionRewindAndEndOfFile)
{
    TempDir dir;
    dir.write("f", "hello world");
    FILE *file = mrvn_HALFileOpen(dir.file("f").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // Moves away from the start first, so that a size query which seeks to the end and does not
    // come back would be noticed below.
    EXPECT_EQ(mrvn_HALFileSetPosition(file, 6), 0);
    EXPECT_EQ(mrvn_HALFileGetSize(file), 11);
    EXPECT_EQ(mrvn_HALFileGetPosition(file), 6);  // the size query keeps the position
    // The zeroes supply the terminator for the string comparison, since the read stores only the
    // bytes of the file.
    char buffer[16] = {};
    // 16 bytes are asked for, but only 11 - 6 = 5 are left. Reading past the end is what sets the
    // end-of-file flag checked next.
    EXPECT_EQ(mrvn_HALFileRead(buffer, 1, sizeof buffer, file), 5u);
    EXPECT_STREQ(buffer, "world");
    EXPECT_NE(mrvn_HALFileIsEndOfFile(file), 0);
    // Rewinding has to clear the end-of-file flag as well as move the position.
    EXPECT_EQ(mrvn_HALFileRewind(file), 0);
    EXPECT_EQ(mrvn_HALFileIsEndOfFile(file), 0);
    EXPECT_EQ(mrvn_HALFileHasError(file), 0);
    EXPECT_EQ(mrvn_HALFileGetPosition(file), 0);
    mrvn_HALFileClose(file);
}

TEST(FileWrappers, ExistRenameRemoveCopy)
{
    TempDir dir;
    dir.write("a", "x");
    EXPECT_EQ(mrvn_HALFileExist(dir.file("a").c_str()), 1);
    EXPECT_EQ(mrvn_HALFileExist(dir.file("b").c_str()), 0);
    EXPECT_EQ(mrvn_HALFileExist(nullptr), 0);
    EXPECT_EQ(mrvn_HALFileRename(dir.file("a").c_str(), dir.file("b").c_str()), 0);
    EXPECT_EQ(mrvn_HALFileExist(dir.file("a").c_str()), 0);
    EXPECT_EQ(dir.read("b"), "x");
    EXPECT_EQ(mrvn_HALFileRemove(dir.file("b").c_str()), 0);
    EXPECT_EQ(mrvn_HALFileExist(dir.file("b").c_str()), 0);
    // The file is already gone, so a second removal reports an error instead of passing quietly.
    EXPECT_NE(mrvn_HALFileRemove(dir.file("b").c_str()), 0);
    EXPECT_EQ(mrvn_HALFileCopy(dir.file("a").c_str(), dir.file("c").c_str()), MRVN_ERR_NOT_SUPPORTED);
}

TEST(FileOpen, FailureIsLoggedToTheAndroidLog)
{
    TempDir dir;
    dmetest::AndroidLogCapture capture;
    // The parent directory does not exist, which makes the open fail with ENOENT.
    std::string path = dir.file("missing/f");
    EXPECT_EQ(mrvn_HALFileOpen(path.c_str(), "rb"), nullptr);
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].prio, ANDROID_LOG_VERBOSE);
    EXPECT_EQ(lines[0].tag, "VEX:OmaDMNative");
    // The message ends with errno as a decimal number, so errno must be picked up before another
    // call can change it.
    EXPECT_EQ(lines[0].text, "file open " + path + " " + std::to_string(ENOENT));
}

/* ---- Opening with flags, directory sync ------------------------------------------ */

TEST(FileOpenFlags, CreatesExclusivelyWithTheModeAndNeverThroughALink)
{
    TempDir dir;
    const std::string path = dir.file("new");
    // O_EXCL with O_CREAT makes the open fail if the name exists in any form, so a file made by
    // someone else is never reused. O_NOFOLLOW refuses a symbolic link as the last part of the
    // path.
    const int32_t create = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    FILE *file = mrvn_HALFileOpenFlags(path.c_str(), create, 0600, "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(mrvn_HALFileWrite("abc", 1, 3, file), 3u);
    EXPECT_EQ(mrvn_HALFileClose(file), 0);
    EXPECT_EQ(dir.read("new"), "abc");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits. The usual umasks take nothing away from 0600, so the mode
    // arrives unchanged.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Cleared so that the value checked afterwards comes from this call and not from an earlier
    // one.
    errno = 0;
    EXPECT_EQ(mrvn_HALFileOpenFlags(path.c_str(), create, 0600, "wb"), nullptr) << "it exists";
    EXPECT_EQ(errno, EEXIST);
    // The link points to a file that exists and can be read, so O_NOFOLLOW is the only reason for
    // the next open to fail; the system reports that as ELOOP.
    ASSERT_EQ(::symlink(path.c_str(), dir.file("link").c_str()), 0);
    errno = 0;
    EXPECT_EQ(mrvn_HALFileOpenFlags(dir.file("link").c_str(), O_RDONLY | O_NOFOLLOW, 0, "rb"), nullptr);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(mrvn_HALFileOpenFlags(nullptr, O_RDONLY, 0, "rb"), nullptr);
    EXPECT_EQ(mrvn_HALFileOpenFlags(path.c_str(), O_RDONLY, 0, nullptr), nullptr);

    // The descriptor does not leak into programs the process starts.
    file = mrvn_HALFileOpenFlags(path.c_str(), O_RDONLY, 0, "rb");
    ASSERT_NE(file, nullptr);
    // The flags passed above do not include O_CLOEXEC, so the wrapper has to set close-on-exec
    // itself.
    EXPECT_NE(::fcntl(::fileno(file), F_GETFD) & FD_CLOEXEC, 0);
    mrvn_HALFileClose(file);
}

TEST(FileOpenFlags, TellsRegularFilesFromOthers)
{
    TempDir dir;
    dir.write("plain", "x");
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // The fifo needs O_NONBLOCK: a plain open for reading would wait for a writer, and the test
    // would hang. The directory can only be opened for reading, and "." names the temporary
    // directory itself.
    struct Case {
        const char *name;
        int32_t flags;
        int32_t regular;
    } cases[] = {
        {"plain", O_RDONLY, 1},
        {"fifo", O_RDONLY | O_NONBLOCK, 0},
        {".", O_RDONLY | O_DIRECTORY, 0},
    };
    for (const Case &c : cases) {
        FILE *file = mrvn_HALFileOpenFlags(dir.file(c.name).c_str(), c.flags, 0, "rb");
        ASSERT_NE(file, nullptr) << c.name;
        EXPECT_EQ(mrvn_HALFileIsRegular(file), c.regular) << c.name;
        mrvn_HALFileClose(file);
    }
}

TEST(FileSyncDirectory, SyncsADirectoryAndRefusesAnythingElse)
{
    TempDir dir;
    dir.write("plain", "x");
    EXPECT_EQ(mrvn_HALFileSyncDirectory(dir.path().c_str()), 0);
    // An existing plain file is refused as well, so the result can't be used to sync a file by
    // mistake.
    EXPECT_NE(mrvn_HALFileSyncDirectory(dir.file("plain").c_str()), 0);
    EXPECT_NE(mrvn_HALFileSyncDirectory(dir.file("missing").c_str()), 0);
    EXPECT_NE(mrvn_HALFileSyncDirectory(nullptr), 0);
}

/* ---- Fault seam -------------------------------------------------------------------- */

TEST(FileFaults, EachSiteFailsOnTheCallAskedFor)
{
    TempDir dir;
    dir.write("src", "data");
    dmetest::FaultInjector faults;
    FILE *out = mrvn_HALFileOpen(dir.file("out").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const char data[] = "x";

    // The count starts when the fault is set and the fault fires once: write 1 succeeds, write 2
    // fails, write 3 succeeds again.
    faults.failAt(MRVN_FAULT_FILE_WRITE, 2);
    EXPECT_EQ(mrvn_HALFileWrite(data, 1, 1, out), 1u);
    EXPECT_EQ(mrvn_HALFileWrite(data, 1, 1, out), 0u);
    EXPECT_EQ(mrvn_HALFileWrite(data, 1, 1, out), 1u);
    // The failed call is counted too, but it put nothing in the file: three calls leave two
    // characters.
    EXPECT_EQ(faults.calls(MRVN_FAULT_FILE_WRITE), 3u);
    EXPECT_EQ(dir.read("out"), "xx");

    faults.failAt(MRVN_FAULT_FILE_FLUSH, 1);
    EXPECT_EQ(mrvn_HALFileWrite(data, 1, 1, out), 0u);  // the sync inside the write
    // The flush inside the write used up the fault, so it must be set again before the flush
    // wrapper can be tested by itself.
    faults.failAt(MRVN_FAULT_FILE_FLUSH, 1);
    EXPECT_NE(mrvn_HALFileFlush(out), 0);
    EXPECT_EQ(mrvn_HALFileFlush(out), 0);
    mrvn_HALFileClose(out);

    // Unlike failAt, failFrom keeps failing from the given call on, so both reads return 0.
    // Setting it to 0 below switches the fault off.
    faults.failFrom(MRVN_FAULT_FILE_READ, 1);
    FILE *in = mrvn_HALFileOpen(dir.file("src").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char buffer[8];
    EXPECT_EQ(mrvn_HALFileRead(buffer, 1, sizeof buffer, in), 0u);
    EXPECT_EQ(mrvn_HALFileRead(buffer, 1, sizeof buffer, in), 0u);
    faults.failFrom(MRVN_FAULT_FILE_READ, 0);
    // The failed reads did not move the stream, so all 4 bytes of "data" are still there.
    EXPECT_EQ(mrvn_HALFileRead(buffer, 1, sizeof buffer, in), 4u);
    mrvn_HALFileClose(in);

    faults.failAt(MRVN_FAULT_FILE_RENAME, 1);
    EXPECT_NE(mrvn_HALFileRename(dir.file("src").c_str(), dir.file("dst").c_str()), 0);
    // An injected failure also sets errno, so code that reports or branches on it behaves as with
    // a real I/O error.
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(dir.read("src"), "data");

    // Catches the line that a failed open writes to the Android log, which would otherwise land on
    // stderr.
    dmetest::AndroidLogCapture quiet;
    faults.failAt(MRVN_FAULT_FILE_OPEN, 1);
    EXPECT_EQ(mrvn_HALFileOpen(dir.file("src").c_str(), "rb"), nullptr);
    EXPECT_TRUE(quiet.contains("file open "));

    // Opening with flags is the same site; nothing is created.
    faults.failAt(MRVN_FAULT_FILE_OPEN, 1);
    errno = 0;
    EXPECT_EQ(mrvn_HALFileOpenFlags(dir.file("created").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600, "wb"), nullptr);
    EXPECT_EQ(errno, EIO);
    // The fault must strike before the real open; if it came after, O_CREAT would already have
    // left an empty file behind.
    EXPECT_NE(::access(dir.file("created").c_str(), F_OK), 0);

    faults.failAt(MRVN_FAULT_DIR_SYNC, 1);
    errno = 0;
    EXPECT_NE(mrvn_HALFileSyncDirectory(dir.path().c_str()), 0);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(mrvn_HALFileSyncDirectory(dir.path().c_str()), 0);
    // One failed call and one real one.
    EXPECT_EQ(faults.calls(MRVN_FAULT_DIR_SYNC), 2u);
}

TEST(FileFaults, NoInjectorNoFault)
{
    TempDir dir;
    dir.write("src", "data");
    EXPECT_EQ(mrvn_HALFileRename(dir.file("src").c_str(), dir.file("dst").c_str()), 0);
}

} // namespace
