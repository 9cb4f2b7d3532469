// The binder's tree map: nesting refusals, the slot limit, which entry
// serves a URI.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dme/engine/mrvn_binder.h"

namespace {

struct MapDeleter {
    void operator()(mrvn_TreeMap *map) const { mrvn_TreeMapDestroy(map); }
};
using Map = std::unique_ptr<mrvn_TreeMap, MapDeleter>;

// Data records that remember their key; freed by the map.
char *tag(const std::string &text)
{
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    text.copy(copy, text.size());
    copy[text.size()] = '\0';
    return copy;
}

// Adds a key with a tag as data; frees the tag when the map refuses it.
int32_t add(mrvn_TreeMap *map, const std::string &key, const std::string &suffix = "")
{
    char *data = tag(key);
    int32_t rc = mrvn_TreeMapAdd(map, key.c_str(), suffix.c_str(), data);
    if (rc != 0)
        std::free(data);
    return rc;
}

std::string served(mrvn_TreeMap *map, const std::string &uri)
{
    void *data = reinterpret_cast<void *>(1);
    int32_t rc = mrvn_TreeMapMatch(map, uri.c_str(), &data);
    if (rc != 0)
        return "<rc " + std::to_string(rc) + ">";
    return data ? static_cast<const char *>(data) : "<none>";
}

TEST(TreeMap, AddRefusesNestingKeysAndBadTexts)
{
    Map map(TreeMapNew_s());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->safe, 1);
    ASSERT_EQ(add(map.get(), "."), 0);
    ASSERT_EQ(add(map.get(), "./Vendor/X"), 0);

    struct Case {
        const char *key;
        const char *suffix;
        int32_t rc;
    };
    const Case cases[] = {
        {"./Vendor/X/Sub", "", MRVN_TREEMAP_ERR_NESTED},  // below an existing key
        {"./Vendor/X", "", MRVN_TREEMAP_ERR_NESTED},      // the same key again
        {"./Vendor", "", MRVN_TREEMAP_ERR_NESTED},        // above an existing key
        {".", "", MRVN_TREEMAP_ERR_NESTED},               // a second "."
        {"./Vendor/X/", "", MRVN_TREEMAP_ERR_KEY_SLASH},
        {"./Other", "/Leaf", MRVN_TREEMAP_ERR_SUFFIX},
        {"./Vendor/Xa", "", 0},                           // a sibling that only shares a prefix
        {"./VendorX", "", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(add(map.get(), c.key, c.suffix), c.rc) << c.key;

    char unused[] = "x";
    EXPECT_EQ(mrvn_TreeMapAdd(nullptr, "./A", "", unused), MRVN_TREEMAP_ERR_ARGUMENT);
    EXPECT_EQ(mrvn_TreeMapAdd(map.get(), "./A", "", nullptr), MRVN_TREEMAP_ERR_ARGUMENT);
}

TEST(TreeMap, HoldsOneHundredEntries)
{
    Map map(TreeMapNew());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->safe, 0);
    for (int i = 0; i < MRVN_TREEMAP_SLOTS; ++i)
        ASSERT_EQ(add(map.get(), "./M" + std::to_string(i)), 0) << i;
    EXPECT_EQ(add(map.get(), "./M100"), MRVN_TREEMAP_ERR_FULL);

    // A removed entry frees its slot; iteration visits every slot in use once.
    void *removed = mrvn_TreeMapRemove(map.get(), "./M7", "");
    ASSERT_NE(removed, nullptr);
    EXPECT_STREQ(static_cast<char *>(removed), "./M7");
    std::free(removed);
    EXPECT_EQ(mrvn_TreeMapRemove(map.get(), "./M7", ""), nullptr);
    EXPECT_EQ(add(map.get(), "./M100"), 0);
    int32_t cursor = 0;
    int visited = 0;
    while (mrvn_TreeMapIteration(map.get(), &cursor))
        ++visited;
    EXPECT_EQ(visited, MRVN_TREEMAP_SLOTS);
}

TEST(TreeMap, MatchPicksTheSegmentPrefixEntryElseRoot)
{
    Map map(TreeMapNew_s());
    ASSERT_EQ(add(map.get(), "./Vendor/X"), 0);
    ASSERT_EQ(add(map.get(), "."), 0);  // "." loses to any other serving key, wherever it sits
    ASSERT_EQ(add(map.get(), "./Leafy", "Leaf"), 0);

    struct Case {
        const char *uri;
        const char *entry;
    };
    const Case cases[] = {
        {"./Vendor/X", "./Vendor/X"},
        {"./Vendor/X/Y", "./Vendor/X"},
        {"./Vendor/Xa", "."},
        {"./Vendor", "."},
        {".", "."},
        {"./Leafy/A/Leaf", "./Leafy"},   // the suffix ends the URI after "/"
        {"./Leafy/ALeaf", "."},          // ... not inside a segment
        {"./Leafy/A", "."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(served(map.get(), c.uri), c.entry) << c.uri;
    EXPECT_EQ(served(map.get(), "./Vendor/"), "<rc -1>");

    void *data = nullptr;
    EXPECT_EQ(mrvn_TreeMapExactMatch(map.get(), "./Vendor/X", &data), 0);
    EXPECT_STREQ(static_cast<char *>(data), "./Vendor/X");
    EXPECT_EQ(mrvn_TreeMapExactMatch(map.get(), "./Vendor/X/Y", &data), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(mrvn_TreeMapExactMatch(map.get(), "./Leafy", &data), 0);
    EXPECT_EQ(data, nullptr) << "a key with a suffix is no exact match";
}

TEST(TreeMap, WithoutRootAnUnmappedUriHasNoEntry)
{
    Map map(TreeMapNew());
    ASSERT_EQ(add(map.get(), "./A"), 0);
    EXPECT_EQ(served(map.get(), "./B"), "<none>");
}

} // namespace
