// The version text, the device modes and the device description nodes.
#include <gtest/gtest.h>

#include <string>

#include "engine/mrvn_dme_int.h"
#include "engine_fixture.h"

namespace {

using enginetest::EngineTest;

// Checks how the manufacturer, the model and debug.conf decide the device mode, and what follows
// from that mode. mrvn_dme_getVersionInfo settles the mode and builds the client version text, so
// the mode and the developer address are read after it. Later tests start a whole engine and look
// at the description nodes and the DM account address that the start writes. System properties and
// the device root are shared by the code under test, so they are set up before the call and the
// root is set back to empty afterwards.
constexpr const char *kBuild = "VEX16.0-20250629-3722a4b";
constexpr const char *kExtended = "VEX-EXT16.0-20250629-3722a4b";
// Path as the device sees it; the tests place the file below a DeviceRoot instead of the real
// /data.
constexpr const char *kDebugConf = "/data/misc/vex/conf/debug.conf";

// ---- the device modes ----------------------------------------------------------

struct ModeCase {
    const char *name;
    const char *manufacturer;   // ro.product.manufacturer, null: unset
    const char *model;          // ro.product.model, null: unset
    const char *debugConf;      // content, null: no file
    int32_t mode;
    // Shorthand that the test expands: a leading E selects kExtended and its three letters are
    // dropped, anything else is appended to kBuild. "EXT;N/A" therefore stands for kExtended
    // followed by ";N/A".
    const char *version;        // the client version text
    // Null skips the address check.
    const char *address;        // the developer address in mode 1
};

// The mode is commercial unless both manufacturer and model match; then a usable address in
// debug.conf gives developer mode, and everything else gives extended mode. The address needs an
// http or https URL, and a trailing carriage return is not part of it. In UrlCutAtTheLineLimit the
// key "DMSvrAddr=" takes 10 of the 63 characters, which leaves the first 53 of the URL.
const ModeCase kModeCases[] = {
    {"NoProperties", nullptr, nullptr, nullptr, MRVN_VEX_MODE_COMMERCIAL, ";N/A", nullptr},
    {"OtherManufacturer", "Acme", "sdk for arm64", nullptr, MRVN_VEX_MODE_COMMERCIAL, ";N/A", nullptr},
    // The manufacturer is compared exactly.
    {"ManufacturerInOtherCase", "oztronic", "sdk for arm64", nullptr, MRVN_VEX_MODE_COMMERCIAL, ";N/A", nullptr},
    {"ManufacturerLonger", "OZTRONIC Ltd", "sdk for arm64", nullptr, MRVN_VEX_MODE_COMMERCIAL, ";N/A", nullptr},
    {"ModelNotForArm", "OZTRONIC", "Rocket 3", nullptr, MRVN_VEX_MODE_COMMERCIAL, ";N/A", nullptr},
    {"NoDebugConf", "OZTRONIC", "sdk for arm64", nullptr, MRVN_VEX_MODE_EXTENDED, "EXT;N/A", nullptr},
    {"DeveloperAddress", "OZTRONIC", "sdk for arm64",
     "# DMSvrAddr=http://commented.example.com\nLevel=3\nDMSvrAddr=https://dev.example.com/dm\r\n",
     MRVN_VEX_MODE_DEVELOPER, ";N/A", "https://dev.example.com/dm"},
    {"OnlyTheFirstAddressLineCounts", "OZTRONIC", "sdk for arm64",
     "DMSvrAddr=none\nDMSvrAddr=https://dev.example.com/dm\n", MRVN_VEX_MODE_EXTENDED, "EXT;N/A", nullptr},
    {"AddressWithoutUrl", "OZTRONIC", "sdk for arm64", "DMSvrAddr=ftp://dev.example.com\n", MRVN_VEX_MODE_EXTENDED,
     "EXT;N/A", nullptr},
    {"NoAddressLine", "OZTRONIC", "sdk for arm64", "Level=3\n", MRVN_VEX_MODE_EXTENDED, "EXT;N/A", nullptr},
    {"EmptyFile", "OZTRONIC", "sdk for arm64", "", MRVN_VEX_MODE_EXTENDED, "EXT;N/A", nullptr},
    // A line counts by its first 63 characters.
    {"UrlBeyondTheLineLimit", "OZTRONIC", "sdk for arm64",
     "DMSvrAddr=                                                    https://dev.example.com/dm\n",
     MRVN_VEX_MODE_EXTENDED, "EXT;N/A", nullptr},
    {"UrlCutAtTheLineLimit", "OZTRONIC", "sdk for arm64",
     "DMSvrAddr=https://dev.example.com/a/very/long/path/that/goes/on/and/on\n", MRVN_VEX_MODE_DEVELOPER, ";N/A",
     "https://dev.example.com/a/very/long/path/that/goes/on"},
};

// GoogleTest builds a new fixture object for each row, so properties, files and captured log lines
// do not carry over from one row to the next.
class VersionModes : public ::testing::TestWithParam<ModeCase> {
protected:
    dmetest::ScopedProperties properties;
    dmetest::DeviceRoot device;
    dmetest::AndroidLogCapture androidLog;
};

TEST_P(VersionModes, DecideTheModeAndTheVersionText)
{
    const ModeCase &c = GetParam();
    // Has to come before the version call, which looks for debug.conf below this root.
    ASSERT_EQ(vex_set_device_root(device.root().c_str()), MRVN_OK);
    // A null leaves the property unset, which is a different case from setting it to an empty
    // text.
    if (c.manufacturer != nullptr)
        properties.set("ro.product.manufacturer", c.manufacturer);
    if (c.model != nullptr)
        properties.set("ro.product.model", c.model);
    if (c.debugConf != nullptr)
        device.write(kDebugConf, c.debugConf);

    mrvn_VersionInfo info{};
    ASSERT_EQ(mrvn_dme_getVersionInfo(&info), MRVN_OK);
    EXPECT_EQ(info.major, 3);
    EXPECT_EQ(info.minor, 0);
    // Stops here on null, because the comparison below reads the text.
    ASSERT_NE(info.version, nullptr);
    std::string expected = std::string(c.version[0] == 'E' ? kExtended : kBuild) +
                           (c.version[0] == 'E' ? c.version + 3 : c.version);
    // With a std::string on one side this compares characters, not pointers.
    EXPECT_EQ(info.version, expected);
    EXPECT_EQ(vex_get_vex_mode(), c.mode);
    if (c.address != nullptr) {
        EXPECT_STREQ(vex_get_dm_server_addr(), c.address);
    }
    EXPECT_TRUE(androidLog.contains("VEX version:" + expected));
    // The root is process-wide and the directory belongs to this fixture, so later tests must not
    // keep pointing at it.
    EXPECT_EQ(vex_set_device_root(""), MRVN_OK);
}

INSTANTIATE_TEST_SUITE_P(Table, VersionModes, ::testing::ValuesIn(kModeCases),
                         [](const ::testing::TestParamInfo<ModeCase> &info) { return info.param.name; });

TEST(VersionInfo, AnUnopenableDebugConfIsTheExtendedMode)
{
    dmetest::ScopedProperties properties;
    dmetest::DeviceRoot device;
    dmetest::AndroidLogCapture androidLog;
    properties.set("ro.product.manufacturer", "OZTRONIC");
    properties.set("ro.product.model", "sdk for arm64");
    // The content would give developer mode if it could be read, so the extended mode below can
    // only come from the failed open.
    device.write(kDebugConf, "DMSvrAddr=https://dev.example.com/dm\n");
    mrvn_VersionInfo info{};
    {
        // The inner block limits the injected failure to the one version call; the checks after it
        // run with file opening restored.
        dmetest::FaultInjector faults;
        faults.failFrom(MRVN_FAULT_FILE_OPEN, 1);
        ASSERT_EQ(mrvn_dme_getVersionInfo(&info), MRVN_OK);
    }
    EXPECT_EQ(vex_get_vex_mode(), MRVN_VEX_MODE_EXTENDED);
    EXPECT_EQ(std::string(info.version), std::string(kExtended) + ";N/A");
    EXPECT_TRUE(androidLog.contains("[ERROR] Failed to open " + device.path(kDebugConf)));
}

TEST(VersionInfo, NullRecordIsRefused)
{
    EXPECT_EQ(mrvn_dme_getVersionInfo(nullptr), MRVN_ERR_INVALID_PARAM);
}

struct VendorCase {
    const char *name;
    int32_t mode;
    const char *value;   // null: not obtained
    // Length reported along with the value; it has to equal the text's own length for the value to
    // be used.
    int32_t length;
    const char *version;
};

// Extended mode puts "-EXT" between the mark and the version: "VEX-TR1.2" has the mark "VEX-TR"
// and becomes "VEX-TR-EXT1.2", while "VEX-V7" becomes "VEX-V-EXT7". A value with neither mark is
// joined unchanged, and a value that counts as not obtained is replaced by "N/A".
const VendorCase kVendorCases[] = {
    {"NotObtained", MRVN_VEX_MODE_COMMERCIAL, nullptr, 0, "VEX16.0-20250629-3722a4b;N/A"},
    {"Commercial", MRVN_VEX_MODE_COMMERCIAL, "VEX-TR1.2", 9, "VEX16.0-20250629-3722a4b;VEX-TR1.2"},
    {"ExtendedTr", MRVN_VEX_MODE_EXTENDED, "VEX-TR1.2", 9, "VEX-EXT16.0-20250629-3722a4b;VEX-TR-EXT1.2"},
    {"ExtendedV", MRVN_VEX_MODE_EXTENDED, "VEX-V7", 6, "VEX-EXT16.0-20250629-3722a4b;VEX-V-EXT7"},
    // Too short to carry a version after the mark: kept as it is.
    {"ExtendedBareTr", MRVN_VEX_MODE_EXTENDED, "VEX-TR", 6, "VEX-EXT16.0-20250629-3722a4b;VEX-TR"},
    {"ExtendedOther", MRVN_VEX_MODE_EXTENDED, "ABC", 3, "VEX-EXT16.0-20250629-3722a4b;ABC"},
    {"DeveloperKeepsTheValue", MRVN_VEX_MODE_DEVELOPER, "VEX-V7", 6, "VEX16.0-20250629-3722a4b;VEX-V7"},
    // A length that is not the text's, or out of 1 to 64: not obtained.
    {"LengthMismatch", MRVN_VEX_MODE_COMMERCIAL, "VEX-V7", 4, "VEX16.0-20250629-3722a4b;N/A"},
    {"Empty", MRVN_VEX_MODE_COMMERCIAL, "", 0, "VEX16.0-20250629-3722a4b;N/A"},
    {"TooLong", MRVN_VEX_MODE_COMMERCIAL,
     "0123456789012345678901234567890123456789012345678901234567890123456789", 70,
     "VEX16.0-20250629-3722a4b;N/A"},
};

// The rows run under the suite name Table/VendorVersion, so the plain test further down can use
// VendorVersion as well.
class VendorVersion : public ::testing::TestWithParam<VendorCase> {};

TEST_P(VendorVersion, JoinsTheClientVersion)
{
    const VendorCase &c = GetParam();
    // Large enough for the longest result: 28 characters of extended build text, the semicolon, a
    // value of 64 and the 4 of "-EXT" make 97, plus the terminator.
    char out[128];
    dme::engine::composeClientVersion(c.mode, c.value, c.length, out, sizeof out);
    EXPECT_STREQ(out, c.version);
}

INSTANTIATE_TEST_SUITE_P(Table, VendorVersion, ::testing::ValuesIn(kVendorCases),
                         [](const ::testing::TestParamInfo<VendorCase> &info) { return info.param.name; });

TEST(VendorVersion, TheItemIsNotObtainedWithoutTheVendorBridge)
{
    char buffer[66] = "x";
    // Starts at a wrong value so that the 0 checked below must have been written by the call.
    int32_t length = 5;
    EXPECT_FALSE(dme::engine::vendorVersionItem(buffer, sizeof buffer, &length));
    EXPECT_EQ(length, 0);
}

// ---- property helpers ------------------------------------------------------------

TEST(PropertyChecks, CompareTheWholeValueOrFindTheNeedle)
{
    dmetest::ScopedProperties properties;
    dmetest::AndroidLogCapture androidLog;
    properties.set("ro.test.key", "sdk for arm64");
    EXPECT_EQ(check_property_value("ro.test.key", "sdk for arm64"), 1);
    // A prefix is not a match here, although the same kind of text is enough for
    // is_property_contain.
    EXPECT_EQ(check_property_value("ro.test.key", "sdk for arm"), 0);
    EXPECT_EQ(check_property_value("ro.test.missing", ""), 0);  // unset never matches, not even ""
    EXPECT_EQ(is_property_contain("ro.test.key", "for arm"), 1);
    EXPECT_EQ(is_property_contain("ro.test.key", "x86"), 0);
    // Every text contains the empty needle, so this 0 shows that an unset property is told apart
    // from an empty one.
    EXPECT_EQ(is_property_contain("ro.test.missing", ""), 0);
    EXPECT_TRUE(androidLog.contains("ro.test.key = sdk for arm64"));
}

TEST(FirmwareVersionText, IsTheBuildDisplayIdOrUndefined)
{
    dmetest::ScopedProperties properties;
    char *text = nullptr;
    int32_t length = -1;
    // On success the caller owns the returned text and releases it with free, once for each call.
    // The assertion stops the test before an unset pointer is read.
    ASSERT_EQ(dum_getversion_dfs(&text, &length), MRVN_OK);
    EXPECT_STREQ(text, "undefined");
    EXPECT_EQ(length, 9);
    free(text);
    properties.set("ro.build.display.id", "AB.12.0.1");
    ASSERT_EQ(dum_getversion_dfs(&text, &length), MRVN_OK);
    EXPECT_STREQ(text, "AB.12.0.1");
    EXPECT_EQ(length, 9);
    free(text);
    // The text pointer is required; a null one is refused even though the length pointer is valid.
    EXPECT_EQ(dum_getversion_dfs(nullptr, &length), MRVN_ERR_INVALID_PARAM);
}

// ---- the device description nodes ---------------------------------------------

struct OverrideCase {
    const char *name;
    const char *uri;
    // Value put into the tree before the start. "Acm" against "Acme" is the telling case: a
    // comparison over the shorter length would call them equal and leave the old text.
    const char *stored;
    const char *fact;      // host property or system property
    // Null when the expected text comes from the engine itself, as for the version node.
    const char *factKey;
    // Chooses where the fact is placed: true for an Android system property, false for a property
    // of the host.
    bool systemProperty;
    const char *expected;
};

// A stored value that begins the device's, or that the device's begins,
// is a different value: whole texts are compared.
const OverrideCase kOverrideCases[] = {
    {"ManufacturerPrefixOfTheHosts", "./DevInfo/Man", "Acm", "Acme", "MANUFACTURER", false, "Acme"},
    {"ManufacturerLongerThanTheHosts", "./DevInfo/Man", "Acme Corp", "Acme", "MANUFACTURER", false, "Acme"},
    {"ManufacturerEmpty", "./DevInfo/Man", "", "Acme", "MANUFACTURER", false, "Acme"},
    {"ModelPrefixOfTheHosts", "./DevInfo/Mod", "Rocket", "Rocket 3", "MODEL", false, "Rocket 3"},
    {"ModelEqual", "./DevInfo/Mod", "Rocket 3", "Rocket 3", "MODEL", false, "Rocket 3"},
    {"VersionPrefixOfTheEngines", "./DevInfo/Ext/Vex/Version", "VEX16.0", nullptr, nullptr, false,
     "VEX16.0-20250629-3722a4b;N/A"},
    {"FirmwarePrefixOfTheBuilds", "./DevDetail/FwV", "1.0", "1.0.1", "ro.build.display.id", true, "1.0.1"},
    {"FirmwareLongerThanTheBuilds", "./DevDetail/FwV", "1.0.1", "1.0", "ro.build.display.id", true, "1.0"},
    {"FirmwareEmpty", "./DevDetail/FwV", "", "1.0", "ro.build.display.id", true, "1.0"},
};

class DeviceNodes : public EngineTest, public ::testing::WithParamInterface<OverrideCase> {};

// The start is what brings the nodes up to date, so the stored value and the device's fact must
// both be in place before it.
TEST_P(DeviceNodes, FollowTheDeviceByWholeText)
{
    const OverrideCase &c = GetParam();
    setNode(c.uri, c.stored);
    if (c.factKey != nullptr && c.systemProperty)
        properties.set(c.factKey, c.fact);
    else if (c.factKey != nullptr)
        host.properties[c.factKey] = c.fact;
    ASSERT_EQ(start(), MRVN_OK);
    EXPECT_EQ(value(c.uri), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceNodes, ::testing::ValuesIn(kOverrideCases),
                         [](const ::testing::TestParamInfo<OverrideCase> &info) { return info.param.name; });

// ---- the DM server address in the special modes --------------------------------

class ServerAddress : public EngineTest {
protected:
    // Leaves the device in extended mode, since both properties match and there is no debug.conf
    // yet. A test then moves to developer mode by writing that file, or to commercial mode by
    // changing the manufacturer, in either case before start().
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(vex_set_device_root(device.root().c_str()), MRVN_OK);
        properties.set("ro.product.manufacturer", "OZTRONIC");
        properties.set("ro.product.model", "sdk for arm64");
        // ./Vex/Reg as stored nodes: the registration plugin is not mounted.
        deleteNode("./Morvane/Custom/Configuration/Binder/VexaReg");
    }
    // The base class is torn down first, while the device root is still the one the engine was
    // started with.
    void TearDown() override
    {
        EngineTest::TearDown();
        EXPECT_EQ(vex_set_device_root(""), MRVN_OK);
    }
    // Constructed before SetUp and destroyed after TearDown, so the directory exists for as long
    // as the root points at it.
    dmetest::DeviceRoot device;
};

TEST_F(ServerAddress, DeveloperModeWritesTheDebugConfAddress)
{
    device.write(kDebugConf, "DMSvrAddr=https://dev.example.com/dm\n");
    ASSERT_EQ(start(), MRVN_OK);
    EXPECT_EQ(vex_get_vex_mode(), MRVN_VEX_MODE_DEVELOPER);
    EXPECT_EQ(value("./DMAcc/AppAddr/Addr"), "https://dev.example.com/dm");
}

// Without a debug.conf address the start still replaces the account's address, this time with the
// compiled-in URL.
TEST_F(ServerAddress, ExtendedModeWritesTheBuiltInAddress)
{
    ASSERT_EQ(start(), MRVN_OK);
    EXPECT_EQ(vex_get_vex_mode(), MRVN_VEX_MODE_EXTENDED);
    EXPECT_EQ(value("./DMAcc/AppAddr/Addr"), DME_DEFAULT_DM_SERVER_URL);
    EXPECT_EQ(value("./DevInfo/Ext/Vex/Version"), std::string(kExtended) + ";N/A");
}

// The stored registration address only holds the developer address back. The start does not copy
// it into the account, which keeps the address it had, while the mode itself is still developer.
TEST_F(ServerAddress, ARegistrationAddressHasPriorityOverTheDeveloperOne)
{
    setNode("./Vex/Reg/Cfg/NewServerAddr", "https://registered.example.com/dm");
    device.write(kDebugConf, "DMSvrAddr=https://dev.example.com/dm\n");
    ASSERT_EQ(start(), MRVN_OK);
    EXPECT_EQ(vex_get_vex_mode(), MRVN_VEX_MODE_DEVELOPER);
    EXPECT_EQ(value("./DMAcc/AppAddr/Addr"), "https://dm.example.invalid/dm");
}

// The debug.conf holds a valid address, but with another manufacturer the mode is commercial and
// the address is not applied.
TEST_F(ServerAddress, CommercialModeLeavesTheAccount)
{
    properties.set("ro.product.manufacturer", "Acme");
    device.write(kDebugConf, "DMSvrAddr=https://dev.example.com/dm\n");
    ASSERT_EQ(start(), MRVN_OK);
    EXPECT_EQ(vex_get_vex_mode(), MRVN_VEX_MODE_COMMERCIAL);
    EXPECT_EQ(value("./DMAcc/AppAddr/Addr"), "https://dm.example.invalid/dm");
}

} // namespace
