// The item-command processors over a real DM tree: the Statuses (and
// Results) each command is answered with, the authorization gate, the
// merge of same-code Statuses, NoResp and the status out-parameter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_cmd_exec.h"
#include "dme/engine/mrvn_plugin_api.h"
#include "dme/engine/mrvn_session.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "service/service_fixture.h"
#include "session/mrvn_session_context.h"

namespace {

using svctest::interior;
using svctest::leaf;

// The two numbers differ, so a Status or Results that swapped MsgRef and CmdRef would fail the
// comparisons further down.
constexpr uint64_t kServerMsgId = 7;
constexpr uint64_t kCmdId = 42;

// One item as a test writes it; null texts are left out.
struct ItemFields {
    const char *target = nullptr;
    const char *data = nullptr;
    // Zero counts as not given: item() then adds no Meta on account of the format, and the tests
    // expect Add and Replace to fall back to chr.
    uint32_t format = 0;
    const char *type = nullptr;
    const char *source = nullptr;
    bool meta = false;       // a Meta even without Format and Type
    uint64_t size = 0;       // Meta Size
    bool moreData = false;
};

// A null URI gives a null location, so item() can pass Target and Source through without checking
// them first. The URI is duplicated because the tests pass literals, which must not be freed along
// with the command.
mrvn_SmlLocation *location(const char *uri)
{
    if (uri == nullptr)
        return nullptr;
    auto *loc = static_cast<mrvn_SmlLocation *>(calloc(1, sizeof(mrvn_SmlLocation)));
    mrvn_BldBuildTarget(loc, strdup(uri), nullptr);
    return loc;
}

// Returns a heap Meta for the caller to hand on, either to an item or to a Command as its
// command-level Meta. A null type stays null instead of becoming an empty string.
mrvn_SmlMeta *meta(uint32_t format, const char *type, uint64_t size = 0)
{
    auto *m = static_cast<mrvn_SmlMeta *>(calloc(1, sizeof(mrvn_SmlMeta)));
    mrvn_BldBuildMeta(m, format, type ? strdup(type) : nullptr, size, 0, nullptr, 0, 0, nullptr);
    return m;
}

// Builds a heap item whose strings and bytes are copies, so the ItemFields and the texts behind it
// may go away as soon as this returns.
mrvn_SmlItem *item(const ItemFields &fields)
{
    auto *it = static_cast<mrvn_SmlItem *>(calloc(1, sizeof(mrvn_SmlItem)));
    mrvn_SmlMeta *m = nullptr;
    // One given field is enough for a Meta. {"./A/n", "plain"} gets none, while {"./A/n", "v", 0,
    // "text/plain"} gets a Meta with format 0; the table covers both, as they are different inputs
    // to the processor.
    if (fields.meta || fields.format != 0 || fields.type != nullptr || fields.size != 0)
        m = meta(fields.format, fields.type, fields.size);
    mrvn_SmlPCData *d = nullptr;
    // An empty text still makes a data object, of length 0; only a null text leaves the data out.
    if (fields.data != nullptr) {
        d = static_cast<mrvn_SmlPCData *>(calloc(1, sizeof(mrvn_SmlPCData)));
        size_t n = strlen(fields.data);
        auto *bytes = static_cast<uint8_t *>(malloc(n + 1));
        // The terminator is copied too but not counted: "sea" takes 4 bytes and is passed on with
        // length 3.
        memcpy(bytes, fields.data, n + 1);
        mrvn_BldBuildPCdata(d, n, bytes, MRVN_SML_PCDATA_TEXT);
    }
    mrvn_BldBuildItem(it, location(fields.target), location(fields.source), m, d, fields.moreData ? 1 : 0);
    return it;
}

// A received command of `type` with the items, owned by the test.
struct Command {
    mrvn_SmlCmd *cmd = static_cast<mrvn_SmlCmd *>(calloc(1, sizeof(mrvn_SmlCmd)));
    // Takes over cmdMeta, so the caller must not free it. The correlator is copied, and only an
    // Exec uses it; for the other types it is ignored.
    Command(uint32_t type, const std::vector<ItemFields> &fields, mrvn_SmlMeta *cmdMeta = nullptr,
            const char *correlator = nullptr)
    {
        // This list head lives on the stack, so the builder chosen below must carry the nodes over
        // to the command before the constructor returns. With no fields the list stays empty,
        // which is how the NoItems rows are made.
        mrvn_ListNode items;
        mrvn_ListHeadInit(&items);
        for (const ItemFields &s : fields)
            mrvn_ListAppend(&items, &item(s)->node);
        switch (type) {
        case MRVN_SML_CMD_ADD: mrvn_BldBuildCmdAdd(cmd, kCmdId, cmdMeta, &items); break;
        case MRVN_SML_CMD_REPLACE: mrvn_BldBuildCmdReplace(cmd, kCmdId, cmdMeta, &items); break;
        case MRVN_SML_CMD_DELETE: mrvn_BldBuildCmdDelete(cmd, kCmdId, cmdMeta, &items); break;
        case MRVN_SML_CMD_COPY: mrvn_BldBuildCmdCopy(cmd, kCmdId, cmdMeta, &items); break;
        case MRVN_SML_CMD_GET: mrvn_BldBuildCmdGet(cmd, kCmdId, cmdMeta, &items); break;
        case MRVN_SML_CMD_EXEC:
            mrvn_BldBuildCmdExec(cmd, kCmdId, cmdMeta, correlator ? strdup(correlator) : nullptr, &items);
            break;
        // For a type not listed, the command stays zeroed and the items reach no builder, so pass
        // only the six types above.
        default: break;
        }
    }
    ~Command() { mrvn_BldDestroyCmd(cmd); }
    // A copy would hold the same cmd pointer and its destructor would destroy the command a second
    // time.
    Command(const Command &) = delete;
    Command &operator=(const Command &) = delete;
};

using Processor = int32_t (*)(mrvn_SessionContext *, mrvn_SmlCmd *, int32_t *);

// Gives null for a type without an entry, and run() calls the result unchecked. Results is not
// covered here; its tests call results_processor directly.
Processor processorOf(uint32_t type)
{
    switch (type) {
    case MRVN_SML_CMD_ADD: return add_processor;
    case MRVN_SML_CMD_REPLACE: return replace_processor;
    case MRVN_SML_CMD_DELETE: return delete_processor;
    case MRVN_SML_CMD_COPY: return copy_processor;
    case MRVN_SML_CMD_GET: return get_processor;
    case MRVN_SML_CMD_EXEC: return exec_processor;
    default: return nullptr;
    }
}

// An outgoing Status as "<code>" or "<code> <TargetRef>".
std::string describe(const mrvn_SmlCmd *c)
{
    if (c->type == MRVN_SML_CMD_RESULTS)
        return std::string("Results ") + (c->u.results.targetRef ? c->u.results.targetRef : "-");
    if (c->type != MRVN_SML_CMD_STATUS)
        return "other";
    std::string out = std::to_string(c->u.status.data);
    // A Status without TargetRef is described by its code alone. That is how the tables tell a
    // merged answer, "200", from the answer to one item, "200 ./A/n".
    if (c->u.status.targetRef != nullptr)
        out += std::string(" ") + c->u.status.targetRef;
    return out;
}

// Gives each test a small tree and a session whose server "srv" may run commands. A test changes
// session fields as it needs, passes a Command to run(), and then reads the outgoing list through
// answers() or outgoing(). The outgoing list grows over several runs until the test empties it.
class CmdExecTest : public svctest::ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        // The star grants each listed command to any server. The leaves below are added without an
        // ACL of their own, so the one on ./A applies to them.
        add("./A", interior("Get=*&Add=*&Replace=*&Delete=*&Exec=*&Copy=*"));
        add("./A/c", leaf(MRVN_FORMAT_CHR, "sea"));
        add("./A/d", leaf(MRVN_FORMAT_CHR, "dee"));
        add("./A/e", leaf(MRVN_FORMAT_CHR, "eel"));
        add("./A/i", leaf(MRVN_FORMAT_INT, "42"));
        // Only the server "other" may Get here, and the session's server is "srv". Reading
        // ./Closed/x is therefore answered with 425, while a missing node gives 404.
        add("./Closed", interior("Get=other"));
        add("./Closed/x", leaf(MRVN_FORMAT_CHR, "hidden"));
        session.engine = &engine;
        // Must be heap memory, since TearDown frees it.
        session.serverId = strdup("srv");
        session.serverAuthResult = 0;
        session.serverMsgId = kServerMsgId;
        session.wbxml = 1;
        session.verDtd = MRVN_SML_VERSION_1_2;
        // The limit for large objects: the sizes from 50 to 350 in kLargeCases fit under it, and
        // 5000 is refused with 413.
        session.maxObjSize = 1000;
        // A zeroed list head is not an empty list. The walk in outgoing() ends when it is back at
        // the head, so the links must point there first.
        mrvn_ListHeadInit(&session.outgoing);
        mrvn_ListHeadInit(&session.staging);
    }
    void TearDown() override
    {
        mrvn_BldDestroyCmdList(&session.outgoing);
        mrvn_BldDestroyCmdList(&session.staging);
        free(session.serverId);
        // A test may end while a large object is still being collected, so its buffer and strings
        // are freed here. They are null if none was begun, and free() accepts that.
        free(session.loBuffer);
        free(session.loTarget);
        free(session.loType);
        ServiceTest::TearDown();
    }

    // The pointers are borrowed from the session's list and dangle once that list is destroyed.
    // Tests that empty it between commands must call this again.
    std::vector<mrvn_SmlCmd *> outgoing()
    {
        std::vector<mrvn_SmlCmd *> out;
        for (mrvn_ListNode *n = session.outgoing.next; n != &session.outgoing; n = n->next)
            out.push_back(MRVN_SML_CMD_OF(n));
        return out;
    }
    std::vector<std::string> answers()
    {
        std::vector<std::string> out;
        for (const mrvn_SmlCmd *c : outgoing())
            out.push_back(describe(c));
        return out;
    }
    // Runs the command; the staging list is always empty afterwards.
    int32_t run(Command &c, int32_t *status = nullptr)
    {
        // The processor is picked by the command's own type, so a mismatch cannot be produced
        // through run(); WrongCommandTypeIsRefused calls the processors directly for that.
        int32_t rc = processorOf(c.cmd->type)(&session, c.cmd, status);
        EXPECT_TRUE(mrvn_ListEmpty(&session.staging));
        return rc;
    }

    // Value-initialized, so fields that SetUp leaves alone, such as the large-object state, the
    // callback and the abort state, start as zero or null.
    mrvn_SessionContext session{};
};

// ---- a table of commands and their answers -----------------------------------

struct Case {
    // Becomes part of the test's name, so it must be unique in the table and use only letters,
    // digits and underscores.
    const char *name;
    uint32_t type;
    std::vector<ItemFields> items;
    std::vector<std::string> answers; // the outgoing list after the command
    int32_t status;                   // the status out-parameter
    const char *checkUri = nullptr;   // a node whose value is then checked
    // "<missing>" is the text value() is expected to give for a node that does not exist.
    const char *checkValue = nullptr;
};

// Lets GoogleTest print a failing parameter by name; without it the raw bytes of the struct would
// be shown.
std::ostream &operator<<(std::ostream &os, const Case &c)
{
    return os << c.name;
}

// Several items with one common code give a single Status without a target: two good Adds yield
// just "200". As soon as one code differs, each item keeps its own Status in item order. The
// status out-parameter is the last code other than 200, or 200 if there is none: 200, 418, 200
// gives 418, and 418, 500, 200 gives 500. A Get puts each Results right behind the Status of its
// item.
const Case kCases[] = {
    {"AddChr", MRVN_SML_CMD_ADD, {{"./A/n", "new", MRVN_FORMAT_CHR}}, {"200 ./A/n"}, 200, "./A/n", "new"},
    {"AddWithoutFormatIsChr", MRVN_SML_CMD_ADD, {{"./A/n", "plain"}}, {"200 ./A/n"}, 200, "./A/n", "plain"},
    {"AddMetaWithoutFormatIsChr", MRVN_SML_CMD_ADD, {{"./A/n", "v", 0, "text/plain"}}, {"200 ./A/n"}, 200,
     "./A/n", "v"},
    {"AddB64OctetStreamIsDecoded", MRVN_SML_CMD_ADD, {{"./A/n", "aGVsbG8=", MRVN_FORMAT_B64, "application/octet-stream"}},
     {"200 ./A/n"}, 200, "./A/n", "hello"},
    {"AddNodeWithData", MRVN_SML_CMD_ADD, {{"./A/n", "x", MRVN_FORMAT_NODE}}, {"500 ./A/n"}, 500},
    {"AddWithoutTarget", MRVN_SML_CMD_ADD, {{nullptr, "x", MRVN_FORMAT_CHR}}, {"500"}, 500},
    {"AddExisting", MRVN_SML_CMD_ADD, {{"./A/c", "x", MRVN_FORMAT_CHR}}, {"418 ./A/c"}, 418, "./A/c", "sea"},
    {"AddNoItems", MRVN_SML_CMD_ADD, {}, {"500"}, 500},
    {"AddTwoOkOneSameCode", MRVN_SML_CMD_ADD,
     {{"./A/n", "1", MRVN_FORMAT_CHR}, {"./A/m", "2", MRVN_FORMAT_CHR}}, {"200"}, 200, "./A/m", "2"},
    {"AddMixedKeepsEachItem", MRVN_SML_CMD_ADD,
     {{"./A/n", "1", MRVN_FORMAT_CHR}, {"./A/c", "2", MRVN_FORMAT_CHR}, {"./A/m", "3", MRVN_FORMAT_CHR}},
     {"200 ./A/n", "418 ./A/c", "200 ./A/m"}, 418},
    {"AddLastOtherCodeWins", MRVN_SML_CMD_ADD,
     {{"./A/c", "2", MRVN_FORMAT_CHR}, {nullptr, "3", MRVN_FORMAT_CHR}, {"./A/m", "3", MRVN_FORMAT_CHR}},
     {"418 ./A/c", "500", "200 ./A/m"}, 500},
    {"ReplaceChr", MRVN_SML_CMD_REPLACE, {{"./A/c", "ocean", MRVN_FORMAT_CHR}}, {"200 ./A/c"}, 200, "./A/c", "ocean"},
    {"ReplaceWithoutTarget", MRVN_SML_CMD_REPLACE, {{nullptr, "x", MRVN_FORMAT_CHR}}, {"412"}, 412},
    {"ReplaceWithoutDataEmpties", MRVN_SML_CMD_REPLACE, {{"./A/c", nullptr, MRVN_FORMAT_CHR}}, {"200 ./A/c"}, 200,
     "./A/c", ""},
    {"ReplaceWithoutFormatIsChr", MRVN_SML_CMD_REPLACE, {{"./A/c", "tide"}}, {"200 ./A/c"}, 200, "./A/c", "tide"},
    {"ReplaceAnyB64IsDecoded", MRVN_SML_CMD_REPLACE, {{"./A/c", "aGVsbG8=", MRVN_FORMAT_B64, "text/x"}},
     {"200 ./A/c"}, 200, "./A/c", "hello"},
    {"ReplaceMissing", MRVN_SML_CMD_REPLACE, {{"./A/zz", "x", MRVN_FORMAT_CHR}}, {"404 ./A/zz"}, 404},
    {"DeleteTwo", MRVN_SML_CMD_DELETE, {{"./A/c"}, {"./A/d"}}, {"200"}, 200, "./A/c", "<missing>"},
    {"DeleteWithoutTarget", MRVN_SML_CMD_DELETE, {{"./A/c"}, {nullptr}}, {"200 ./A/c", "412"}, 412},
    {"DeleteFirstWithoutTarget", MRVN_SML_CMD_DELETE, {{nullptr}, {"./A/c"}}, {"412", "200 ./A/c"}, 412},
    {"DeleteMissing", MRVN_SML_CMD_DELETE, {{"./A/zz"}}, {"404 ./A/zz"}, 404},
    {"DeleteNoItems", MRVN_SML_CMD_DELETE, {}, {"500"}, 500},
    {"CopyLeaf", MRVN_SML_CMD_COPY, {{"./A/n", nullptr, 0, nullptr, "./A/c"}}, {"200 ./A/n"}, 200, "./A/n", "sea"},
    {"CopyWithoutTarget", MRVN_SML_CMD_COPY, {{nullptr, nullptr, 0, nullptr, "./A/c"}}, {"412"}, 412},
    {"CopyWithoutSourceFirst", MRVN_SML_CMD_COPY, {{"./A/n"}}, {"500 ./A/n"}, 500, "./A/n", "<missing>"},
    {"CopyWithoutSourceAfterFailure", MRVN_SML_CMD_COPY,
     {{"./A/n", nullptr, 0, nullptr, "./A/zz"}, {"./A/m"}}, {"404"}, 404},
    {"GetTwo", MRVN_SML_CMD_GET, {{"./A/c"}, {"./A/d"}},
     {"200 ./A/c", "Results ./A/c", "200 ./A/d", "Results ./A/d"}, 200},
    {"GetMissingAndDenied", MRVN_SML_CMD_GET, {{"./A/zz"}, {"./Closed/x"}}, {"404 ./A/zz", "425 ./Closed/x"}, 425},
    {"GetWithoutTarget", MRVN_SML_CMD_GET, {{nullptr}}, {"412"}, 412},
    {"GetNoItems", MRVN_SML_CMD_GET, {}, {"500"}, 500},
    {"ExecWithoutPlugin", MRVN_SML_CMD_EXEC, {{"./A/c"}}, {"406 ./A/c"}, 406},
    {"ExecWithoutTarget", MRVN_SML_CMD_EXEC, {{nullptr}}, {"412"}, 412},
};

class CmdExecCases : public CmdExecTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CmdExecCases, AnswersAndTree)
{
    const Case &c = GetParam();
    Command cmd(c.type, c.items);
    // Starts at 0, which no row expects, so a processor that never wrote the status would fail the
    // check below.
    int32_t status = 0;
    // The return value is MRVN_OK even for rows whose items fail; those failures show only in the
    // Statuses and in the out-parameter.
    ASSERT_EQ(run(cmd, &status), MRVN_OK);
    EXPECT_EQ(answers(), c.answers);
    EXPECT_EQ(status, c.status);
    if (c.checkUri != nullptr) {
        EXPECT_EQ(value(c.checkUri), c.checkValue);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CmdExecCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// ---- fields of generated Statuses and Results ---------------------------------

TEST_F(CmdExecTest, StatusesReferToTheReceivedCommand)
{
    // The order of the types matters, because the tree is kept between rounds. Add creates ./A/zz,
    // Replace changes it and Delete removes it again, so the later Get finds nothing and gives a
    // 404 without a Results, which would make a third answer.
    for (uint32_t type : {MRVN_SML_CMD_ADD, MRVN_SML_CMD_REPLACE, MRVN_SML_CMD_DELETE, MRVN_SML_CMD_COPY,
                          MRVN_SML_CMD_GET, MRVN_SML_CMD_EXEC}) {
        // Processors append to the outgoing list, so the answers of the round before must go
        // first.
        mrvn_BldDestroyCmdList(&session.outgoing);
        // The two items are chosen to fail or succeed with different codes, such as 200 and 500
        // for Add or 404 and 412 for Get. With equal codes they would be merged into one Status
        // and the count of 2 would not hold.
        Command cmd(type, {{"./A/zz", "x", MRVN_FORMAT_CHR}, {nullptr}});
        ASSERT_EQ(run(cmd), MRVN_OK);
        std::vector<mrvn_SmlCmd *> out = outgoing();
        ASSERT_EQ(out.size(), 2u) << type;
        for (const mrvn_SmlCmd *st : out) {
            ASSERT_EQ(st->type, static_cast<uint32_t>(MRVN_SML_CMD_STATUS));
            EXPECT_EQ(st->u.status.cmdID, 0u);
            EXPECT_EQ(st->u.status.msgRef, kServerMsgId);
            EXPECT_EQ(st->u.status.cmdRef, kCmdId);
            // The Status names the command it answers by the same constant that serves as the
            // command's type.
            EXPECT_EQ(st->u.status.cmd, type);
            EXPECT_EQ(st->u.status.sourceRef, nullptr);
            EXPECT_EQ(st->u.status.chal, nullptr);
        }
        ASSERT_NE(out[0]->u.status.targetRef, nullptr);
        EXPECT_STREQ(out[0]->u.status.targetRef, "./A/zz");
        EXPECT_EQ(out[1]->u.status.targetRef, nullptr);
    }
}

TEST_F(CmdExecTest, StatusesAreAppendedBehindWhatIsOutgoing)
{
    Command first(MRVN_SML_CMD_DELETE, {{"./A/zz"}});
    Command second(MRVN_SML_CMD_DELETE, {{"./A/c"}});
    ASSERT_EQ(run(first), MRVN_OK);
    ASSERT_EQ(run(second), MRVN_OK);
    EXPECT_EQ(answers(), (std::vector<std::string>{"404 ./A/zz", "200 ./A/c"}));
}

TEST_F(CmdExecTest, GetResultsCarryTheValue)
{
    Command cmd(MRVN_SML_CMD_GET, {{"./A/c"}});
    ASSERT_EQ(run(cmd), MRVN_OK);
    std::vector<mrvn_SmlCmd *> out = outgoing();
    // Checked with ASSERT because out[1] is read next: a successful Get gives the Status first and
    // the Results second.
    ASSERT_EQ(out.size(), 2u);
    const mrvn_SmlResults &r = out[1]->u.results;
    ASSERT_EQ(out[1]->type, static_cast<uint32_t>(MRVN_SML_CMD_RESULTS));
    EXPECT_EQ(r.cmdID, 0u);
    EXPECT_EQ(r.msgRef, kServerMsgId);
    EXPECT_EQ(r.cmdRef, kCmdId);
    EXPECT_STREQ(r.targetRef, "./A/c");
    ASSERT_EQ(mrvn_ListLength(&r.items), 1);
    const mrvn_SmlItem *it = MRVN_SML_ITEM_OF(r.items.next);
    ASSERT_NE(it->source, nullptr);
    EXPECT_STREQ(it->source->locURI, "./A/c");
    ASSERT_NE(it->meta, nullptr);
    EXPECT_EQ(it->meta->format, static_cast<uint32_t>(MRVN_FORMAT_CHR));
    ASSERT_NE(it->data, nullptr);
    // The string is built from pointer and length, so the check covers the stated length and does
    // not rely on a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(it->data->content), it->data->length), "sea");
    EXPECT_EQ(it->data->kind, MRVN_SML_PCDATA_TEXT);
}

TEST_F(CmdExecTest, GetOfBinaryInXmlIsBase64)
{
    add("./A/b", leaf(MRVN_FORMAT_BIN, "hello"));
    // SetUp chose WBXML; with 0 the reply is XML text, which cannot hold arbitrary bytes. The 5
    // bytes of "hello" then go out as the 8 characters "aGVsbG8=", and the format in the Meta
    // changes from bin to b64 to match.
    session.wbxml = 0;
    Command cmd(MRVN_SML_CMD_GET, {{"./A/b"}});
    ASSERT_EQ(run(cmd), MRVN_OK);
    std::vector<mrvn_SmlCmd *> out = outgoing();
    ASSERT_EQ(out.size(), 2u);
    const mrvn_SmlItem *it = MRVN_SML_ITEM_OF(out[1]->u.results.items.next);
    EXPECT_EQ(it->meta->format, static_cast<uint32_t>(MRVN_FORMAT_B64));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(it->data->content), it->data->length), "aGVsbG8=");
}

TEST_F(CmdExecTest, GetOfAnEmptyValueHasEmptyData)
{
    add("./A/empty", leaf(MRVN_FORMAT_CHR, ""));
    Command cmd(MRVN_SML_CMD_GET, {{"./A/empty"}});
    ASSERT_EQ(run(cmd), MRVN_OK);
    std::vector<mrvn_SmlCmd *> out = outgoing();
    ASSERT_EQ(out.size(), 2u);
    const mrvn_SmlItem *it = MRVN_SML_ITEM_OF(out[1]->u.results.items.next);
    // An empty value must still come with a data object of length 0, so that it differs from a
    // reply that has no data at all.
    ASSERT_NE(it->data, nullptr);
    EXPECT_EQ(it->data->length, 0u);
}

TEST_F(CmdExecTest, GetOfAnOctetStreamIntIsDecimalText)
{
    // Four raw bytes of a 32-bit integer in the host's order.
    const int32_t number = 16843050;
    // The fifth byte stays 0 and ends the string after the four copied bytes.
    char raw[5] = {};
    memcpy(raw, &number, 4);
    add("./A/n", leaf(MRVN_FORMAT_INT, raw, nullptr, "application/octet-stream"));
    Command cmd(MRVN_SML_CMD_GET, {{"./A/n"}});
    ASSERT_EQ(run(cmd), MRVN_OK);
    std::vector<mrvn_SmlCmd *> out = outgoing();
    ASSERT_EQ(out.size(), 2u);
    const mrvn_SmlItem *it = MRVN_SML_ITEM_OF(out[1]->u.results.items.next);
    ASSERT_NE(it->meta, nullptr);
    // The value was stored as application/octet-stream, but the reply carries digits, so its type
    // has to change with the content.
    EXPECT_STREQ(it->meta->type, "text/plain");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(it->data->content), it->data->length), "16843050");
}

TEST_F(CmdExecTest, GetOfAnOctetStreamIntOfOtherLengthFails)
{
    add("./A/n", leaf(MRVN_FORMAT_INT, "12", nullptr, "application/octet-stream"));
    // The first item can be read and the second cannot, having 2 raw bytes where 4 are needed. The
    // answers already staged for ./A/c must be dropped as well, which run() checks on the staging
    // list and the line below on the outgoing one.
    Command cmd(MRVN_SML_CMD_GET, {{"./A/c"}, {"./A/n"}});
    EXPECT_EQ(run(cmd), MRVN_ERR_NO_MEMORY);
    EXPECT_TRUE(answers().empty()) << "nothing of a failed Get goes out";
}

TEST_F(CmdExecTest, GetOfTheLogDataIsCdata)
{
    // The parents are added from the top down, each before its child.
    add("./Morvane", interior());
    add("./Morvane/Custom", interior());
    add("./Morvane/Custom/Configuration", interior());
    add("./Morvane/Custom/Configuration/Logger", interior());
    add("./Morvane/Custom/Configuration/Logger/logData", leaf(MRVN_FORMAT_CHR, "a<b"));
    Command cmd(MRVN_SML_CMD_GET, {{"./Morvane/Custom/Configuration/Logger/logData"}});
    ASSERT_EQ(run(cmd), MRVN_OK);
    std::vector<mrvn_SmlCmd *> out = outgoing();
    ASSERT_EQ(out.size(), 2u);
    const mrvn_SmlItem *it = MRVN_SML_ITEM_OF(out[1]->u.results.items.next);
    ASSERT_NE(it->data, nullptr);
    // The same chr format gives MRVN_SML_PCDATA_TEXT for ./A/c, so it is the node's URI that makes
    // the difference here.
    EXPECT_EQ(it->data->kind, MRVN_SML_PCDATA_OPAQUE);
}

TEST_F(CmdExecTest, AddWithNeitherMetaNorDataIsAnInteriorNode)
{
    Command cmd(MRVN_SML_CMD_ADD, {{"./A/dir"}});
    ASSERT_EQ(run(cmd), MRVN_OK);
    EXPECT_EQ(answers(), std::vector<std::string>{"200 ./A/dir"});
    // Asks for the format only. This Add has no data; with data but no Meta, as in
    // AddWithoutFormatIsChr, a chr leaf is made instead.
    svctest::Info i(MRVN_NODE_FORMAT);
    ASSERT_EQ(mrvn_DirectTreeReadNode(ctx, "./A/dir", &i.info), MRVN_OK);
    EXPECT_EQ(i.info.format, static_cast<uint32_t>(MRVN_FORMAT_NODE));
}

TEST_F(CmdExecTest, CommandMetaAppliesUnlessTheItemHasItsOwn)
{
    // The command says b64 octet-stream; the second item overrides it with chr.
    Command cmd(MRVN_SML_CMD_ADD, {{"./A/n", "aGVsbG8="}, {"./A/m", "aGVsbG8=", MRVN_FORMAT_CHR}},
                meta(MRVN_FORMAT_B64, "application/octet-stream"));
    ASSERT_EQ(run(cmd), MRVN_OK);
    EXPECT_EQ(answers(), std::vector<std::string>{"200"});
    // The first item has no Meta, so the command's b64 applies and the text is decoded; ./A/m
    // below keeps the very same text as sent.
    EXPECT_EQ(value("./A/n"), "hello");
    EXPECT_EQ(value("./A/m"), "aGVsbG8=");
}

// ---- large objects in chunks ---------------------------------------------------

// One chunk: Meta Size only on the first.
struct Chunk {
    const char *target;
    std::string data;
    bool more;
};

struct LargeCase {
    const char *name;
    uint32_t type;
    uint64_t size;
    std::vector<Chunk> chunks;
    std::vector<std::string> answers; // one per chunk, in order
    // Null stands for the chunks joined together, used where the object is completed.
    const char *value;                // of ./A/big afterwards
};

std::ostream &operator<<(std::ostream &os, const LargeCase &c)
{
    return os << c.name;
}

// Must stay above kLargeCases: both are initialized at run time in the order they are defined, and
// the table copies this string.
const std::string k100(100, 'x');

// Each chunk is 100 bytes. With size 300 the first two are buffered (213, 213) and the third makes
// exactly 300, so the node is written (200). With 350 or 250 the last chunk ends at 300, short of
// or beyond the size, and gives 424. With 150 the second chunk reaches 200 while more is
// announced, which gives 500. A first chunk already beyond the size gives 424, a size over the
// limit 413, and no size at all 500.
const LargeCase kLargeCases[] = {
    {"ThreeChunksMakeTheSize", MRVN_SML_CMD_ADD, 300,
     {{"./A/big", k100, true}, {"./A/big", k100, true}, {"./A/big", k100, false}}, {"213 ./A/big", "213 ./A/big", "200 ./A/big"},
     nullptr},
    {"LastChunkShortOfTheSize", MRVN_SML_CMD_ADD, 350,
     {{"./A/big", k100, true}, {"./A/big", k100, true}, {"./A/big", k100, false}}, {"213 ./A/big", "213 ./A/big", "424 ./A/big"},
     "<missing>"},
    {"LastChunkBeyondTheSize", MRVN_SML_CMD_ADD, 250,
     {{"./A/big", k100, true}, {"./A/big", k100, true}, {"./A/big", k100, false}}, {"213 ./A/big", "213 ./A/big", "424 ./A/big"},
     "<missing>"},
    {"MiddleChunkBeyondTheSize", MRVN_SML_CMD_ADD, 150,
     {{"./A/big", k100, true}, {"./A/big", k100, true}}, {"213 ./A/big", "500 ./A/big"}, "<missing>"},
    {"FirstChunkBeyondTheSize", MRVN_SML_CMD_ADD, 50, {{"./A/big", k100, true}}, {"424 ./A/big"}, "<missing>"},
    {"SizeAboveTheObjectLimit", MRVN_SML_CMD_ADD, 5000, {{"./A/big", k100, true}}, {"413 ./A/big"}, "<missing>"},
    {"NoSize", MRVN_SML_CMD_ADD, 0, {{"./A/big", k100, true}}, {"500 ./A/big"}, "<missing>"},
    {"ReplaceInTwoChunks", MRVN_SML_CMD_REPLACE, 200, {{"./A/c", k100, true}, {"./A/c", k100, false}},
     {"213 ./A/c", "200 ./A/c"}, nullptr},
};

class CmdExecLarge : public CmdExecTest, public ::testing::WithParamInterface<LargeCase> {};

TEST_P(CmdExecLarge, ChunksAndTheirStatuses)
{
    const LargeCase &c = GetParam();
    std::string whole;
    // Each chunk is sent as a command of its own, so what was collected so far survives only in
    // the session's large-object fields.
    for (size_t i = 0; i < c.chunks.size(); ++i) {
        const Chunk &ch = c.chunks[i];
        whole += ch.data;
        mrvn_BldDestroyCmdList(&session.outgoing);
        // Only the first chunk carries format and size. The later ones have no Meta, so the
        // processor has to remember both from the first.
        ItemFields fields{ch.target, ch.data.c_str(), i == 0 ? uint32_t(MRVN_FORMAT_CHR) : 0u};
        fields.size = i == 0 ? c.size : 0;
        fields.moreData = ch.more;
        Command cmd(c.type, {fields});
        ASSERT_EQ(run(cmd), MRVN_OK);
        EXPECT_EQ(answers(), std::vector<std::string>{c.answers[i]}) << "chunk " << i;
    }
    const char *uri = c.chunks[0].target;
    EXPECT_EQ(value(uri), c.value != nullptr ? std::string(c.value) : whole);
    // Searching with rfind from position 0 tests whether the answer begins with "213", meaning
    // that more is expected. Each row now ends with another code, so the object must no longer be
    // in progress, whether it was completed or refused.
    EXPECT_EQ(session.loInProgress, c.answers.back().rfind("213", 0) == 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Large, CmdExecLarge, ::testing::ValuesIn(kLargeCases),
                         [](const ::testing::TestParamInfo<LargeCase> &info) { return std::string(info.param.name); });

TEST_F(CmdExecTest, AnItemForAnotherTargetAbandonsTheLargeObject)
{
    ItemFields first{"./A/big", "abc", MRVN_FORMAT_CHR};
    // Ten bytes are announced and three are sent, so the object is still open when the next
    // command arrives.
    first.size = 10;
    first.moreData = true;
    Command chunk(MRVN_SML_CMD_ADD, {first});
    ASSERT_EQ(run(chunk), MRVN_OK);
    ASSERT_EQ(session.loInProgress, 1);
    // Drops the 213 for the chunk, leaving only what the second command causes.
    mrvn_BldDestroyCmdList(&session.outgoing);

    Command other(MRVN_SML_CMD_REPLACE, {{"./A/c", "ocean"}});
    ASSERT_EQ(run(other), MRVN_OK);
    std::vector<mrvn_SmlCmd *> out = outgoing();
    ASSERT_EQ(out.size(), 2u);
    // The Alert about the abandoned object goes out before the Status of the item that interrupted
    // it, and that item is still carried out.
    ASSERT_EQ(out[0]->type, static_cast<uint32_t>(MRVN_SML_CMD_ALERT));
    EXPECT_EQ(out[0]->u.alert.data, 1225u);
    EXPECT_EQ(describe(out[1]), "200 ./A/c");
    EXPECT_EQ(session.loInProgress, 0);
    EXPECT_EQ(session.loBuffer, nullptr);
    // The three bytes were only buffered in the session and are dropped with it; nothing of an
    // unfinished object reaches the tree.
    EXPECT_FALSE(exists("./A/big"));
}

TEST_F(CmdExecTest, AChunkTakenWhileAbortIsRequestedIsNotExecuted)
{
    // Set before the first chunk, which would otherwise be answered with 213. The item gets 215
    // instead, and the out-parameter reports the same code.
    session.abortState = 1;
    ItemFields first{"./A/big", "abc", MRVN_FORMAT_CHR};
    first.size = 10;
    first.moreData = true;
    Command chunk(MRVN_SML_CMD_ADD, {first});
    int32_t status = 0;
    ASSERT_EQ(run(chunk, &status), MRVN_OK);
    EXPECT_EQ(answers(), std::vector<std::string>{"215 ./A/big"});
    EXPECT_EQ(status, MRVN_STATUS_NOT_EXECUTED);
}

// ---- the authorization gate ---------------------------------------------------

struct GateCase {
    int32_t authResult;
    int32_t code;
};

class CmdExecGate : public CmdExecTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(CmdExecGate, RefusesWithOneStatusAndRunsNothing)
{
    session.serverAuthResult = GetParam().authResult;
    const std::string code = std::to_string(GetParam().code);
    for (uint32_t type : {MRVN_SML_CMD_ADD, MRVN_SML_CMD_REPLACE, MRVN_SML_CMD_DELETE, MRVN_SML_CMD_COPY,
                          MRVN_SML_CMD_GET, MRVN_SML_CMD_EXEC}) {
        mrvn_BldDestroyCmdList(&session.outgoing);
        // Two items, yet a single Status without a target is expected: the refusal answers the
        // whole command. The fields suit all six types, so a command that did slip through would
        // change or remove ./A/c or ./A/e.
        Command cmd(type, {{"./A/c", "changed", MRVN_FORMAT_CHR, nullptr, "./A/d"}, {"./A/e", "x"}});
        int32_t status = 0;
        ASSERT_EQ(run(cmd, &status), MRVN_OK);
        EXPECT_EQ(answers(), std::vector<std::string>{code}) << type;
        EXPECT_EQ(status, GetParam().code);
    }
    // Checked after all six commands, since a Delete, Replace or Copy that ran would show in these
    // values.
    EXPECT_EQ(value("./A/c"), "sea");
    EXPECT_EQ(value("./A/e"), "eel");
}

// The results 3 and 19 lead to the same 401; only 2 asks for credentials with 407.
INSTANTIATE_TEST_SUITE_P(Gate, CmdExecGate, ::testing::Values(GateCase{2, 407}, GateCase{3, 401}, GateCase{19, 401}));

TEST_F(CmdExecTest, AcceptedWithoutCredentialsRuns)
{
    // Together with the 0 from SetUp, this is the other result that lets commands through.
    session.serverAuthResult = 1;
    Command cmd(MRVN_SML_CMD_REPLACE, {{"./A/c", "ocean"}});
    ASSERT_EQ(run(cmd), MRVN_OK);
    EXPECT_EQ(answers(), std::vector<std::string>{"200 ./A/c"});
    EXPECT_EQ(value("./A/c"), "ocean");
}

// ---- NoResp -------------------------------------------------------------------

TEST_F(CmdExecTest, NoRespGetsNoStatusButRuns)
{
    // One item succeeds and one fails. The out-parameter still reports the 404 although no Status
    // goes out, so the caller learns of the failure either way.
    Command del(MRVN_SML_CMD_DELETE, {{"./A/c"}, {"./A/zz"}});
    del.cmd->noResp = 1;
    int32_t status = 0;
    ASSERT_EQ(run(del, &status), MRVN_OK);
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(status, 404);
    EXPECT_FALSE(exists("./A/c"));

    Command get(MRVN_SML_CMD_GET, {{"./A/d"}});
    get.cmd->noResp = 1;
    ASSERT_EQ(run(get), MRVN_OK);
    // NoResp holds back the Status only; the Results are what the Get was sent for and still go
    // out.
    EXPECT_EQ(answers(), std::vector<std::string>{"Results ./A/d"});
}

// ---- Results and invalid calls ---------------------------------------------------

TEST_F(CmdExecTest, ResultsFromTheServerAreTakenSilently)
{
    // Built by hand because Command has no case for Results.
    auto *res = static_cast<mrvn_SmlCmd *>(calloc(1, sizeof(mrvn_SmlCmd)));
    mrvn_BldBuildCmdResults(res, 3, 1, 1, nullptr, nullptr, nullptr, nullptr);
    int32_t status = 0;
    EXPECT_EQ(results_processor(&session, res, &status), MRVN_OK);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(answers().empty());
    // The processor does not take the command over, even when it succeeds, so the test destroys
    // it.
    mrvn_BldDestroyCmd(res);
}

TEST_F(CmdExecTest, WrongCommandTypeIsRefused)
{
    Command del(MRVN_SML_CMD_DELETE, {{"./A/c"}});
    // The type is checked before any item is touched, so ./A/c must survive. The null status
    // pointer shows that the out-parameter is optional.
    EXPECT_EQ(add_processor(&session, del.cmd, nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(get_processor(nullptr, del.cmd, nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(results_processor(&session, del.cmd, nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(exists("./A/c"));
}

// ---- generateFinalStatus --------------------------------------------------------

TEST_F(CmdExecTest, FinalStatusKeepsASingleStagedStatusWhole)
{
    Command del(MRVN_SML_CMD_DELETE, {{"./A/c"}});
    ASSERT_EQ(run(del), MRVN_OK);
    // The target is kept because there is only one Status. DeleteTwo in the table shows the other
    // case, where two equal codes become a plain "200".
    EXPECT_EQ(answers(), std::vector<std::string>{"200 ./A/c"});
}

// ---- Exec through a plugin -----------------------------------------------------------

TEST_F(CmdExecTest, ExecAnswersWithThePluginsCode)
{
    // The library is known by this name, which mountExecPlugin uses next. It must stay alive for
    // all the Execs below, so it is a local of the whole test.
    dmetest::TestLibrary library("ExecPlugin.lib", 912, svctest::ExecPlugin::lookup);
    mountExecPlugin("ExecPlugin.lib");

    struct ExecCase {
        int32_t plugin;
        const char *answer;
    };
    for (const ExecCase &c : {ExecCase{202, "202 ./Run/Go"}, ExecCase{200, "200 ./Run/Go"},
                              ExecCase{406, "406 ./Run/Go"}}) {
        mrvn_BldDestroyCmdList(&session.outgoing);
        svctest::ExecPlugin::status = c.plugin;
        // Both plugin fields are static and outlast a round. Without clearing, a round in which
        // the plugin was not called could pass on the text of the one before.
        svctest::ExecPlugin::seen.clear();
        Command cmd(MRVN_SML_CMD_EXEC, {{"./Run/Go", "payload"}}, nullptr, "corr-1");
        int32_t status = 0;
        ASSERT_EQ(run(cmd, &status), MRVN_OK);
        EXPECT_EQ(answers(), std::vector<std::string>{c.answer});
        EXPECT_EQ(status, c.plugin);
        // What the plugin saw, as URI, data and correlator joined by bars, which shows that all
        // three were passed through.
        EXPECT_EQ(svctest::ExecPlugin::seen, "./Run/Go|payload|corr-1");
    }
}


// ---- session events and the owner's pending alerts --------------------------------

// The session's owner: records the node events and hands out its pending
// alerts when asked.
struct Owner {
    std::vector<std::string> events;
    std::vector<mrvn_SmlCmd *> alerts;  // handed over on the first question
    // Static, so it can serve as a plain function pointer; the Owner comes back through the
    // argument. What data points to depends on the event: a node event for Exec and Get, a list
    // head for the session's alerts.
    static void callback(int32_t event, void *data, void *argument)
    {
        auto *self = static_cast<Owner *>(argument);
        if (event == MRVN_EVENT_EXEC || event == MRVN_EVENT_GET) {
            auto *node = static_cast<mrvn_SessionNodeEvent *>(data);
            self->events.push_back(std::to_string(event) + " " + node->serverId + " " +
                                   (node->correlator ? node->correlator : "-") + " " + node->uri);
        }
        if (event == MRVN_EVENT_SESSION_ALERTS) {
            for (mrvn_SmlCmd *a : self->alerts)
                mrvn_ListAppend(static_cast<mrvn_ListNode *>(data), &a->node);
            // The alerts now belong to the list they were appended to. Forgetting them here keeps
            // TearDown from destroying them again and lets a second question find nothing.
            self->alerts.clear();
        }
    }
};

// A generic alert whose items report on `sources`.
mrvn_SmlCmd *reportAlert(const char *correlator, std::initializer_list<const char *> sources)
{
    // The alert belongs to the caller until the Owner hands it over. Each source becomes one item
    // with data and Meta, which AFinishedExecTakesOverTheReportsOnIt later expects to be gone.
    mrvn_SmlCmd *alert = mrvn_NewAlert(1226, correlator);
    for (const char *source : sources)
        mrvn_AlertAddItem(alert, mrvn_NewItem(2, "ok", MRVN_FORMAT_CHR, "text/plain", 0, source, nullptr));
    return alert;
}

class CmdExecEvents : public CmdExecTest {
protected:
    void SetUp() override
    {
        CmdExecTest::SetUp();
        session.eventFlag = 1;
        // The session keeps a pointer to the owner, which is a member of the fixture and so lives
        // as long as the session does.
        session.callback = mrvn_SessionCallback{Owner::callback, &owner};
    }
    void TearDown() override
    {
        // Alerts that were never asked for are still the test's own, as in
        // WithoutTheEventFlagNothingIsReportedOrTaken.
        for (mrvn_SmlCmd *a : owner.alerts)
            mrvn_BldDestroyCmd(a);
        CmdExecTest::TearDown();
    }
    Owner owner;
};

TEST_F(CmdExecEvents, AGetThatReadsANodeIsReported)
{
    Command get(MRVN_SML_CMD_GET, {{"./A/c"}, {"./A/none"}});
    ASSERT_EQ(run(get), MRVN_OK);
    // Only the node that was read is reported, not the missing one. The text is event number,
    // server, correlator ("-" for none) and URI.
    EXPECT_EQ(owner.events, std::vector<std::string>{"105 srv - ./A/c"});
}

TEST_F(CmdExecEvents, AnAcceptedExecIsReportedAndPendingAlertsFollowTheReply)
{
    dmetest::TestLibrary library("ExecPlugin.lib", 913, svctest::ExecPlugin::lookup);
    mountExecPlugin("ExecPlugin.lib");
    svctest::ExecPlugin::status = MRVN_STATUS_ACCEPTED;
    owner.alerts = {reportAlert("corr-1", {"./Run/Go"})};
    Command exec(MRVN_SML_CMD_EXEC, {{"./Run/Go", "payload"}}, nullptr, "corr-1");
    ASSERT_EQ(run(exec), MRVN_OK);
    EXPECT_EQ(owner.events, std::vector<std::string>{"104 srv corr-1 ./Run/Go"});
    std::vector<mrvn_SmlCmd *> out = outgoing();
    // The Status must come first and the Alert after it. With 202 the Exec is still running, so
    // its report stays a separate Alert, although correlator and URI match.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(describe(out[0]), "202 ./Run/Go");
    EXPECT_EQ(out[1]->type, static_cast<uint32_t>(MRVN_SML_CMD_ALERT));
    // The plugin's status is static and would otherwise carry over into later tests.
    svctest::ExecPlugin::status = MRVN_STATUS_OK;
}

// An Exec that finished at once carries the report on it in its Status;
// reports on other nodes or other Execs still go as alerts.
TEST_F(CmdExecEvents, AFinishedExecTakesOverTheReportsOnIt)
{
    dmetest::TestLibrary library("ExecPlugin.lib", 914, svctest::ExecPlugin::lookup);
    mountExecPlugin("ExecPlugin.lib");
    svctest::ExecPlugin::status = MRVN_STATUS_OK;
    // The first alert matches fully, the second only with its ./Run/Go item, and the third has
    // another correlator. An item is taken over only if both the correlator and the URI are those
    // of the Exec.
    owner.alerts = {reportAlert("corr-1", {"./Run/Go"}), reportAlert("corr-1", {"./Run/Go", "./Other"}),
                    reportAlert("corr-2", {"./Run/Go"})};
    Command exec(MRVN_SML_CMD_EXEC, {{"./Run/Go", "payload"}}, nullptr, "corr-1");
    ASSERT_EQ(run(exec), MRVN_OK);
    // Unlike the accepted Exec above, one that finished with 200 raises no event.
    EXPECT_TRUE(owner.events.empty());
    std::vector<mrvn_SmlCmd *> out = outgoing();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(describe(out[0]), "200 ./Run/Go");
    const mrvn_ListNode *items = &out[0]->u.status.items;
    // One item from each of the two corr-1 alerts.
    ASSERT_EQ(mrvn_ListLength(items), 2);
    for (const mrvn_ListNode *n = items->next; n != items; n = n->next) {
        const mrvn_SmlItem *item = MRVN_SML_ITEM_OF(n);
        EXPECT_STREQ(item->source->locURI, "./Run/Go");
        // Only the Source moves into the Status; the "ok" and the Meta from reportAlert are left
        // behind.
        EXPECT_EQ(item->data, nullptr);
        EXPECT_EQ(item->meta, nullptr);
    }
    // The emptied alert is gone; the one with another item and the other
    // Exec's alert follow.
    ASSERT_EQ(out[1]->type, static_cast<uint32_t>(MRVN_SML_CMD_ALERT));
    EXPECT_STREQ(out[1]->u.alert.correlator, "corr-1");
    // The item left over is the one for ./Other.
    EXPECT_EQ(mrvn_ListLength(&out[1]->u.alert.items), 1);
    EXPECT_STREQ(out[2]->u.alert.correlator, "corr-2");
}

TEST_F(CmdExecEvents, WithoutTheEventFlagNothingIsReportedOrTaken)
{
    // Switches off what SetUp switched on. The callback stays registered, so the flag alone must
    // keep events from being sent and alerts from being fetched.
    session.eventFlag = 0;
    owner.alerts = {reportAlert("corr-1", {"./A/c"})};
    Command get(MRVN_SML_CMD_GET, {{"./A/c"}});
    ASSERT_EQ(run(get), MRVN_OK);
    EXPECT_TRUE(owner.events.empty());
    // The alert is still with the owner, and TearDown destroys it.
    EXPECT_EQ(owner.alerts.size(), 1u);
}

} // namespace
