// Command handlers over a real DM tree: request forms, property queries,
// listings, property replacement, ACL syntax, secret leaves, statuses of
// Add, Replace, Delete, Copy and Exec.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "cmdproc/mrvn_cmd_handlers_int.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_cmd_handlers.h"
#include "dme/engine/mrvn_plugin_api.h"
#include "service/service_fixture.h"

namespace {

using svctest::interior;
using svctest::leaf;

// A result list released at scope end.
struct Results {
    // The list is circular and this head carries no item, so a walk ends when it comes back to the
    // address of head. The links hold that address, so a Results must stay in place and not be
    // copied.
    mrvn_ListNode head;
    Results() { mrvn_ListHeadInit(&head); }
    ~Results() { mrvn_CHDestroyHItemList(&head); }
    // Builds a fresh vector in list order at each call. The pointers are borrowed: the destructor
    // releases the items, so nothing taken from here may outlive the Results.
    std::vector<const mrvn_HItem *> items() const
    {
        std::vector<const mrvn_HItem *> out;
        for (mrvn_ListNode *n = head.next; n != &head; n = n->next)
            out.push_back(MRVN_LIST_ENTRY(n, mrvn_HItem, link));
        return out;
    }
};

std::string dataOf(const mrvn_HItem *item)
{
    return item->data ? std::string(reinterpret_cast<const char *>(item->data), item->length) : "<none>";
}

// Target, type and data are borrowed, so they must outlive the call that takes the input.
mrvn_CHInput input(const char *target, const char *data = nullptr, uint32_t format = 0, const char *type = nullptr)
{
    // Value initialization leaves sourceUri and acl null; a test sets them afterwards when its
    // command needs them.
    mrvn_CHInput in{};
    in.targetUri = target;
    in.format = format;
    in.type = type;
    in.data = reinterpret_cast<const uint8_t *>(data);
    // No terminator is counted. Null data and "" both have length 0 and differ in the pointer
    // alone: Replace answers 500 to a property without data, but 414 to an empty Name.
    in.length = data ? std::strlen(data) : 0;
    return in;
}

class HandlersTest : public svctest::ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        // The leaves below have no ACL of their own unless one is given, and "srv" reaches them
        // through this one. The ACL query expects this string back unchanged.
        add("./A", interior("Get=*&Add=*&Replace=*&Delete=*&Exec=*"));
        add("./A/b", leaf(MRVN_FORMAT_CHR, "bee", nullptr, "text/plain"));
        add("./A/c", leaf(MRVN_FORMAT_CHR, "sea"));
        // The text has two characters, yet the Size query on this leaf expects 4.
        add("./A/i", leaf(MRVN_FORMAT_INT, "42"));
        add("./A/t", leaf(MRVN_FORMAT_BOOL, "true"));
        add("./A/n", leaf(MRVN_FORMAT_NULL, nullptr));
        add("./A/x", leaf(MRVN_FORMAT_BIN, "xx"));
        // The leaf's own ACL replaces what ./A grants, so "srv" is refused here with 425.
        add("./A/Closed", leaf(MRVN_FORMAT_CHR, "hidden", "Get=other"));
        add("./Acc", interior("Get=*&Add=*&Replace=*&Delete=*"));
        // The order in which these three leaves are added is the order that the secret leaf test
        // expects in its listing.
        add("./Acc/AAuthSecret", leaf(MRVN_FORMAT_CHR, "s3cret"));
        add("./Acc/ServerNonce", leaf(MRVN_FORMAT_B64, "bm9uY2U="));
        add("./Acc/Name", leaf(MRVN_FORMAT_CHR, "acct"));
    }

    // Runs a Get as "srv" and returns the status. The last argument of the command is the DTD
    // choice: 3 gives TNDS listings of version 1.2.
    int32_t get(const char *uri, Results &results, int32_t wbxml = 1)
    {
        int32_t status = 0;
        int32_t rc = mrvn_CHGetCommand(ctx, "srv", uri, &results.head, &status, wbxml, 3);
        // Status 200 must come with MRVN_OK, and MRVN_OK with another status is accepted just when
        // the list is empty. A listing of a missing node passes this way: MRVN_OK, 404, no items.
        // MRVN_OK with 404 and one item fails, and so does an error code with 200.
        EXPECT_EQ(rc == MRVN_OK, status == 200 || (rc == MRVN_OK && results.items().empty())) << uri;
        if (rc != MRVN_OK) {
            EXPECT_TRUE(results.items().empty()) << "a failed Get leaves no results: " << uri;
        }
        return status;
    }
    // Stricter than get(): here MRVN_OK and status 200 must always come together.
    int32_t replace(const mrvn_CHInput &in)
    {
        int32_t status = 0;
        int32_t rc = mrvn_CHReplaceCommand(ctx, "srv", &in, &status);
        EXPECT_EQ(rc == MRVN_OK, status == 200) << in.targetUri;
        return status;
    }
};

TEST_F(HandlersTest, PlainGetGivesValueFormatAndType)
{
    Results r;
    // An assertion that stops the test is needed here and for the size, since items()[0] on an
    // empty list would read past the vector.
    ASSERT_EQ(get("./A/c", r), 200);
    ASSERT_EQ(r.items().size(), 1u);
    const mrvn_HItem *item = r.items()[0];
    EXPECT_STREQ(item->uri, "./A/c");
    EXPECT_EQ(item->format, static_cast<uint32_t>(MRVN_FORMAT_CHR));
    // The same node answers "" to ?prop=Type, so text/plain is filled in by the plain Get and is
    // not stored in the tree.
    EXPECT_STREQ(item->type, "text/plain") << "a node without type reads as text/plain";
    EXPECT_EQ(dataOf(item), "sea");
    EXPECT_EQ(item->data[item->length], 0) << "the value is NUL-terminated";

    Results missing;
    EXPECT_EQ(get("./A/none", missing), 404);
    Results closed;
    // The node exists, so the answer is the access status 425 and not 404.
    EXPECT_EQ(get("./A/Closed", closed), 425);
}

TEST_F(HandlersTest, SecretLeavesAreNeverReturned)
{
    // ./Acc grants Get to everyone, so the 405 comes from the leaf's name and not from an ACL.
    for (const char *uri : {"./Acc/AAuthSecret", "./Acc/ServerNonce"}) {
        Results r;
        EXPECT_EQ(get(uri, r), 405) << uri;
    }
    Results listing;
    // A listing still names the secret leaves but must leave their data null, so a client sees
    // that they exist and nothing more.
    ASSERT_EQ(get("./Acc?list=StructData", listing), 200);
    std::vector<std::string> seen;
    for (const mrvn_HItem *item : listing.items()) {
        seen.push_back(item->uri);
        if (std::strcmp(item->uri, "./Acc/Name") == 0) {
            EXPECT_EQ(dataOf(item), "acct");
        } else {
            // ./Acc itself also comes through here, as an interior node has no data.
            EXPECT_EQ(item->data, nullptr) << item->uri;
        }
    }
    // The outer parentheses keep the preprocessor from splitting the macro argument at the commas
    // inside the braces.
    EXPECT_EQ(seen, (std::vector<std::string>{"./Acc", "./Acc/AAuthSecret", "./Acc/ServerNonce", "./Acc/Name"}));
    // Neither a copy nor a new name makes a secret readable.
    int32_t status = 0;
    mrvn_CHInput copy = input("./Acc/Copy");
    copy.sourceUri = "./Acc/AAuthSecret";
    EXPECT_EQ(mrvn_CHCopyCommand(ctx, "srv", &copy, &status), MRVN_ERR_FAILED);
    EXPECT_EQ(status, 405);
    EXPECT_FALSE(exists("./Acc/Copy"));
    // Secrecy hangs on the last segment of the URI, so a rename to Plain would lift it. The
    // refusal must also leave the old node and its value in place.
    EXPECT_EQ(replace(input("./Acc/AAuthSecret?prop=Name", "Plain")), 405);
    EXPECT_EQ(value("./Acc/AAuthSecret"), "s3cret");
    // The last segment is compared whole and at any depth: ClientPW matches below ./X/Y, while
    // ClientPWs, one letter longer, does not.
    EXPECT_TRUE(dme::cmdproc::isSecretLeaf("./X/Y/ClientPW"));
    EXPECT_FALSE(dme::cmdproc::isSecretLeaf("./X/ClientPWs"));
}

struct PropCase {
    const char *uri;
    int32_t status;
    const char *data;  // null: not checked
};

// Lets GoogleTest print a case by its URI; without it a failure would show the raw bytes of the
// struct.
std::ostream &operator<<(std::ostream &out, const PropCase &c) { return out << c.uri; }

// Joins the tree of HandlersTest with a parameter, so each case runs on a newly built fixture.
class PropQueryTest : public HandlersTest, public ::testing::WithParamInterface<PropCase> {};

TEST_P(PropQueryTest, Answers)
{
    const PropCase &c = GetParam();
    Results r;
    ASSERT_EQ(get(c.uri, r), c.status) << c.uri;
    // Nothing is left to check for a refusal, since get() has already made sure that the list is
    // empty.
    if (c.status != 200)
        return;
    ASSERT_EQ(r.items().size(), 1u);
    const mrvn_HItem *item = r.items()[0];
    EXPECT_STREQ(item->uri, c.uri) << "the result URI repeats the request";
    // A property answer carries neither format nor type, unlike a plain Get of the same node.
    EXPECT_EQ(item->format, 0u);
    EXPECT_EQ(item->type, nullptr);
    if (c.data != nullptr) {
        EXPECT_EQ(dataOf(item), c.data);
        EXPECT_EQ(item->length, std::strlen(c.data)) << "no terminator counted";
    }
}

// 406 covers a query that is malformed, names an unknown property or asks for one the node cannot
// give, such as the Size of an interior node. A missing node gives 404 and a closed one 425 even
// when the property itself is valid.
const PropCase kPropCases[] = {
    {"./A/c?prop=Format", 200, "chr"},
    {"./A?prop=Format", 200, "node"},
    {"./A/c?prop=Name", 200, "c"},
    {"./A/c?prop=Size", 200, "3"},
    {"./A/i?prop=Size", 200, "4"},
    {"./A/t?prop=Size", 200, "4"},   // a stored size wins over the bool default
    {"./A/n?prop=Size", 200, "0"},
    {"./A?prop=Size", 406, nullptr},
    {"./A?prop=ACL", 200, "Get=*&Add=*&Replace=*&Delete=*&Exec=*"},
    {"./A/c?prop=ACL", 200, ""},
    {"./A/c?prop=Title", 200, ""},
    {"./A/b?prop=Type", 200, "text/plain"},
    {"./A/c?prop=Type", 200, ""},
    {"./A/c?prop=VerNo", 200, "0"},
    {"./A/c?prop=TStamp", 200, nullptr},
    {"./A/c?prop=Value", 406, nullptr},
    {"./A/c?prop=format", 406, nullptr},  // names are case-sensitive
    {"./A/c?prop=Bogus", 406, nullptr},
    {"./A/c?prob=Format", 406, nullptr},  // neither prop nor list
    {"./A/c?propFormat", 406, nullptr},   // no "="
    {"./A/none?prop=Format", 404, nullptr},
    {"./A/Closed?prop=Format", 425, nullptr},
};
INSTANTIATE_TEST_SUITE_P(All, PropQueryTest, ::testing::ValuesIn(kPropCases));

TEST_F(HandlersTest, TStampIsADeviceTimeStamp)
{
    Results r;
    ASSERT_EQ(get("./A/c?prop=TStamp", r), 200);
    const std::string text = dataOf(r.items()[0]);
    // Eight characters, a T, six characters and a Z make 16, which puts the T at index 8 and the Z
    // at index 15. The digits depend on the clock and are not compared.
    ASSERT_EQ(text.size(), 16u) << text;
    EXPECT_EQ(text[8], 'T');
    EXPECT_EQ(text[15], 'Z');
}

TEST_F(HandlersTest, StructListsDepthFirstAndLeavesOutForbiddenChildren)
{
    add("./L", interior("Get=*"));
    addLeaf("./L/b", "1");
    add("./L/S", interior());
    addLeaf("./L/S/d", "2");
    // The forbidden child stands between two allowed ones, so ./L/c in the result shows that the
    // walk goes on after leaving it out.
    add("./L/no", leaf(MRVN_FORMAT_CHR, "x", "Get=other"));
    addLeaf("./L/c", "3");

    struct Case {
        const char *kind;
        bool values;
    };
    // Both kinds must give the same URIs in the same order; they differ in whether leaves bring
    // their data.
    for (const Case &c : {Case{"Struct", false}, Case{"StructData", true}}) {
        Results r;
        const std::string uri = std::string("./L?list=") + c.kind;
        ASSERT_EQ(get(uri.c_str(), r), 200) << c.kind;
        std::vector<std::string> uris, data;
        for (const mrvn_HItem *item : r.items()) {
            uris.push_back(item->uri);
            data.push_back(dataOf(item));
        }
        EXPECT_EQ(uris, (std::vector<std::string>{"./L", "./L/b", "./L/S", "./L/S/d", "./L/c"})) << c.kind;
        if (c.values) {
            EXPECT_EQ(data, (std::vector<std::string>{"<none>", "1", "<none>", "2", "3"}));
        } else {
            EXPECT_EQ(data, (std::vector<std::string>(5, "<none>")));
        }
        EXPECT_EQ(r.items()[0]->format, static_cast<uint32_t>(MRVN_FORMAT_NODE));
        // Item 1 is ./L/b. Its format is reported in a Struct listing too, where its value is held
        // back.
        EXPECT_EQ(r.items()[1]->format, static_cast<uint32_t>(MRVN_FORMAT_CHR));
    }

    Results unknown;
    // An unknown kind of list is answered with 500, whereas an unknown property gets 406.
    EXPECT_EQ(get("./L?list=Tree", unknown), 500);
    Results missing;
    int32_t status = 0;
    // Called without get() because the return code matters here: it is MRVN_OK although the status
    // is 404.
    EXPECT_EQ(mrvn_CHGetCommand(ctx, "srv", "./Nope?list=Struct", &missing.head, &status, 1, 3), MRVN_OK);
    EXPECT_EQ(status, 404) << "a list of a missing node answers its status";
    EXPECT_TRUE(missing.items().empty());
}

TEST_F(HandlersTest, StructDataGivesALeafWithoutValueFormatNull)
{
    add("./E", interior("Get=*"));
    add("./E/v", leaf(MRVN_FORMAT_CHR, nullptr));
    Results r;
    ASSERT_EQ(get("./E?list=StructData", r), 200);
    ASSERT_EQ(r.items().size(), 2u);
    // The leaf was added as chr but has no value, so the listing reports it as null and not as
    // chr.
    EXPECT_EQ(r.items()[1]->format, static_cast<uint32_t>(MRVN_FORMAT_NULL));
}

struct AclCase {
    const char *acl;
    bool valid;
};
std::ostream &operator<<(std::ostream &out, const AclCase &c) { return out << '"' << c.acl << '"'; }
// The syntax check needs no tree, so this suite does without the service fixture.
class AclSyntaxTest : public ::testing::TestWithParam<AclCase> {};
TEST_P(AclSyntaxTest, Checks)
{
    EXPECT_EQ(dme::cmdproc::checkAclSyntax(GetParam().acl), GetParam().valid) << GetParam().acl;
}
// Parts are split at "&", and each needs a known command in exact case followed by "=". The server
// list may be empty, so "Get=" passes, while "Get=*&" fails on the empty part after its last "&".
const AclCase kAclCases[] = {
    {"Get=*&Replace=srv1+srv2", true},
    {"Add=a", true},
    {"Add=a&Delete=b&Exec=c&Get=d&Replace=e", true},
    {"Get=", true},
    {"Foo=*", false},
    {"Get=*&Foo=*", false},
    {"", false},
    {"Get", false},
    {"Get=*&", false},
    {"get=*", false},
    {"Gets=*", false},
    {"&Get=*", false},
};
INSTANTIATE_TEST_SUITE_P(All, AclSyntaxTest, ::testing::ValuesIn(kAclCases));

TEST_F(HandlersTest, AddStoresTheNodeAndChecksItsAcl)
{
    int32_t status = 0;
    mrvn_CHInput in = input("./A/new", "val", MRVN_FORMAT_CHR, "text/plain");
    ASSERT_EQ(mrvn_CHAddCommand(ctx, "srv", &in, &status), MRVN_OK);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(value("./A/new"), "val");
    // The same input again meets the node it has just created, and Add does not overwrite: 418.
    EXPECT_EQ(mrvn_CHAddCommand(ctx, "srv", &in, &status), MRVN_ERR_FAILED);
    EXPECT_EQ(status, 418);

    mrvn_CHInput bad = input("./A/acl", "v", MRVN_FORMAT_CHR);
    bad.acl = "Foo=*";
    EXPECT_EQ(mrvn_CHAddCommand(ctx, "srv", &bad, &status), MRVN_ERR_FAILED);
    EXPECT_EQ(status, 500);
    // A bad ACL must leave no node behind, not even one without the ACL.
    EXPECT_FALSE(exists("./A/acl"));

    mrvn_CHInput local = input("./Local/x", "l", MRVN_FORMAT_CHR);
    ASSERT_EQ(mrvn_CHAddCommand(ctx, nullptr, &local, &status), MRVN_OK) << "the engine's own add";
    EXPECT_EQ(value("./Local/x"), "l");

    // The type is needed for the mapping: ./Inbox/y becomes ./y only when a type that is not empty
    // comes with it.
    mrvn_CHInput inbox = input("./Inbox/y", "i", MRVN_FORMAT_CHR, "text/plain");
    ASSERT_EQ(mrvn_CHAddCommand(ctx, nullptr, &inbox, &status), MRVN_OK);
    EXPECT_EQ(value("./y"), "i") << "./Inbox maps into the tree";

    mrvn_CHInput noTarget = input(nullptr);
    EXPECT_EQ(mrvn_CHAddCommand(ctx, "srv", &noTarget, &status), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(status, 500);
}

TEST_F(HandlersTest, TndsTypesNeedTheirFormat)
{
    struct Case {
        const char *type;
        uint32_t format;
    };
    // Each pair joins a TNDS type with a format it may not have. The wbxml type is accepted by Add
    // as bin or b64, so chr and xml are refused before the data counts.
    const Case cases[] = {
        {"application/vnd.syncml.dmtnds+wbxml", MRVN_FORMAT_CHR},
        {"application/vnd.syncml.dmtnds+wbxml", MRVN_FORMAT_XML},
        {"application/vnd.syncml.dmtnds+xml", MRVN_FORMAT_BIN},
    };
    for (const Case &c : cases) {
        int32_t status = 0;
        mrvn_CHInput in = input("./A/t2", "x", c.format, c.type);
        EXPECT_EQ(mrvn_CHAddCommand(ctx, "srv", &in, &status), MRVN_ERR_FAILED);
        EXPECT_EQ(status, 415) << c.type << " " << c.format;
        EXPECT_EQ(replace(in), 415) << "Replace never takes a TNDS document";
    }
}

TEST_F(HandlersTest, ReplaceValueAndProperties)
{
    EXPECT_EQ(replace(input("./A/c", "new", MRVN_FORMAT_CHR)), 200);
    EXPECT_EQ(value("./A/c"), "new");
    // Replace does not create nodes, so a missing target is an error.
    EXPECT_EQ(replace(input("./A/none", "v", MRVN_FORMAT_CHR)), 404);

    EXPECT_EQ(replace(input("./A/c?prop=Title", "A title")), 200);
    svctest::Info title(MRVN_NODE_TITLE | MRVN_NODE_ACL);
    ASSERT_EQ(mrvn_DirectTreeReadNode(ctx, "./A/c", &title.info), MRVN_OK);
    EXPECT_STREQ(title.info.title, "A title");

    // The new ACL still names srv for Replace, so the calls that follow fail for their own
    // mistakes and not for lack of access.
    EXPECT_EQ(replace(input("./A/c?prop=ACL", "Get=*&Replace=srv")), 200);
    EXPECT_EQ(replace(input("./A/c?prop=ACL", "Bad=*")), 500);
    EXPECT_EQ(replace(input("./A/c?prop=ACL")), 500) << "a property replace needs data";
    // Format can be read as a property but not replaced.
    EXPECT_EQ(replace(input("./A/c?prop=Format", "int")), 406);
    EXPECT_EQ(replace(input("./A/c?prop=Bogus", "x")), 406);
    EXPECT_EQ(replace(input("./A/c?list=Struct", "x")), 406);
    EXPECT_EQ(replace(input("./A/c?junk", "x")), 406);
    svctest::Info acl(MRVN_NODE_ACL);
    ASSERT_EQ(mrvn_DirectTreeReadNode(ctx, "./A/c", &acl.info), MRVN_OK);
    // The ACL is still the one set first, so none of the refused calls changed it.
    EXPECT_EQ(acl.acl(), "Get=*&Replace=srv");
}

struct NameCase {
    const char *name;
    int32_t status;
};
std::ostream &operator<<(std::ostream &out, const NameCase &c) { return out << '"' << c.name << '"'; }
class NameReplaceTest : public HandlersTest, public ::testing::WithParamInterface<NameCase> {};
TEST_P(NameReplaceTest, RenamesOnlyToOneFreeSegment)
{
    const NameCase &c = GetParam();
    // The node is renamed in place, so the data is a single segment and not a path.
    EXPECT_EQ(replace(input("./A/b?prop=Name", c.name)), c.status) << c.name;
    if (c.status == 200) {
        const std::string renamed = std::string("./A/") + c.name;
        EXPECT_FALSE(exists("./A/b"));
        EXPECT_EQ(value(renamed.c_str()), "bee");
        Results r;
        // The Name property must follow the new URI as well as the lookup does.
        ASSERT_EQ(get((renamed + "?prop=Name").c_str(), r), 200);
        EXPECT_EQ(dataOf(r.items()[0]), c.name);
    } else {
        EXPECT_EQ(value("./A/b"), "bee") << "the node keeps its name";
    }
    // The sibling is checked in every case, above all when the new name is its own and a careless
    // rename would overwrite it.
    EXPECT_EQ(value("./A/c"), "sea");
}
// Must stay above kNameCases: the table keeps its c_str() pointer, and objects in one source file
// are constructed in order of definition.
const std::string kLongName(300, 'n');
// A free single segment is accepted. A name in use gives 418; an empty one, a dot form, one with a
// slash or one of 300 characters gives 414.
const NameCase kNameCases[] = {
    {"d", 200},
    {"c", 418},  // a sibling has it
    {"x/y", 414},
    {"../B", 414},
    {"", 414},
    {".", 414},
    {"..", 414},
    {kLongName.c_str(), 414},
};
INSTANTIATE_TEST_SUITE_P(All, NameReplaceTest, ::testing::ValuesIn(kNameCases));

TEST_F(HandlersTest, DeleteAndCopy)
{
    int32_t status = 0;
    EXPECT_EQ(mrvn_CHDeleteCommand(ctx, "srv", "./A/c", &status), MRVN_OK);
    EXPECT_EQ(status, 200);
    EXPECT_FALSE(exists("./A/c"));
    EXPECT_EQ(mrvn_CHDeleteCommand(ctx, "srv", "./A/c", &status), MRVN_ERR_FAILED);
    EXPECT_EQ(status, 404);

    // Format 0 asks for nothing, so the copy takes the source as it is.
    mrvn_CHInput copy = input("./A/copy");
    copy.sourceUri = "./A/b";
    ASSERT_EQ(mrvn_CHCopyCommand(ctx, "srv", &copy, &status), MRVN_OK);
    EXPECT_EQ(value("./A/copy"), "bee");
    // The source is chr, and asking for int is refused with 403 instead of being converted.
    mrvn_CHInput mismatch = input("./A/copy2", nullptr, MRVN_FORMAT_INT);
    mismatch.sourceUri = "./A/b";
    EXPECT_EQ(mrvn_CHCopyCommand(ctx, "srv", &mismatch, &status), MRVN_ERR_FAILED);
    EXPECT_EQ(status, 403);
}

// ---- Exec through a plugin of the test ---------------------------------------

TEST_F(HandlersTest, ExecAnswersWithThePluginsStatus)
{
    // The library name given here is the one the plugin is mounted with below, and the object must
    // live as long as Exec calls go to it.
    dmetest::TestLibrary library("ExecPlugin.lib", 911, svctest::ExecPlugin::lookup);
    mountExecPlugin("ExecPlugin.lib");

    struct Case {
        int32_t answer;
        int32_t rc;
    };
    // 200, 202 and the range from 1200 to 1299 count as success; 1300 is the first value past its
    // end. The status itself reaches the caller unchanged either way.
    const Case cases[] = {{202, MRVN_OK}, {200, MRVN_OK}, {1200, MRVN_OK}, {1250, MRVN_OK},
                          {1299, MRVN_OK}, {1300, MRVN_ERR_FAILED}, {500, MRVN_ERR_FAILED}, {406, MRVN_ERR_FAILED}};
    for (const Case &c : cases) {
        // The plugin's status and seen are static, so the answer must be set before each call and
        // seen is read right after it.
        svctest::ExecPlugin::status = c.answer;
        int32_t status = 0;
        mrvn_CHInput in = input("./Run/Go", "payload");
        EXPECT_EQ(mrvn_CHExecCommand(ctx, "srv", "corr-1", &in, &status), c.rc) << c.answer;
        EXPECT_EQ(status, c.answer);
        EXPECT_EQ(svctest::ExecPlugin::seen, "./Run/Go|payload|corr-1");
    }
    int32_t status = 0;
    mrvn_CHInput plain = input("./A/c");
    EXPECT_EQ(mrvn_CHExecCommand(ctx, "srv", nullptr, &plain, &status), MRVN_ERR_FAILED);
    EXPECT_EQ(status, 406) << "no plugin serves ./A/c";
}

TEST_F(HandlersTest, MissingArguments)
{
    int32_t status = 0;
    Results r;
    // Even without a context the status is written, so a caller can rely on it. The calls after
    // this one are checked by return code alone.
    EXPECT_EQ(mrvn_CHGetCommand(nullptr, "srv", "./A", &r.head, &status, 1, 3), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(status, 500);
    EXPECT_EQ(mrvn_CHGetCommand(ctx, "srv", "./A", nullptr, &status, 1, 3), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_CHDeleteCommand(ctx, "srv", nullptr, &status), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_CHReplaceCommand(ctx, "srv", nullptr, &status), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_CHCopyCommand(ctx, "srv", nullptr, &status), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_CHExecCommand(ctx, "srv", nullptr, nullptr, &status), MRVN_ERR_INVALID_PARAM);
    // The result is 1 for a known format and 0 otherwise. 0 is no format, 11 is still accepted and
    // 12 is not.
    EXPECT_EQ(mrvn_CHValidateFormat(0), 0);
    EXPECT_EQ(mrvn_CHValidateFormat(11), 1);
    EXPECT_EQ(mrvn_CHValidateFormat(12), 0);
}

TEST(InboxPath, MapsOnlyInboxUrisWithAType)
{
    // The mapped path is allocated for the caller, so it is copied and freed here; free accepts
    // the null of an unmapped URI.
    auto mapped = [](const char *uri, const char *type) {
        char *m = mrvn_InboxPath(nullptr, uri, type);
        std::string out = m ? m : "<null>";
        free(m);
        return out;
    };
    // The leading ./Inbox becomes ".", so ./Inbox/A/B gives ./A/B and the bare ./Inbox gives the
    // root.
    EXPECT_EQ(mapped("./Inbox/A/B", "t"), "./A/B");
    EXPECT_EQ(mapped("./Inbox", "t"), ".");
    EXPECT_EQ(mapped("./Inbox/A", ""), "<null>");
    EXPECT_EQ(mapped("./Inbox/A", nullptr), "<null>");
    // The prefix must end at a slash or at the end of the URI, so a longer first segment is not
    // taken for the inbox.
    EXPECT_EQ(mapped("./InboxA", "t"), "<null>");
    EXPECT_EQ(mapped("./Other", "t"), "<null>");
}

} // namespace
