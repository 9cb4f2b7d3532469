// Text helpers.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_hal_string.h"

namespace {

// Turns a variable argument list into the va_list that the size function takes. The list can't be
// reused after that call, only ended.
int32_t formatSize(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int32_t n = mrvn_HALStringGetFormatSize(format, ap);
    va_end(ap);
    return n;
}

TEST(StringFormat, SizeAndAllocatedFormat)
{
    // "abc-12345" is 3 + 1 + 5 = 9 characters; the terminator is not included, so a buffer needs
    // one byte more.
    EXPECT_EQ(formatSize("%s-%d", "abc", 12345), 9);
    EXPECT_EQ(formatSize(""), 0);
    char *text = nullptr;
    // The length is returned and the text comes back as a new allocation that the caller frees: 10
    // + 1 + 11 = 22.
    EXPECT_EQ(mrvn_HALStringAsprintf(&text, "%s/%s", "/data/misc", "dme_log.txt"), 22);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "/data/misc/dme_log.txt");
    std::free(text);
}

// The text handed to mrvn_HALStringCasprintf must be on the heap, as the call takes it over and
// the tests free what comes back; a literal can't be passed.
char *dup(const char *text)
{
    return text ? strdup(text) : nullptr;
}

TEST(StringCasprintf, AppendsOrPassesTheTextThrough)
{
    struct Case {
        const char *name;
        const char *text;
        bool useFormat;
        const char *expected;   // null: no text
        bool sameText;          // the caller's allocation comes back unchanged
    };
    const Case cases[] = {
        {"null text takes the piece", nullptr, true, "piece-7", false},
        {"appends", "head:", true, "head:piece-7", false},
        {"null format", "head", false, "head", true},
        {"null format and text", nullptr, false, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char *text = dup(c.text);
        // From here only the result may be used or freed, because the old text may have been
        // released or moved by the call.
        char *result = c.useFormat ? mrvn_HALStringCasprintf(text, "piece-%d", 7)
                                   : mrvn_HALStringCasprintf(text, nullptr);
        if (c.expected) {
            ASSERT_NE(result, nullptr);
            EXPECT_STREQ(result, c.expected);
        } else {
            EXPECT_EQ(result, nullptr);
        }
        // Checked in one direction only: where text is appended, the address may or may not stay
        // the same, and callers can't rely on either.
        if (c.sameText) {
            EXPECT_EQ(result, text);
        }
        std::free(result);
    }
}

TEST(StringCasprintf, EmptyPieceLeavesTheTextAsItIs)
{
    char *text = strdup("head");
    char *result = mrvn_HALStringCasprintf(text, "%s", "");
    // With nothing to add, the same allocation comes back, and a null text stays null instead of
    // becoming an empty string.
    EXPECT_EQ(result, text);
    EXPECT_STREQ(result, "head");
    std::free(result);
    EXPECT_EQ(mrvn_HALStringCasprintf(nullptr, "%s", ""), nullptr);
}

TEST(StringCasprintf, BuildsALongTextPieceByPiece)
{
    char *text = nullptr;
    std::string expected;
    for (int i = 0; i < 500; ++i) {
        // The returned pointer must replace the old one on each round, since growing the text can
        // move it.
        text = mrvn_HALStringCasprintf(text, "<%d>", i);
        expected += "<" + std::to_string(i) + ">";
    }
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), expected);
    std::free(text);
}

std::vector<std::string> tokens(const char *input, const char *delimiters)
{
    std::vector<std::string> out;
    // Splitting writes terminators into the text, so it needs a copy that can be changed and that
    // outlives the loop.
    std::string copy = input;
    char *position = nullptr;
    // The first call gets the text; later ones pass null and continue from position, which keeps
    // the state outside the function so that several splits can run side by side.
    for (char *t = mrvn_HALStringStrtok(&copy[0], delimiters, &position); t;
         t = mrvn_HALStringStrtok(nullptr, delimiters, &position))
        out.push_back(t);
    return out;
}

TEST(StringStrtok, SplitsLikeStrtokR)
{
    struct Case {
        const char *input;
        const char *delimiters;
        std::vector<std::string> tokens;
    };
    // A run of delimiters counts as one, and those at either end give no empty token: "//a//b/"
    // has just two. Each character of the delimiter string separates by itself.
    const Case cases[] = {
        {"a/b/c", "/", {"a", "b", "c"}},
        {"//a//b/", "/", {"a", "b"}},
        {"  key = value ", " =", {"key", "value"}},
        {"", "/", {}},
        {"////", "/", {}},
        {"single", ",", {"single"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tokens(c.input, c.delimiters), c.tokens) << c.input;
    char *position = nullptr;
    // With neither a text nor a saved position there is nothing to continue, and the call must
    // give null.
    EXPECT_EQ(mrvn_HALStringStrtok(nullptr, "/", &position), nullptr);
}

TEST(StringCompare, EqualOnlyWhenBothPresent)
{
    // The result is a truth value, 1 for equal, the reverse of strcmp, which gives 0.
    EXPECT_EQ(mrvn_HALStringCompare("a", "a"), 1);
    EXPECT_EQ(mrvn_HALStringCompare("a", "b"), 0);
    EXPECT_EQ(mrvn_HALStringCompare("a", "A"), 0);
    EXPECT_EQ(mrvn_HALStringCompare(nullptr, "a"), 0);
    // Two nulls do not count as equal, so a 1 also tells the caller that both texts exist.
    EXPECT_EQ(mrvn_HALStringCompare(nullptr, nullptr), 0);
}

TEST(StringUuid, DecimalTextOfOneRandomValue)
{
    char *text = nullptr;
    ASSERT_EQ(mrvn_HALStringGenerateUuid(&text), MRVN_OK);
    ASSERT_NE(text, nullptr);
    // Needed beside the digit check below, which an empty text would pass.
    EXPECT_GT(std::strlen(text), 0u);
    EXPECT_LE(std::strlen(text), 31u);
    // strspn counts the leading digits; that equals the full length only if no other character,
    // such as a hyphen or a hex letter, occurs.
    EXPECT_EQ(std::strspn(text, "0123456789"), std::strlen(text)) << text;
    std::free(text);
    EXPECT_EQ(mrvn_HALStringGenerateUuid(nullptr), MRVN_ERR_INVALID_PARAM);
}

} // namespace
