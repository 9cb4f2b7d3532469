// DM tree URIs, file names, server URLs and counted-string suffixes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dme/engine/mrvn_uri.h"

namespace {

// Owns a returned heap text.
struct Text {
    // Takes over a block from malloc, or null: the refused cases wrap a null result too, and free
    // does nothing with null.
    explicit Text(char *text) : text(text) {}
    ~Text() { free(text); }
    // A copy would hold the same pointer, and the two destructors would free it twice.
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    char *text;
};

// Runs `check` on a heap copy of exactly strlen + 1 bytes, so that reading
// past the terminator trips the sanitizer build.
template <typename Check>
void onExactCopy(const char *text, Check check)
{
    // The copy lives only until check returns, so a check must not keep a pointer into it. A
    // failing ASSERT inside a lambda returns from that lambda alone, so the free below still runs.
    const size_t size = strlen(text) + 1;
    auto *copy = static_cast<char *>(malloc(size));
    memcpy(copy, text, size);
    check(copy);
    free(copy);
}

TEST(UriTest, FormatCheck)
{
    struct Case {
        const char *uri;
        int32_t valid;
    };
    // Each segment needs at least one character and may not begin with a dot: "./A//B" and "./A/"
    // have an empty segment, "./A/.B" a leading dot. A dot later in a segment is accepted, as in
    // "./a.b/c.d" and "./A/B.".
    const Case cases[] = {
        {".", 1},       {"./A", 1},      {"./A/B", 1},   {"./a.b/c.d", 1}, {"./A/B.", 1},
        {"./", 0},      {"./A/", 0},     {"./A//B", 0},  {"./A/.B", 0},    {"./.A", 0},
        {".A", 0},      {"A/B", 0},      {"", 0},        {"..", 0},        {"/A", 0},
        {".//A", 0},
    };
    for (const Case &c : cases) {
        onExactCopy(c.uri, [&](const char *uri) { EXPECT_EQ(mrvn_UtilValidateURIFormat(uri), c.valid) << c.uri; });
    }
    EXPECT_EQ(mrvn_UtilValidateURIFormat(nullptr), 0);
}

// The parent goes into the caller's buffer, and an empty text stands both for a malformed URI and
// for the root ".", which has no parent.
TEST(UriTest, ParentUri)
{
    struct Case {
        const char *uri;
        size_t size;
        const char *parent;
    };
    // The size counts the terminator and a longer parent is cut to fit. The parent of "./Abc/D" is
    // "./Abc", which needs 6 bytes; with size 4 the result is "./A" and its NUL, with size 1 the
    // NUL alone.
    const Case cases[] = {
        {"./A/B", 64, "./A"}, {"./A", 64, "."},      {".", 64, ""},      {"./A/", 64, ""},
        {"A/B", 64, ""},      {"./Abc/D", 4, "./A"}, {"./Abc/D", 1, ""}, {"./x/y/z", 64, "./x/y"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uri);
        // One byte more than the size passed on, all filled with '#', so that a terminator written
        // at index size instead of size - 1 shows up.
        std::vector<char> destination(c.size + 1, '#');
        mrvn_UtilGetParentUri(c.uri, destination.data(), c.size);
        EXPECT_STREQ(destination.data(), c.parent);
        EXPECT_EQ(destination[c.size], '#');  // nothing beyond the given size
    }
    char untouched = '#';
    // With size 0 there is no room even for the terminator, so the byte must stay as it was.
    mrvn_UtilGetParentUri("./A/B", &untouched, 0);
    EXPECT_EQ(untouched, '#');
}

TEST(UriTest, ChildUri)
{
    struct Case {
        const char *parent;
        const char *child;
        const char *uri;  // null: refused
    };
    // The parent is held to less than a full URI check: ".odd" is joined as it stands, while a
    // parent without a leading dot is refused. The child must be one non-empty segment, so any
    // slash in it is refused, even a trailing one.
    const Case cases[] = {
        {"./A", "B", "./A/B"}, {".", "DevInfo", "./DevInfo"}, {".odd", "x", ".odd/x"},
        {"./A", "B/C", nullptr}, {"./A", "B/", nullptr},       {"./A", "", nullptr},
        {"A", "B", nullptr},     {"", "B", nullptr},           {nullptr, "B", nullptr},
        {"./A", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.parent ? c.parent : "(null)");
        Text uri(mrvn_UtilCreateChildURI(c.parent, c.child));
        if (c.uri == nullptr) {
            EXPECT_EQ(uri.text, nullptr);
        } else {
            EXPECT_STREQ(uri.text, c.uri);
        }
    }
}

TEST(UriTest, NodeName)
{
    struct Case {
        const char *uri;
        const char *name;
    };
    // The name is what follows the last slash, returned as a heap copy. The root "." and the bare
    // "B" have no slash and "./A/" has nothing after it, so these give null.
    const Case cases[] = {
        {"./A/B", "B"}, {"./A", "A"}, {"./a.b", "a.b"}, {".", nullptr}, {"./A/", nullptr}, {"B", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uri);
        Text name(mrvn_UtilGetNodeNameFromURI(c.uri));
        if (c.name == nullptr) {
            EXPECT_EQ(name.text, nullptr);
        } else {
            EXPECT_STREQ(name.text, c.name);
        }
    }
    EXPECT_EQ(mrvn_UtilGetNodeNameFromURI(nullptr), nullptr);
}

TEST(UriTest, NextChildWalksSegments)
{
    struct Case {
        const char *list;
        std::vector<std::string> segments;
    };
    const Case cases[] = {
        {"a/b/c", {"a", "b", "c"}},
        {"//a//b/", {"a", "b"}},
        {"single", {"single"}},
        {"", {}},
        {"///", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        // The walk takes a writable text, which a literal is not. The buffer and save must both
        // outlive the loop, because later calls pass no text and continue from save.
        std::string buffer = c.list;
        char *save = nullptr;
        std::vector<std::string> got;
        // Only the first call names the text. Runs of slashes and slashes at either end give no
        // empty segments: "//a//b/" yields "a", then "b", then null.
        for (char *segment = mrvn_UtilNextChild(buffer.data(), &save); segment != nullptr;
             segment = mrvn_UtilNextChild(nullptr, &save)) {
            got.emplace_back(segment);
        }
        EXPECT_EQ(got, c.segments);
        EXPECT_EQ(mrvn_UtilNextChild(nullptr, &save), nullptr);  // stays at the end
    }
    char text[] = "a/b";
    // Without a place to keep the position the walk is refused, even for its first segment.
    EXPECT_EQ(mrvn_UtilNextChild(text, nullptr), nullptr);
    char *fresh = nullptr;
    // A continuation with nothing saved is an ended walk, not an error.
    EXPECT_EQ(mrvn_UtilNextChild(nullptr, &fresh), nullptr);
}

TEST(FileNameTest, SuffixApplied)
{
    struct Case {
        const char *name;
        const char *suffix;
        const char *result;  // null: refused
    };
    // The suffix replaces the last extension only, so "/data/dm.x.y" becomes "/data/dm.x.tre".
    // When the name already ends in the suffix, replacing would give the same name back, so the
    // suffix is appended: "t.bak" gives "t.bak.bak".
    const Case cases[] = {
        {"t.dat", ".bak", "t.bak"},
        {"t", ".bak", "t.bak"},
        {"t.bak", ".bak", "t.bak.bak"},
        {"/data/tree.d/dm", ".tre", "/data/tree.d/dm.tre"},  // dot of a directory is no extension
        {"/data/dm.x.y", ".tre", "/data/dm.x.tre"},
        {"/data/dm.tre", ".tre", "/data/dm.tre.tre"},
        {"a.", ".bak", "a.bak"},
        {"", ".bak", nullptr},
        {"t", "", nullptr},
        {nullptr, ".bak", nullptr},
        {"t", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        Text result(mrvn_UtilBuildFileName(c.name, c.suffix));
        if (c.result == nullptr) {
            EXPECT_EQ(result.text, nullptr);
        } else {
            EXPECT_STREQ(result.text, c.result);
            // The derived file must never be the source file itself; this is the rule behind the
            // appended suffix.
            EXPECT_STRNE(result.text, c.name);
        }
    }
}

TEST(UrlTest, FormatCheck)
{
    struct Case {
        const char *url;
        int32_t valid;
    };
    const Case cases[] = {
        {"http://dm.example.com/dm", 1},
        {"HTTPS://dm.example.com:443/x", 1},
        {"https://10.0.0.1:8443", 1},
        {"http://localhost/", 0},   // no "."
        {"http://a.b:x/", 0},       // no digit after ":"
        {"http://a.b:", 0},
        {"ftp://a.b/", 0},
        {"http:/a.b", 0},
        {"", 0},
        {"https://", 0},
    };
    for (const Case &c : cases) {
        onExactCopy(c.url, [&](const char *url) { EXPECT_EQ(mrvn_UtilValidateURLFormat(url), c.valid) << c.url; });
    }
    EXPECT_EQ(mrvn_UtilValidateURLFormat(nullptr), 0);
}

TEST(UrlTest, Parse)
{
    struct Case {
        const char *url;
        int32_t rc;
        int32_t secure;
        const char *host;
        uint16_t port;
        const char *path;
        int queryAt;  // offset of "?" in path, -1 for none
    };
    const Case cases[] = {
        {"https://dm.example.com:8443/dm?x=1", 0, 1, "dm.example.com", 8443, "/dm?x=1", 3},
        {"http://dm.example.com", 0, 0, "dm.example.com", 80, "/", -1},
        {"HTTPS://Dm.Example.COM/a/b", 0, 1, "Dm.Example.COM", 443, "/a/b", -1},
        {"http://10.0.0.255/x?", 0, 0, "10.0.0.255", 80, "/x?", 2},
        {"http://a:", 0, 0, "a", 0, "/", -1},                        // missing number reads as 0
        {"http://a:65535", 0, 0, "a", 65535, "/", -1},
        {"http://1.2.3/", 0, 0, "1.2.3", 80, "/", -1},                // not a dotted address
        {"http://1.2.3.4.5/", 0, 0, "1.2.3.4.5", 80, "/", -1},
        {"http://300.example.com/", 0, 0, "300.example.com", 80, "/", -1},
        {"http://10.0.0.300/", 1, 0, nullptr, 0, nullptr, -1},
        {"http://256.1.1.1", 1, 0, nullptr, 0, nullptr, -1},
        {"http://1.2.3.0000000000000000000009/", 0, 0, "1.2.3.0000000000000000000009", 80, "/", -1},
        {"http://1.2.3.18446744073709551617/", 1, 0, nullptr, 0, nullptr, -1},  // no wrap-around
        {"http://a.b:65536/", 1, 0, nullptr, 0, nullptr, -1},        // port does not fit
        {"http://a.b:99999999999999999999/", 1, 0, nullptr, 0, nullptr, -1},
        {"https://", 1, 0, nullptr, 0, nullptr, -1},
        {"http:///path", 1, 0, nullptr, 0, nullptr, -1},
        {"ftp://a.b/", 1, 0, nullptr, 0, nullptr, -1},
        {"http:/", 1, 0, nullptr, 0, nullptr, -1},
        {"", 1, 0, nullptr, 0, nullptr, -1},
    };
    // Must start zeroed, since a parse releases what the record already holds and would otherwise
    // free stray pointers.
    mrvn_HostInfo info = {};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        // The same record every time: earlier results must be released.
        onExactCopy(c.url, [&](const char *url) {
            ASSERT_EQ(mrvn_ParseURL(url, &info), c.rc);
            if (c.rc != 0) {
                // A failed parse must not leave the host or path of the previous case behind.
                EXPECT_EQ(info.host, nullptr);
                EXPECT_EQ(info.path, nullptr);
                return;
            }
            EXPECT_EQ(info.secure, c.secure);
            EXPECT_STREQ(info.host, c.host);
            EXPECT_EQ(info.port, c.port);
            EXPECT_STREQ(info.path, c.path);
            if (c.queryAt < 0) {
                EXPECT_EQ(info.query, nullptr);
            } else {
                // The query points at the "?" inside path and is no block of its own, so it must
                // not be freed separately and dies with path. In "/dm?x=1" it is path + 3.
                EXPECT_EQ(info.query, info.path + c.queryAt);
            }
        });
    }
    EXPECT_EQ(mrvn_ParseURL(nullptr, &info), 1);
    EXPECT_EQ(mrvn_ParseURL("http://a.b", nullptr), 1);
    ASSERT_EQ(mrvn_ParseURL("http://a.b", &info), 0);
    // Release also clears the fields, which is what makes the second release below harmless.
    mrvn_releaseHostInfo(&info);
    EXPECT_EQ(info.host, nullptr);
    EXPECT_EQ(info.path, nullptr);
    EXPECT_EQ(info.query, nullptr);
    EXPECT_EQ(info.port, 0);
    mrvn_releaseHostInfo(&info);
    mrvn_releaseHostInfo(nullptr);
}

TEST(SuffixTest, CountedStrings)
{
    struct Case {
        const char *a;
        int32_t aLength;
        const char *b;
        int32_t bLength;
        int32_t rc;
    };
    // The shorter string is compared with the tail of the longer, whichever side it is on, and 0
    // means it matches. "xbc" ends in "c" but not in "b", so "b" gives 1. A length of zero or
    // below counts as an empty string, which is a suffix of everything.
    const Case cases[] = {
        {"./DMAcc/srv", 11, "srv", 3, 0},
        {"srv", 3, "./DMAcc/srv", 11, 0},
        {"same", 4, "same", 4, 0},
        {"abc", 3, "abd", 3, 1},
        {"xbc", 3, "c", 1, 0},
        {"xbc", 3, "b", 1, 1},
        {"", 0, "abc", 3, 0},
        {"abc", 3, nullptr, 0, 0},
        {"abc", -1, "x", 1, 0},
        {"a\0c", 3, "\0c", 2, 0},  // bytes, not C text
        {"a\0c", 3, "xc", 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << "|" << (c.b ? c.b : "(null)"));
        mrvn_CountedString a = {reinterpret_cast<const uint8_t *>(c.a), c.aLength};
        mrvn_CountedString b = {reinterpret_cast<const uint8_t *>(c.b), c.bLength};
        EXPECT_EQ(mrvn_str_suffix_cmp(&a, &b), c.rc);
    }
    mrvn_CountedString a = {reinterpret_cast<const uint8_t *>("a"), 1};
    // A missing record is treated like an empty string and matches.
    EXPECT_EQ(mrvn_str_suffix_cmp(&a, nullptr), 0);
}

} // namespace
