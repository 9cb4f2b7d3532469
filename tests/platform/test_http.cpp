// HTTP client over the host request function.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_hal_http.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "engine_log_fixture.h"
#include "support/test_host.h"

namespace {

using dmetest::HostAnswer;
using dmetest::TestHost;

// A handle without proxy, released at the end of the test.
struct Http {
    mrvn_HALHttpHandle *h;
    explicit Http(mrvn_ProxyInfo *proxy = nullptr) : h(mrvn_HALHttpInitialize(proxy)) {}
    ~Http() { mrvn_HALHttpRelease(h); }
};

std::string onlyDatum(const TestHost &host, const char *command)
{
    auto requests = host.requests("HTTP", command);
    EXPECT_EQ(requests.size(), 1u) << command;
    return requests.empty() ? std::string("<none>") : requests[0].data;
}

/* ---- Initialisation and proxy ------------------------------------------------ */

TEST(HttpInitialize, ProxyOnlyWithAnAddress)
{
    char addr[] = "10.0.0.1:8080", empty[] = "", basic[] = "Basic";
    struct Case {
        const char *name;
        mrvn_ProxyInfo record;
        bool withRecord;
        const char *datum;
        bool keepsRecord;
    };
    const Case cases[] = {
        {"no record", {}, false, "", false},
        {"null address", {nullptr, basic, nullptr, nullptr}, true, "", false},
        {"empty address", {empty, basic, nullptr, nullptr}, true, "", false},
        {"address", {addr, nullptr, nullptr, nullptr}, true, "10.0.0.1:8080", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        mrvn_ProxyInfo record = c.record;
        Http http(c.withRecord ? &record : nullptr);
        ASSERT_NE(http.h, nullptr);
        EXPECT_EQ(http.h->proxy, c.keepsRecord ? &record : nullptr);
        EXPECT_EQ(onlyDatum(host, "INITIALIZE"), c.datum);
    }
}

TEST(HttpProxy, BasicInAnyCaseSendsProxyAuthorizationBeforeTheRequest)
{
    char addr[] = "proxy:3128", user[] = "proxyuser", secret[] = "s3cret";
    for (const char *type : {"Basic", "basic", "BASIC"}) {
        SCOPED_TRACE(type);
        TestHost host;
        std::string typeText = type;
        mrvn_ProxyInfo proxy{addr, &typeText[0], user, secret};
        Http http(&proxy);
        host.clearRequests();
        EXPECT_EQ(mrvn_HALHttpSendRequest(http.h, "https://dm.example.com/dm"), MRVN_OK);
        auto requests = host.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].command, "SETREQUESTHEADER");
        // base64("proxyuser:s3cret"), computed independently.
        EXPECT_EQ(requests[0].data, "Proxy-Authorization Basic cHJveHl1c2VyOnMzY3JldA==");
        EXPECT_EQ(requests[1].command, "SENDREQUEST");
        EXPECT_EQ(requests[1].data, "https://dm.example.com/dm");
    }
}

TEST(HttpProxy, NoHeaderForOtherTypesOrWithoutProxyAddress)
{
    char addr[] = "proxy:3128", empty[] = "", user[] = "u", secret[] = "p", digest[] = "Digest", basic[] = "Basic";
    const mrvn_ProxyInfo records[] = {
        {addr, digest, user, secret},
        {addr, nullptr, user, secret},
        {empty, basic, user, secret},  // an empty address means no proxy at all
    };
    for (const mrvn_ProxyInfo &r : records) {
        TestHost host;
        mrvn_ProxyInfo record = r;
        Http http(&record);
        EXPECT_EQ(mrvn_HALHttpSendRequest(http.h, "http://s/"), MRVN_OK);
        EXPECT_EQ(host.count("HTTP", "SETREQUESTHEADER"), 0u);
        EXPECT_EQ(host.count("HTTP", "SENDREQUEST"), 1u);
    }
}

/* ---- Request set-up: the data sent ------------------------------------------ */

TEST(HttpSetup, DatumsAsTheHostExpectsThem)
{
    struct Case {
        const char *name;
        int32_t (*call)(mrvn_HALHttpHandle *);
        const char *command;
        const char *datum;
    };
    const Case cases[] = {
        {"timeouts", [](mrvn_HALHttpHandle *h) { return mrvn_HALHttpSetTimeout(h, 30000, 60000, -1); },
         "SETTIMEOUT", "30000 60000 -1"},
        {"version 0", [](mrvn_HALHttpHandle *h) { return mrvn_HALHttpSetVersion(h, 0); }, "SETVERSION",
         "MRVN_HTTP_VERSION_09"},
        {"version 1", [](mrvn_HALHttpHandle *h) { return mrvn_HALHttpSetVersion(h, 1); }, "SETVERSION",
         "MRVN_HTTP_VERSION_10"},
        {"version 2", [](mrvn_HALHttpHandle *h) { return mrvn_HALHttpSetVersion(h, 2); }, "SETVERSION",
         "MRVN_HTTP_VERSION_11"},
        {"version 3", [](mrvn_HALHttpHandle *h) { return mrvn_HALHttpSetVersion(h, 3); }, "SETVERSION",
         "MRVN_HTTP_VERSION_11"},
        {"method 1", [](mrvn_HALHttpHandle *h) { return mrvn_HALHttpSetMethod(h, MRVN_HTTP_METHOD_GET); },
         "SETMETHOD", "MRVN_HTTP_METHOD_GET"},
        {"method 3", [](mrvn_HALHttpHandle *h) { return mrvn_HALHttpSetMethod(h, MRVN_HTTP_METHOD_POST); },
         "SETMETHOD", "MRVN_HTTP_METHOD_POST"},
        {"method 0", [](mrvn_HALHttpHandle *h) { return mrvn_HALHttpSetMethod(h, 0); }, "SETMETHOD",
         "MRVN_HTTP_METHOD_POST"},
        {"method 2", [](mrvn_HALHttpHandle *h) { return mrvn_HALHttpSetMethod(h, 2); }, "SETMETHOD",
         "MRVN_HTTP_METHOD_POST"},
        {"header", [](mrvn_HALHttpHandle *h) { return mrvn_HALHttpSetRequestHeader(h, "Accept", "application/vnd.syncml.dm+wbxml"); },
         "SETREQUESTHEADER", "Accept application/vnd.syncml.dm+wbxml"},
        {"header value with blanks", [](mrvn_HALHttpHandle *h) { return mrvn_HALHttpSetRequestHeader(h, "User-Agent", "dme 1.0 (x)"); },
         "SETREQUESTHEADER", "User-Agent dme 1.0 (x)"},
        {"header name", [](mrvn_HALHttpHandle *h) { free(mrvn_HALHttpGetResponseHeaderValue(h, "Content-Type")); return 0; },
         "GETRESPONSEHEADERVALUE", "Content-Type"},
        {"terminate", [](mrvn_HALHttpHandle *h) { return mrvn_HALHttpTerminate(h); }, "TERMINATE", ""},
        {"status code", [](mrvn_HALHttpHandle *h) { return mrvn_HALHttpGetResponseStatusCode(h); },
         "GETRESPONSESTATUSCODE", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        Http http;
        host.clearRequests();
        EXPECT_EQ(c.call(http.h), MRVN_OK);
        EXPECT_EQ(onlyDatum(host, c.command), c.datum);
    }
}

TEST(HttpSetup, HostResultPassesThrough)
{
    TestHost host;
    Http http;
    for (const char *command : {"SETTIMEOUT", "SETVERSION", "SETMETHOD", "SETREQUESTHEADER", "SETREQUESTBODY",
                                "TERMINATE"})
        host.answerFailure("HTTP", command, MRVN_ERR_CONNECTION);
    const uint8_t body[] = {1};
    EXPECT_EQ(mrvn_HALHttpSetTimeout(http.h, 1, 2, 3), MRVN_ERR_CONNECTION);
    EXPECT_EQ(mrvn_HALHttpSetVersion(http.h, 2), MRVN_ERR_CONNECTION);
    EXPECT_EQ(mrvn_HALHttpSetMethod(http.h, 3), MRVN_ERR_CONNECTION);
    EXPECT_EQ(mrvn_HALHttpSetRequestHeader(http.h, "A", "b"), MRVN_ERR_CONNECTION);
    EXPECT_EQ(mrvn_HALHttpSetRequestBody(http.h, body, 1), MRVN_ERR_CONNECTION);
    EXPECT_EQ(mrvn_HALHttpTerminate(http.h), MRVN_ERR_CONNECTION);
}

TEST(HttpSetup, BodyBytesPassUnformatted)
{
    TestHost host;
    Http http;
    const uint8_t body[] = {0x02, 0x00, 0x00, 0x6a, 0x00, '%', 's', 0xff};
    EXPECT_EQ(mrvn_HALHttpSetRequestBody(http.h, body, sizeof body), MRVN_OK);
    EXPECT_EQ(onlyDatum(host, "SETREQUESTBODY"), std::string(reinterpret_cast<const char *>(body), sizeof body));
}

TEST(HttpSetup, DatumThatDoesNotFitIsNeverSentCut)
{
    constexpr size_t kFits = MRVN_HTTP_CMD_BUFFER_SIZE - 1;
    const std::string prefix = "https://dm.example.com/";
    for (size_t length : {kFits, kFits + 1, size_t{3000}}) {
        SCOPED_TRACE(length);
        TestHost host;
        Http http;
        const std::string url = prefix + std::string(length - prefix.size(), 'a');
        const bool fits = length <= kFits;
        EXPECT_EQ(mrvn_HALHttpSendRequest(http.h, url.c_str()), fits ? MRVN_OK : MRVN_ERR_FAILED);
        EXPECT_EQ(host.requests("HTTP", "SENDREQUEST").size(), fits ? 1u : 0u);
        if (fits) {
            EXPECT_EQ(onlyDatum(host, "SENDREQUEST"), url);
        }

        // A header value: "name value" must fit as a whole.
        const std::string value(length - 2, 'v');
        EXPECT_EQ(mrvn_HALHttpSetRequestHeader(http.h, "X", value.c_str()), fits ? MRVN_OK : MRVN_ERR_FAILED);
        EXPECT_EQ(host.requests("HTTP", "SETREQUESTHEADER").size(), fits ? 1u : 0u);
    }
}

TEST(HttpSetup, ProxyThatDoesNotFitSendsNothing)
{
    std::string longAddr(MRVN_HTTP_CMD_BUFFER_SIZE, 'p');
    {
        // An address that does not fit gives no handle: the request must
        // not go out directly instead of through the proxy.
        TestHost host;
        mrvn_ProxyInfo proxy{longAddr.data(), nullptr, nullptr, nullptr};
        EXPECT_EQ(mrvn_HALHttpInitialize(&proxy), nullptr);
        EXPECT_TRUE(host.requests("HTTP", "INITIALIZE").empty());
    }
    {
        // A proxy credential that does not fit fails the send.
        TestHost host;
        char addr[] = "10.0.0.1:8080", basic[] = "Basic", name[] = "u";
        std::string secret(MRVN_HTTP_CMD_BUFFER_SIZE, 's');
        mrvn_ProxyInfo proxy{addr, basic, name, secret.data()};
        Http http(&proxy);
        ASSERT_NE(http.h, nullptr);
        EXPECT_EQ(mrvn_HALHttpSendRequest(http.h, "https://dm.example.com/"), MRVN_ERR_FAILED);
        EXPECT_TRUE(host.requests("HTTP", "SENDREQUEST").empty());
    }
}

TEST(HttpSetup, MissingArgumentsSendNothing)
{
    TestHost host;
    Http http;
    host.clearRequests();
    const uint8_t body[] = {1};
    uint8_t buffer[4];
    uint64_t received = 99;
    EXPECT_EQ(mrvn_HALHttpSetTimeout(nullptr, 1, 2, 3), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_HALHttpSetVersion(nullptr, 2), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_HALHttpSetVersion(http.h, 4), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_HALHttpSetVersion(http.h, -1), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_HALHttpSetMethod(nullptr, 1), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_HALHttpSetRequestHeader(nullptr, "A", "b"), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_HALHttpSetRequestHeader(http.h, nullptr, "b"), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_HALHttpSetRequestHeader(http.h, "A", nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_HALHttpSetRequestBody(nullptr, body, 1), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_HALHttpSetRequestBody(http.h, nullptr, 1), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_HALHttpSetRequestBody(http.h, body, -1), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_HALHttpSendRequest(nullptr, "http://s/"), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_HALHttpSendRequest(http.h, nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_HALHttpGetResponseStatusCode(nullptr), -1);
    EXPECT_EQ(mrvn_HALHttpGetResponseHeaderValue(nullptr, "A"), nullptr);
    EXPECT_EQ(mrvn_HALHttpGetResponseHeaderValue(http.h, nullptr), nullptr);
    EXPECT_EQ(mrvn_HALHttpGetResponseBody(nullptr, buffer, 4, &received), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(mrvn_HALHttpGetResponseBody(http.h, buffer, -1, &received), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_HALHttpTerminate(nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_TRUE(host.requests().empty());
}

/* ---- Answers ------------------------------------------------------------------- */

TEST(HttpSend, StringAnswerReplacesTheReturnValue)
{
    struct Case {
        const char *name;
        HostAnswer answer;
        int32_t rc;
    };
    const Case cases[] = {
        {"decimal answer", HostAnswer::string("111"), MRVN_HOST_CONNECTION_REFUSED},
        {"answer over failure", HostAnswer::string("0", MRVN_ERR_FAILED), MRVN_OK},
        {"pending", HostAnswer::pending(), MRVN_PENDING},
        {"failure", HostAnswer::failure(MRVN_HOST_SERVER_TIMEOUT), MRVN_HOST_SERVER_TIMEOUT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        Http http;
        host.answer("HTTP", "SENDREQUEST", c.answer);
        EXPECT_EQ(mrvn_HALHttpSendRequest(http.h, "http://s/"), c.rc);
    }
}

TEST(HttpResponse, StatusCodeAndHeaderValue)
{
    TestHost host;
    Http http;
    host.answerString("HTTP", "GETRESPONSESTATUSCODE", "401");
    EXPECT_EQ(mrvn_HALHttpGetResponseStatusCode(http.h), 401);
    host.answerFailure("HTTP", "GETRESPONSESTATUSCODE", MRVN_ERR_CONNECTION);
    EXPECT_EQ(mrvn_HALHttpGetResponseStatusCode(http.h), MRVN_ERR_CONNECTION);

    host.answerString("HTTP", "GETRESPONSEHEADERVALUE", "application/vnd.syncml.dm+xml");
    char *value = mrvn_HALHttpGetResponseHeaderValue(http.h, "Content-Type");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "application/vnd.syncml.dm+xml");
    std::free(value);
    host.answerFailure("HTTP", "GETRESPONSEHEADERVALUE", MRVN_ERR_NOT_FOUND);
    EXPECT_EQ(mrvn_HALHttpGetResponseHeaderValue(http.h, "Content-Type"), nullptr);
}

struct BodyCase {
    const char *name;
    HostAnswer answer;
    int32_t capacity;
    int32_t rc;
    std::string body;  // expected buffer start
};

class HttpBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(HttpBody, CopiesAtMostTheCapacity)
{
    const BodyCase &c = GetParam();
    TestHost host;
    Http http;
    host.answer("HTTP", "GETRESPONSEBODY", c.answer);
    // Exactly `capacity` bytes of heap: AddressSanitizer sees any overrun.
    auto *buffer = static_cast<uint8_t *>(std::malloc(c.capacity > 0 ? c.capacity : 1));
    std::memset(buffer, 'X', c.capacity > 0 ? c.capacity : 1);
    uint64_t received = 99;
    EXPECT_EQ(mrvn_HALHttpGetResponseBody(http.h, buffer, c.capacity, &received), c.rc);
    EXPECT_EQ(received, c.body.size());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), c.body.size()), c.body);
    if (c.body.size() < static_cast<size_t>(c.capacity)) {
        EXPECT_EQ(buffer[c.body.size()], 'X');
    }
    std::free(buffer);
    EXPECT_EQ(onlyDatum(host, "GETRESPONSEBODY"), std::to_string(c.capacity));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpBody,
    ::testing::Values(BodyCase{"wholeBody", HostAnswer::body(0, "<SyncML/>"), 64, MRVN_OK, "<SyncML/>"},
                      BodyCase{"bodyWithNul", HostAnswer::body(0, std::string("a\0b", 3)), 8, MRVN_OK,
                               std::string("a\0b", 3)},
                      BodyCase{"resultByteOnly", HostAnswer::body(7, ""), 16, 7, ""},
                      BodyCase{"completeMarker", HostAnswer::body(0, ""), 16, MRVN_OK, ""},
                      BodyCase{"moreThanCapacity", HostAnswer::body(0, "0123456789"), 4, MRVN_OK, "0123"},
                      BodyCase{"exactlyCapacity", HostAnswer::body(0, "0123"), 4, MRVN_OK, "0123"},
                      BodyCase{"zeroCapacity", HostAnswer::body(0, "0123"), 0, MRVN_OK, ""},
                      BodyCase{"resultByteAboveSeven", HostAnswer::body(200, "x"), 4, 200, "x"},
                      BodyCase{"emptyBlockIsAFailure", HostAnswer::block(""), 16, MRVN_ERR_FAILED, ""},
                      BodyCase{"pending", HostAnswer::pending(), 16, MRVN_PENDING, ""},
                      BodyCase{"failure", HostAnswer::failure(MRVN_ERR_CONNECTION), 16, MRVN_ERR_CONNECTION, ""}),
    [](const ::testing::TestParamInfo<BodyCase> &info) { return std::string(info.param.name); });

/* ---- Concurrency: each thread formats into storage of its own ------------------ */

TEST(HttpConcurrency, RequestsFromManyThreadsKeepTheirOwnData)
{
    TestHost host;
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            mrvn_HALHttpHandle *h = mrvn_HALHttpInitialize(nullptr);
            std::string name = "X-Thread-" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                std::string value = std::string(200 + t * 50, static_cast<char>('a' + t)) + std::to_string(i);
                (void)mrvn_HALHttpSetRequestHeader(h, name.c_str(), value.c_str());
            }
            mrvn_HALHttpRelease(h);
        });
    }
    for (std::thread &t : threads)
        t.join();
    auto headers = host.requests("HTTP", "SETREQUESTHEADER");
    ASSERT_EQ(headers.size(), static_cast<size_t>(kThreads * kRounds));
    std::vector<int> next(kThreads, 0);
    for (const auto &r : headers) {
        int t = r.data[9] - '0';
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        std::string expected = "X-Thread-" + std::to_string(t) + " " +
                               std::string(200 + t * 50, static_cast<char>('a' + t)) + std::to_string(next[t]++);
        ASSERT_EQ(r.data, expected);
    }
}

/* ---- What reaches the engine log --------------------------------------------- */

TEST(HttpLog, SecretHeadersAreLoggedByNameOnly)
{
    dmetest::EngineLog log;
    ASSERT_EQ(log.initResult(), MRVN_OK);
    TestHost host;
    Http http;
    for (const char *name : {"Authorization", "proxy-authorization", "X-Syncml-HMAC"})
        EXPECT_EQ(mrvn_HALHttpSetRequestHeader(http.h, name, "topsecret-value"), MRVN_OK);
    EXPECT_EQ(mrvn_HALHttpSetRequestHeader(http.h, "Accept", "plain-value"), MRVN_OK);
    std::string text = log.text();
    EXPECT_EQ(text.find("topsecret-value"), std::string::npos) << text;
    EXPECT_NE(text.find("mrvn_HALHttpSetRequestHeader Authorization"), std::string::npos) << text;
    EXPECT_NE(text.find("mrvn_HALHttpSetRequestHeader Accept plain-value"), std::string::npos) << text;
    // The host still gets the values.
    EXPECT_EQ(host.requests("HTTP", "SETREQUESTHEADER")[0].data, "Authorization topsecret-value");
}

TEST(HttpLog, ProxyCredentialNeverLogged)
{
    dmetest::EngineLog log;
    ASSERT_EQ(log.initResult(), MRVN_OK);
    TestHost host;
    char addr[] = "proxy:3128", type[] = "Basic", user[] = "proxyuser", secret[] = "s3cret";
    mrvn_ProxyInfo proxy{addr, type, user, secret};
    Http http(&proxy);
    host.answerString("HTTP", "SENDREQUEST", "0");
    EXPECT_EQ(mrvn_HALHttpSendRequest(http.h, "https://dm.example.com/dm"), MRVN_OK);
    std::string text = log.text();
    EXPECT_NE(text.find("mrvn_HALHttpSendRequest: https://dm.example.com/dm"), std::string::npos) << text;
    EXPECT_NE(text.find("mrvn_HALHttpSendRequest: return value: 0"), std::string::npos) << text;
    EXPECT_EQ(text.find("cHJveHl1c2VyOnMzY3JldA=="), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

} // namespace
