// Access control lists: the governing ACL, the permission check and the
// removal of one server's permission.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_acl.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace {

using storetest::interior;
using storetest::leaf;

// Checks how an access control list is found, judged and shortened. Tests on the class run against
// a small tree written to a temporary directory and opened through a store context, so the ACL
// texts given in SetUp decide the results. The lookup climbs from a node to the nearest ancestor
// with an ACL, and the permission check judges one server and one command against what that lookup
// yields. Removal works on plain ACL text, so its test needs neither tree nor context.
class Acl : public ::testing::Test {
protected:
    void SetUp() override
    {
        storetest::writeStore(dir, {
                                       interior("./A", "Get=*&Replace=srv1+srv2"),
                                       leaf("./A/L", "l"),
                                       interior("./B", "Get=srv1"),
                                       interior("./B/C"),
                                       leaf("./B/C/D", "d"),
                                       interior("./G", "Get=srvG"),
                                       interior("./G/P", "Add=srv1"),
                                       leaf("./G/P/N", "n"),
                                       interior("./I", "Replace=srvI"),
                                       leaf("./I/L", "l", "Replace=srvL&Get=*"),
                                       interior("./I/Sub", "Replace=srvS"),
                                       leaf("./Twice", "t", "Get=srv1&Get=srv2"),
                                       leaf("./Long", "t", "Getter=srvX"),
                                       leaf("./Broken", "t", "Get&Get=srv1"),
                                       leaf("./Spaced", "t", "Get=srv1 +srv2"),
                                   });
        // The context loads the files in its constructor, so the store has to be written first. A
        // failed assertion here makes GoogleTest skip the test body, which would otherwise use a
        // context without trees.
        context.reset(new storetest::Context(dir.path()));
        ASSERT_EQ(context->initResult(), MRVN_OK);
    }
    int32_t check(const char *uri, const char *server, uint32_t command, int32_t aclChange = 0)
    {
        return mrvn_ACLCheckPermission(context->get(), uri, server, command, aclChange);
    }
    // Turns either outcome into text, so a failing lookup can be compared as "<rc N>" in one
    // expectation. The record comes back as a heap string owned by the caller. It is copied before
    // the free, and the free is harmless when the pointer stayed null.
    std::string effective(const char *uri, int32_t interiorOnly = 0)
    {
        char *acl = nullptr;
        int32_t rc = mrvn_ACLGetEffectiveRecord(context->get(), uri, &acl, interiorOnly);
        std::string out = rc == MRVN_OK ? std::string(acl) : "<rc " + std::to_string(rc) + ">";
        std::free(acl);
        return out;
    }

    // Members are destroyed in reverse order, so the context closes its trees while the directory
    // still exists. Keep the directory declared first.
    dmetest::TempDir dir;
    std::unique_ptr<storetest::Context> context;
};

TEST_F(Acl, EffectiveRecordIsTheNearestNonEmptyOne)
{
    EXPECT_EQ(effective("./A"), "Get=*&Replace=srv1+srv2");
    EXPECT_EQ(effective("./A/L"), "Get=*&Replace=srv1+srv2");
    // Neither D nor C carries an ACL, so the climb passes two levels before it stops at ./B.
    EXPECT_EQ(effective("./B/C/D"), "Get=srv1");
    // The nearest ACL replaces those above it and is not merged with them: "Get=srvG" on ./G plays
    // no part below ./G/P.
    EXPECT_EQ(effective("./G/P/N"), "Add=srv1");
    EXPECT_EQ(effective("./A/Missing/Deeper"), "Get=*&Replace=srv1+srv2") << "missing ancestors are skipped";
    EXPECT_EQ(effective("./I/L", 1), "Replace=srvI") << "a leaf's own ACL does not count when interior only";
    // The flag passes over the ACL of a leaf only. ./I/Sub is an interior node, so its own ACL
    // still wins over "Replace=srvI" on ./I.
    EXPECT_EQ(effective("./I/Sub", 1), "Replace=srvS");
    EXPECT_EQ(effective("."), "Add=*&Get=*&Replace=*");
    // A trailing slash is an error and is not read as ./A.
    EXPECT_EQ(effective("./A/"), "<rc 1>");
    EXPECT_EQ(mrvn_ACLGetEffectiveRecord(context->get(), "./A", nullptr, 0), MRVN_ERR_FAILED);
}

TEST_F(Acl, CheckPermission)
{
    struct Case {
        const char *uri;
        const char *server;
        uint32_t command;
        int32_t aclChange;
        int32_t granted;
    };
    // Rows name nodes from SetUp. For ./I/L, srvL may Replace under the leaf's own
    // "Replace=srvL&Get=*", but with aclChange 1 the ACL of ./I, "Replace=srvI", decides, so srvL
    // gets 0 and srvI gets 1. "Get=srv1 +srv2" splits at the plus sign into "srv1 " and "srv2",
    // which is why plain srv1 is refused. The command must be a single known one: a mask of two,
    // or 0x40, gives 0.
    const Case cases[] = {
        // "+"-joined servers and "*"
        {"./A", "anyone", MRVN_CMD_GET, 0, 1},
        {"./A", "srv2", MRVN_CMD_REPLACE, 0, 1},
        {"./A", "srv3", MRVN_CMD_REPLACE, 0, 0},
        {"./A", "srv1", MRVN_CMD_DELETE, 0, 0},
        // exact, case-sensitive identifiers
        {"./A", "srv", MRVN_CMD_REPLACE, 0, 0},
        {"./A", "SRV1", MRVN_CMD_REPLACE, 0, 0},
        {"./Spaced", "srv2", MRVN_CMD_GET, 0, 1},
        {"./Spaced", "srv1", MRVN_CMD_GET, 0, 0},  // "srv1 " is another identifier
        // inherited from the parent; the grandparent is not consulted
        {"./A/L", "srv1", MRVN_CMD_REPLACE, 0, 1},
        {"./B/C/D", "srv1", MRVN_CMD_GET, 0, 1},
        {"./B/C/D", "srv2", MRVN_CMD_GET, 0, 0},
        {"./G/P/N", "srvG", MRVN_CMD_GET, 0, 0},
        {"./G/P/N", "srv1", MRVN_CMD_ADD, 0, 1},
        // a Replace that changes a leaf's ACL is judged by the parent's ACL
        {"./I/L", "srvL", MRVN_CMD_REPLACE, 0, 1},
        {"./I/L", "srvL", MRVN_CMD_REPLACE, 1, 0},
        {"./I/L", "srvI", MRVN_CMD_REPLACE, 1, 1},
        {"./I/L", "srvL", MRVN_CMD_GET, 1, 1},  // only Replace is affected
        {"./I/Sub", "srvS", MRVN_CMD_REPLACE, 1, 1},
        // several entries for one command are all consulted
        {"./Twice", "srv1", MRVN_CMD_GET, 0, 1},
        {"./Twice", "srv2", MRVN_CMD_GET, 0, 1},
        // an entry counts when it begins with the command name
        {"./Long", "srvX", MRVN_CMD_GET, 0, 1},
        // an entry for the command without "=" denies
        {"./Broken", "srv1", MRVN_CMD_GET, 0, 0},
        // no server, or no command
        {"./A", "", MRVN_CMD_GET, 0, 0},
        {"./A", nullptr, MRVN_CMD_GET, 0, 0},
        {"./A", "srv1", MRVN_CMD_GET | MRVN_CMD_ADD, 0, 0},
        {"./A", "srv1", 0x40, 0, 0},
        // an unknown node is governed by its ancestors
        {"./A/Unknown", "srv2", MRVN_CMD_REPLACE, 0, 1},
        {"./A//x", "srv2", MRVN_CMD_REPLACE, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(check(c.uri, c.server, c.command, c.aclChange), c.granted)
            << c.uri << " " << (c.server ? c.server : "(null)") << " " << mrvn_PolicyAccessTypeToCommandName(c.command)
            << " aclChange " << c.aclChange;
}

// When a server was the last one in its entry, the whole entry goes together with one "&":
// "Add=*&Get=srv2&Replace=srv2" without srv2 for Get becomes "Add=*&Replace=srv2". Names are
// compared with their blanks, and "*" is treated as a name like the others.
TEST(AclRemove, TakesOneServerOut)
{
    struct Case {
        const char *acl;
        const char *server;
        uint32_t command;
        const char *result;  // null: nothing remains
    };
    const Case cases[] = {
        {"Get=srv1+srv2+srv3", "srv2", MRVN_CMD_GET, "Get=srv1+srv3"},
        {"Get=srv1+srv2+srv3", "srv1", MRVN_CMD_GET, "Get=srv2+srv3"},
        {"Get=srv1+srv2+srv3", "srv3", MRVN_CMD_GET, "Get=srv1+srv2"},
        {"Get=srv2&Add=*", "srv2", MRVN_CMD_GET, "Add=*"},
        {"Add=*&Get=srv2", "srv2", MRVN_CMD_GET, "Add=*"},
        {"Add=*&Get=srv2&Replace=srv2", "srv2", MRVN_CMD_GET, "Add=*&Replace=srv2"},
        {"Get=srv2", "srv2", MRVN_CMD_GET, nullptr},
        {"Get= srv2 ", " srv2 ", MRVN_CMD_GET, nullptr},
        {"Add=*&Get= srv2 ", " srv2 ", MRVN_CMD_GET, "Add=*"},
        {"Get=srv1", "srv2", MRVN_CMD_GET, "Get=srv1"},      // not listed
        {"Get=srv2", "srv2", MRVN_CMD_ADD, "Get=srv2"},      // other command
        {"Get=*", "srv1", MRVN_CMD_GET, "Get=*"},            // granted only through "*"
        {"Get=*&Add=*", "*", MRVN_CMD_GET, "Add=*"},
        {"Get=*+srv1", "srv1", MRVN_CMD_GET, "Get=*"},       // named as well: the name goes
        {"Get=srv2", "", MRVN_CMD_GET, "Get=srv2"},
        {"Get=srv2", "srv2", 0x40, "Get=srv2"},
    };
    for (const Case &c : cases) {
        // The result is freed below while the input is a literal, so even an unchanged ACL has to
        // come back as its own heap string.
        char *out = mrvn_ACLRemoveCommandPermissionForServer(c.acl, c.server, c.command);
        if (c.result) {
            EXPECT_STREQ(out, c.result) << c.acl << " minus " << c.server;
        } else {
            EXPECT_EQ(out, nullptr) << c.acl << " minus " << c.server << " gave " << (out ? out : "");
        }
        std::free(out);
    }
    EXPECT_EQ(mrvn_ACLRemoveCommandPermissionForServer(nullptr, "srv", MRVN_CMD_GET), nullptr);
}

} // namespace
