// SyncML command model: builders, destroyers, CmdID numbering and search,
// alert lists, items and generic alerts, and every allocation failure path.
#include <gtest/gtest.h>

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "syncml/mrvn_sml_cmd_int.h"
#include "test_sml_writer_fixtures.h"

using namespace smltest;

// ---- allocation fault seam -------------------------------------------------

namespace {
// Counts the allocation queries seen since the last arming. It moves only while a fault is armed,
// so an index given to AllocFault is relative to the moment the guard was built, not to the start
// of the test.
int g_allocCalls = 0;
// Zero-based index of the query to fail. Any negative value means disarmed, which is the state
// between guards.
int g_allocFailAt = -1;
// Latched when the chosen query is hit. The destructor leaves it set, and the next arming clears
// it.
bool g_allocFired = false;
} // namespace

// The engine asks before each model allocation (see mrvn_sml_cmd_int.h).
extern "C" int32_t mrvn_testSmlAllocFault(void)
{
    // Returning before the counter is touched keeps allocations made outside a guard from shifting
    // the index of the one to fail.
    if (g_allocFailAt < 0) {
        return 0;
    }
    // The post-increment compares the index of this query and then moves past it, so one arming
    // fails exactly one allocation. With n = 2, queries 0 and 1 pass, query 2 fails and query 3
    // passes again, which lets the engine's error path run with a working allocator.
    if (g_allocCalls++ == g_allocFailAt) {
        g_allocFired = true;
        return 1;
    }
    return 0;
}

// Arms the seam. The state is global, so guards must not overlap: a second one would restart the
// count and replace the index of the first, and whichever is destroyed first disarms both.
smltest::AllocFault::AllocFault(int n)
{
    g_allocCalls = 0;
    g_allocFired = false;
    g_allocFailAt = n;
}

// Disarming alone is enough, because the constructor resets the counter and the flag before the
// next use.
smltest::AllocFault::~AllocFault()
{
    g_allocFailAt = -1;
}

// False after the work has run means it asked for n allocations or fewer, so index n was never
// reached. A sweep over rising n can use that as its end.
bool smltest::AllocFault::fired() const
{
    return g_allocFired;
}

namespace {

// Collects the CmdIDs of the top-level commands in list order, without descending into Atomic or
// Sequence. A command for which cmdIDOf gives null is entered as 999, so a test must not use 999
// as a real CmdID.
std::vector<uint64_t> topCmdIDs(Message &message)
{
    std::vector<uint64_t> ids;
    for (mrvn_SmlCmd *cmd : message.cmds()) {
        uint64_t *id = dme::sml::cmdIDOf(cmd);
        ids.push_back(id != nullptr ? *id : 999);
    }
    return ids;
}

// Builds the string from the stored length rather than up to the first zero byte, so embedded
// zeros survive the comparison. The item must have data, since the pointer is not checked.
std::string itemData(const mrvn_SmlItem *item)
{
    return std::string(reinterpret_cast<const char *>(item->data->content), item->data->length);
}

// Walks a circular list until it is back at the head. The head must have been initialised: a
// zero-filled one has a null next, which never equals the head and would be dereferenced. The
// pointers are borrowed and end with the list's items.
std::vector<const mrvn_SmlItem *> itemsOf(mrvn_ListNode *head)
{
    std::vector<const mrvn_SmlItem *> out;
    for (mrvn_ListNode *link = head->next; link != head; link = link->next) {
        out.push_back(MRVN_SML_ITEM_OF(link));
    }
    return out;
}

} // namespace

// ---- names -------------------------------------------------------------------

TEST(SmlModelNames, CommandNamesFollowTheTypeCodes)
{
    // The index is the type code. The entries at 0 and 14 lie just outside the valid range 1 to 13
    // and check both bounds of the lookup.
    const char *expected[] = {"Unknown", "SyncHdr", "Alert", "Atomic", "Copy", "Exec", "Get", "Results",
                              "Sequence", "Status", "Add", "Replace", "Delete", "Final", "Unknown"};
    for (uint32_t type = 0; type < sizeof(expected) / sizeof(expected[0]); ++type) {
        EXPECT_STREQ(mrvn_CommandName(type), expected[type]) << type;
        // The reverse lookup is left out at both ends, because "Unknown" maps to 0 and so code 14
        // could not make the round trip.
        if (type >= 1 && type <= 13) {
            EXPECT_EQ(mrvn_CommandFromName(expected[type]), type);
        }
    }
    EXPECT_STREQ(mrvn_CommandName(0xFFFFFFFFu), "Unknown");
    EXPECT_EQ(mrvn_CommandFromName("Unknown"), 0u);
    // The lookup is case-sensitive: "Status" is code 9, while "status" gives 0 just like a name
    // that is not in the table.
    EXPECT_EQ(mrvn_CommandFromName("status"), 0u);
    EXPECT_EQ(mrvn_CommandFromName("Map"), 0u);
    EXPECT_EQ(mrvn_CommandFromName(nullptr), 0u);
}

TEST(SmlModelNames, MarkNames)
{
    // The null in slot 0 keeps each index equal to its mark, as valid marks start at 1.
    const char *expected[] = {nullptr, "fatal", "critical", "minor", "warning", "informational", "harmless",
                              "indeterminate"};
    for (uint32_t mark = 1; mark <= 7; ++mark) {
        EXPECT_STREQ(mrvn_SmlMarkName(mark), expected[mark]);
        EXPECT_EQ(mrvn_SmlMarkFromName(expected[mark]), mark);
    }
    // Outside 1 to 7 the result is a null pointer, unlike mrvn_CommandName, which falls back to a
    // printable string. Callers have to check before printing.
    EXPECT_EQ(mrvn_SmlMarkName(0), nullptr);
    EXPECT_EQ(mrvn_SmlMarkName(8), nullptr);
    EXPECT_EQ(mrvn_SmlMarkFromName("Fatal"), 0u);
}

// ---- builders ----------------------------------------------------------------

TEST(SmlModelBuilders, ItemListIsMovedInAndTheGivenListLeftEmpty)
{
    Items given{item(loc("./a")), item(loc("./b"))};
    mrvn_SmlCmd *add = newCmd();
    mrvn_BldBuildCmdAdd(add, 4, nullptr, given.ptr());
    EXPECT_EQ(add->type, static_cast<uint32_t>(MRVN_SML_CMD_ADD));
    // The nodes themselves changed owner. Had they stayed reachable from the given list as well,
    // two owners would hold the same items; now destroying the command is what releases them.
    EXPECT_TRUE(mrvn_ListEmpty(given.ptr()));
    auto moved = itemsOf(&add->u.generic.items);
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_STREQ(moved[0]->target->locURI, "./a");
    EXPECT_STREQ(moved[1]->target->locURI, "./b");
    mrvn_BldDestroyCmd(add);
}

TEST(SmlModelBuilders, NullOrBrokenListLeavesTheRecordEmpty)
{
    mrvn_SmlCmd *get = newCmd();
    mrvn_BldBuildCmdGet(get, 1, nullptr, nullptr);
    EXPECT_TRUE(mrvn_ListEmpty(&get->u.generic.items));

    // A list whose element does not link back: not taken, not changed.
    Items broken{item(loc("./x"))};
    mrvn_ListNode *element = broken.head.next;
    // Head still points forward to the element, but the element's back link no longer leads to the
    // head. Splicing such a list would write through the wrong neighbour, so the builder has to
    // notice the mismatch first.
    element->prev = element;
    // Building over the same record loses nothing here, because the Get build above left it with
    // neither meta nor items to release.
    mrvn_BldBuildCmdReplace(get, 2, nullptr, broken.ptr());
    EXPECT_TRUE(mrvn_ListEmpty(&get->u.generic.items));
    EXPECT_EQ(broken.head.next, element);
    element->prev = &broken.head; // repaired for its destruction
    mrvn_BldDestroyCmd(get);
}

TEST(SmlModelBuilders, EachCommandBuilderSetsItsType)
{
    // These builders share one signature, so a single table can drive them. What differs is the
    // type code they store and, for Atomic and Sequence, the part of the record they fill.
    struct Case {
        GenericBuilder build;
        mrvn_SmlCmdType type;
    };
    const Case cases[] = {
        {mrvn_BldBuildCmdCopy, MRVN_SML_CMD_COPY},     {mrvn_BldBuildCmdGet, MRVN_SML_CMD_GET},
        {mrvn_BldBuildCmdAdd, MRVN_SML_CMD_ADD},       {mrvn_BldBuildCmdReplace, MRVN_SML_CMD_REPLACE},
        {mrvn_BldBuildCmdDelete, MRVN_SML_CMD_DELETE}, {mrvn_BldBuildCmdAtomic, MRVN_SML_CMD_ATOMIC},
        {mrvn_BldBuildCmdSequence, MRVN_SML_CMD_SEQUENCE},
    };
    for (const Case &c : cases) {
        mrvn_SmlCmd *cmd = newCmd();
        // A fresh meta is made for each round because the command takes it over and frees it when
        // destroyed; sharing one between rounds would free it twice.
        c.build(cmd, 9, meta(4), nullptr);
        EXPECT_EQ(cmd->type, static_cast<uint32_t>(c.type));
        // Reading through cmdIDOf rather than a fixed union member matters, since the CmdID sits
        // in a different member depending on the type.
        EXPECT_EQ(*dme::sml::cmdIDOf(cmd), 9u);
        mrvn_BldDestroyCmd(cmd);
    }
}

TEST(SmlModelBuilders, HeaderKeepsASixteenBitSessionID)
{
    // 0xFFFF is the largest 16-bit value. It would come back changed if the field were narrower or
    // were sign-extended on the way.
    mrvn_SmlCmd *hdr = header(0xFFFF, 7);
    EXPECT_EQ(hdr->type, static_cast<uint32_t>(MRVN_SML_CMD_HEADER));
    EXPECT_EQ(hdr->u.hdr.sessionID, 0xFFFFu);
    EXPECT_EQ(hdr->u.hdr.msgID, 7u);
    mrvn_BldDestroyCmd(hdr);
}

TEST(SmlModelBuilders, ItemInstanceCopiesTheSourceAndTakesTheType)
{
    mrvn_ListNode list;
    mrvn_ListHeadInit(&list);
    // Must be heap memory: on success the item owns this pointer, and mrvn_BldDestroyItemList
    // frees it. A string literal here would end in an invalid free.
    char *type = dup("text/plain");
    ASSERT_EQ(mrvn_BldBuildItemInstance(&list, "./DevInfo/Man", 4, type, 5, "Acme", 4), MRVN_OK);
    // With no source, type or data an item is still appended. It carries only a meta with the
    // format, and the absent parts stay null rather than becoming empty objects.
    ASSERT_EQ(mrvn_BldBuildItemInstance(&list, nullptr, 5, nullptr, 0, nullptr, 0), MRVN_OK);
    auto items = itemsOf(&list);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_STREQ(items[0]->source->locURI, "./DevInfo/Man");
    EXPECT_EQ(items[0]->source->locName, nullptr);
    EXPECT_EQ(items[0]->target, nullptr);
    EXPECT_EQ(items[0]->meta->type, type); // taken over, not copied
    EXPECT_EQ(items[0]->meta->format, 4u);
    EXPECT_EQ(items[0]->meta->mark, 5u);
    EXPECT_EQ(itemData(items[0]), "Acme");
    EXPECT_EQ(items[0]->data->kind, MRVN_SML_PCDATA_TEXT);
    // The terminator sits at index 4, one past the stored length of 4, so the content can be read
    // as a C string without the length counting the zero.
    EXPECT_EQ(items[0]->data->content[4], 0);
    EXPECT_EQ(items[1]->source, nullptr);
    EXPECT_EQ(items[1]->data, nullptr);
    EXPECT_EQ(items[1]->meta->format, 5u);
    mrvn_BldDestroyItemList(&list);
    EXPECT_TRUE(mrvn_ListEmpty(&list));

    EXPECT_EQ(mrvn_BldBuildItemInstance(nullptr, "./a", 4, nullptr, 0, "x", 1), MRVN_ERR_INVALID_PARAM);
    // A zero-filled head counts as empty for reading and destroying, but it cannot be appended to,
    // so the builder refuses it and leaves it unlinked.
    mrvn_ListNode unset{};
    EXPECT_EQ(mrvn_BldBuildItemInstance(&unset, "./a", 4, nullptr, 0, "x", 1), MRVN_ERR_INVALID_PARAM);
}

TEST(SmlModelBuilders, PkgStatusTakesTheTemplateOver)
{
    Message message{header()};
    // The template lives on the stack, so it must not go to mrvn_BldDestroyCmd, which also frees
    // the record itself. Only the fields it owns are ever handed on or released.
    mrvn_SmlCmd templ{};
    Items items{item(nullptr, loc("./s"))};
    mrvn_BldBuildCmdStatus(&templ, 3, 1, 2, MRVN_SML_CMD_GET, dup("./t"), dup("./s"),
                           chal(meta(0, "syncml:auth-md5")), 401, items.ptr());
    // Saved before the call, because the template's own pointer is null afterwards. Comparing the
    // address later shows that the challenge was moved, not duplicated.
    mrvn_SmlChal *chalPtr = templ.u.status.chal;

    ASSERT_EQ(mrvn_BldBuildPkgStatus(message.list(), &templ), MRVN_OK);
    auto cmds = message.cmds();
    ASSERT_EQ(cmds.size(), 2u);
    const mrvn_SmlStatus &s = cmds[1]->u.status;
    EXPECT_EQ(cmds[1]->type, static_cast<uint32_t>(MRVN_SML_CMD_STATUS));
    EXPECT_EQ(s.cmdID, 3u);
    EXPECT_EQ(s.msgRef, 1u);
    EXPECT_EQ(s.cmdRef, 2u);
    EXPECT_EQ(s.cmd, static_cast<uint32_t>(MRVN_SML_CMD_GET));
    EXPECT_STREQ(s.targetRef, "./t");
    EXPECT_STREQ(s.sourceRef, "./s");
    EXPECT_EQ(s.chal, chalPtr);
    EXPECT_EQ(s.data, 401u);
    EXPECT_EQ(mrvn_ListLength(&s.items), 1);
    // The template gave everything away: destroying it frees nothing twice.
    EXPECT_EQ(templ.u.status.targetRef, nullptr);
    EXPECT_EQ(templ.u.status.chal, nullptr);
    EXPECT_TRUE(mrvn_ListEmpty(&templ.u.status.items));

    EXPECT_EQ(mrvn_BldBuildPkgStatus(nullptr, &templ), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_BldBuildPkgStatus(message.list(), nullptr), MRVN_ERR_INVALID_PARAM);
}

// ---- numbering and search --------------------------------------------------------

TEST(SmlModelCmdIDs, NumbersAlertResultsStatusAndReplaceOnly)
{
    struct Case {
        const char *name;
        // A function pointer rather than a ready vector, so the commands of a case are allocated
        // only when that case runs and go straight into its message.
        std::vector<mrvn_SmlCmd *> (*make)();
        std::vector<uint64_t> expected; // 999: header or Final (no CmdID)
    };
    const Case cases[] = {
        {"statuses then results",
         [] {
             // All three commands start at 50 and end as 1, 2 and 3: a CmdID that is already set
             // on a numbered type is overwritten, not respected.
             return std::vector<mrvn_SmlCmd *>{header(), status(50, 1, 0, 1, 212), status(50, 1, 1, 6, 200),
                                               results(50, 1, 1, nullptr, nullptr, nullptr, {item(loc("./a"))}),
                                               final()};
         },
         {999, 1, 2, 3, 999}},
        {"received get and add keep theirs",
         [] {
             return std::vector<mrvn_SmlCmd *>{header(), generic(mrvn_BldBuildCmdGet, 7, nullptr, {item(loc("./a"))}),
                                               generic(mrvn_BldBuildCmdAdd, 9, nullptr, {item(loc("./b"))})};
         },
         {999, 7, 9}},
        {"mixed",
         [] {
             // The counter advances on the numbered types alone. The first Alert gets 1, Get keeps
             // 5, Replace gets 2, the second Alert gets 3 and Exec keeps 8.
             return std::vector<mrvn_SmlCmd *>{
                 header(), alert(0, 1201), generic(mrvn_BldBuildCmdGet, 5, nullptr, {item(loc("./a"))}),
                 generic(mrvn_BldBuildCmdReplace, 0, nullptr, {item(loc("./b"))}), alert(0, 1226),
                 exec(8, nullptr, nullptr, {item(loc("./c"))})};
         },
         {999, 1, 5, 2, 3, 8}},
    };
    for (const Case &c : cases) {
        Message message{};
        for (mrvn_SmlCmd *cmd : c.make()) {
            mrvn_ListAppend(message.list(), &cmd->node);
        }
        mrvn_BldSetListCmdIDs(message.list());
        EXPECT_EQ(topCmdIDs(message), c.expected) << c.name;
    }
}

TEST(SmlModelCmdIDs, NestedCommandsAreNotNumbered)
{
    // The nested Replace is of a type that would be numbered at top level. It keeps 40, and the
    // Status after the Atomic still gets 1, so the nested command does not use up a number either.
    Message message{header(),
                    container(mrvn_BldBuildCmdAtomic, 4, nullptr,
                              {generic(mrvn_BldBuildCmdReplace, 40, nullptr, {item(loc("./a"))})}),
                    status(0, 1, 4, 3, 200)};
    mrvn_BldSetListCmdIDs(message.list());
    mrvn_SmlCmd *atomic = message.cmds()[1];
    EXPECT_EQ(atomic->u.atomic.cmdID, 4u);
    EXPECT_EQ(MRVN_SML_CMD_OF(atomic->u.atomic.cmds.next)->u.generic.cmdID, 40u);
    EXPECT_EQ(message.cmds()[2]->u.status.cmdID, 1u);
}

TEST(SmlModelSearch, FindsTheFirstMatchHeaderOnlyForZero)
{
    Message message{header(), status(0, 1, 0, 1, 200), status(2, 1, 1, 6, 200), alert(2, 1226), final()};
    std::vector<mrvn_SmlCmd *> cmds = message.cmds();
    EXPECT_EQ(mrvn_BldSearchCmd(message.list(), 0), cmds[0]); // header before the Status with CmdID 0
    // Both the second Status and the Alert carry CmdID 2. The Status comes first in the list and
    // wins, so duplicates resolve by position.
    EXPECT_EQ(mrvn_BldSearchCmd(message.list(), 2), cmds[2]);
    EXPECT_EQ(mrvn_BldSearchCmd(message.list(), 3), nullptr);
    // The absent marker must not match the header or Final, which have no CmdID to compare.
    EXPECT_EQ(mrvn_BldSearchCmd(message.list(), MRVN_SML_ABSENT), nullptr);
    EXPECT_EQ(mrvn_BldSearchCmd(nullptr, 0), nullptr);

    // Without a header, 0 is treated as an ordinary CmdID, and the Status that carries 0 is found.
    Message noHeader{status(0, 1, 0, 1, 200), final()};
    EXPECT_EQ(mrvn_BldSearchCmd(noHeader.list(), 0), noHeader.cmds()[0]);
}

// ---- destroyers --------------------------------------------------------------------

namespace {

// Adds the bytes glibc has handed out from its arenas to those it mapped directly, so a large
// block served by mmap is counted too.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Heap bytes left allocated by `rounds` runs of `work` after a first run
// that warms the allocator's caches.  A destroyer that leaves any field
// behind leaves at least one chunk (32 bytes or more) per round.  Under
// AddressSanitizer glibc's counters do not move, and LeakSanitizer judges
// at exit instead.
size_t heapGrowth(const std::function<void()> &work, int rounds = 200)
{
    work();
    const size_t before = heapInUse();
    for (int i = 0; i < rounds; ++i)
        work();
    const size_t after = heapInUse();
    // The counters are unsigned, so a heap that shrank is reported as 0 instead of wrapping to a
    // huge value. With 200 rounds, a single lost 32-byte chunk per round would show as 6400 bytes.
    return after > before ? after - before : 0;
}

} // namespace

TEST(SmlModelDestroy, EveryRecordKindIsFreedWhole)
{
    // One command of each type with every owned field set.
    auto build = [] {
        mrvn_SmlCmd *hdr = header();
        hdr->u.hdr.respURI = dup("http://srv/dm?s=2");
        hdr->u.hdr.cred = cred(meta(0, "syncml:auth-basic"), pcdata("dXNlcjpwdw=="));
        hdr->u.hdr.meta = meta(0, nullptr, 0, 0, nullptr, 8192, 65536, {"e1", "e2"});
        Message message{
            hdr,
            alert(1, 1226, "corr", {item(loc("./t"), loc("./s", "name"), meta(4, "x/y", 5), pcdata("d"))}),
            container(mrvn_BldBuildCmdAtomic, 2, meta(4),
                      {generic(mrvn_BldBuildCmdAdd, 3, nullptr, {item(loc("./a")), item(loc("./b"))})}),
            container(mrvn_BldBuildCmdSequence, 4, nullptr,
                      {generic(mrvn_BldBuildCmdGet, 5, meta(), {item(loc("./c"))}), alert(6, 1100)}),
            generic(mrvn_BldBuildCmdCopy, 7, meta(1), {item(loc("./d"), loc("./e"))}),
            generic(mrvn_BldBuildCmdDelete, 8, nullptr, {item(loc("./f"))}),
            exec(9, meta(4, "t"), "c9", {item(loc("./g"), nullptr, nullptr, pcdata("x", MRVN_SML_PCDATA_OPAQUE))}),
            results(10, 1, 5, meta(4, "text/plain"), "./c", nullptr, {item(nullptr, loc("./c"), nullptr, pcdata("v"))}),
            status(11, 1, 0, 1, 401, "IMEI:1234", "http://srv/dm",
                   chal(meta(1, "syncml:auth-md5", 0, 0, "bm9uY2U=")), {item(loc("./h"))}),
            final(),
        };
        // Ten counts the top-level commands; those inside Atomic and Sequence are reached through
        // their containers. The message goes out of scope right after this, and that destruction
        // is what the heap measurement examines.
        ASSERT_EQ(message.cmds().size(), 10u);
    };
    EXPECT_EQ(heapGrowth(build), 0u);
}

TEST(SmlModelDestroy, UnknownTypeIsLeftUntouched)
{
    mrvn_SmlCmd *cmd = newCmd();
    // The type selects which union member is live. With a code outside 1 to 13 the destroyer
    // cannot tell which pointers are valid, so it leaves the record itself allocated as well, and
    // the test has to free both blocks by hand.
    cmd->type = 0;
    cmd->u.alert.correlator = dup("kept");
    mrvn_BldDestroyCmd(cmd); // frees nothing
    EXPECT_STREQ(cmd->u.alert.correlator, "kept");
    // 14 is the first code above Final, so this covers the upper bound as 0 covered the lower.
    cmd->type = 14;
    mrvn_BldDestroyCmd(cmd);
    EXPECT_STREQ(cmd->u.alert.correlator, "kept");
    free(cmd->u.alert.correlator);
    free(cmd);
}

TEST(SmlModelDestroy, ZeroFilledListHeadsCountAsEmpty)
{
    // Records straight from calloc, as a reader allocates them: their list
    // heads are all zero, and destroying them frees exactly what was made.
    auto destroyZeroFilled = [] {
        auto *add = static_cast<mrvn_SmlCmd *>(calloc(1, sizeof(mrvn_SmlCmd)));
        add->type = MRVN_SML_CMD_ADD;
        // A meta with every field zero gives the destroyer something real to free, while the item
        // list beside it has null links that must not be followed.
        add->u.generic.meta = static_cast<mrvn_SmlMeta *>(calloc(1, sizeof(mrvn_SmlMeta)));
        EXPECT_TRUE(mrvn_ListEmpty(&add->u.generic.items));
        mrvn_BldDestroyCmd(add);

        auto *atomic = static_cast<mrvn_SmlCmd *>(calloc(1, sizeof(mrvn_SmlCmd)));
        atomic->type = MRVN_SML_CMD_ATOMIC;
        mrvn_BldDestroyCmd(atomic);
    };
    EXPECT_EQ(heapGrowth(destroyZeroFilled), 0u);

    mrvn_ListNode unset{};
    EXPECT_TRUE(mrvn_ListEmpty(&unset));
    mrvn_BldDestroyCmdList(&unset);
    mrvn_BldDestroyItemList(&unset);
    EXPECT_TRUE(mrvn_ListEmpty(&unset));
    EXPECT_EQ(unset.next, nullptr); // nothing was linked into it
    // Null is accepted by all of these, which lets cleanup code run without checks. The allocation
    // failure tests below depend on it when a constructor returns null.
    mrvn_BldDestroyCmd(nullptr);
    mrvn_BldDestroyItem(nullptr);
    mrvn_BldDestroyMeta(nullptr);
    mrvn_BldDestroyPCData(nullptr);
}

TEST(SmlModelDestroy, ListDestroyLeavesTheHeadEmptyAndUsable)
{
    mrvn_ListNode list;
    mrvn_ListHeadInit(&list);
    mrvn_ListAppend(&list, &alert(1, 1200)->node);
    mrvn_ListAppend(&list, &final()->node);
    mrvn_BldDestroyCmdList(&list);
    EXPECT_TRUE(mrvn_ListEmpty(&list));
    // Appending reads the head's links. If destruction had left them pointing at the freed nodes,
    // this would write into released memory, so the head must have been reset to empty. The head
    // itself is on the stack and is not freed.
    mrvn_ListAppend(&list, &final()->node);
    mrvn_BldDestroyCmdList(&list);
}

// ---- alert lists and items ------------------------------------------------------------

TEST(SmlModelAlertList, ModesSeedTheSessionAlert)
{
    struct Case {
        uint32_t mode;
        bool made;
        int alerts;
        uint64_t code;
    };
    // Mode 0 yields an empty list, which is a success and differs from the null returned for mode
    // 3. Modes 1 and 2 each seed one alert whose CmdID stays 0 until the list is numbered.
    const Case cases[] = {{0, true, 0, 0}, {1, true, 1, 1201}, {2, true, 1, 1200}, {3, false, 0, 0}};
    for (const Case &c : cases) {
        mrvn_ListNode *list = mrvn_NewAlertList(c.mode);
        ASSERT_EQ(list != nullptr, c.made) << c.mode;
        if (list == nullptr) {
            continue;
        }
        ASSERT_EQ(mrvn_ListLength(list), c.alerts);
        if (c.alerts == 1) {
            const mrvn_SmlCmd *a = MRVN_SML_CMD_OF(list->next);
            EXPECT_EQ(a->type, static_cast<uint32_t>(MRVN_SML_CMD_ALERT));
            EXPECT_EQ(a->u.alert.cmdID, 0u);
            EXPECT_EQ(a->u.alert.data, c.code);
            EXPECT_EQ(a->u.alert.correlator, nullptr);
            EXPECT_TRUE(mrvn_ListEmpty(&a->u.alert.items));
        }
        EXPECT_EQ(mrvn_DeleteAlertList(list), MRVN_OK);
    }
    EXPECT_EQ(mrvn_DeleteAlertList(nullptr), MRVN_ERR_FAILED);
}

TEST(SmlModelAlertList, AlertsAndItemsAreAppended)
{
    mrvn_ListNode *list = mrvn_NewAlertList(1);
    const char correlator[] = "abc";
    mrvn_SmlCmd *generic = mrvn_NewAlert(1226, correlator);
    ASSERT_NE(generic, nullptr);
    // Different addresses with equal text mean the correlator was copied, so the caller's array
    // may go away while the alert lives on.
    EXPECT_NE(generic->u.alert.correlator, correlator);
    EXPECT_STREQ(generic->u.alert.correlator, "abc");
    EXPECT_EQ(mrvn_AlertAddItem(generic, mrvn_NewItem(1, "1", 5, nullptr, 0, nullptr, nullptr)), MRVN_OK);
    EXPECT_EQ(mrvn_AlertAddItem(generic, mrvn_NewItem(1, "2", 5, nullptr, 0, nullptr, nullptr)), MRVN_OK);
    EXPECT_EQ(mrvn_AlertListAddAlert(list, generic), MRVN_OK);
    // One alert was seeded by mode 1 and one was added. From here the list owns the added alert,
    // so it must not be destroyed separately.
    ASSERT_EQ(mrvn_ListLength(list), 2);
    auto items = itemsOf(&generic->u.alert.items);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(itemData(items[0]), "1");
    EXPECT_EQ(itemData(items[1]), "2");

    // A refused call takes nothing over. The alert is still linked in the list exactly once, and
    // mrvn_DeleteAlertList below releases it.
    EXPECT_EQ(mrvn_AlertListAddAlert(nullptr, generic), MRVN_ERR_FAILED);
    EXPECT_EQ(mrvn_AlertListAddAlert(list, nullptr), MRVN_ERR_FAILED);
    EXPECT_EQ(mrvn_AlertAddItem(generic, nullptr), MRVN_ERR_FAILED);
    EXPECT_EQ(mrvn_AlertAddItem(nullptr, nullptr), MRVN_ERR_FAILED);
    EXPECT_EQ(mrvn_DeleteAlertList(list), MRVN_OK);
}

TEST(SmlModelItem, NewItemArguments)
{
    struct Case {
        const char *name;
        uint64_t length;
        const char *content;
        uint32_t format;
        bool made;
        bool hasData;
    };
    // Format 0 is refused even with good content, and a length without content is refused too. A
    // length of 0 makes the item but drops any content, leaving data null.
    const Case cases[] = {
        {"format 0", 4, "1200", 0, false, false},
        {"length without content", 4, nullptr, 4, false, false},
        {"length 0", 0, "ignored", 4, true, false},
        {"length 0 and no content", 0, nullptr, 4, true, false},
        {"content", 4, "1200", 5, true, true},
    };
    for (const Case &c : cases) {
        mrvn_SmlItem *it = mrvn_NewItem(c.length, c.content, c.format, nullptr, 0, nullptr, nullptr);
        EXPECT_EQ(it != nullptr, c.made) << c.name;
        if (it != nullptr) {
            EXPECT_EQ(it->data != nullptr, c.hasData) << c.name;
            EXPECT_EQ(it->meta->format, c.format);
        }
        mrvn_BldDestroyItem(it);
    }
}

TEST(SmlModelItem, NewItemCopiesEverything)
{
    // The zero in the middle would cut the content to one byte if it were copied as a C string, so
    // the copy has to go by the length of 3.
    const char content[] = {'a', 0, 'b'};
    const char type[] = "org.example.status";
    mrvn_SmlItem *it = mrvn_NewItem(3, content, 4, type, 2, "./src", "./tgt");
    ASSERT_NE(it, nullptr);
    ASSERT_NE(it->data, nullptr);
    EXPECT_EQ(it->data->kind, MRVN_SML_PCDATA_OPAQUE);
    EXPECT_EQ(itemData(it), std::string(content, 3));
    EXPECT_EQ(it->data->content[3], 0);
    EXPECT_NE(it->meta->type, type);
    EXPECT_STREQ(it->meta->type, type);
    EXPECT_EQ(it->meta->mark, 2u);
    EXPECT_STREQ(it->source->locURI, "./src");
    EXPECT_STREQ(it->target->locURI, "./tgt");
    // A new item is not linked anywhere. It belongs to the caller until mrvn_AlertAddItem accepts
    // it.
    EXPECT_EQ(it->node.next, nullptr);
    mrvn_BldDestroyItem(it);

    mrvn_SmlItem *bare = mrvn_NewItem(0, nullptr, 7, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->source, nullptr);
    EXPECT_EQ(bare->target, nullptr);
    EXPECT_EQ(bare->meta->type, nullptr);
    mrvn_BldDestroyItem(bare);
}

// ---- generic alerts ---------------------------------------------------------------

TEST(SmlModelGenericAlert, StoredLengthIsTheCopiedLength)
{
    struct Case {
        const char *name;
        uint32_t length;
        const char *data;
        const char *stored; // null: no data
        uint32_t storedLength;
    };
    // The stored length is the smaller of the given length and the length of the text: 3 with
    // "2001" stores "200", while 9 with "20" stores 2, so nothing is read past the terminator. An
    // empty result is kept as a null pointer with length 0.
    const Case cases[] = {
        {"shorter length cuts", 3, "2001", "200", 3},
        {"exact", 4, "2001", "2001", 4},
        {"longer length keeps the text", 9, "20", "20", 2},
        {"zero length", 0, "2001", nullptr, 0},
        {"null data", 5, nullptr, nullptr, 0},
    };
    for (const Case &c : cases) {
        // Left uninitialised, since mrvn_SetAlert fills the record without relying on its old
        // contents. For the same reason, calling it on a filled alert would lose what that alert
        // owns; release it first.
        mrvn_GenericAlert ga;
        ASSERT_EQ(mrvn_SetAlert(&ga, 1226, nullptr), MRVN_OK);
        ASSERT_EQ(mrvn_AddAlertItem(&ga, c.length, c.data, 5, "t", 3, "./s", nullptr), MRVN_OK) << c.name;
        ASSERT_NE(ga.items, nullptr);
        EXPECT_EQ(ga.items->dataLength, c.storedLength) << c.name;
        if (c.stored == nullptr) {
            EXPECT_EQ(ga.items->data, nullptr) << c.name;
        } else {
            EXPECT_STREQ(ga.items->data, c.stored) << c.name;
        }
        EXPECT_EQ(ga.items->format, 5u);
        EXPECT_EQ(ga.items->mark, 3u);
        EXPECT_STREQ(ga.items->type, "t");
        EXPECT_STREQ(ga.items->source, "./s");
        EXPECT_EQ(ga.items->target, nullptr);
        mrvn_FreeGenericAlert(&ga);
        EXPECT_EQ(ga.items, nullptr);
    }
}

TEST(SmlModelGenericAlert, NewestItemFirstAndSoInTheAlert)
{
    mrvn_GenericAlert ga;
    ASSERT_EQ(mrvn_SetAlert(&ga, 1226, "corr-1"), MRVN_OK);
    EXPECT_EQ(ga.code, 1226u);
    EXPECT_STREQ(ga.correlator, "corr-1");
    EXPECT_EQ(ga.items, nullptr);
    ASSERT_EQ(mrvn_AddAlertItem(&ga, 3, "one", 4, nullptr, 0, nullptr, "./t1"), MRVN_OK);
    ASSERT_EQ(mrvn_AddAlertItem(&ga, 3, "two", 4, nullptr, 0, nullptr, "./t2"), MRVN_OK);
    ASSERT_NE(ga.items, nullptr);
    // Each new item is put in front, so after adding "one" and then "two" the chain reads "two",
    // "one".
    EXPECT_STREQ(ga.items->data, "two");
    ASSERT_NE(ga.items->next, nullptr);
    EXPECT_STREQ(ga.items->next->data, "one");
    EXPECT_EQ(ga.items->next->next, nullptr);

    // As the workflow turns it into an Alert command.
    mrvn_SmlCmd *a = mrvn_NewAlert(ga.code, ga.correlator);
    for (mrvn_GenericAlertItem *gi = ga.items; gi != nullptr; gi = gi->next) {
        // A null from mrvn_NewItem makes mrvn_AlertAddItem return an error, so one check covers
        // both calls. The strings are copied, which is why the command and the generic alert are
        // released separately afterwards.
        ASSERT_EQ(mrvn_AlertAddItem(a, mrvn_NewItem(gi->dataLength, gi->data, gi->format, gi->type, gi->mark,
                                                     gi->source, gi->target)),
                  MRVN_OK);
    }
    auto items = itemsOf(&a->u.alert.items);
    ASSERT_EQ(items.size(), 2u);
    // The loop walks the chain from its newest item and the alert appends at the end, so the
    // reversed order carries over into the command.
    EXPECT_EQ(itemData(items[0]), "two");
    EXPECT_STREQ(items[0]->target->locURI, "./t2");
    EXPECT_EQ(itemData(items[1]), "one");
    mrvn_BldDestroyCmd(a);
    mrvn_FreeGenericAlert(&ga);
    EXPECT_EQ(ga.correlator, nullptr);
    mrvn_FreeGenericAlert(&ga); // emptied: a second release is harmless
    mrvn_FreeGenericAlert(nullptr);
}

TEST(SmlModelGenericAlert, NullArguments)
{
    EXPECT_EQ(mrvn_SetAlert(nullptr, 1226, "c"), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_AddAlertItem(nullptr, 1, "x", 4, nullptr, 0, nullptr, nullptr), MRVN_ERR_INVALID_PARAM);
    // The record is on the stack, so mrvn_FreeAlertItem may free only the fields and not the
    // structure. It also clears them, which keeps a later release from freeing the same strings
    // again.
    mrvn_GenericAlertItem item{};
    item.data = dup("x");
    item.dataLength = 1;
    item.type = dup("t");
    mrvn_FreeAlertItem(&item);
    EXPECT_EQ(item.data, nullptr);
    EXPECT_EQ(item.type, nullptr);
    EXPECT_EQ(item.dataLength, 0u);
    mrvn_FreeAlertItem(nullptr);
}

// ---- allocation failures -------------------------------------------------------------

TEST(SmlModelAllocFailure, NewItemAndAlertList)
{
    // The callback returns whether the work reported failure. It has to clean up in both outcomes,
    // and on failure it receives only null, so any partly built pieces must already have been
    // freed by the constructor.
    forEachAllocationFailure([] {
        mrvn_SmlItem *it = mrvn_NewItem(4, "data", 4, "type", 1, "./s", "./t");
        mrvn_BldDestroyItem(it);
        return it == nullptr;
    });
    forEachAllocationFailure([] {
        mrvn_ListNode *list = mrvn_NewAlertList(2);
        mrvn_DeleteAlertList(list);
        return list == nullptr;
    });
    forEachAllocationFailure([] {
        mrvn_SmlCmd *a = mrvn_NewAlert(1226, "corr");
        mrvn_BldDestroyCmd(a);
        return a == nullptr;
    });
}

TEST(SmlModelAllocFailure, GenericAlertIsEmptiedOnFailure)
{
    forEachAllocationFailure([] {
        mrvn_GenericAlert ga;
        int32_t rc = mrvn_SetAlert(&ga, 1226, "corr");
        if (rc != MRVN_OK) {
            EXPECT_EQ(rc, MRVN_ERR_NO_MEMORY);
            EXPECT_EQ(ga.correlator, nullptr);
            // Nothing has to be released on this path, because a failed mrvn_SetAlert leaves no
            // correlator behind.
            return true;
        }
        rc = mrvn_AddAlertItem(&ga, 4, "2001", 5, "type", 4, "./s", "./t");
        if (rc == MRVN_OK) {
            rc = mrvn_AddAlertItem(&ga, 3, "abc", 4, "type2", 0, "./s2", "./t2");
        }
        // A failed add empties the whole alert, not just the new item. If the second call fails,
        // the stored "2001" item and the correlator are gone too, so a caller cannot carry on with
        // what it had before.
        if (rc != MRVN_OK) {
            EXPECT_EQ(rc, MRVN_ERR_NO_MEMORY);
            EXPECT_EQ(ga.correlator, nullptr);
            EXPECT_EQ(ga.items, nullptr);
        }
        // Frees everything after success and finds nothing left after a failure, so both outcomes
        // can share it.
        mrvn_FreeGenericAlert(&ga);
        return rc != MRVN_OK;
    });
}

TEST(SmlModelAllocFailure, ItemInstanceAndPkgStatusLeaveTheListAsItWas)
{
    forEachAllocationFailure([] {
        mrvn_ListNode list;
        mrvn_ListHeadInit(&list);
        char *type = dup("text/plain");
        const int32_t rc = mrvn_BldBuildItemInstance(&list, "./x", 4, type, 0, "value", 5);
        if (rc != MRVN_OK) {
            EXPECT_EQ(rc, MRVN_ERR_NO_MEMORY);
            EXPECT_TRUE(mrvn_ListEmpty(&list));
            free(type); // still the caller's
        }
        // After a failure the list is still empty and this does nothing. After success it also
        // frees the type string, which by then belongs to the item.
        mrvn_BldDestroyItemList(&list);
        return rc != MRVN_OK;
    });
    forEachAllocationFailure([] {
        Message message{header()};
        mrvn_SmlCmd templ{};
        Items items{item(loc("./t"))};
        mrvn_BldBuildCmdStatus(&templ, 1, 1, 0, 1, dup("t"), dup("s"), nullptr, 200, items.ptr());
        const int32_t rc = mrvn_BldBuildPkgStatus(message.list(), &templ);
        if (rc != MRVN_OK) {
            EXPECT_EQ(rc, MRVN_ERR_NO_MEMORY);
            // Only the header is left, so no half-built Status was linked in. The item still sits
            // in the template, which means ownership moves only once nothing can fail any more.
            EXPECT_EQ(mrvn_ListLength(message.list()), 1);
            EXPECT_EQ(mrvn_ListLength(&templ.u.status.items), 1);
            // The fields are released one by one because the template is a stack record. On
            // success they belong to the message's Status, and freeing them here would be a double
            // free.
            free(templ.u.status.targetRef);
            free(templ.u.status.sourceRef);
            mrvn_BldDestroyItemList(&templ.u.status.items);
        }
        return rc != MRVN_OK;
    });
}
