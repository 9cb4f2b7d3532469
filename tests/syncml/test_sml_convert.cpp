// Message conversion: received bytes into the session's list, the outgoing
// list into messages within the server's MaxMsgSize, and log renderings.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_sml_codepage.h"
#include "dme/engine/mrvn_sml_convert.h"
#include "dme/engine/mrvn_sml_reader.h"
#include "dme/engine/mrvn_sml_writer.h"
#include "session/mrvn_session_context.h"
#include "syncml/sml_reader_support.h"
#include "syncml/test_sml_writer_fixtures.h"

using namespace smltest;
using smlr::dataPath;
using smlr::readFile;

namespace {

// Drives the conversions between message bytes and a session's command lists, and the XML
// renderings meant for the log. A Session owns the received, outgoing and pending lists; convert
// sends what is in outgoing and checks the output arguments, and readBody parses the bytes again,
// so a test judges what the message carries. Where a test needs an exact limit, it measures a
// probe message with writtenLength in the same encoding. After a cut message nextMessage must run,
// since it drops the sent commands and moves the deferred ones into the new message. The log tests
// plant known secrets and search the rendered text for them.
constexpr uint32_t kEncodings[] = {MRVN_SML_ENCODING_XML, MRVN_SML_ENCODING_WBXML};

// A session record with only the lists and settings the conversion uses.
struct Session {
    mrvn_SessionContext s{};
    Session(uint32_t encoding = MRVN_SML_ENCODING_XML, uint64_t maxMsgSize = 0)
    {
        // The heads are set up here because add and the destructor use the lists whether or not a
        // conversion has run.
        mrvn_ListHeadInit(&s.outgoing);
        mrvn_ListHeadInit(&s.received);
        mrvn_ListHeadInit(&s.pending);
        s.wbxml = encoding == MRVN_SML_ENCODING_WBXML ? 1 : 0;
        // Zero means that the server set no limit.
        s.serverMaxMsgSize = maxMsgSize;
    }
    ~Session()
    {
        // Destroying all three lists covers commands that a cut left in pending as well as those
        // still in outgoing.
        mrvn_BldDestroyCmdList(&s.outgoing);
        mrvn_BldDestroyCmdList(&s.received);
        mrvn_BldDestroyCmdList(&s.pending);
    }
    // A copy would hold heads whose links lead into the original's lists, and both destructors
    // would then destroy the same commands.
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    uint32_t encoding() const { return s.wbxml ? MRVN_SML_ENCODING_WBXML : MRVN_SML_ENCODING_XML; }
    // The list takes the command over; from here on the Session destroys it, and the caller must
    // not.
    void add(mrvn_SmlCmd *cmd) { mrvn_ListAppend(&s.outgoing, &cmd->node); }
    void add(std::initializer_list<mrvn_SmlCmd *> cmds)
    {
        for (mrvn_SmlCmd *cmd : cmds)
            add(cmd);
    }

    // What the command processor does for the next message: the sent list
    // goes, a new header, the pending commands, and its Final.
    void nextMessage(uint64_t msgID)
    {
        // The order matters: the sent commands go first, then the header has to lead the new list,
        // and the Final has to come after the deferred commands. The Final of the earlier message
        // is not reused.
        mrvn_BldDestroyCmdList(&s.outgoing);
        add(header(26, msgID));
        mrvn_ListConcatenate(&s.outgoing, &s.pending);
        add(final());
    }
};

struct Converted {
    int32_t rc;
    std::string bytes;
};

Converted convert(Session &session)
{
    // Both outputs start with junk values, so the checks for null and zero after a failure prove
    // that the conversion reset them.
    uint8_t *out = reinterpret_cast<uint8_t *>(1);
    uint64_t length = 99;
    Converted c{mrvn_SmlConvertToSyncML(&session.s, &out, &length), {}};
    if (c.rc == MRVN_OK) {
        EXPECT_NE(out, nullptr);
        // The bytes are copied out so that the buffer can be freed here and the tests need not
        // care for it.
        c.bytes.assign(reinterpret_cast<const char *>(out), length);
        free(out);
    } else {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(length, 0u);
    }
    return c;
}

// What a message really carries: its body commands read back by the reader.
struct Body {
    // The three vectors run in parallel: index i is the same command in each. The header is left
    // out and a Final is only counted, so index 0 is the first real body command.
    std::vector<uint32_t> types;
    std::vector<uint64_t> ids;      // CmdID, or the Status code's owner for Final: none
    std::vector<uint64_t> statusData;
    int finals = 0;
};

uint64_t idOf(const mrvn_SmlCmd *cmd)
{
    // The CmdID lies in a different union member for each group of kinds. Kinds without a case
    // give 0, which no test here uses as an id, since numbering starts at 1.
    switch (cmd->type) {
    case MRVN_SML_CMD_ALERT: return cmd->u.alert.cmdID;
    case MRVN_SML_CMD_RESULTS: return cmd->u.results.cmdID;
    case MRVN_SML_CMD_STATUS: return cmd->u.status.cmdID;
    case MRVN_SML_CMD_GET:
    case MRVN_SML_CMD_REPLACE:
    case MRVN_SML_CMD_ADD: return cmd->u.generic.cmdID;
    default: return 0;
    }
}

Body readBody(const std::string &bytes, uint32_t encoding)
{
    Message parsed{};
    const int32_t rc = mrvn_TranslatorSml2CmdList(encoding, parsed.list(),
                                                  reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    EXPECT_EQ(rc, MRVN_OK) << "the engine's own message does not read back";
    Body body;
    bool first = true;
    for (mrvn_SmlCmd *cmd : parsed.cmds()) {
        // The first command read back is the message header, which is not part of the body.
        if (first) {
            first = false;
            continue;
        }
        if (cmd->type == MRVN_SML_CMD_FINAL) {
            ++body.finals;
            continue;
        }
        // Holds for each command that follows in the list, so a Final anywhere but at the end
        // fails the test.
        EXPECT_EQ(body.finals, 0) << "a command after Final";
        body.types.push_back(cmd->type);
        body.ids.push_back(idOf(cmd));
        // Other kinds push a 0 to keep the vectors aligned.
        body.statusData.push_back(cmd->type == MRVN_SML_CMD_STATUS ? cmd->u.status.data : 0);
    }
    return body;
}

std::string filler(size_t length, uint32_t seed)
{
    std::string text(length, 'a');
    // Lower-case letters need no escaping in XML, so the data takes exactly length bytes there.
    // The step of 7 shares no factor with 26, so all letters come up before the pattern repeats;
    // the seed shifts its start. With seed 1 the text begins "bipw", from the offsets 1, 8, 15 and
    // 22.
    for (size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
    return text;
}

mrvn_SmlCmd *statusOf(uint64_t cmdID, uint32_t answered, uint64_t code = 200)
{
    // The command reference is cmdID + 100, so statusOf(4, ...) refers to 104. That keeps these
    // Statuses apart from the small references that the Results in these tests use, and none of
    // them is taken for the Status of a Results' own Get.
    return status(cmdID, 1, cmdID + 100, answered, code, "./DevInfo/Man");
}

mrvn_SmlCmd *resultsOf(uint64_t cmdID, uint64_t cmdRef, size_t dataLength)
{
    // Seeding the data with the CmdID gives Results with different ids different contents.
    return results(cmdID, 1, cmdRef, nullptr, nullptr, nullptr,
                   {item(nullptr, loc("./DevDetail/Ext/Blob"), meta(4), pcdata(filler(dataLength, cmdID)))});
}

mrvn_SmlCmd *genericAlert(uint64_t cmdID, size_t dataLength)
{
    // An Alert has no Status 413 to fall back on, which makes it the command to use where an
    // oversized one has to fail the conversion.
    return alert(cmdID, 1226, nullptr, {item(nullptr, loc("./FUMO"), meta(4, "org.openmobilealliance.dm.x"),
                                             pcdata(filler(dataLength, cmdID)))});
}

uint64_t writtenLength(mrvn_ListNode *list, uint32_t encoding)
{
    // Measures with the engine's own writer and leaves the list as it is, so a limit taken from
    // the result is exact to the byte for that encoding.
    Written w = write(list, encoding);
    EXPECT_EQ(w.rc, MRVN_OK);
    return w.bytes.size();
}

// ---- receiving -----------------------------------------------------------------

TEST(SmlConvertFrom, ReadsTheAcceptedEncodingIntoTheReceivedList)
{
    const std::string xml = readFile(dataPath("server_session_start.xml"));
    Message parsed{};
    ASSERT_EQ(mrvn_TranslatorSml2CmdList(MRVN_SML_ENCODING_XML, parsed.list(),
                                         reinterpret_cast<const uint8_t *>(xml.data()), xml.size()),
              MRVN_OK);
    // The fixture is XML, so the WBXML input is made from it with the engine's writer; both inputs
    // then hold the same commands.
    const Written wbxml = write(parsed.list(), MRVN_SML_ENCODING_WBXML);
    ASSERT_EQ(wbxml.rc, MRVN_OK);
    // Counts every node, the header and a Final included.
    const int32_t expected = mrvn_ListLength(parsed.list());

    struct Case {
        uint32_t acceptType;
        const std::string *bytes;
    } const cases[] = {{MRVN_MIME_DM_XML, &xml}, {MRVN_MIME_DM_WBXML, &wbxml.bytes}};
    for (const Case &c : cases) {
        Session session;
        session.s.acceptType = c.acceptType;
        // A previous message is replaced, not added to.
        mrvn_ListAppend(&session.s.received, &header()->node);
        // Round one finds a lone header in the list and round two a whole message. If the
        // conversion appended, the lengths would be expected + 1 and then 2 * expected + 1.
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(mrvn_SmlConvertFromSyncML(&session.s, reinterpret_cast<const uint8_t *>(c.bytes->data()),
                                                c.bytes->size()),
                      MRVN_OK);
            EXPECT_EQ(mrvn_ListLength(&session.s.received), expected) << "accept type " << c.acceptType;
        }
    }
}

TEST(SmlConvertFrom, AnotherContentTypeIsRefusedAndKeepsTheReceivedList)
{
    const std::string xml = readFile(dataPath("server_session_start.xml"));
    // The list mixes other known content types with 99, a value outside the named ones used here.
    const uint32_t types[] = {MRVN_MIME_NOTIFICATION, MRVN_MIME_OMA_DD_XML, MRVN_MIME_OCTET_STREAM,
                             MRVN_MIME_TNDS_WBXML, 99u};
    for (uint32_t type : types) {
        Session session;
        session.s.acceptType = type;
        mrvn_SmlCmd *kept = header();
        mrvn_ListAppend(&session.s.received, &kept->node);
        EXPECT_EQ(mrvn_SmlConvertFromSyncML(&session.s, reinterpret_cast<const uint8_t *>(xml.data()), xml.size()),
                  MRVN_ERR_INVALID_PARAM)
            << "type " << type;
        ASSERT_EQ(mrvn_ListLength(&session.s.received), 1);
        // Comparing the pointer, not just the length, shows that the old command was kept and not
        // rebuilt.
        EXPECT_EQ(MRVN_SML_CMD_OF(session.s.received.next), kept);
    }
    Session session;
    // An accepted type is set so that the null bytes are the only reason left for the refusal
    // below.
    session.s.acceptType = MRVN_MIME_DM_XML;
    EXPECT_EQ(mrvn_SmlConvertFromSyncML(nullptr, reinterpret_cast<const uint8_t *>(xml.data()), xml.size()),
              MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_SmlConvertFromSyncML(&session.s, nullptr, 10), MRVN_ERR_INVALID_PARAM);
}

// A message cut short must not leave the commands read before the fault
// for the processor to execute.
TEST(SmlConvertFrom, AMessageThatDoesNotParseLeavesNothingReceived)
{
    std::string xml = readFile(dataPath("server_session_start.xml"));
    // Cutting right before the closing tag leaves every command complete and only the document
    // unfinished, so the reader meets the error after it has built them all.
    xml.resize(xml.find("</SyncBody>"));
    Session session;
    session.s.acceptType = MRVN_MIME_DM_XML;
    // The older command has to go too. This differs from a refused content type, where the
    // received list is kept.
    mrvn_ListAppend(&session.s.received, &header()->node);
    EXPECT_NE(mrvn_SmlConvertFromSyncML(&session.s, reinterpret_cast<const uint8_t *>(xml.data()), xml.size()),
              MRVN_OK);
    EXPECT_TRUE(mrvn_ListEmpty(&session.s.received));
}

// ---- sending -----------------------------------------------------------------

TEST(SmlConvertTo, NoMaximumWritesTheWholeListAsOneMessage)
{
    for (uint32_t encoding : kEncodings) {
        Session session(encoding, 0);
        session.add(header());
        // 40 Results with 2000 bytes of data each make 80000 bytes of data alone, which is why the
        // whole must come out above that.
        for (uint64_t id = 1; id <= 40; ++id)
            session.add(resultsOf(id, id, 2000));
        session.add(final());
        const uint64_t whole = writtenLength(&session.s.outgoing, encoding);
        ASSERT_GT(whole, 80000u);
        const Converted c = convert(session);
        ASSERT_EQ(c.rc, MRVN_OK);
        // The same length as a plain write of the list shows that nothing was cut or added.
        EXPECT_EQ(c.bytes.size(), whole);
        EXPECT_TRUE(mrvn_ListEmpty(&session.s.pending));
        EXPECT_EQ(readBody(c.bytes, encoding).finals, 1);
    }
}

TEST(SmlConvertTo, StatusesAreCutAfterTheLastThatFitsAndTheRestGoNext)
{
    for (uint32_t encoding : kEncodings) {
        constexpr uint64_t kStatuses = 30;
        // Lengths of the header with the first k Statuses, written on their own.
        std::vector<uint64_t> prefix;
        {
            Message m{header()};
            prefix.push_back(writtenLength(m.list(), encoding));
            for (uint64_t id = 1; id <= kStatuses; ++id) {
                // The probe list grows by one Status each time, so every length includes the
                // Statuses before it.
                mrvn_ListAppend(m.list(), &statusOf(id, MRVN_SML_CMD_REPLACE)->node);
                prefix.push_back(writtenLength(m.list(), encoding));
            }
        }
        // From two on, the limit leaves room for the Final that the message
        // carrying the last Status needs.
        for (uint64_t fit : {uint64_t{2}, uint64_t{7}, uint64_t{29}}) {
            SCOPED_TRACE("encoding " + std::to_string(encoding) + ", fitting " + std::to_string(fit));
            // Any limit from exactly the k-th prefix to one short of the next.
            for (uint64_t max : {prefix[fit], prefix[fit + 1] - 1}) {
                // Both limits must let through the same number. For 7, the low one is met exactly
                // by seven Statuses, and the high one is a single byte short of the eighth. The
                // largest case, 29, reads prefix[30], the last entry there is.
                Session session(encoding, max);
                session.add(header());
                for (uint64_t id = 1; id <= kStatuses; ++id)
                    session.add(statusOf(id, MRVN_SML_CMD_REPLACE));
                session.add(final());
                const Converted first = convert(session);
                ASSERT_EQ(first.rc, MRVN_OK);
                EXPECT_LE(first.bytes.size(), max);
                const Body sent = readBody(first.bytes, encoding);
                EXPECT_EQ(sent.finals, 0) << "the package goes on";
                ASSERT_EQ(sent.ids.size(), fit);
                for (uint64_t i = 0; i < fit; ++i)
                    EXPECT_EQ(sent.ids[i], i + 1);
                // The rest waits in order: with 7 sent, 23 are pending and the first of them has
                // CmdID 8.
                ASSERT_EQ(mrvn_ListLength(&session.s.pending), static_cast<int32_t>(kStatuses - fit));
                EXPECT_EQ(MRVN_SML_CMD_OF(session.s.pending.next)->u.status.cmdID, fit + 1);

                // The limit is lifted so that the second message can take all the remaining
                // Statuses at once, however many the first left over.
                session.s.serverMaxMsgSize = 0;
                session.nextMessage(2);
                const Converted second = convert(session);
                ASSERT_EQ(second.rc, MRVN_OK);
                const Body rest = readBody(second.bytes, encoding);
                EXPECT_EQ(rest.finals, 1);
                ASSERT_EQ(rest.ids.size(), kStatuses - fit);
                EXPECT_EQ(rest.ids.front(), fit + 1);
                EXPECT_EQ(rest.ids.back(), kStatuses);
            }
        }
    }
}

// The Final is not deferred on its own: when everything but the Final fits,
// the last command waits and carries the Final in the next message.
TEST(SmlConvertTo, AFinalThatDoesNotFitTakesTheLastCommandWithIt)
{
    for (uint32_t encoding : kEncodings) {
        Message probe{header(), statusOf(1, MRVN_SML_CMD_ALERT), statusOf(2, MRVN_SML_CMD_ALERT)};
        const uint64_t withoutFinal = writtenLength(probe.list(), encoding);
        // The limit is met exactly by the header and both Statuses, which leaves not one byte for
        // the Final.
        Session session(encoding, withoutFinal);
        session.add({header(), statusOf(1, MRVN_SML_CMD_ALERT), statusOf(2, MRVN_SML_CMD_ALERT), final()});
        const Converted c = convert(session);
        ASSERT_EQ(c.rc, MRVN_OK);
        const Body sent = readBody(c.bytes, encoding);
        EXPECT_EQ(sent.finals, 0);
        // Status 2 would have fitted, but it is held back so that the next message has a command
        // to go with its Final.
        EXPECT_EQ(sent.ids, std::vector<uint64_t>{1});
        ASSERT_EQ(mrvn_ListLength(&session.s.pending), 1);
        session.nextMessage(2);
        // The same limit still applies here; with only one Status in the list there is now room
        // for the Final.
        const Converted next = convert(session);
        ASSERT_EQ(next.rc, MRVN_OK);
        EXPECT_EQ(readBody(next.bytes, encoding).finals, 1);
    }
}

// A last command that fits beside the header but never beside the header
// and the Final cannot be held back for the next message: it would be held
// back in every message after it, and the package would never end.
TEST(SmlConvertTo, ALastCommandThatCanNeverCarryTheFinalFails)
{
    for (uint32_t encoding : kEncodings) {
        Message probe{header(), statusOf(1, MRVN_SML_CMD_ALERT)};
        const uint64_t withoutFinal = writtenLength(probe.list(), encoding);
        Session session(encoding, withoutFinal);
        session.add({header(), statusOf(1, MRVN_SML_CMD_ALERT), final()});
        // Written bytes serve as a snapshot of the list: a command lost, moved or changed by the
        // failed conversion would make the later write differ.
        const Written before = write(&session.s.outgoing, encoding);
        const Converted c = convert(session);
        EXPECT_EQ(c.rc, MRVN_ERR_FAILED);
        // The last command must not be left in pending, or it would be missing from the list the
        // caller gets back.
        EXPECT_TRUE(mrvn_ListEmpty(&session.s.pending));
        EXPECT_EQ(write(&session.s.outgoing, encoding).bytes, before.bytes);
    }
}

TEST(SmlConvertTo, TheHeaderStatusAndAlert1222AreNeverDeferred)
{
    for (uint32_t encoding : kEncodings) {
        // The limit is not known until the probe below has been written, so the Session starts
        // without one.
        Session session(encoding, 0);
        session.add({header(), status(1, 1, 0, MRVN_SML_CMD_HEADER, 200, "IMEI:1", "http://srv")});
        // The 19 Statuses with CmdIDs 2 to 20 are the only commands here that may be deferred.
        for (uint64_t id = 2; id <= 20; ++id)
            session.add(statusOf(id, MRVN_SML_CMD_ADD));
        session.add({alert(21, 1222), final()});
        // The probe has room for one deferrable Status between the two fixed commands, and for a
        // Final. It uses CmdID 20, so the shorter Status 2 is sure to fit in that place.
        Message probe{header(), status(1, 1, 0, MRVN_SML_CMD_HEADER, 200, "IMEI:1", "http://srv"),
                      statusOf(20, MRVN_SML_CMD_ADD), alert(21, 1222), final()};
        session.s.serverMaxMsgSize = writtenLength(probe.list(), encoding);
        const Converted c = convert(session);
        ASSERT_EQ(c.rc, MRVN_OK);
        const Body sent = readBody(c.bytes, encoding);
        // The alert still goes out although it stands behind the Statuses that are deferred: 2 is
        // sent, 3 to 20 wait, and 21 follows directly after 2.
        EXPECT_EQ(sent.ids, (std::vector<uint64_t>{1, 2, 21})) << "kept in their order";
        EXPECT_EQ(sent.finals, 0);
        // Of the 19 deferrable Statuses one was sent, so 18 remain.
        EXPECT_EQ(mrvn_ListLength(&session.s.pending), 18);
    }
}

// A Get's Results that no message can carry: the Get is answered 413, the
// Results go, and the rest of the message is sent as usual.
TEST(SmlConvertTo, ResultsThatFitNoMessageBecomeStatus413OfTheirGet)
{
    for (uint32_t encoding : kEncodings) {
        for (bool withStatus : {true, false}) {
            SCOPED_TRACE(std::string(withStatus ? "with" : "without") + " the Get's Status, encoding " +
                         std::to_string(encoding));
            // The 4000 bytes of data below exceed this limit by themselves, so no split could ever
            // make room for them.
            Session session(encoding, 1500);
            session.add(header());
            session.add(status(1, 1, 0, MRVN_SML_CMD_HEADER, 200));
            // This Status and the Results below both refer to command 7, which is how the
            // conversion can tell that they answer the same Get.
            if (withStatus)
                session.add(status(2, 1, 7, MRVN_SML_CMD_GET, 200, "./DevDetail/Ext/Blob"));
            session.add(results(3, 1, 7, nullptr, nullptr, nullptr,
                                {item(nullptr, loc("./DevDetail/Ext/Blob"), meta(4), pcdata(filler(4000, 1)))}));
            // Small commands after the oversized one show that it holds up neither their sending
            // nor the Final.
            session.add({statusOf(4, MRVN_SML_CMD_REPLACE), resultsOf(5, 9, 50), final()});
            const Converted c = convert(session);
            ASSERT_EQ(c.rc, MRVN_OK);
            EXPECT_LE(c.bytes.size(), 1500u);
            const Body sent = readBody(c.bytes, encoding);
            EXPECT_EQ(sent.finals, 1) << "nothing was deferred";
            EXPECT_TRUE(mrvn_ListEmpty(&session.s.pending));
            // With a Status for the Get at hand, that one turns into the 413 and Results 3
            // disappear, giving 1, 2, 4, 5. Without it, a new Status takes the place and the CmdID
            // of the Results, giving 1, 3, 4, 5.
            const std::vector<uint64_t> ids =
                withStatus ? std::vector<uint64_t>{1, 2, 4, 5} : std::vector<uint64_t>{1, 3, 4, 5};
            ASSERT_EQ(sent.ids, ids);
            EXPECT_EQ(sent.types[1], static_cast<uint32_t>(MRVN_SML_CMD_STATUS));
            EXPECT_EQ(sent.statusData[1], 413u);
            // Index 3 is CmdID 5 in both cases, the Results that refer to another Get and fit.
            EXPECT_EQ(sent.types[3], static_cast<uint32_t>(MRVN_SML_CMD_RESULTS)) << "other Results stay";
        }
    }
}

// Only a Get's Results give way; another command that fits no message
// fails the conversion, and the list is left as it was for the caller.
TEST(SmlConvertTo, OtherCommandsThatFitNoMessageFailAndLeaveTheListAsItWas)
{
    for (uint32_t encoding : kEncodings) {
        struct Case {
            const char *name;
            uint64_t max;
            // Only the first case has an oversized alert. In the second the data is small, so the
            // limit alone causes the failure.
            size_t alertData;
        } const cases[] = {
            {"a generic alert larger than any message", 1200, 5000},
            {"a limit below the header itself", 60, 10},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            Session session(encoding, c.max);
            // The alert stands between Statuses that fit, so the conversion meets commands it
            // could send or defer before and after the one that fails.
            session.add({header(), statusOf(1, MRVN_SML_CMD_ALERT), genericAlert(2, c.alertData),
                         statusOf(3, MRVN_SML_CMD_ADD), final()});
            const Written before = write(&session.s.outgoing, encoding);
            const Converted r = convert(session);
            EXPECT_EQ(r.rc, MRVN_ERR_FAILED);
            // Nothing may be moved to pending when the conversion fails, not even Status 3, which
            // comes after the alert.
            EXPECT_TRUE(mrvn_ListEmpty(&session.s.pending));
            const Written after = write(&session.s.outgoing, encoding);
            EXPECT_EQ(after.bytes, before.bytes);
        }
    }
}

TEST(SmlConvertTo, NullArgumentsAreRefused)
{
    Session session;
    session.add({header(), final()});
    // Junk values again, to show that the outputs are cleared even when the session is missing.
    uint8_t *out = reinterpret_cast<uint8_t *>(1);
    uint64_t length = 5;
    EXPECT_EQ(mrvn_SmlConvertToSyncML(nullptr, &out, &length), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(mrvn_SmlConvertToSyncML(&session.s, nullptr, &length), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_SmlConvertToSyncML(&session.s, &out, nullptr), MRVN_ERR_INVALID_PARAM);
}

// Over random commands and limits: every message is within the limit, the
// deferred commands come out in the following messages in their order, none
// is lost or sent twice, and one Final ends the package.
TEST(SmlConvertTo, RandomPackagesSplitWithinTheLimitInOrder)
{
    // Counts the packages that took more than one message, for the check after the loop.
    int cutPackages = 0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Each package draws from its own seeded generator, so the seed in the trace is enough to
        // repeat a failing package with the same standard library.
        std::mt19937 random(seed);
        auto pick = [&](uint32_t low, uint32_t high) {
            return std::uniform_int_distribution<uint32_t>(low, high)(random);
        };
        const uint32_t encoding = kEncodings[pick(0, 1)];
        Session session(encoding);
        session.add(header(26, 1));
        std::vector<uint64_t> order; // the deferrable commands, in order
        std::vector<uint64_t> fixed; // those that must go in the first message
        uint64_t id = 1;
        if (pick(0, 1)) {
            session.add(status(id, 1, 0, MRVN_SML_CMD_HEADER, 200, "IMEI:1", "http://srv"));
            fixed.push_back(id++);
        }
        const uint32_t count = pick(1, 25);
        // The alert goes in ahead of the command with this index; count + 1 is a value the loop
        // does not reach and means no alert.
        const uint32_t alert1222At = pick(0, 1) ? pick(0, count) : count + 1;
        for (uint32_t i = 0; i < count; ++i) {
            if (i == alert1222At) {
                session.add(alert(id, 1222));
                // The alert takes the next id like any other command, so the ids rise in list
                // order whether or not it is present.
                fixed.push_back(id++);
            }
            switch (pick(0, 3)) {
            case 0: session.add(statusOf(id, MRVN_SML_CMD_REPLACE)); break;
            case 1: session.add(resultsOf(id, id, pick(0, 600))); break;
            case 2: session.add(genericAlert(id, pick(0, 300))); break;
            default:
                // A Status that carries an item of its own, to vary the lengths further. It refers
                // to its own id, which no Results share, because each id is given out once.
                session.add(status(id, 1, id, MRVN_SML_CMD_GET, 200, nullptr, nullptr, nullptr,
                                   {item(loc("./Vendor/Item"), nullptr, nullptr, pcdata(filler(pick(0, 80), id)))}));
                break;
            }
            order.push_back(id++);
        }
        session.add(final());

        // The limit lies between a message that carries the fixed part, the
        // largest command and a Final, and the whole package.
        uint64_t largest = 0;
        {
            Message base{header(26, 1)};
            const uint64_t empty = writtenLength(base.list(), encoding);
            // Each command, the Final included, is taken out of the package, measured alone beside
            // a header, and put back, so that the package is unchanged afterwards.
            for (mrvn_ListNode *link = session.s.outgoing.next->next; link != &session.s.outgoing;) {
                // The successor has to be read before the removal, since appending the link to the
                // probe list changes its neighbours.
                mrvn_ListNode *next = link->next;
                mrvn_ListRemove(&session.s.outgoing, link);
                mrvn_ListAppend(base.list(), link);
                const uint64_t with = writtenLength(base.list(), encoding);
                // Subtracting the header's length leaves what the command itself adds. If a header
                // takes 300 bytes and 520 with the command, it counts as 220.
                largest = std::max(largest, with - empty);
                mrvn_ListRemove(base.list(), link);
                // Inserting after the node that now precedes next puts the command back in its old
                // place.
                mrvn_ListInsert(next->prev, link);
                link = next;
            }
        }
        uint64_t fixedLength = 0;
        {
            Message base{header(26, 1)};
            if (!fixed.empty() && fixed.front() == 1)
                mrvn_ListAppend(base.list(), &status(1, 1, 0, MRVN_SML_CMD_HEADER, 200, "IMEI:1", "http://srv")->node);
            // CmdID 99 has two digits, as many as any id given out here: there are at most 25
            // commands, one header Status and one alert, so ids end at 27.
            if (alert1222At <= count)
                mrvn_ListAppend(base.list(), &alert(99, 1222)->node);
            mrvn_ListAppend(base.list(), &final()->node);
            fixedLength = writtenLength(base.list(), encoding);
        }
        const uint64_t whole = writtenLength(&session.s.outgoing, encoding);
        // With this much room any single command fits beside the fixed part and a Final. So no
        // Results are replaced by a 413 and no conversion has to fail, which the checks below rely
        // on.
        const uint64_t low = fixedLength + largest + 4; // later headers may grow a digit
        // If low is 1500 and the whole 4000, the limit falls between 1500 and 4000, and at 4000
        // nothing is cut. Where low already covers the whole, subtracting would wrap, so low is
        // taken as it is.
        const uint64_t max = low >= whole ? low : low + pick(0, static_cast<uint32_t>(whole - low));
        session.s.serverMaxMsgSize = max;

        std::vector<uint64_t> sent;
        int finals = 0;
        for (uint64_t msg = 1;; ++msg) {
            // Every later message has to send at least one deferred command, so a package that
            // needs more messages than this is going round in circles.
            ASSERT_LE(msg, count + 2u) << "no progress";
            const int32_t outgoingBefore = mrvn_ListLength(&session.s.outgoing);
            const Converted c = convert(session);
            ASSERT_EQ(c.rc, MRVN_OK);
            ASSERT_LE(c.bytes.size(), max);
            const Body body = readBody(c.bytes, encoding);
            // Checked before this message's Finals are added, so it concerns only the messages
            // before it.
            ASSERT_FALSE(finals > 0) << "a message after the Final";
            finals += body.finals;
            for (uint64_t cmdId : body.ids) {
                // Fixed commands are passed over in the first message only. One that was deferred
                // by mistake would enter sent and break the comparison with order.
                if (msg == 1 && std::find(fixed.begin(), fixed.end(), cmdId) != fixed.end())
                    continue;
                sent.push_back(cmdId);
            }
            if (msg > 1) {
                EXPECT_GT(body.ids.size(), 0u) << "a message without commands, of " << outgoingBefore;
            }
            const bool done = mrvn_ListEmpty(&session.s.pending);
            // The Final and an empty pending list must go together: a Final too early would end
            // the package with commands still waiting, and a missing one would leave it open.
            EXPECT_EQ(body.finals, done ? 1 : 0) << "message " << msg;
            if (done) {
                cutPackages += msg > 1;
                break;
            }
            session.nextMessage(msg + 1);
        }
        EXPECT_EQ(finals, 1);
        // Comparing the whole sequence catches a lost, repeated or misplaced command at once.
        EXPECT_EQ(sent, order);
    }
    // The limits must really cut packages, not only let them through whole.
    EXPECT_GT(cutPackages, 100);
}

// ---- log renderings ------------------------------------------------------------

// A message holding every kind of secret the log must not keep, and one
// value it must keep.
Message secretMessage(uint32_t secretKind = MRVN_SML_PCDATA_OPAQUE)
{
    // The secrets sit in the header's Cred and Meta, in the challenge of a Status, in items
    // addressed by either of their two locations, and in an Add nested in an Atomic. A redaction
    // that handles only top-level commands or only one of the addresses is thus found out. Only
    // SECRETPW6 takes its Data kind from secretKind. AAuthName is the value that must stay, beside
    // two neighbours under the same parent that must not.
    mrvn_SmlCmd *hdr = header();
    hdr->u.hdr.cred = cred(meta(1, "syncml:auth-md5"), pcdata("Q1JFRFNFQ1JFVA=="));
    hdr->u.hdr.meta = meta(0, nullptr, 0, 0, "SERVERNONCE1", 8000);
    return Message{
        hdr,
        status(1, 1, 0, MRVN_SML_CMD_HEADER, 212, nullptr, nullptr,
               chal(meta(1, "syncml:auth-md5", 0, 0, "CHALNONCE2"))),
        generic(mrvn_BldBuildCmdReplace, 2, nullptr,
                {item(loc("./DMAcc/srv/AppAuth/1/AAuthSecret"), nullptr, meta(4), pcdata("SECRETPW3")),
                 item(loc("./DMAcc/srv/AppAuth/1/AAuthData"), nullptr, meta(1), pcdata("U0VDUkVUNA==")),
                 item(loc("./DMAcc/srv/AppAuth/1/AAuthName"), nullptr, meta(4), pcdata("visible-name"))}),
        results(3, 1, 4, nullptr, nullptr, nullptr,
                {item(nullptr, loc("./Vendor/Acc/ServerPW"), nullptr, pcdata("SECRETPW5")),
                 item(nullptr, loc("./Vendor/Acc/ClientPW"), nullptr, pcdata("SECRETPW6", secretKind))}),
        container(mrvn_BldBuildCmdAtomic, 5, nullptr,
                  {generic(mrvn_BldBuildCmdAdd, 6, nullptr,
                           {item(loc("./Other/ClientPW"), nullptr, meta(4), pcdata("SECRETPW7"))})}),
        final()};
}

// Has to list each secret planted in secretMessage; one that is added there alone would go
// unchecked.
const char *const kSecrets[] = {"Q1JFRFNFQ1JFVA==", "SERVERNONCE1", "CHALNONCE2", "SECRETPW3", "U0VDUkVUNA==",
                                "SECRETPW5", "SECRETPW6", "SECRETPW7"};

TEST(SmlLogRendering, RedactedRenderingHoldsNoSecret)
{
    Message message = secretMessage();
    for (uint32_t encoding : kEncodings) {
        SCOPED_TRACE("encoding " + std::to_string(encoding));
        const Written bytes = write(message.list(), encoding);
        ASSERT_EQ(bytes.rc, MRVN_OK);
        char *plain = nullptr;
        // Only WBXML needs this rendering; the XML message is readable text already.
        if (encoding == MRVN_SML_ENCODING_WBXML) {
            ASSERT_EQ(mrvn_Wbxml2Xml(reinterpret_cast<const uint8_t *>(bytes.bytes.data()), bytes.bytes.size(),
                                     &plain),
                      MRVN_OK);
            // Without redaction every secret is there: the check below is not vacuous.
            for (const char *secret : kSecrets)
                EXPECT_NE(strstr(plain, secret), nullptr) << secret;
            free(plain);
        }
        char *redacted = nullptr;
        ASSERT_EQ(mrvn_SmlRedactForLog(encoding, reinterpret_cast<const uint8_t *>(bytes.bytes.data()),
                                       bytes.bytes.size(), &redacted),
                  MRVN_OK);
        ASSERT_NE(redacted, nullptr);
        for (const char *secret : kSecrets)
            EXPECT_EQ(strstr(redacted, secret), nullptr) << secret << " reached the log:\n" << redacted;
        // Guards against the opposite error, a redaction that wipes ordinary values too.
        EXPECT_NE(strstr(redacted, "visible-name"), nullptr);
        EXPECT_NE(strstr(redacted, "AAuthSecret"), nullptr) << "the item itself stays, only its Data goes";
        // The rendering is a message the engine reads again.
        Message back{};
        // Whatever encoding went in, the rendering is XML and ends with a null character, so it is
        // read as XML up to strlen.
        EXPECT_EQ(mrvn_TranslatorSml2CmdList(MRVN_SML_ENCODING_XML, back.list(),
                                             reinterpret_cast<const uint8_t *>(redacted), strlen(redacted)),
                  MRVN_OK);
        free(redacted);
    }
}

// (Opaque Data reads back from WBXML as text, so all Data here is text.)
// libwbxml's encoding puts repeated texts in the string table, where a
// secret must not slip past the redaction either.
TEST(SmlLogRendering, RedactionReachesSecretsInAStringTable)
{
    Message message = secretMessage(MRVN_SML_PCDATA_TEXT);
    // XML is the starting point because libwbxml, not the engine's writer, has to produce the
    // WBXML here.
    const Written xml = write(message.list(), MRVN_SML_ENCODING_XML);
    for (bool stringTable : {false, true}) {
        const std::string wbxml = smlr::libwbxmlEncode(xml.bytes, stringTable);
        ASSERT_FALSE(wbxml.empty());
        char *redacted = nullptr;
        ASSERT_EQ(mrvn_SmlRedactForLog(MRVN_SML_ENCODING_WBXML, reinterpret_cast<const uint8_t *>(wbxml.data()),
                                       wbxml.size(), &redacted),
                  MRVN_OK);
        // A secret in the string table is only referred to from its element, so the redaction has
        // to resolve such references to find it.
        for (const char *secret : kSecrets)
            EXPECT_EQ(strstr(redacted, secret), nullptr) << secret;
        EXPECT_NE(strstr(redacted, "visible-name"), nullptr);
        free(redacted);
    }
}

TEST(SmlLogRendering, WbxmlRendersAsTheSameMessageInXml)
{
    Message message = secretMessage(MRVN_SML_PCDATA_TEXT);
    const Written wbxml = write(message.list(), MRVN_SML_ENCODING_WBXML);
    const Written xml = write(message.list(), MRVN_SML_ENCODING_XML);
    // Both functions take the same arguments and must give the same text, byte for byte what the
    // writer makes of the list directly.
    for (auto render : {mrvn_TranslatorSml2Xml, mrvn_Wbxml2Xml}) {
        char *text = nullptr;
        ASSERT_EQ(render(reinterpret_cast<const uint8_t *>(wbxml.bytes.data()), wbxml.bytes.size(), &text),
                  MRVN_OK);
        EXPECT_EQ(std::string(text), xml.bytes);
        // libwbxml decodes the same WBXML into the same document.
        const std::string canonical = smlr::canonicalXml(text);
        // canonicalXml returns an empty string for a document it cannot parse, so without this
        // check two failures would pass as equal.
        EXPECT_FALSE(canonical.empty());
        // The canonical form is compared because libwbxml may spell the same document differently,
        // for instance in its namespace declarations.
        EXPECT_EQ(canonical, smlr::canonicalXml(smlr::libwbxmlDecode(wbxml.bytes)));
        free(text);
    }
}

TEST(SmlLogRendering, FailuresGiveNoText)
{
    const std::string broken = "\x02\x00\x00\x6a\x00\x6d\x6c";
    for (auto render : {mrvn_TranslatorSml2Xml, mrvn_Wbxml2Xml}) {
        // The junk pointer shows that a failed rendering sets the output to null, so that a caller
        // can free it without harm.
        char *text = reinterpret_cast<char *>(1);
        EXPECT_NE(render(reinterpret_cast<const uint8_t *>(broken.data()), broken.size(), &text), MRVN_OK);
        EXPECT_EQ(text, nullptr);
        text = reinterpret_cast<char *>(1);
        EXPECT_EQ(render(nullptr, 4, &text), MRVN_ERR_INVALID_PARAM);
        EXPECT_EQ(text, nullptr);
        // Without a place for the text, the call is refused as a parameter error even though the
        // bytes are bad as well.
        EXPECT_EQ(render(reinterpret_cast<const uint8_t *>(broken.data()), broken.size(), nullptr),
                  MRVN_ERR_INVALID_PARAM);
    }
    char *text = reinterpret_cast<char *>(1);
    EXPECT_NE(mrvn_SmlRedactForLog(MRVN_SML_ENCODING_WBXML, reinterpret_cast<const uint8_t *>(broken.data()),
                                   broken.size(), &text),
              MRVN_OK);
    EXPECT_EQ(text, nullptr);
    text = reinterpret_cast<char *>(1);
    // An unknown encoding is reported as a parameter error, while bad bytes in a known one only
    // have to give some failure.
    EXPECT_EQ(mrvn_SmlRedactForLog(7, reinterpret_cast<const uint8_t *>(broken.data()), broken.size(), &text),
              MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(text, nullptr);
}

} // namespace

namespace {

// Every allocation of a cutting conversion may fail: the conversion then
// reports it, defers nothing and leaves the outgoing list whole.
TEST(SmlConvertTo, AFailedAllocationDefersNothingAndKeepsTheList)
{
    for (uint32_t encoding : kEncodings) {
        // Each run builds a new Session, since a failed one may already have replaced Results in
        // its list. The lambda returns true after a failed conversion and false once one succeeds,
        // when no failure is left to try.
        forEachAllocationFailure([&] {
            // WBXML is more compact, so it needs a lower limit for the same commands to be cut.
            // The Results below, with 4000 and 3000 bytes of data, exceed both limits.
            Session session(encoding, encoding == MRVN_SML_ENCODING_XML ? 1500 : 400);
            session.add({header(), status(1, 1, 0, MRVN_SML_CMD_HEADER, 200),
                         status(2, 1, 7, MRVN_SML_CMD_GET, 200)});
            // Refers to command 7 like Status 2, so this one takes the path where an existing
            // Status becomes the 413.
            session.add(results(3, 1, 7, nullptr, nullptr, nullptr,
                                {item(nullptr, loc("./A"), meta(4), pcdata(filler(4000, 1)))}));
            session.add(resultsOf(4, 8, 3000)); // no Get Status: a new 413 is made
            for (uint64_t id = 5; id <= 14; ++id)
                session.add(statusOf(id, MRVN_SML_CMD_ADD));
            session.add(final());
            const Converted c = convert(session);
            if (c.rc == MRVN_OK) {
                // Proves that the sweep covered a conversion that really cuts, including the
                // allocations made for that.
                EXPECT_FALSE(mrvn_ListEmpty(&session.s.pending));
                return false;
            }
            EXPECT_EQ(c.rc, MRVN_ERR_NO_MEMORY);
            EXPECT_TRUE(mrvn_ListEmpty(&session.s.pending));
            // Whatever was settled before the fault (a 413) may stay; no command is lost.
            EXPECT_GE(mrvn_ListLength(&session.s.outgoing), 15);
            return true;
        });
    }
}

} // namespace

namespace {

// The session record comes zero-filled: its list heads are set up on first use.
TEST(SmlConvert, WorksOnAZeroFilledSessionRecord)
{
    const std::string xml = readFile(dataPath("server_session_start.xml"));
    // calloc leaves even the list heads with null links, unlike Session, which sets them up
    // itself.
    auto *s = static_cast<mrvn_SessionContext *>(calloc(1, sizeof(mrvn_SessionContext)));
    s->acceptType = MRVN_MIME_DM_XML;
    ASSERT_EQ(mrvn_SmlConvertFromSyncML(s, reinterpret_cast<const uint8_t *>(xml.data()), xml.size()), MRVN_OK);
    EXPECT_GT(mrvn_ListLength(&s->received), 2);
    // The test appends to outgoing before any sending conversion has run, so it must set up this
    // head itself; pending is left zeroed for the conversion to deal with.
    mrvn_ListHeadInit(&s->outgoing);
    mrvn_ListConcatenate(&s->outgoing, &s->received);
    const uint64_t whole = writtenLength(&s->outgoing, MRVN_SML_ENCODING_XML);
    // One byte less than the whole is enough to force a cut, so pending has to be put to use.
    s->serverMaxMsgSize = whole - 1;
    uint8_t *out = nullptr;
    uint64_t length = 0;
    ASSERT_EQ(mrvn_SmlConvertToSyncML(s, &out, &length), MRVN_OK);
    EXPECT_LT(length, whole);
    EXPECT_FALSE(mrvn_ListEmpty(&s->pending));
    free(out);
    // The received commands were moved into outgoing, so these two lists hold everything there is
    // to destroy. The record goes last because the heads lie inside it.
    mrvn_BldDestroyCmdList(&s->outgoing);
    mrvn_BldDestroyCmdList(&s->pending);
    free(s);
}

} // namespace
