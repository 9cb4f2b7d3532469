// Engine result codes and their mapping to OMA DM status codes.
#include <gtest/gtest.h>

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
    EXPECT_STREQ(mrvn_ResultName(12345), "UNKNOWN");
}

} // namespace
