// Host callback bridge: the host table, property reads and device getters.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dme/dme_host.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_hal_bridge.h"
#include "dme/engine/mrvn_hal_thread.h"
#include "engine_log_fixture.h"
#include "platform/android_standin.h"
#include "platform/mrvn_hal_bridge.h"
#include "support/test_host.h"

namespace {

using dmetest::HostAnswer;
using dmetest::TestHost;

/* ---- set_func_ptr ---------------------------------------------------------- */

std::atomic<int> g_firstCalls{0};
std::atomic<int> g_secondCalls{0};

int32_t firstRequest(const char *, const char *, const void *, int32_t, void *, int32_t *)
{
    ++g_firstCalls;
    return MRVN_ERR_FAILED;
}

int32_t secondRequest(const char *, const char *command, const void *, int32_t, void *out, int32_t *)
{
    ++g_secondCalls;
    if (std::strcmp(command, "self") == 0 && out)
        *static_cast<char **>(out) = strdup("2a");
    return MRVN_OK;
}

TEST(SetFuncPtr, SecondTableReplacesFirstAndWarns)
{
    dmetest::EngineLog log;
    ASSERT_EQ(log.initResult(), MRVN_OK);
    mrvn_HostCallbacks first{firstRequest, nullptr, nullptr};
    mrvn_HostCallbacks second{secondRequest, nullptr, nullptr};
    ASSERT_EQ(set_func_ptr(&first), MRVN_OK);
    ASSERT_EQ(set_func_ptr(&second), MRVN_OK);
    // The tables are copied: changing the caller's record changes nothing.
    second.request = firstRequest;

    g_firstCalls = g_secondCalls = 0;
    EXPECT_EQ(mrvn_jniThreadSelf(), 0x2au);
    EXPECT_EQ(g_firstCalls, 0);
    EXPECT_EQ(g_secondCalls, 1);
    EXPECT_NE(log.text().find("[WARNING] set_func_ptr() g_pDmeCb is not null"), std::string::npos);
}

TEST(SetFuncPtr, NullTableRefusedAndEmptySlotsAnswerNotInitialized)
{
    EXPECT_EQ(set_func_ptr(nullptr), MRVN_ERR_INVALID_PARAM);
    mrvn_HostCallbacks empty{nullptr, nullptr, nullptr};
    ASSERT_EQ(set_func_ptr(&empty), MRVN_OK);
    EXPECT_EQ(dme::platform::hostRequest("HTTP", "TERMINATE", nullptr, 0, nullptr, nullptr),
              MRVN_ERR_NOT_INITIALIZED);
    EXPECT_EQ(dme::platform::hostFileTransfer(nullptr, nullptr, nullptr, nullptr), MRVN_ERR_NOT_INITIALIZED);
    EXPECT_EQ(dme::platform::hostReady(nullptr), MRVN_ERR_NOT_INITIALIZED);
    EXPECT_EQ(mrvn_jniThreadSelf(), 0u);
}

TEST(HostTable, FileTransferAndReadySlotsReachTheHost)
{
    TestHost host;
    int uri = 0, correlator = 0, data = 0, engine = 0;
    host.onFileTransfer = [](const TestHost::FileTransfer &) { return -1; };
    EXPECT_EQ(dme::platform::hostFileTransfer(&uri, &correlator, &data, nullptr), -1);
    EXPECT_EQ(dme::platform::hostReady(&engine), MRVN_OK);
    ASSERT_EQ(host.fileTransfers().size(), 1u);
    EXPECT_EQ(host.fileTransfers()[0].uri, &uri);
    EXPECT_EQ(host.fileTransfers()[0].correlator, &correlator);
    EXPECT_EQ(host.fileTransfers()[0].data, &data);
    ASSERT_EQ(host.readyCalls().size(), 1u);
    EXPECT_EQ(host.readyCalls()[0], &engine);
}

/* ---- mrvn_getPropertyCallBack ------------------------------------------------ */

struct PropertyCase {
    const char *name;
    HostAnswer answer;
    int32_t capacity;
    int32_t rc;
    int32_t length;        // length after the call
    const char *buffer;    // buffer text after the call; null: untouched
};

class PropertyRead : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(PropertyRead, CutsTerminatesAndReportsLength)
{
    const PropertyCase &c = GetParam();
    TestHost host;
    host.answer("MODEL", "get", c.answer);
    char buffer[32];
    std::memset(buffer, 'X', sizeof buffer);
    int32_t length = c.capacity;
    EXPECT_EQ(mrvn_getPropertyCallBack("MODEL", buffer, &length), c.rc);
    EXPECT_EQ(length, c.length);
    if (c.buffer) {
        EXPECT_STREQ(buffer, c.buffer);
    } else {
        EXPECT_EQ(buffer[0], 'X');
    }
    // Nothing is written past the capacity.
    if (c.capacity > 0 && c.capacity < (int32_t)sizeof buffer) {
        EXPECT_EQ(buffer[c.capacity], 'X');
    }
    ASSERT_EQ(host.count("MODEL", "get"), 1u);
    EXPECT_EQ(host.requests()[0].outLenIn, c.capacity);
    EXPECT_TRUE(host.requests()[0].data.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PropertyRead,
    ::testing::Values(PropertyCase{"fits", HostAnswer::buffer("abc"), 10, MRVN_OK, 4, "abc"},
                      PropertyCase{"oneShort", HostAnswer::buffer("abc"), 4, MRVN_OK, 4, "abc"},
                      PropertyCase{"exactCapacity", HostAnswer::buffer("abcd"), 4, MRVN_OK, 4, "abc"},
                      PropertyCase{"longerThanBuffer", HostAnswer::buffer("abcdefghijklmnop"), 6, MRVN_OK, 6,
                                   "abcde"},
                      PropertyCase{"oneByteBuffer", HostAnswer::buffer("abc"), 1, MRVN_OK, 1, ""},
                      PropertyCase{"emptyValue", HostAnswer::buffer(""), 8, MRVN_OK, 0, nullptr},
                      PropertyCase{"hostFailure", HostAnswer::failure(MRVN_ERR_NOT_FOUND), 8, MRVN_ERR_NOT_FOUND,
                                   8, nullptr}),
    [](const ::testing::TestParamInfo<PropertyCase> &info) { return std::string(info.param.name); });

TEST(PropertyRead, BufferWithoutRoomIsRefusedWithoutRequest)
{
    TestHost host;
    host.properties["MODEL"] = "abc";
    char buffer[4] = {'X', 'X', 'X', 'X'};
    for (int32_t capacity : {0, -1}) {
        int32_t length = capacity;
        EXPECT_EQ(mrvn_getPropertyCallBack("MODEL", buffer, &length), MRVN_ERR_INVALID_PARAM);
    }
    EXPECT_EQ(buffer[0], 'X');
    EXPECT_EQ(host.requests().size(), 0u);
}

struct SizeCase {
    const char *name;
    HostAnswer answer;
    int32_t rc;
    int32_t length;
};

class PropertySize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PropertySize, AddsTheTerminatorOnlyToAValue)
{
    const SizeCase &c = GetParam();
    TestHost host;
    host.answer("IMEI", "get", c.answer);
    int32_t length = 0;
    EXPECT_EQ(mrvn_getPropertyCallBack("IMEI", nullptr, &length), c.rc);
    EXPECT_EQ(length, c.length);
    ASSERT_EQ(host.requests().size(), 1u);
    EXPECT_FALSE(host.requests()[0].hasOut);
}

INSTANTIATE_TEST_SUITE_P(Cases, PropertySize,
                         ::testing::Values(SizeCase{"value", HostAnswer::buffer("356938035643809"), MRVN_OK, 16},
                                           SizeCase{"empty", HostAnswer::buffer(""), MRVN_OK, 0},
                                           SizeCase{"failure", HostAnswer::failure(MRVN_ERR_FAILED),
                                                    MRVN_ERR_FAILED, 0}),
                         [](const ::testing::TestParamInfo<SizeCase> &info) { return std::string(info.param.name); });

TEST(PropertyRead, WithoutLengthPassesTheBufferAndTheHostResult)
{
    TestHost host;
    host.answerFailure("OS", "get", MRVN_ERR_NOT_SUPPORTED);
    char buffer[8];
    EXPECT_EQ(mrvn_getPropertyCallBack("OS", buffer, nullptr), MRVN_ERR_NOT_SUPPORTED);
    EXPECT_EQ(mrvn_getPropertyCallBack("OS", nullptr, nullptr), MRVN_ERR_NOT_SUPPORTED);
    auto requests = host.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].hasOut);
    EXPECT_EQ(requests[0].outLenIn, -1);
    EXPECT_FALSE(requests[1].hasOut);
}

/* ---- Device getters ------------------------------------------------------------ */

struct GetterCase {
    const char *property;
    int32_t (*getter)(char *, int32_t *);
};

int32_t phoneNumberOfSlot7(char *buffer, int32_t *length)
{
    return mrvn_HALGetDevicePhoneNumber(7, buffer, length);
}

class DeviceGetter : public ::testing::TestWithParam<GetterCase> {};

TEST_P(DeviceGetter, AsksItsPropertyAndReturnsTheValue)
{
    const GetterCase &c = GetParam();
    TestHost host;
    host.properties[c.property] = std::string("value of ") + c.property;
    char buffer[64];
    int32_t length = sizeof buffer;
    ASSERT_EQ(c.getter(buffer, &length), MRVN_OK);
    EXPECT_EQ(std::string(buffer), std::string("value of ") + c.property);
    ASSERT_EQ(host.requests().size(), 1u);
    EXPECT_EQ(host.requests()[0].category, c.property);
    EXPECT_EQ(host.requests()[0].command, "get");
}

INSTANTIATE_TEST_SUITE_P(Properties, DeviceGetter,
                         ::testing::Values(GetterCase{"MSISDN", phoneNumberOfSlot7},
                                           GetterCase{"OS", mrvn_HALGetDeviceOSType},
                                           GetterCase{"MANUFACTURER", mrvn_HALGetDeviceManufacturer},
                                           GetterCase{"MODEL", mrvn_HALGetDeviceModel},
                                           GetterCase{"HWVERSION", mrvn_HALGetDeviceHardwareVersion},
                                           GetterCase{"SWVERSION", mrvn_HALGetDeviceSoftwareVersion},
                                           GetterCase{"UNIQUEID", mrvn_HALGetDeviceUniqueID},
                                           GetterCase{"MAC", mrvn_HALGetDeviceMAC},
                                           GetterCase{"IMEI", mrvn_HALGetDeviceIMEI},
                                           GetterCase{"IMSI", mrvn_HALGetDeviceIMSI},
                                           GetterCase{"PLATFORM", mrvn_HALGetDevicePlatformType},
                                           GetterCase{"UUID", mrvn_HALGetDeviceUUID}),
                         [](const ::testing::TestParamInfo<GetterCase> &info) {
                             return std::string(info.param.property);
                         });

TEST(RunningProcesses, FetchesIntoAnAllocationOfTheReportedSize)
{
    TestHost host;
    host.properties["RUNNINGPROC"] = "init,zygote,system_server";
    char *text = nullptr;
    ASSERT_EQ(mrvn_HALGetDeviceRunningProcesses(&text), MRVN_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "init,zygote,system_server");
    std::free(text);
    auto requests = host.requests("RUNNINGPROC", "get");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].hasOut);                 // size query first
    EXPECT_EQ(requests[1].outLenIn, 26);              // then exactly value + terminator
}

TEST(RunningProcesses, EveryFailureGivesOneAndNoText)
{
    struct Case {
        const char *name;
        std::vector<HostAnswer> answers;
    };
    const Case cases[] = {
        {"size query fails", {HostAnswer::failure(MRVN_ERR_NOT_FOUND)}},
        {"empty value", {HostAnswer::buffer("")}},
        {"fetch fails", {HostAnswer::buffer("init"), HostAnswer::failure(MRVN_ERR_FAILED)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        host.script("RUNNINGPROC", "get", c.answers);
        char *text = reinterpret_cast<char *>(0x1);
        EXPECT_EQ(mrvn_HALGetDeviceRunningProcesses(&text), MRVN_ERR_FAILED);
        EXPECT_EQ(text, nullptr);
    }
}

/* ---- Threads through the host ----------------------------------------------- */

std::atomic<int> g_runs{0};
std::atomic<uint64_t> g_selfInside{0};

int32_t recordSelf(void *argument)
{
    ++g_runs;
    g_selfInside = mrvn_HALThreadSelf();
    *static_cast<int *>(argument) += 1;
    return 0;
}

TEST(HostThreads, CreateRunsTheEntryOnceAndSelfInsideEqualsCreatedId)
{
    TestHost host;
    g_runs = 0;
    g_selfInside = 0;
    int argument = 0;
    uint64_t id = 0;
    ASSERT_EQ(mrvn_HALThreadCreate(&id, recordSelf, &argument), MRVN_OK);
    host.joinThreads();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(g_runs, 1);
    EXPECT_EQ(argument, 1);
    EXPECT_EQ(mrvn_HALThreadEqual(g_selfInside, id), 1);
    EXPECT_EQ(mrvn_HALThreadEqual(mrvn_HALThreadSelf(), id), 0);  // the test's own thread differs

    // The datum is the entry pointer followed by the argument pointer.
    auto creates = host.requests("THREAD", "create");
    ASSERT_EQ(creates.size(), 1u);
    ASSERT_EQ(creates[0].data.size(), 16u);
    mrvn_ThreadEntry entry = nullptr;
    void *passed = nullptr;
    std::memcpy(&entry, creates[0].data.data(), sizeof entry);
    std::memcpy(&passed, creates[0].data.data() + 8, sizeof passed);
    EXPECT_EQ(entry, &recordSelf);
    EXPECT_EQ(passed, &argument);
}

TEST(HostThreads, UnusableIdentifierMeansFailure)
{
    struct Case {
        const char *name;
        HostAnswer answer;
        uint64_t id;
    };
    const Case cases[] = {
        {"no answer", HostAnswer::failure(MRVN_ERR_FAILED), 0},
        {"a text with a failure", HostAnswer::string("7f3a", MRVN_ERR_FAILED), 0},
        {"zero", HostAnswer::string("0"), 0},
        {"negative as signed", HostAnswer::string("ffffffffffffffff"), 0xffffffffffffffffull},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        host.answer("THREAD", "create", c.answer);
        uint64_t id = 12345;
        EXPECT_EQ(mrvn_HALThreadCreate(&id, recordSelf, nullptr), MRVN_ERR_FAILED);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(host.threadsStarted(), 0u);
    }
}

TEST(HostThreads, HexIdentifiersParsedWithOrWithoutPrefix)
{
    TestHost host;
    host.script("THREAD", "self", {HostAnswer::string("7f3a0c001700"), HostAnswer::string("0x1F")});
    EXPECT_EQ(mrvn_jniThreadSelf(), 0x7f3a0c001700ull);
    EXPECT_EQ(mrvn_jniThreadSelf(), 0x1fu);
}

/* ---- Non-volatile stubs and others -------------------------------------------- */

TEST(NonVolatileStubs, StoreNothingAndReadNone)
{
    dmetest::AndroidLogCapture capture;
    EXPECT_EQ(mrvn_HALStoreServerAddrNV("https://dm.example.com"), MRVN_OK);
    char buffer[16];
    std::memset(buffer, 'X', sizeof buffer);
    int32_t length = sizeof buffer;
    EXPECT_EQ(mrvn_HALReadServerAddrNV(buffer, &length), MRVN_OK);
    EXPECT_STREQ(buffer, "none");
    EXPECT_EQ(length, 4);
    // A short buffer gets what fits, terminated.
    length = 3;
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(mrvn_HALReadServerAddrNV(buffer, &length), MRVN_OK);
    EXPECT_STREQ(buffer, "no");
    EXPECT_EQ(length, 2);
    EXPECT_EQ(buffer[3], 'X');

    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].prio, ANDROID_LOG_ERROR);
    EXPECT_EQ(lines[0].tag, "VEX:OmaDMNative");
    EXPECT_EQ(lines[0].text, "mrvn_HALStoreServerAddrNV: addr https://dm.example.com");
    EXPECT_EQ(lines[1].text, "mrvn_HALReadServerAddrNV: none length: 4");
    EXPECT_EQ(mrvn_HALRebootDevice(), MRVN_ERR_NOT_SUPPORTED);
}

} // namespace
