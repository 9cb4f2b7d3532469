// The engine log: file format, rotation, cut of oversized messages, the
// ".tmplog" merge, the console mirror and its level from debug.conf, the
// read-back for log upload, and one logger per process.
//
// Every test runs in a TempDir as working directory, since ".tmplog" is
// looked up there.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dme/mrvn_log.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_log_console.h"
#include "dme/engine/mrvn_log_engine.h"
#include "engine/mrvn_engine_context.h"
#include "platform/android_standin.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

// Goes unanchored into the larger patterns below, so each caller adds its own line start and end.
// It checks the shape only, digits in the right places, not whether the date is possible.
const char kTs[] = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})";
const char kConf[] = "/data/misc/vex/conf/debug.conf";
const char kTag[] = "VEX:OmaDMNative";
const char kNoFile[] = "tmpLogInit called ctx or ctx->log_fd null";

// A newline ends a line and does not start a new one: "a\n\nb\n" gives "a", "" and "b". Text after
// the last newline is kept as a line of its own, so an unfinished entry still shows up.
std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    if (start < text.size())
        out.push_back(text.substr(start));
    return out;
}

// regex_match must consume the whole text, so the pattern has to account for each newline and an
// unexpected extra line makes the match fail.
bool fullMatch(const std::string &text, const std::string &pattern)
{
    return std::regex_match(text, std::regex(pattern));
}

// Counts without overlap, since the search goes on behind each hit. The needle must not be empty:
// the position would then never move on.
size_t countOf(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size()))
        ++n;
    return n;
}

// lstat looks at the name itself and does not follow a link, so a symlink counts as present
// whatever it points to. TmpLogThatIsNotAPlainFileIsLeftAlone relies on this.
bool pathExists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Each test gets its own work directory, device root and Android log capture, plus two engine
// contexts. Two are needed to show what happens when a second context asks for the logger.
// TearDown runs before the members are destroyed, so loggers are closed while their directories
// still exist.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char cwd[PATH_MAX];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        oldCwd_ = cwd;
        ASSERT_EQ(::chdir(work.path().c_str()), 0);
    }

    // A logger left open by a test would make the next test's mrvn_LogInit fail with
    // MRVN_ERR_ALREADY_INITIALIZED. The loggers are closed before the directory is changed back,
    // because closing also merges a ".tmplog" from the working directory.
    void TearDown() override
    {
        for (mrvn_EngineContext *e : {&engine, &other})
            if (e->logger)
                mrvn_LogClose(e);
        ASSERT_EQ(::chdir(oldCwd_.c_str()), 0);
    }

    // A failed ASSERT here returns from this helper only, and the calling test carries on with its
    // next statement.
    void init()
    {
        ASSERT_EQ(mrvn_LogInit(&engine, work.path().c_str()), MRVN_OK);
        ASSERT_NE(engine.logger, nullptr);
    }

    std::string log() const { return work.read("dme_log.txt"); }
    std::string backup() const { return work.read("dme_log.txt.bak"); }
    // Reads the file again on each call, so it sees what has reached the file by then. With no
    // lines it returns an empty string rather than calling back() on an empty vector.
    std::string lastLine() const
    {
        std::vector<std::string> lines = splitLines(log());
        return lines.empty() ? "" : lines.back();
    }

    dmetest::TempDir work;
    dmetest::DeviceRoot device;
    dmetest::AndroidLogCapture android;
    // The braces zero the context. A null logger is how TearDown and mrvn_LogInit's callers here
    // tell that nothing is attached.
    mrvn_EngineContext engine{};
    mrvn_EngineContext other{};

private:
    std::string oldCwd_;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
TEST_F(LogTest, WithoutLoggerEveryCallIsSafeAndAnswersNotInitialised)
{
    const char *noFormat = nullptr;
    EXPECT_EQ(mrvn_LogV(3, "early %d", 1), MRVN_ERR_NOT_INITIALIZED);
    EXPECT_EQ(mrvn_LogWithSID(3, 5, "early"), MRVN_ERR_NOT_INITIALIZED);
    EXPECT_EQ(mrvn_LogH(nullptr, 3, "early"), MRVN_ERR_NOT_INITIALIZED);
    // The format is checked before the logger: a null format gives MRVN_ERR_INVALID_PARAM even
    // with no logger, and leaves no notice on the console. That is why four calls lead to only
    // three notices below.
    EXPECT_EQ(mrvn_LogV(3, noFormat), MRVN_ERR_INVALID_PARAM);
    size_t reported = 0;
    for (const dmetest::LogLine &line : android.lines()) {
        // Other console lines are skipped, so the count covers this one notice and does not depend
        // on what else is printed.
        if (line.text != kNoFile)
            continue;
        ++reported;
        EXPECT_EQ(line.prio, ANDROID_LOG_INFO);
        EXPECT_EQ(line.tag, kTag);
    }
    EXPECT_EQ(reported, 3u); // once per call with a format

    EXPECT_EQ(mrvn_getLoggerCtx(), nullptr);
    // A valid context without a logger and a null context are told apart by their error codes.
    EXPECT_EQ(mrvn_LogClose(&engine), MRVN_ERR_NOT_INITIALIZED);
    EXPECT_EQ(mrvn_LogClose(nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_LogInit(nullptr, nullptr), MRVN_ERR_INVALID_PARAM);
    // None of the refused calls may create the log file as a side effect.
    EXPECT_FALSE(pathExists(work.file("dme_log.txt")));

    init();
    EXPECT_EQ(mrvn_LogV(3, noFormat), MRVN_ERR_INVALID_PARAM);
}
#pragma GCC diagnostic pop

TEST_F(LogTest, BannerAndClosingLine)
{
    init();
    EXPECT_EQ(mrvn_getLoggerCtx(), engine.logger);
    EXPECT_EQ(mrvn_LogClose(&engine), MRVN_OK);
    EXPECT_EQ(engine.logger, nullptr);
    EXPECT_EQ(mrvn_getLoggerCtx(), nullptr);
    // The whole file is matched: 80 asterisks, the start line, an empty line, the end line and
    // another empty line. With no entries written, nothing may stand between the start and end
    // parts.
    EXPECT_TRUE(fullMatch(log(), std::string(R"(\*{80}\nLog started at )") + kTs + R"(\n\nLog ended at )" + kTs +
                                     R"(\n\n)"))
        << log();

    // Reopening appends to the same file.
    init();
    EXPECT_EQ(mrvn_LogClose(&engine), MRVN_OK);
    EXPECT_EQ(countOf(log(), "Log started at"), 2u);
}

TEST_F(LogTest, WithoutDirectoryTheFileIsInTheWorkingDirectory)
{
    // A null directory gives the bare file name, which resolves against the working directory.
    // lastLine() finds the file only because SetUp moved into `work`.
    ASSERT_EQ(mrvn_LogInit(&engine, nullptr), MRVN_OK);
    EXPECT_STREQ(engine.logger->fileName, "dme_log.txt");
    EXPECT_EQ(mrvn_LogV(3, "here"), MRVN_OK);
    EXPECT_TRUE(fullMatch(lastLine(), std::string(kTs) + R"( \[INFO\] here)"));
}

TEST_F(LogTest, UnopenableFileIsRefusedAndNothingStaysAttached)
{
    // The parent directories do not exist and are not created, so the open fails. The later init()
    // would be refused if the failed attempt had kept the single logger slot.
    EXPECT_EQ(mrvn_LogInit(&engine, work.file("no/such/dir").c_str()), MRVN_ERR_FILE_OPEN);
    EXPECT_EQ(engine.logger, nullptr);
    EXPECT_EQ(mrvn_getLoggerCtx(), nullptr);
    init(); // nothing was left active
}

TEST_F(LogTest, EntryLines)
{
    // Only its address is used, as a non-null first argument for mrvn_LogH. Nothing of it appears
    // in the line.
    int marker = 0;
    struct Case {
        std::function<int32_t()> write;
        // A regular expression, hence the escaped brackets and question mark. The cases show that
        // levels outside the range go to the nearest end, 9 to DETAIL and -4 to PANIC, and that
        // SID 0 prints the same "<SID ?>" as an entry without SID.
        std::string line; // after the timestamp
    } cases[] = {
        {[] { return mrvn_LogV(3, "hello %d", 5); }, R"(\[INFO\] hello 5)"},
        {[] { return mrvn_LogWithSID(3, 12, "sent %s", "pkg1"); }, R"(\[INFO\] <SID#12> sent pkg1)"},
        {[] { return mrvn_LogWithSID(2, 0, "zero"); }, R"(\[WARNING\] <SID \?> zero)"},
        {[] { return mrvn_LogWithoutSID(1, "none"); }, R"(\[CRITICAL\] <SID \?> none)"},
        {[&marker] { return mrvn_LogH(&marker, 0, "plugin"); }, R"(\[PANIC\] plugin)"},
        {[] { return mrvn_LogV(4, "four"); }, R"(\[VERBOSE\] four)"},
        {[] { return mrvn_LogV(5, "five"); }, R"(\[DETAIL\] five)"},
        {[] { return mrvn_LogV(9, "nine"); }, R"(\[DETAIL\] nine)"},
        {[] { return mrvn_LogV(-4, "negative"); }, R"(\[PANIC\] negative)"},
        {[] { return mrvn_LogV(3, "%s", ""); }, R"(\[INFO\] )"},
    };
    init();
    for (const Case &c : cases) {
        ASSERT_EQ(c.write(), MRVN_OK);
        EXPECT_TRUE(fullMatch(lastLine(), std::string(kTs) + " " + c.line)) << lastLine();
    }
    // Switching the timestamp off also drops the blank behind it, so the line starts directly with
    // the level.
    engine.logger->timestamp = 0;
    ASSERT_EQ(mrvn_LogWithSID(3, 7, "no time"), MRVN_OK);
    EXPECT_EQ(lastLine(), "[INFO] <SID#7> no time");
}

// Writes `count` entries "entry NNN" padded to about 130 bytes.
void writeEntries(int first, int count)
{
    // One line is 138 bytes: 27 for the timestamp and " [INFO] ", 10 for "entry 000 ", 100 of
    // padding and the newline. The rotation tests depend on this size. Numbers must stay below
    // 1000, as entryNumbers() accepts exactly three digits.
    for (int i = first; i < first + count; ++i)
        ASSERT_EQ(mrvn_LogV(3, "entry %03d %s", i, std::string(100, 'p').c_str()), MRVN_OK);
}

// Returns the numbers in file order, "entry 007 ..." giving 7. The whole line has to match with
// exactly 100 padding characters, so a cut or mixed-up entry is left out and shows as a gap in the
// sequence.
std::vector<int> entryNumbers(const std::string &text)
{
    std::vector<int> out;
    std::regex re(std::string("^") + kTs + R"( \[INFO\] entry (\d{3}) p{100}$)");
    for (const std::string &line : splitLines(text)) {
        std::smatch m;
        if (std::regex_match(line, m, re))
            out.push_back(std::stoi(m[1]));
    }
    return out;
}

TEST_F(LogTest, RotatesIntoTheBackupAndReplacesAnOldOne)
{
    work.write("dme_log.txt.bak", "OLD BACKUP\n");
    init();
    mrvn_setMaxLogSize(engine.logger, MRVN_LOG_MIN_MAX_SIZE);
    // The banner takes 117 bytes. With 28 entries the file has 117 + 28 * 138 = 3981 bytes, and a
    // 29th would make 4119, over the 4096 asserted below. So at least 12 of the 40 entries must
    // land in the second file.
    writeEntries(0, 40); // about 5200 bytes: one rotation

    std::string bak = backup();
    std::string cur = log();
    EXPECT_EQ(bak.find("OLD BACKUP"), std::string::npos);
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    EXPECT_EQ(bak.rfind(std::string(80, '*'), 0), 0u) << "the backup is the first file, banner and all";
    // The banner belongs to mrvn_LogInit; a file opened by rotation starts directly with entries.
    EXPECT_EQ(cur.find("Log started at"), std::string::npos);
    EXPECT_LT(bak.size(), 4096u);
    EXPECT_LT(cur.size(), 4096u);

    // Nothing lost or repeated across the two files.
    std::vector<int> all = entryNumbers(bak);
    std::vector<int> tail = entryNumbers(cur);
    ASSERT_FALSE(tail.empty());
    all.insert(all.end(), tail.begin(), tail.end());
    std::vector<int> expected(40);
    for (int i = 0; i < 40; ++i)
        expected[i] = i;
    EXPECT_EQ(all, expected);

    // Later rotations keep one backup, each file below the maximum size.
    writeEntries(40, 100);
    EXPECT_LT(backup().size(), 4096u);
    EXPECT_LT(log().size(), 4096u);
    // 100 entries starting at 40 end with 139, so the newest entry must be in the current file and
    // not in the backup.
    EXPECT_EQ(entryNumbers(log()).back(), 139);
    std::vector<int> both = entryNumbers(backup());
    std::vector<int> cur2 = entryNumbers(log());
    both.insert(both.end(), cur2.begin(), cur2.end());
    // About 13800 more bytes cause several rotations, and only the last two files survive. The
    // first surviving number is therefore left open; what must hold is that numbers rise by one,
    // also across the border from backup to current file.
    for (size_t i = 1; i < both.size(); ++i)
        EXPECT_EQ(both[i], both[i - 1] + 1);
}

TEST_F(LogTest, RenameFailureKeepsTheFileWithAWarning)
{
    init();
    mrvn_setMaxLogSize(engine.logger, MRVN_LOG_MIN_MAX_SIZE);
    {
        dmetest::FaultInjector faults;
        // Fails each rename from the first one on, for as long as `faults` lives. The inner block
        // ends the injection before the checks and before the last entry.
        faults.failFrom(MRVN_FAULT_FILE_RENAME, 1);
        writeEntries(0, 40);
        // Proves that a rotation was really attempted; without it the checks below could pass
        // simply because the limit was not reached.
        EXPECT_GT(faults.calls(MRVN_FAULT_FILE_RENAME), 0u);
    }
    EXPECT_FALSE(pathExists(work.file("dme_log.txt.bak")));
    std::string cur = log();
    EXPECT_NE(cur.find("Log started at"), std::string::npos);
    EXPECT_TRUE(std::regex_search(cur, std::regex(std::string("\n") + kTs +
                                                  R"( \[WARNING\] Cannot create backup log file\.\n)")))
        << cur;
    std::vector<int> numbers = entryNumbers(cur);
    // All 40 entries stay in one file, which grows past its maximum: losing the size limit is
    // preferred to losing entries.
    ASSERT_EQ(numbers.size(), 40u);
    EXPECT_EQ(numbers.back(), 39);

    // One entry is enough, since the file is already far over the limit. The old file moves to the
    // backup with its banner, and entry 40 is alone in the new one.
    writeEntries(40, 1); // renaming works again
    EXPECT_NE(backup().find("Log started at"), std::string::npos);
    EXPECT_EQ(entryNumbers(log()), std::vector<int>{40});
}

TEST_F(LogTest, ReopenFailureLeavesTheLoggerWithoutFile)
{
    init();
    mrvn_setMaxLogSize(engine.logger, MRVN_LOG_MIN_MAX_SIZE);
    writeEntries(0, 10);
    {
        dmetest::FaultInjector faults;
        // The current file is already open, so entries still succeed at first. The fault strikes
        // only when rotation has to open the new file.
        faults.failFrom(MRVN_FAULT_FILE_OPEN, 1);
        int32_t rc = MRVN_OK;
        // Stops at the first error. 40 entries of 138 bytes exceed 4096 by themselves, so the loop
        // is sure to reach a rotation, and its bound keeps it from running forever.
        for (int i = 0; i < 40 && rc == MRVN_OK; ++i)
            rc = mrvn_LogV(3, "entry %03d %s", i, std::string(100, 'p').c_str());
        EXPECT_EQ(rc, MRVN_ERR_FILE_OPEN);
    }
    ASSERT_NE(engine.logger, nullptr);
    // The logger remains attached and active with a null file. Code that uses it must therefore
    // check the file too, not just the logger pointer.
    EXPECT_EQ(engine.logger->file, nullptr);
    EXPECT_EQ(mrvn_getLoggerCtx(), engine.logger);

    android.clear();
    EXPECT_EQ(mrvn_LogV(3, "after"), MRVN_ERR_NOT_INITIALIZED);
    EXPECT_EQ(mrvn_LogWithSID(2, 4, "after"), MRVN_ERR_NOT_INITIALIZED);
    EXPECT_TRUE(android.contains(kNoFile));
    // Closing works without a file and frees the logger, so this state can be left in the normal
    // way.
    EXPECT_EQ(mrvn_LogClose(&engine), MRVN_OK);
    EXPECT_EQ(engine.logger, nullptr);
    EXPECT_EQ(mrvn_LogV(3, "closed"), MRVN_ERR_NOT_INITIALIZED);
}

TEST_F(LogTest, OversizedMessagesAreCutAndMarked)
{
    // `length` is what goes in and `written` how many characters of it must arrive. The border is
    // at length + 44: 4051 gives 4095 and stays unmarked, 4052 gives 4096 and is marked. The 2 MiB
    // message is cut to the same 4089 characters under the default maximum, so the cut does not
    // grow with the configured size.
    struct Case {
        size_t length;
        int32_t maxSize;
        size_t written;
        bool marked;
    } cases[] = {
        {5000, 4096, 4089, true},
        {4060, 4096, 4060, true},   // reaches the size with its prefix: marked, nothing lost
        {4052, 4096, 4052, true},   // length + 44 is exactly the maximum
        {4051, 4096, 4051, false},
        {2u << 20, MRVN_LOG_DEFAULT_MAX_SIZE, 4089, true},
    };
    for (const Case &c : cases) {
        init();
        mrvn_setMaxLogSize(engine.logger, c.maxSize);
        std::string message(c.length, 'x');
        ASSERT_EQ(mrvn_LogWithSID(3, 3, "%s", message.c_str()), MRVN_OK);
        std::string text = log();
        // The mark comes on a line of its own after the message, so a marked entry ends in
        // "\n...\n" and an unmarked one in a single newline.
        std::string tail = std::string("<SID#3> ") + std::string(c.written, 'x') + (c.marked ? "\n...\n" : "\n");
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << "length " << c.length;
        // The prefix stays with its message, right before it.
        std::string head = text.substr(0, text.size() - tail.size());
        // The prefix may stand at the start of the file, when a rotation came just before the
        // entry, or after an earlier line. The alternative "(^|\n)" allows both.
        EXPECT_TRUE(std::regex_search(head, std::regex(std::string("(^|\n)") + kTs + R"( \[INFO\] $)")))
            << "length " << c.length;
        // No banner or prefix contains an "x", so the count over the whole file shows that no
        // further part of the message was written elsewhere in it.
        EXPECT_EQ(countOf(text, "x"), c.written);
        ASSERT_EQ(mrvn_LogClose(&engine), MRVN_OK);
        ::unlink(work.file("dme_log.txt").c_str());
        ::unlink(work.file("dme_log.txt.bak").c_str());
    }
}

TEST_F(LogTest, TmpLogIsMergedThenRemoved)
{
    work.write(".tmplog", "written before start\n");
    // The first of three moments at which a merge happens: at start behind the banner, then before
    // an entry is written, and at close before the end line. Each time the file is removed
    // afterwards.
    init();
    EXPECT_FALSE(pathExists(work.file(".tmplog")));
    EXPECT_TRUE(fullMatch(log(), std::string(R"(\*{80}\nLog started at )") + kTs + "\n\nwritten before start\n"));

    ASSERT_EQ(mrvn_LogV(3, "first"), MRVN_OK);
    work.write(".tmplog", "between entries\n");
    ASSERT_EQ(mrvn_LogV(3, "second"), MRVN_OK);
    EXPECT_FALSE(pathExists(work.file(".tmplog")));
    std::string text = log();
    size_t first = text.find("first\n");
    size_t merged = text.find("between entries\n");
    size_t second = text.find("] second\n");
    EXPECT_LT(first, merged);
    EXPECT_LT(merged, second);
    // npos is the largest size_t, so a missing "second" would still pass the comparison above. A
    // missing "first" or "between entries" already fails there.
    EXPECT_NE(second, std::string::npos);

    work.write(".tmplog", "at the end\n");
    ASSERT_EQ(mrvn_LogClose(&engine), MRVN_OK);
    EXPECT_FALSE(pathExists(work.file(".tmplog")));
    text = log();
    EXPECT_LT(text.find("at the end\n"), text.find("Log ended at"));
}

TEST_F(LogTest, TmpLogThatIsNotAPlainFileIsLeftAlone)
{
    dmetest::TempDir elsewhere;
    elsewhere.write("secret.txt", "SECRET CONTENT\n");
    init();

    // An entry must succeed with each of these in place and leave it where it was. The symlink
    // would pull foreign content into the log, and an ordinary blocking open of the fifo for
    // reading would wait for a writer and hang the test.
    struct Case {
        const char *what;
        std::function<void()> make;
    } cases[] = {
        {"symlink", [&] { ASSERT_EQ(::symlink(elsewhere.file("secret.txt").c_str(), ".tmplog"), 0); }},
        {"fifo", [] { ASSERT_EQ(::mkfifo(".tmplog", 0600), 0); }},
        {"directory", [] { ASSERT_EQ(::mkdir(".tmplog", 0700), 0); }},
        {"empty file", [&] { work.write(".tmplog", ""); }},
    };
    // The unlink at the end removes link, fifo and file, and the rmdir removes the directory.
    // Whichever call does not fit simply fails, and the name is free for the next case.
    for (const Case &c : cases) {
        c.make();
        ASSERT_EQ(mrvn_LogV(3, "with a %s", c.what), MRVN_OK) << c.what;
        EXPECT_TRUE(pathExists(work.file(".tmplog"))) << c.what;
        ::unlink(".tmplog");
        ::rmdir(".tmplog");
    }
    ASSERT_EQ(mrvn_LogClose(&engine), MRVN_OK);
    EXPECT_EQ(log().find("SECRET"), std::string::npos);
    EXPECT_EQ(elsewhere.read("secret.txt"), "SECRET CONTENT\n");
    EXPECT_EQ(entryNumbers(log()).size(), 0u);
    EXPECT_EQ(countOf(log(), "] with a "), 4u);
}

TEST_F(LogTest, TmpLogIsMergedUpToTheMaximumSize)
{
    init();
    mrvn_setMaxLogSize(engine.logger, MRVN_LOG_MIN_MAX_SIZE);
    work.write(".tmplog", std::string(10000, 'm'));
    ASSERT_EQ(mrvn_LogV(3, "after"), MRVN_OK);
    EXPECT_FALSE(pathExists(work.file(".tmplog")));
    // Only the first 4096 of the 10000 characters are kept; the rest is dropped, as the source
    // file is deleted. Both files are counted because the merge may trigger a rotation. Neither
    // the banner nor the entry contains an "m".
    EXPECT_EQ(countOf(backup() + log(), "m"), 4096u);
}

TEST_F(LogTest, TmpLogThatCannotBeOpenedOrReadStaysForTheNextEntry)
{
    init();
    size_t merged = 0;
    // The log file is already open at this point, so the first open or read during an entry
    // belongs to the merge. A failure there must not fail the entry itself.
    for (mrvn_FaultSite site : {MRVN_FAULT_FILE_OPEN, MRVN_FAULT_FILE_READ}) {
        SCOPED_TRACE(site);
        work.write(".tmplog", "merged text\n");
        {
            dmetest::FaultInjector faults;
            faults.failAt(site, 1);
            ASSERT_EQ(mrvn_LogV(3, "while failing"), MRVN_OK);
            EXPECT_EQ(faults.calls(site), 1u) << "the merge goes through the platform layer";
        }
        EXPECT_TRUE(pathExists(work.file(".tmplog")));
        // `merged` is the number of copies from earlier rounds, 0 and then 1. An unchanged count
        // shows that the failed attempt left no part of the text behind; the next entry then adds
        // exactly one copy.
        EXPECT_EQ(countOf(log(), "merged text"), merged);
        ASSERT_EQ(mrvn_LogV(3, "after"), MRVN_OK);
        EXPECT_FALSE(pathExists(work.file(".tmplog")));
        EXPECT_EQ(countOf(log(), "merged text"), ++merged);
    }
}

TEST_F(LogTest, AnEntryThatDoesNotReachStorageIsReported)
{
    init();
    {
        dmetest::FaultInjector faults;
        // Only the first flush fails. The caller learns of it through the result, and the logger
        // stays usable, as the next entry shows.
        faults.failAt(MRVN_FAULT_FILE_FLUSH, 1);
        EXPECT_EQ(mrvn_LogV(3, "not forced to storage"), MRVN_ERR_FAILED);
    }
    EXPECT_EQ(mrvn_LogV(3, "forced"), MRVN_OK);
}

struct ConfCase {
    const char *name;
    // When false, no debug.conf is created and `content` is not used.
    bool present;
    std::string content;
    int32_t level;
    // Expected from mrvn_HALIsLoggable(). It differs from `level` only for an unknown or empty
    // value, where the level is 0 and this is 1.
    int32_t loggable;
};

TEST_F(LogTest, ConsoleLevelFromDebugConf)
{
    // The key counts only at the start of a line, so a "#" or 600 other characters before it
    // disable it. The value is compared by its beginning, which lets VERBOSE_PLUS pass as VERBOSE.
    // Without a usable setting the level is 2, but a setting with an unknown or empty value gives
    // 0.
    const ConfCase cases[] = {
        {"blanks around =", true, "CONSOLE_LOG_LEVEL = VERBOSE\n", 5, 5},
        {"tabs, comment, CRLF", true, "# console\nCONSOLE_LOG_LEVEL\t=\tDEBUG\r\n", 4, 4},
        {"file level beside", true, "FILE_LOG_LEVEL=VERBOSE\nCONSOLE_LOG_LEVEL=INFO\n", 3, 3},
        {"last line wins", true, "CONSOLE_LOG_LEVEL=DEBUG\nCONSOLE_LOG_LEVEL=INFO\n", 3, 3},
        {"no final newline", true, "\n\nCONSOLE_LOG_LEVEL=CRITICAL", 1, 1},
        {"prefix counts", true, "CONSOLE_LOG_LEVEL=VERBOSE_PLUS\n", 5, 5},
        {"commented out", true, "#CONSOLE_LOG_LEVEL=VERBOSE\n", 2, 2},
        {"only file level", true, "FILE_LOG_LEVEL=VERBOSE\n", 2, 2},
        {"no =", true, "CONSOLE_LOG_LEVEL VERBOSE\n", 2, 2},
        {"unknown value", true, "CONSOLE_LOG_LEVEL=loud\n", 0, 1},
        {"empty value", true, "CONSOLE_LOG_LEVEL=\n", 0, 1},
        {"overlong line tail", true, std::string(600, 'a') + "CONSOLE_LOG_LEVEL=VERBOSE\n", 2, 2},
        {"empty file", true, "", 2, 2},
        {"absent", false, "", 2, 2},
    };
    for (const ConfCase &c : cases) {
        ::unlink(device.path(kConf).c_str());
        if (c.present)
            device.write(kConf, c.content);
        mrvn_HALLog_setConsoleLevel(5); // a stale level must not survive
        android.clear();
        EXPECT_EQ(mrvn_HALLogInit(), 0);
        EXPECT_EQ(mrvn_HALLog_getConsoleLevel(), c.level) << c.name;
        EXPECT_EQ(mrvn_HALIsLoggable(), c.loggable) << c.name;
        // Compares two booleans: the notice must appear when the file is absent and must not
        // appear when it is present, even if empty.
        EXPECT_EQ(android.contains("debug.conf is not exist, set from ddf level by default "), !c.present) << c.name;
        EXPECT_TRUE(android.contains("loglevel is set from conf : ")) << c.name;
    }
    device.write(kConf, "CONSOLE_LOG_LEVEL=VERBOSE\n");
    android.clear();
    EXPECT_EQ(mrvn_HALLogInit(), 0);
    EXPECT_TRUE(android.contains("loglevel is set from conf : VERBOSE "));
    for (const dmetest::LogLine &line : android.lines())
        EXPECT_EQ(line.prio, ANDROID_LOG_DEBUG) << line.text;

    dmetest::FaultInjector faults;
    // The file exists and says VERBOSE, and the level is 5 from the call before. A result of 2
    // thus shows that a failed open resets the level, just as an absent file does.
    faults.failAt(MRVN_FAULT_FILE_OPEN, 1);
    android.clear();
    EXPECT_EQ(mrvn_HALLogInit(), 0);
    EXPECT_TRUE(android.contains("debug.conf open failed, set verbose level by default "));
    EXPECT_EQ(mrvn_HALLog_getConsoleLevel(), 2);
    EXPECT_EQ(mrvn_HALLogClose(), 0);
}

TEST(LogConsole, SetConsoleLevel)
{
    // 0 is raised to 1, and values outside 0 to 5 fall back to 2 instead of the nearest end. The
    // setter thus never stores 0 here, although reading debug.conf can.
    const struct {
        int32_t set;
        int32_t level;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 2}, {-1, 2}, {INT32_MAX, 2}};
    for (const auto &c : cases) {
        mrvn_HALLog_setConsoleLevel(c.set);
        EXPECT_EQ(mrvn_HALLog_getConsoleLevel(), c.level) << c.set;
    }
    // The console level is not tied to a context and outlives the test, so it is put back to 2 for
    // whatever runs next in this process.
    mrvn_HALLog_setConsoleLevel(2);
}

TEST_F(LogTest, ConsoleMirror)
{
    // An entry is mirrored only if both the console level and the logger level allow it. With
    // VERBOSE and logger level 2, a level 3 entry passes the console limit of 5 but not the
    // logger's 2. Levels 0 and 1 both appear as ANDROID_LOG_ERROR, and "loud" still lets level 0
    // through.
    const struct {
        const char *console;
        uint32_t loggerLevel;
        int32_t level;
        int prio; // ANDROID_LOG_UNKNOWN: not mirrored
    } cases[] = {
        {"VERBOSE", 5, 5, ANDROID_LOG_VERBOSE}, {"VERBOSE", 5, 4, ANDROID_LOG_DEBUG},
        {"DEBUG", 5, 5, ANDROID_LOG_UNKNOWN},   {"DEBUG", 5, 4, ANDROID_LOG_DEBUG},
        {"INFO", 5, 4, ANDROID_LOG_UNKNOWN},    {"INFO", 5, 3, ANDROID_LOG_INFO},
        {"WARN", 5, 3, ANDROID_LOG_UNKNOWN},    {"WARN", 5, 2, ANDROID_LOG_WARN},
        {"CRITICAL", 5, 2, ANDROID_LOG_UNKNOWN}, {"CRITICAL", 5, 1, ANDROID_LOG_ERROR},
        {"loud", 5, 2, ANDROID_LOG_UNKNOWN},    {"loud", 5, 0, ANDROID_LOG_ERROR},
        {"VERBOSE", 2, 3, ANDROID_LOG_UNKNOWN}, // the logger level gates the mirror
        {"VERBOSE", 2, 2, ANDROID_LOG_WARN},
    };
    for (const auto &c : cases) {
        // Has to be written before init(), because the console level is read from it when the
        // logger starts.
        device.write(kConf, std::string("CONSOLE_LOG_LEVEL=") + c.console + "\n");
        init();
        mrvn_setLoggerLevel(engine.logger, c.loggerLevel);
        android.clear();
        ASSERT_EQ(mrvn_LogWithSID(c.level, 2, "mirror %d", 7), MRVN_OK);
        std::vector<dmetest::LogLine> mirrored;
        for (const dmetest::LogLine &line : android.lines())
            if (line.text.find("mirror") != std::string::npos)
                mirrored.push_back(line);
        std::string what = std::string(c.console) + " level " + std::to_string(c.level);
        if (c.prio == ANDROID_LOG_UNKNOWN) {
            EXPECT_TRUE(mirrored.empty()) << what;
        } else {
            ASSERT_EQ(mirrored.size(), 1u) << what;
            // The mirrored text carries no timestamp, level or SID, and ends in a blank; the
            // "<SID#2>" is found only in the file.
            EXPECT_EQ(mirrored[0].text, "mirror 7 ") << what;
            EXPECT_EQ(mirrored[0].prio, c.prio) << what;
            EXPECT_EQ(mirrored[0].tag, kTag);
        }
        // The file keeps every level.
        EXPECT_NE(lastLine().find("<SID#2> mirror 7"), std::string::npos) << what;
        ASSERT_EQ(mrvn_LogClose(&engine), MRVN_OK);
    }
}

TEST_F(LogTest, LevelAndSizeSetters)
{
    init();
    mrvn_LoggerContext *logger = engine.logger;
    EXPECT_EQ(mrvn_getLoggerLevel(logger), 5u);
    EXPECT_EQ(mrvn_getMaxLogSize(logger), MRVN_LOG_DEFAULT_MAX_SIZE);
    const struct {
        // Values above 5 become 3, not 5, so a too large level lowers the output below the initial
        // 5.
        uint32_t set, stored;
    } levels[] = {{9, 3}, {6, 3}, {5, 5}, {0, 0}, {UINT32_MAX, 3}};
    for (const auto &c : levels) {
        mrvn_setLoggerLevel(logger, c.set);
        EXPECT_EQ(mrvn_getLoggerLevel(logger), c.stored) << c.set;
    }
    const struct {
        // Clamped to 4096 through 1048576. Negative values go to the lower end, so the signed type
        // cannot turn them into a huge size.
        int32_t set, stored;
    } sizes[] = {{100, 4096},         {-5, 4096},        {INT32_MIN, 4096}, {4096, 4096}, {8192, 8192},
                 {1048576, 1048576}, {2000000, 1048576}, {INT32_MAX, 1048576}};
    for (const auto &c : sizes) {
        mrvn_setMaxLogSize(logger, c.set);
        EXPECT_EQ(mrvn_getMaxLogSize(logger), c.stored) << c.set;
    }
    // The setters must accept a null logger without crashing, and the getters answer 0 for it.
    mrvn_setLoggerLevel(nullptr, 1);
    mrvn_setMaxLogSize(nullptr, 1);
    EXPECT_EQ(mrvn_getLoggerLevel(nullptr), 0u);
    EXPECT_EQ(mrvn_getMaxLogSize(nullptr), 0);
}

TEST_F(LogTest, LogDataReadsTheLastBytesAcrossBackupAndCurrent)
{
    init();
    mrvn_setMaxLogSize(engine.logger, MRVN_LOG_MIN_MAX_SIZE);
    writeEntries(0, 10);
    // Ten entries make about 1500 bytes, so no backup exists yet and the first loop tests the
    // current file alone.
    const std::string before = log();
    const std::vector<int32_t> noBackupCounts = {0, 1, 10, int32_t(before.size()) - 1, int32_t(before.size()),
                                                 int32_t(before.size()) + 5};
    for (int32_t count : noBackupCounts) {
        // One extra byte set to '#' stands behind the requested range and must survive the call.
        std::vector<char> buffer(size_t(count) + 1, '#');
        ASSERT_EQ(mrvn_getLogData(engine.logger, count, buffer.data()), MRVN_OK) << count;
        // The expected result is the last `count` bytes, filled up with zero bytes when the log is
        // shorter. For size + 5 that is the whole file and then five zeros. The std::min keeps the
        // start position from wrapping below zero.
        std::string expected = before.substr(before.size() - std::min<size_t>(before.size(), size_t(count)));
        expected.resize(size_t(count), '\0');
        EXPECT_EQ(std::string(buffer.data(), size_t(count)), expected) << count;
        EXPECT_EQ(buffer[size_t(count)], '#') << "wrote past count " << count;
    }

    writeEntries(10, 30);
    const std::string bak = backup();
    const std::string cur = log();
    ASSERT_FALSE(bak.empty());
    const std::string both = bak + cur;
    const int32_t s = int32_t(cur.size());
    const int32_t b = int32_t(bak.size());
    // The values sit around the two borders. s fits the current file exactly, s + 1 needs the last
    // byte of the backup in front of it, s + b takes everything, and s + b + 64 must end in 64
    // zero bytes.
    for (int32_t count : {1, 17, s - 1, s, s + 1, s + 100, s + b - 1, s + b, s + b + 64}) {
        std::vector<char> buffer(size_t(count) + 1, '#');
        ASSERT_EQ(mrvn_getLogData(engine.logger, count, buffer.data()), MRVN_OK) << count;
        std::string expected = both.substr(both.size() - std::min<size_t>(both.size(), size_t(count)));
        expected.resize(size_t(count), '\0');
        EXPECT_EQ(std::string(buffer.data(), size_t(count)), expected) << count;
        EXPECT_EQ(buffer[size_t(count)], '#') << "wrote past count " << count;
    }

    char one[4];
    EXPECT_EQ(mrvn_getLogData(nullptr, 1, one), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_getLogData(engine.logger, 1, nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_getLogData(engine.logger, -1, one), MRVN_ERR_INVALID_PARAM);

    // The backup exists but cannot be opened.
    dmetest::FaultInjector faults;
    // The request for s + 10 bytes is more than the current file holds, so the backup has to be
    // opened too. The current file is the first open and the backup the second. The call fails as
    // a whole instead of returning only the part it could read.
    faults.failAt(MRVN_FAULT_FILE_OPEN, 2);
    std::vector<char> buffer(size_t(s + 10));
    EXPECT_EQ(mrvn_getLogData(engine.logger, s + 10, buffer.data()), MRVN_ERR_FILE_OPEN);
}

TEST_F(LogTest, OneLoggerPerProcess)
{
    init();
    EXPECT_EQ(mrvn_LogInit(&other, work.path().c_str()), MRVN_ERR_ALREADY_INITIALIZED);
    EXPECT_EQ(other.logger, nullptr);
    EXPECT_EQ(mrvn_LogInit(&engine, work.path().c_str()), MRVN_ERR_ALREADY_INITIALIZED);
    // Closing through a context that does not own the logger is refused and leaves the active one
    // running, which the next two checks confirm.
    EXPECT_EQ(mrvn_LogClose(&other), MRVN_ERR_NOT_INITIALIZED);
    EXPECT_EQ(mrvn_LogV(3, "still here"), MRVN_OK);
    EXPECT_EQ(mrvn_getLoggerCtx(), engine.logger);

    ASSERT_EQ(mrvn_LogClose(&engine), MRVN_OK);
    dmetest::TempDir second;
    ASSERT_EQ(mrvn_LogInit(&other, second.path().c_str()), MRVN_OK);
    EXPECT_EQ(mrvn_getLoggerCtx(), other.logger);
    EXPECT_EQ(mrvn_LogV(3, "second context"), MRVN_OK);
    EXPECT_NE(second.read("dme_log.txt").find("second context"), std::string::npos);
    // Must happen within the test: `second` is destroyed at the end of this body, before TearDown
    // would close the logger.
    ASSERT_EQ(mrvn_LogClose(&other), MRVN_OK);
}

TEST_F(LogTest, UploadInterface)
{
    EXPECT_EQ(mrvn_getLogUploadInterface(nullptr), nullptr);
    init();
    mrvn_LogUploadInterface *upload = mrvn_getLogUploadInterface(&engine);
    // The interface is part of the engine context, so it lives as long as the context and is not
    // freed by the caller. Its functions take the logger as an argument, which is why
    // `upload->logger` is passed each time.
    ASSERT_EQ(upload, &engine.logUpload);
    ASSERT_EQ(upload->logger, engine.logger);
    upload->setMaxSize(upload->logger, 100);
    EXPECT_EQ(upload->getMaxSize(upload->logger), 4096);
    upload->setLevel(upload->logger, 2);
    EXPECT_EQ(upload->getLevel(upload->logger), 2u);
    ASSERT_EQ(mrvn_LogV(3, "uploaded"), MRVN_OK);
    char tail[10];
    ASSERT_EQ(upload->getData(upload->logger, 9, tail), MRVN_OK);
    // "uploaded\n" is nine bytes and getData adds no terminator, so the string is built with an
    // explicit length.
    EXPECT_EQ(std::string(tail, 9), "uploaded\n");

    ASSERT_EQ(mrvn_LogClose(&engine), MRVN_OK);
    // Closing clears the logger pointer here as well, so someone who kept the interface finds null
    // and not a dangling pointer.
    EXPECT_EQ(engine.logUpload.logger, nullptr);
}

TEST_F(LogTest, EntriesOfConcurrentThreadsDoNotInterleave)
{
    init();
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 1; t <= kThreads; ++t)
        threads.emplace_back([t] {
            // The thread number serves as SID and picks the letter, 'b' for thread 1 up to 'e' for
            // thread 4, so each line names its writer twice. Numbering starts at 1 because SID 0
            // would print as "?". Results are ignored, as a lost entry shows up in the count.
            for (int i = 0; i < kEach; ++i)
                (void)mrvn_LogWithSID(3, t, "entry %03d %s", i, std::string(60, char('a' + t)).c_str());
        });
    for (std::thread &th : threads)
        th.join();

    // "([a-z])\3{59}" demands 60 equal letters up to the end of the line, so a single character
    // from another thread breaks the match.
    std::regex re(std::string("^") + kTs + R"( \[INFO\] <SID#(\d)> entry (\d{3}) ([a-z])\3{59}$)");
    // The next number expected from each thread, index 0 being unused. Threads may mix in any
    // order, but each one's entries must appear in the order it wrote them.
    int next[kThreads + 1] = {};
    int seen = 0;
    for (const std::string &line : splitLines(log())) {
        if (line.find("entry") == std::string::npos)
            continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, re)) << line;
        int t = std::stoi(m[1]);
        EXPECT_EQ(m[3].str()[0], char('a' + t)) << line;
        EXPECT_EQ(std::stoi(m[2]), next[t]++) << line;
        ++seen;
    }
    // All 800 entries must be in the current file. At 106 bytes each they take about 85 KB, so a
    // default maximum below that would rotate some away and fail this check.
    EXPECT_EQ(seen, kThreads * kEach);
}

} // namespace
