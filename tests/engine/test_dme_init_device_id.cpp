// The device identifier as the DeviceIdType node asks for it.
#include <gtest/gtest.h>

#include <string>

#include "dme/engine/mrvn_client.h"
#include "engine_fixture.h"

namespace {

using enginetest::EngineTest;

// Checks how mrvn_ClientGetDeviceId turns a host answer into ./DevInfo/DevId, with the
// DeviceIdType node choosing which answer is used. Each test starts the engine first, then changes
// the tree or the host's properties, calls the function directly and looks at the result. The
// table covers types that keep their value, and the separate tests cover RGST, which is replaced
// on success, and nodes that have been deleted.
constexpr const char *kTypeUri = "./Morvane/Custom/Configuration/MVAGT/DMSettings/DeviceIdType";
constexpr const char *kUnchanged = "IMEI:356938035643809";  // what the engine's start leaves

struct IdCase {
    const char *name;
    const char *type;       // DeviceIdType
    const char *fact;       // host property
    const char *answer;     // null: the host has none
    const char *deviceId;   // expected DevId
};

// An untyped answer is classified by its shape: 15 or 16 digits give IMEI, the 14 characters of
// A1000012345678 give MEID, nine digits give ESN. Eight hex digits are split two and six and
// written in decimal, so FFFFFFFF becomes 255 and 16777215, joined as 25516777215. A typed answer
// keeps its type behind MRVN_ and loses the 0x.
const IdCase kIdCases[] = {
    {"Imei", "IMEI", "IMEI", "490154203237518", "IMEI:490154203237518"},
    {"LongNumberIsAnImei", "OTHER", "IMEI", "4901542032375189", "IMEI:4901542032375189"},
    {"Meid", "IMEI", "IMEI", "A1000012345678", "MEID:A1000012345678"},
    {"ShortNumberIsAnEsn", "IMEI", "IMEI", "123456789", "ESN:123456789"},
    {"HexEsnInDecimal", "IMEI", "IMEI", "FFFFFFFF", "ESN:25516777215"},
    {"NotHexEsnAsItIs", "IMEI", "IMEI", "1234567G", "ESN:1234567G"},
    {"TypedAnswer", "IMEI", "IMEI", "SN:0x1234abcd", "MRVN_SN:1234abcd"},
    {"TrailingColonIsNoType", "IMEI", "IMEI", "490154203237518:", "IMEI:490154203237518"},
    {"UnknownLeavesIt", "IMEI", "IMEI", "unknown", kUnchanged},
    {"NoAnswerLeavesIt", "IMEI", "IMEI", nullptr, kUnchanged},
    {"TooShortLeavesIt", "IMEI", "IMEI", "1234567", kUnchanged},
    {"Mac", "MAC", "MAC", "00:1a:2b:3c:4d:5e", "MAC:00-1a-2b-3c-4d-5e"},
    {"MacTooShortLeavesIt", "MAC", "MAC", "00:1a:2b:3c", kUnchanged},
    {"MacUnknownLeavesIt", "MACADDR", "MAC", "unknown", kUnchanged},
    {"UuidLeavesIt", "UUID", "UUID", "0f8fad5b-d9cb-469f-a165-70867728950e", kUnchanged},
};

class DeviceId : public EngineTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(DeviceId, FollowsTheType)
{
    const IdCase &c = GetParam();
    ASSERT_EQ(start(), MRVN_OK);
    // The rows that expect kUnchanged prove something only if the node holds that value before the
    // call.
    ASSERT_EQ(value("./DevInfo/DevId"), kUnchanged);
    ASSERT_EQ(mrvn_WriteCharNode(mrvn_mtree_getContext(engine), 0, kTypeUri, c.type), MRVN_OK);
    // Drops any IMEI set earlier, so that NoAnswerLeavesIt runs against a host without one.
    host.properties.erase("IMEI");
    if (c.answer != nullptr)
        host.properties[c.fact] = c.answer;
    // The result is MRVN_OK even when the answer is unusable, so it does not tell a caller whether
    // the identifier changed.
    EXPECT_EQ(mrvn_ClientGetDeviceId(engine), MRVN_OK);
    EXPECT_EQ(value("./DevInfo/DevId"), c.deviceId);
    EXPECT_EQ(value(kTypeUri), c.type);
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceId, ::testing::ValuesIn(kIdCases),
                         [](const ::testing::TestParamInfo<IdCase> &info) { return info.param.name; });

// RGST stores the bare UUID, without a type prefix, and moves the type node on to UUID.
TEST_F(EngineTest, RegistrationTypeTakesTheUuidOnce)
{
    ASSERT_EQ(start(), MRVN_OK);
    ASSERT_EQ(mrvn_WriteCharNode(mrvn_mtree_getContext(engine), 0, kTypeUri, "RGST"), MRVN_OK);
    host.properties["UUID"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
    EXPECT_EQ(mrvn_ClientGetDeviceId(engine), MRVN_OK);
    EXPECT_EQ(value("./DevInfo/DevId"), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(value(kTypeUri), "UUID");

    // The type now says the identifier is settled.
    host.properties["UUID"] = "another";
    EXPECT_EQ(mrvn_ClientGetDeviceId(engine), MRVN_OK);
    EXPECT_EQ(value("./DevInfo/DevId"), "0f8fad5b-d9cb-469f-a165-70867728950e");
}

// The type stays RGST, so a later call can still take a UUID once the host has one.
TEST_F(EngineTest, RegistrationTypeWithoutAUuidLeavesBoth)
{
    ASSERT_EQ(start(), MRVN_OK);
    ASSERT_EQ(mrvn_WriteCharNode(mrvn_mtree_getContext(engine), 0, kTypeUri, "RGST"), MRVN_OK);
    EXPECT_EQ(mrvn_ClientGetDeviceId(engine), MRVN_OK);
    EXPECT_EQ(value("./DevInfo/DevId"), kUnchanged);
    EXPECT_EQ(value(kTypeUri), "RGST");
}

// A type that cannot be read is no error: the IMEI property is used and classified as in the
// table.
TEST_F(EngineTest, AnUnreadableTypeReadsTheUniqueNumber)
{
    ASSERT_EQ(start(), MRVN_OK);
    ASSERT_EQ(mrvn_DeleteNode(mrvn_mtree_getContext(engine), 0, kTypeUri), MRVN_OK);
    host.properties["IMEI"] = "A1000012345678";
    EXPECT_EQ(mrvn_ClientGetDeviceId(engine), MRVN_OK);
    EXPECT_EQ(value("./DevInfo/DevId"), "MEID:A1000012345678");
}

// Unlike a missing type node, a missing target node is reported to the caller.
TEST_F(EngineTest, AMissingIdentifierNodeIsTheWritesFailure)
{
    ASSERT_EQ(start(), MRVN_OK);
    ASSERT_EQ(mrvn_DeleteNode(mrvn_mtree_getContext(engine), 0, "./DevInfo/DevId"), MRVN_OK);
    EXPECT_EQ(mrvn_ClientGetDeviceId(engine), MRVN_ERR_NOT_FOUND);
}

} // namespace
