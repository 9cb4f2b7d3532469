// Android stand-ins (system properties, Android log) and the device root.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dme/dme_host.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_hal_bridge.h"
#include "dme/engine/mrvn_hal_device_path.h"
#include "dme/engine/mrvn_hal_file.h"
#include "platform/android_standin.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

using dmetest::ScopedProperties;

/* ---- property_get --------------------------------------------------------------- */

TEST(PropertyGet, ValueDefaultOrEmpty)
{
    ScopedProperties props;
    ASSERT_EQ(props.set("ro.build.display.id", "VEX.1.2.3"), MRVN_OK);
    ASSERT_EQ(props.set("persist.empty", ""), MRVN_OK);
    // Longer than the buffer, so the whole fallback can't be stored and property_get has to cut it
    // to PROPERTY_VALUE_MAX - 1 characters plus the terminator.
    std::string longDefault(200, 'd');
    struct Case {
        const char *key;
        const char *fallback;
        std::string value;
    };
    // The fallback is taken for an unset key, an empty value and a null key alike. A null fallback
    // then gives an empty string.
    const Case cases[] = {
        {"ro.build.display.id", "undefined", "VEX.1.2.3"},
        {"ro.missing", "undefined", "undefined"},
        {"persist.empty", "undefined", "undefined"},  // an empty property takes the default
        {"ro.missing", nullptr, ""},
        {"ro.missing", longDefault.c_str(), std::string(PROPERTY_VALUE_MAX - 1, 'd')},
        {nullptr, "x", "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key ? c.key : "(null key)");
        char value[PROPERTY_VALUE_MAX];
        // The fill makes a missing terminator or an untouched buffer visible; leftover zero bytes
        // could otherwise pass for a correct empty result.
        std::memset(value, 'X', sizeof value);
        int n = property_get(c.key, value, c.fallback);
        EXPECT_EQ(std::string(value), c.value);
        // The result is the length of the text actually stored: 9 for "VEX.1.2.3", 0 for the null
        // fallback, and PROPERTY_VALUE_MAX - 1 for the cut one, not 200.
        EXPECT_EQ(n, static_cast<int>(c.value.size()));
    }
}

TEST(PropertySet, LimitsAndRemoval)
{
    ScopedProperties props;
    // The two strings sit on either side of the limit: the first just fits a buffer of
    // PROPERTY_VALUE_MAX with its terminator, the second is one character over.
    std::string longest(PROPERTY_VALUE_MAX - 1, 'v');
    std::string tooLong(PROPERTY_VALUE_MAX, 'v');
    EXPECT_EQ(props.set(nullptr, "v"), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(props.set("", "v"), MRVN_ERR_INVALID_PARAM);
    // Keys have the same length limit as values, and too long a key or value is refused, not cut.
    // Only a fallback is cut, in property_get.
    EXPECT_EQ(props.set(tooLong.c_str(), "v"), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(props.set("k", tooLong.c_str()), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(props.set(longest.c_str(), longest.c_str()), MRVN_OK);
    char value[PROPERTY_VALUE_MAX];
    EXPECT_EQ(property_get(longest.c_str(), value, nullptr), PROPERTY_VALUE_MAX - 1);
    EXPECT_EQ(std::string(value), longest);

    // Setting a key again replaces its value; the later call wins.
    EXPECT_EQ(props.set("k", "first"), MRVN_OK);
    EXPECT_EQ(props.set("k", "second"), MRVN_OK);
    property_get("k", value, nullptr);
    EXPECT_STREQ(value, "second");
    // A null value removes the property, so the next read falls back to "gone" and returns its
    // length, 4.
    EXPECT_EQ(props.set("k", nullptr), MRVN_OK);
    EXPECT_EQ(property_get("k", value, "gone"), 4);
    EXPECT_STREQ(value, "gone");
    // Removing a key that does not exist counts as success, so callers need not check for it
    // first.
    EXPECT_EQ(props.set("never.set", nullptr), MRVN_OK);
}

TEST(PropertySet, ManyProperties)
{
    ScopedProperties props;
    // The value is seven times the index, so a value returned for the wrong key shows up: key.3
    // must hold "21", not "3" or "28".
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(props.set(("key." + std::to_string(i)).c_str(), std::to_string(i * 7).c_str()), MRVN_OK);
    char value[PROPERTY_VALUE_MAX];
    for (int i = 0; i < 300; ++i) {
        property_get(("key." + std::to_string(i)).c_str(), value, nullptr);
        EXPECT_EQ(std::string(value), std::to_string(i * 7));
    }
    // Clearing removes the entries themselves: with no fallback key.1 now reads as empty, where it
    // held "7" before.
    vex_property_clear();
    EXPECT_EQ(property_get("key.1", value, nullptr), 0);
}

TEST(PropertyLoad, ReadsKeyValueLinesWithCommentsAndBlanks)
{
    ScopedProperties props;
    dmetest::TempDir dir;
    // The content mixes the forms the loader must accept: comments with and without indent, a
    // blank line, spaces around key and value, a CR LF ending, an empty value and a last line
    // without a newline.
    dir.write("props", "# device facts\n"
                       "ro.product.model=VX-100\n"
                       "\n"
                       "   # indented comment\n"
                       "  ro.serialno  =  R58M12345  \r\n"
                       "ro.url=http://x/?a=b#frag\n"
                       "ro.empty=\n"
                       "ro.last=no newline");
    // Starts at a value the loader would not report, so the 0 checked below proves that a
    // successful load writes it.
    int32_t badLine = -1;
    ASSERT_EQ(vex_property_load(dir.file("props").c_str(), &badLine), MRVN_OK);
    EXPECT_EQ(badLine, 0);
    struct Case {
        const char *key;
        const char *value;
    };
    // Spaces around the key and the value and the trailing CR are dropped, while the space inside
    // "no newline" stays. The line ro.empty= loads without error but reads back as the fallback,
    // as an empty property does.
    const Case cases[] = {
        {"ro.product.model", "VX-100"},
        {"ro.serialno", "R58M12345"},
        {"ro.url", "http://x/?a=b#frag"},  // "=" and "#" inside a value are value
        {"ro.empty", "default"},
        {"ro.last", "no newline"},
    };
    for (const Case &c : cases) {
        char value[PROPERTY_VALUE_MAX];
        property_get(c.key, value, "default");
        EXPECT_STREQ(value, c.value) << c.key;
    }
}

TEST(PropertyLoad, MalformedLineIsReportedAndNothingIsApplied)
{
    struct Case {
        const char *content;
        int32_t line;
    };
    // The value is exactly one character over the limit, so the line is well formed and fails on
    // its length alone.
    std::string longValue = "k=" + std::string(PROPERTY_VALUE_MAX, 'v') + "\n";
    const Case cases[] = {
        {"a=1\nno equals sign\n", 2},
        {"a=1\n=value\n", 2},
        {"a=1\n\n# c\n  = x\n", 4},
        {longValue.c_str(), 1},
    };
    for (const Case &c : cases) {
        ScopedProperties props;
        dmetest::TempDir dir;
        dir.write("props", c.content);
        int32_t badLine = 0;
        EXPECT_EQ(vex_property_load(dir.file("props").c_str(), &badLine), MRVN_ERR_INVALID_PARAM);
        EXPECT_EQ(badLine, c.line);
        char value[PROPERTY_VALUE_MAX];
        EXPECT_EQ(property_get("a", value, nullptr), 0);  // the good line before it was not applied
    }
    int32_t badLine = 0;
    dmetest::TempDir dir;
    // A file that can't be opened has its own error code, which lets a caller tell it from a file
    // with bad content.
    EXPECT_EQ(vex_property_load(dir.file("missing").c_str(), &badLine), MRVN_ERR_FILE_OPEN);
    EXPECT_EQ(vex_property_load(nullptr, &badLine), MRVN_ERR_INVALID_PARAM);
}

/* ---- Android log -------------------------------------------------------------------- */

TEST(AndroidLog, CaptureGetsPriorityTagAndText)
{
    dmetest::AndroidLogCapture capture;
    __android_log_print(ANDROID_LOG_WARN, "VEX:OmaDMNative", "value=%d name=%s", 42, "x");
    // The write call takes its text literally, without formatting. The "%s" must come through
    // unchanged, as there is no argument to fill it.
    __android_log_write(ANDROID_LOG_INFO, "other", "plain %s text");
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].prio, ANDROID_LOG_WARN);
    EXPECT_EQ(lines[0].tag, "VEX:OmaDMNative");
    EXPECT_EQ(lines[0].text, "value=42 name=x");
    EXPECT_EQ(lines[1].prio, ANDROID_LOG_INFO);
    EXPECT_EQ(lines[1].text, "plain %s text");
}

TEST(AndroidLog, LongTextIsCut)
{
    dmetest::AndroidLogCapture capture;
    std::string text(10000, 'z');
    // The return value is the length after the cut, not the 10000 characters that the format would
    // have produced.
    EXPECT_EQ(__android_log_print(ANDROID_LOG_INFO, "t", "%s", text.c_str()), VEX_ANDROID_LOG_TEXT_MAX);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, std::string(VEX_ANDROID_LOG_TEXT_MAX, 'z'));
}

TEST(AndroidLog, WithoutCaptureWritesOneStderrLine)
{
    ::testing::internal::CaptureStderr();
    // No AndroidLogCapture is alive in this test, so the lines go to stderr, each as priority
    // letter, slash, tag, colon, text and a newline.
    __android_log_print(ANDROID_LOG_ERROR, "VEX:OmaDMNative", "mrvn_HALReadServerAddrNV: %s", "none");
    __android_log_print(ANDROID_LOG_VERBOSE, "tag", "v");
    // 99 is no Android priority; such a line is still written, with "?" in place of the letter.
    __android_log_print(99, "tag", "odd priority");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "E/VEX:OmaDMNative: mrvn_HALReadServerAddrNV: none\n"
                   "V/tag: v\n"
                   "?/tag: odd priority\n");
}

/* ---- Device root ---------------------------------------------------------------------- */

TEST(DevicePath, MapsFixedPathsUnderTheRoot)
{
    struct Case {
        const char *root;
        const char *path;
        const char *mapped;
    };
    // A null or empty root leaves the path as it is. Slashes at the end of the root are dropped
    // before joining, so "/tmp/dev///" gives a single separator and "/" acts like no root.
    const Case cases[] = {
        {"", "/data/misc/vex/conf/debug.conf", "/data/misc/vex/conf/debug.conf"},
        {nullptr, "/sys/devices/soc0/serial_number", "/sys/devices/soc0/serial_number"},
        {"/tmp/dev", "/data/misc/vex/down", "/tmp/dev/data/misc/vex/down"},
        {"/tmp/dev///", "/data/x", "/tmp/dev/data/x"},
        {"/", "/data/x", "/data/x"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(vex_set_device_root(c.root), MRVN_OK);
        char out[256];
        EXPECT_EQ(mrvn_HALDevicePath(c.path, out, sizeof out), MRVN_OK);
        EXPECT_STREQ(out, c.mapped);
    }
    // The root is shared by the whole process, so it must be put back to empty or later tests
    // would look up their paths below the last one set here.
    EXPECT_EQ(vex_set_device_root(""), MRVN_OK);
    EXPECT_STREQ(vex_get_device_root(), "");
}

TEST(DevicePath, RefusesRelativePathsAndShortBuffers)
{
    ASSERT_EQ(vex_set_device_root("/root"), MRVN_OK);
    EXPECT_STREQ(vex_get_device_root(), "/root");
    // "/root" takes 5 of these 16 bytes, which leaves 10 characters for the path and one byte for
    // the terminator.
    char out[16];
    EXPECT_EQ(mrvn_HALDevicePath("data/x", out, sizeof out), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_HALDevicePath(nullptr, out, sizeof out), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_HALDevicePath("/data/1234", out, sizeof out), MRVN_OK);  // 16 with terminator
    EXPECT_STREQ(out, "/root/data/1234");
    // One character more needs 17 bytes. The call fails and leaves an empty string, so a caller
    // that ignores the result does not go on with a truncated path that names some other file.
    EXPECT_EQ(mrvn_HALDevicePath("/data/12345", out, sizeof out), MRVN_ERR_INVALID_PARAM);
    EXPECT_STREQ(out, "");
    std::string tooLong(5000, 'r');
    // A refused root must not replace the one in force, not even in part.
    EXPECT_EQ(vex_set_device_root(tooLong.c_str()), MRVN_ERR_INVALID_PARAM);
    EXPECT_STREQ(vex_get_device_root(), "/root");  // unchanged
    EXPECT_EQ(vex_set_device_root(""), MRVN_OK);
}

TEST(DevicePath, DeviceRootFixtureMapsIntoItsTempDir)
{
    dmetest::DeviceRoot root;
    root.write("/data/misc/vex/conf/debug.conf", "CONSOLE_LOG_LEVEL=INFO\n");
    char out[4096];
    ASSERT_EQ(mrvn_HALDevicePath("/data/misc/vex/conf/debug.conf", out, sizeof out), MRVN_OK);
    // The fixture and the engine build the path separately; they must agree, or files written
    // through the fixture would not be found by the engine.
    EXPECT_EQ(std::string(out), root.path("/data/misc/vex/conf/debug.conf"));
    FILE *file = mrvn_HALFileOpen(out, "r");
    ASSERT_NE(file, nullptr);
    // Zeroed so that the comparison below still reads a terminated string if fgets stores nothing,
    // because the EXPECT before it does not stop the test.
    char line[64] = {};
    EXPECT_NE(fgets(line, sizeof line, file), nullptr);
    EXPECT_STREQ(line, "CONSOLE_LOG_LEVEL=INFO\n");
    mrvn_HALFileClose(file);
}

} // namespace
