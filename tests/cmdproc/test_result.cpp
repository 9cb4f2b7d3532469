// Engine result codes and their mapping to OMA DM status codes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "dme/mrvn_result.h"

namespace {

struct Mapping {
    int32_t code;
    int32_t status;
};

TEST(ResultMapping, EngineCodesToStatus)
{
    const Mapping cases[] = {
        {MRVN_OK, 200}, {213, 213}, {200, 200}, {516, 516}, {1200, 1200}, {1226, 1226}, {1499, 1499},
        {MRVN_ERR_INVALID_PARAM, 400}, {MRVN_ERR_NO_MEMORY, 420},
        {MRVN_ERR_NOT_FOUND, 404}, {MRVN_ERR_STORE_NODE_NOT_FOUND, 404},
        {MRVN_ERR_ALREADY_EXISTS, 418}, {MRVN_ERR_STORE_NODE_EXISTS, 418},
        {MRVN_ERR_UNSUPPORTED, 406}, {MRVN_ERR_STORE_INVALID_URI, 414},
        // The refusals of the tree's permission checks keep their own status.
        {MRVN_ERR_PERMISSION_DENIED, 425}, {MRVN_ERR_COMMAND_NOT_ALLOWED, 405}, {MRVN_ERR_FORBIDDEN, 403},
        {MRVN_ERR_NOT_REGISTERED, 500}, {MRVN_HOST_CONNECTION_REFUSED, 500}, {27, 500},
        {MRVN_ERR_FAILED, 500}, {MRVN_ERR_WRONG_STATE, 500}, {MRVN_ERR_NOT_INITIALIZED, 500},
        {999, 500}, {1003, 500}, {1500, 500}, {-1, 500}, {517, 500}, {1199, 500}, {199, 500},
    };
    for (const Mapping &m : cases)
        EXPECT_EQ(mrvn_DMUtilOMAReturn(m.code), m.status) << "code " << m.code;
}

// Every code the result header defines, read from the header itself, so a
// code added there without its name in the table fails here.
std::vector<std::pair<std::string, int32_t>> codesOfTheHeader()
{
    std::ifstream header(DME_SOURCE_DIR "/include/dme/mrvn_result.h");
    std::vector<std::pair<std::string, int32_t>> codes;
    const std::regex define(R"(^#define\s+(MRVN_[A-Z0-9_]+)\s+\(?(-?[0-9]+)\)?)");
    std::string line;
    std::smatch m;
    while (std::getline(header, line))
        if (std::regex_search(line, m, define))
            codes.emplace_back(m[1], std::stoi(m[2]));
    return codes;
}

TEST(ResultNames, EveryNamedCodeHasItsName)
{
    const auto codes = codesOfTheHeader();
    ASSERT_GT(codes.size(), 40u) << "the header was not read";
    std::map<int32_t, std::string> byValue;
    for (const auto &[name, value] : codes) {
        // Range bounds (..._FIRST, ..._LAST) are limits, not codes of their
        // own; a reserved range has one name for all its codes.
        const auto endsWith = [&](const char *tail) {
            const size_t n = strlen(tail);
            return name.size() > n && name.compare(name.size() - n, n, tail) == 0;
        };
        if (endsWith("_FIRST") || endsWith("_LAST")) {
            const size_t reserved = name.find("_RESERVED_");
            if (reserved != std::string::npos) {
                EXPECT_STREQ(mrvn_ResultName(value), name.substr(0, reserved + 9).c_str()) << name;
            }
            continue;
        }
        EXPECT_STREQ(mrvn_ResultName(value), name.c_str()) << value;
        EXPECT_TRUE(byValue.emplace(value, name).second) << name << " reuses " << value << " of " << byValue[value];
    }
    EXPECT_STREQ(mrvn_ResultName(12345), "UNKNOWN");
    EXPECT_STREQ(mrvn_ResultName(10), "UNKNOWN");
    EXPECT_STREQ(mrvn_ResultName(201), "UNKNOWN") << "only the statuses the engine answers are named";
}

// A name stands for one value: a row of the name table copied without its
// name changed would give two codes the same name.
TEST(ResultNames, NoTwoCodesShareAName)
{
    std::map<std::string, int32_t> seen;
    for (int32_t code = -100; code <= 70000; ++code) {
        std::string name = mrvn_ResultName(code);
        if (name == "UNKNOWN" || name == "MRVN_IOM_RESERVED")
            continue;
        auto [it, fresh] = seen.emplace(name, code);
        EXPECT_TRUE(fresh) << name << " names " << it->second << " and " << code;
    }
    EXPECT_GE(seen.size(), 50u);
}

} // namespace
