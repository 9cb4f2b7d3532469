// Engine result codes and their mapping to OMA DM status codes.
#include <gtest/gtest.h>

#include <map>
#include <string>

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

TEST(ResultNames, EveryNamedCodeHasItsName)
{
    EXPECT_STREQ(mrvn_ResultName(MRVN_OK), "MRVN_OK");
    EXPECT_STREQ(mrvn_ResultName(MRVN_SML_DTD_VALIDATION_ERR), "MRVN_SML_DTD_VALIDATION_ERR");
    EXPECT_STREQ(mrvn_ResultName(MRVN_HAL_NOT_HANDLED), "MRVN_HAL_NOT_HANDLED");
    EXPECT_STREQ(mrvn_ResultName(MRVN_ERR_PERMISSION_DENIED), "MRVN_ERR_PERMISSION_DENIED");
    EXPECT_STREQ(mrvn_ResultName(MRVN_ERR_COMMAND_NOT_ALLOWED), "MRVN_ERR_COMMAND_NOT_ALLOWED");
    EXPECT_STREQ(mrvn_ResultName(MRVN_ERR_FORBIDDEN), "MRVN_ERR_FORBIDDEN");
    EXPECT_STREQ(mrvn_ResultName(MRVN_STATUS_PERMISSION_DENIED), "MRVN_STATUS_PERMISSION_DENIED");
    EXPECT_STREQ(mrvn_ResultName(MRVN_STATUS_COMMAND_FAILED), "MRVN_STATUS_COMMAND_FAILED");
    EXPECT_STREQ(mrvn_ResultName(5005), "MRVN_IOM_RESERVED");
    EXPECT_STREQ(mrvn_ResultName(12345), "UNKNOWN");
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
