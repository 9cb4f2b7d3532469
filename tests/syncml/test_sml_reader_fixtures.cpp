// Realistic server packages (tests/syncml/data/*.xml) through the reader
// and the writer in both encodings, judged against libwbxml and expat.
#include <gtest/gtest.h>

#include "sml_reader_support.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_sml_cmd.h"

using namespace smlr;

namespace {

// Parameterised by fixture file name. Each TEST_P below runs once for every name fixtureNames()
// returns, and xml() reads the file from disk again at each call, so the tests share no state.
class ServerPackage : public ::testing::TestWithParam<std::string> {
protected:
    std::string xml() const { return readFile(dataPath(GetParam())); }
};

// GoogleTest accepts just letters, digits and underscores in a parameter name, and the names must
// differ. The last four characters, the length of ".xml", are cut off, so "server_alerts_exec.xml"
// becomes "server_alerts_exec". Two files that differ only in '.' against '-' would clash.
std::string fixtureName(const ::testing::TestParamInfo<std::string> &info)
{
    std::string name = info.param.substr(0, info.param.size() - 4);
    for (char &c : name)
        if (c == '.' || c == '-')
            c = '_';
    return name;
}

// XML to command list to XML, and on to WBXML and back: one output.
TEST_P(ServerPackage, RoundTripsInBothEncodings)
{
    CmdList list;
    ASSERT_EQ(parseXml(list, xml()), MRVN_OK);
    int32_t rc;
    const std::string written = write(list, MRVN_SML_ENCODING_XML, &rc);
    ASSERT_EQ(rc, MRVN_OK);
    const std::string wbxml = write(list, MRVN_SML_ENCODING_WBXML, &rc);
    ASSERT_EQ(rc, MRVN_OK);

    EXPECT_EQ(roundTrip(written, MRVN_SML_ENCODING_XML), written);
    // roundTrip() takes the encoding of its input and gives back XML in both cases, so the WBXML
    // result can be compared with the XML text directly.
    EXPECT_EQ(roundTrip(wbxml, MRVN_SML_ENCODING_WBXML), written);
    // The fixture and the engine's own form are the same document.
    EXPECT_EQ(canonicalXml(written), canonicalXml(xml()));
}

// The engine's WBXML, decoded by libwbxml, is the engine's XML document.
TEST_P(ServerPackage, EngineWbxmlDecodesWithLibwbxml)
{
    CmdList list;
    ASSERT_EQ(parseXml(list, xml()), MRVN_OK);
    const std::string written = write(list, MRVN_SML_ENCODING_XML);
    const std::string wbxml = write(list, MRVN_SML_ENCODING_WBXML);
    const std::string decoded = libwbxmlDecode(wbxml);
    ASSERT_FALSE(decoded.empty());
    EXPECT_EQ(canonicalXml(decoded), canonicalXml(written));
}

// WBXML that libwbxml encodes (string table, STR_T, OPAQUE, page switches)
// reads as the same command list as the XML itself.
TEST_P(ServerPackage, LibwbxmlEncodingReadsAsTheXml)
{
    const std::string expected = roundTrip(xml(), MRVN_SML_ENCODING_XML);
    // Without this stop, two empty results would compare equal below and the test would pass
    // without having read anything.
    ASSERT_FALSE(expected.empty());
    // With the string table the strings may be stored once and referred to by offset; without it
    // they must stand in the body. Both forms have to give the same list.
    for (bool stringTable : {true, false}) {
        const std::string wbxml = libwbxmlEncode(xml(), stringTable);
        ASSERT_FALSE(wbxml.empty());
        EXPECT_EQ(roundTrip(wbxml, MRVN_SML_ENCODING_WBXML), expected) << "string table: " << stringTable;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ServerPackage, ::testing::ValuesIn(fixtureNames()), fixtureName);

TEST(ServerPackageFixtures, AreThere)
{
    // An empty fixture list would instantiate no ServerPackage test and so go unnoticed. Four is
    // the number of files that the content tests below open by name.
    EXPECT_GE(fixtureNames().size(), 4u);
}

// What the reader makes of the fixtures, field by field where it matters.
TEST(ServerPackageContent, SessionStartHeaderAndChallenge)
{
    CmdList list;
    ASSERT_EQ(parseXml(list, readFile(dataPath("server_session_start.xml"))), MRVN_OK);
    // SyncHdr and Final take entries of their own, at index 0 and 8. The fixed indexes below rely
    // on this count, so a mismatch stops the test here.
    ASSERT_EQ(list.size(), 9u);
    const mrvn_SmlSyncHdr &hdr = list.at(0)->u.hdr;
    EXPECT_EQ(hdr.verDTD, MRVN_SML_VERSION_1_2);
    // The session ID is held as a number, 0x1A2F or 6703, not as text.
    EXPECT_EQ(hdr.sessionID, 0x1A2Fu);
    EXPECT_EQ(hdr.msgID, 1u);
    EXPECT_STREQ(hdr.source->locName, "dmserver");
    // A bare '&' is not allowed in XML text, so finding one here shows that the reader has decoded
    // the URI.
    EXPECT_STREQ(hdr.respURI, "https://dm.example.com/oma/dm?sid=1A2F&node=3");
    ASSERT_NE(hdr.cred, nullptr);
    EXPECT_EQ(hdr.cred->meta->format, MRVN_FORMAT_B64);
    EXPECT_STREQ(hdr.cred->meta->type, "syncml:auth-md5");
    EXPECT_EQ(hdr.meta->maxMsgSize, 16384u);
    EXPECT_EQ(hdr.meta->maxObjSize, 1048576u);

    const mrvn_SmlStatus &status = list.at(1)->u.status;
    EXPECT_EQ(status.cmd, MRVN_SML_CMD_HEADER);
    EXPECT_EQ(status.data, 212u);
    ASSERT_NE(status.chal, nullptr);
    // The nonce is still in its padded Base64 text form, not decoded bytes.
    EXPECT_STREQ(status.chal->meta->nextNonce, "MTIzNDU2Nzg5MA==");

    mrvn_SmlCmd *replace = list.at(5);
    // The type tells which member of u applies, so it is asserted before the items are read.
    ASSERT_EQ(replace->type, MRVN_SML_CMD_REPLACE);
    auto items = itemsOf(replace);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(dataOf(items[0]), "https://dm.example.com/oma/dm?a=1&b=<2>");
    EXPECT_EQ(items[1]->meta->format, MRVN_FORMAT_INT);

    // Numeric character references decode to UTF-8.
    auto greeting = itemsOf(list.at(7));
    ASSERT_EQ(greeting.size(), 1u);
    // The literal is split before the 'e' because a hex escape takes in every hex digit that
    // follows, and \x9Fe would be one escape.
    EXPECT_EQ(dataOf(greeting[0]), "Gr\xC3\xBC\xC3\x9F" "e, Welt!");
    // The size counts UTF-8 bytes: twelve characters, two of them two bytes long, make 14.
    EXPECT_EQ(greeting[0]->meta->size, 14u);
    EXPECT_EQ(list.at(8)->type, MRVN_SML_CMD_FINAL);
}

TEST(ServerPackageContent, AlertsExecAndNoResp)
{
    CmdList list;
    ASSERT_EQ(parseXml(list, readFile(dataPath("server_alerts_exec.xml"))), MRVN_OK);
    const uint64_t codes[] = {1100, 1101, 1102, 1103, 1104};
    // The alerts fill entries 2 to 6 in message order, so entry 4 is the one with code 1102 and
    // entry 5 the one with 1103.
    for (size_t i = 0; i < 5; ++i) {
        mrvn_SmlCmd *alert = list.at(2 + i);
        ASSERT_EQ(alert->type, MRVN_SML_CMD_ALERT);
        EXPECT_EQ(alert->u.alert.data, codes[i]);
    }
    // The options arrive as one undivided string; the reader decodes the escaped '&' but does not
    // split at it.
    EXPECT_EQ(dataOf(itemsOf(list.at(4))[0]), "MAXDT=120&DR=guest&MAXLEN=16&IT=A&ET=T");
    EXPECT_EQ(itemsOf(list.at(5)).size(), 5u);

    mrvn_SmlCmd *exec = list.at(7);
    ASSERT_EQ(exec->type, MRVN_SML_CMD_EXEC);
    EXPECT_EQ(exec->noResp, 1u);
    EXPECT_STREQ(exec->u.exec.correlator, "fumo-7f3a");
    // Escaped markup inside Data stays text and is not read as elements.
    EXPECT_EQ(dataOf(itemsOf(exec)[0]), "<pkg id=\"7\"/> & more");
    // The flag belongs to a single command: entries 7 and 8 have it, entry 1 does not.
    EXPECT_EQ(list.at(8)->noResp, 1u);
    EXPECT_EQ(list.at(1)->noResp, 0u);
}

TEST(ServerPackageContent, LargeObjectChunk)
{
    CmdList list;
    ASSERT_EQ(parseXml(list, readFile(dataPath("server_large_object.xml"))), MRVN_OK);
    mrvn_SmlCmd *replace = list.at(3);
    ASSERT_EQ(replace->type, MRVN_SML_CMD_REPLACE);
    // This Meta hangs on the command itself. The item has a separate one, which carries the size
    // and the EMI entries.
    EXPECT_EQ(replace->u.generic.meta->format, MRVN_FORMAT_B64);
    auto items = itemsOf(replace);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->moreData, 1u);
    EXPECT_EQ(items[0]->meta->size, 96u);
    // In an empty list, next points back at the head, which is no mrvn_StrListItem. The length is
    // therefore asserted before the first entry is converted.
    ASSERT_EQ(mrvn_ListLength(&items[0]->meta->emi), 2);
    auto *first = MRVN_LIST_ENTRY(items[0]->meta->emi.next, mrvn_StrListItem, node);
    EXPECT_STREQ(first->str, "chunk-1");
    // No Final: the package goes on in the next message.
    EXPECT_EQ(list.at(list.size() - 1)->type, MRVN_SML_CMD_ALERT);
}

TEST(ServerPackageContent, AtomicAndSequenceNest)
{
    CmdList list;
    ASSERT_EQ(parseXml(list, readFile(dataPath("server_atomic_sequence.xml"))), MRVN_OK);
    mrvn_SmlCmd *atomic = list.at(3);
    ASSERT_EQ(atomic->type, MRVN_SML_CMD_ATOMIC);
    // Nested commands live in the Atomic's own list and take no index at the top level, so the
    // Sequence follows directly at 4.
    EXPECT_EQ(mrvn_ListLength(&atomic->u.atomic.cmds), 4);
    mrvn_SmlCmd *sequence = list.at(4);
    ASSERT_EQ(sequence->type, MRVN_SML_CMD_SEQUENCE);
    std::vector<uint32_t> types;
    // A Sequence keeps its children in u.atomic as well. The list is circular and its head is not
    // a command, so the walk ends on coming back to the head.
    for (mrvn_ListNode *l = sequence->u.atomic.cmds.next; l != &sequence->u.atomic.cmds; l = l->next)
        types.push_back(MRVN_SML_CMD_OF(l)->type);
    EXPECT_EQ(types, (std::vector<uint32_t>{MRVN_SML_CMD_GET, MRVN_SML_CMD_COPY, MRVN_SML_CMD_ALERT}));
    EXPECT_EQ(list.at(5)->type, MRVN_SML_CMD_EXEC);

    // Replace, then Exec: a Sequence may run an Exec (an Atomic may not).
    mrvn_SmlCmd *update = list.at(6);
    ASSERT_EQ(update->type, MRVN_SML_CMD_SEQUENCE);
    // With exactly two children, next of the head is the first and prev is the last, which the
    // lines below depend on.
    ASSERT_EQ(mrvn_ListLength(&update->u.atomic.cmds), 2);
    EXPECT_EQ(MRVN_SML_CMD_OF(update->u.atomic.cmds.next)->type, MRVN_SML_CMD_REPLACE);
    mrvn_SmlCmd *exec = MRVN_SML_CMD_OF(update->u.atomic.cmds.prev);
    ASSERT_EQ(exec->type, MRVN_SML_CMD_EXEC);
    EXPECT_STREQ(exec->u.exec.correlator, "fumo-seq-1");
}

} // namespace
