// SyncML writer: exact XML and WBXML bytes, escaping, the structural rules
// that refuse a message, and the list left as it was.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_sml_codepage.h"
#include "dme/engine/mrvn_sml_writer.h"
#include "test_sml_writer_fixtures.h"

using namespace smltest;

namespace {

// Widens nothing by hand: bytes such as 0xA4 can stand in a braced list as ints, where a char list
// would reject them as narrowing. Zero bytes are kept, because push_back does not treat NUL as an
// end, so expected WBXML can be joined with + without losing its 0x00 bytes.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

// WBXML element with an inline string: token|content, STR_I, text, NUL, END.
std::string wbxmlText(int token, const std::string &text)
{
    // 0x40 is the WBXML "has content" bit, so token 0x31 with "1.2" gives 71 03 31 2E 32 00 01.
    // The text must hold no NUL of its own, since the first one ends an inline string.
    return bytes({token | 0x40, 0x03}) + text + bytes({0x00, 0x01});
}

// Turns both sides of a byte comparison into readable text, so a mismatch prints as "6B 12 01"
// instead of control characters.
std::string hex(const std::string &data)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The loop variable is unsigned so that a byte above 0x7F shifts down to 0..15. A signed char
    // could give a negative index into digits.
    for (unsigned char c : data) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// The body of a message holding one command after the default header.
std::string xmlBodyOf(mrvn_SmlCmd *cmd)
{
    // The command goes after the default header, so the frame around it is known in advance and
    // can be cut off below. Callers then compare the command's own XML and need not repeat the
    // header.
    Message message{header(), cmd};
    Written w = writeXml(message);
    EXPECT_EQ(w.rc, MRVN_OK);
    const std::string start = kXmlStart + kXmlHeader + "<SyncBody>";
    const std::string end = "</SyncBody></SyncML>";
    // Both tests guard the substr at the end. The first proves that the prefix to be removed is
    // really there; the second keeps the unsigned length from wrapping when the output is too
    // short to hold prefix and tail together.
    if (w.bytes.compare(0, start.size(), start) != 0 || w.bytes.size() < start.size() + end.size()) {
        // ADD_FAILURE is used because a fatal ASSERT_ macro needs a function returning void. The
        // whole output is returned, so the caller's comparison fails as well and shows what was
        // written.
        ADD_FAILURE() << "unexpected frame: " << w.bytes;
        return w.bytes;
    }
    return w.bytes.substr(start.size(), w.bytes.size() - start.size() - end.size());
}

} // namespace

// ---- XML form ------------------------------------------------------------------

TEST(SmlWriterXml, HeaderOnlyMessageIsOneLine)
{
    // Session 26 is written in hexadecimal as 1A, while message number 1 is decimal. The list
    // holds no commands, yet SyncBody is still written as an open and close pair, not as a
    // self-closed element.
    Message message{header(26, 1)};
    Written w = writeXml(message);
    ASSERT_EQ(w.rc, MRVN_OK);
    EXPECT_EQ(w.bytes,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
              "<SyncML xmlns='SYNCML:SYNCML1.2'>"
              "<SyncHdr>"
              "<VerDTD>1.2</VerDTD>"
              "<VerProto>DM/1.2</VerProto>"
              "<SessionID>1A</SessionID>"
              "<MsgID>1</MsgID>"
              "<Target><LocURI>http://srv/dm</LocURI></Target>"
              "<Source><LocURI>IMEI:1234</LocURI></Source>"
              "</SyncHdr>"
              "<SyncBody></SyncBody>"
              "</SyncML>");
    EXPECT_TRUE(w.terminated);
}

TEST(SmlWriterXml, HeaderWithEveryMember)
{
    // The header is built directly with the builder because this test needs the names, RespURI,
    // Cred and Meta that the default header leaves out. The versions are 1.1 here, which also
    // changes VerProto to DM/1.1.
    mrvn_SmlCmd *hdr = newCmd();
    mrvn_BldBuildSyncHdr(hdr, MRVN_SML_VERSION_1_1, MRVN_SML_VERSION_1_1, 0xBEEF, 42, loc("http://srv", "Srv"),
                         loc("IMEI:1", "dev"), dup("http://srv/next"),
                         cred(meta(0, "syncml:auth-basic"), pcdata("dTpw")),
                         meta(0, nullptr, 0, 0, nullptr, 10000, 0));
    Message message{hdr};
    Written w = writeXml(message);
    ASSERT_EQ(w.rc, MRVN_OK);
    // Pins the order of the optional members after Source: RespURI, then Cred, then Meta. Inside
    // the header Meta just MaxMsgSize appears, since a null text and a zero Format, Mark, Size or
    // MaxObjSize produce no element.
    EXPECT_EQ(w.bytes, kXmlStart +
                           "<SyncHdr><VerDTD>1.1</VerDTD><VerProto>DM/1.1</VerProto><SessionID>BEEF</SessionID>"
                           "<MsgID>42</MsgID>"
                           "<Target><LocURI>http://srv</LocURI><LocName>Srv</LocName></Target>"
                           "<Source><LocURI>IMEI:1</LocURI><LocName>dev</LocName></Source>"
                           "<RespURI>http://srv/next</RespURI>"
                           "<Cred><Meta><Type xmlns='syncml:metinf'>syncml:auth-basic</Type></Meta>"
                           "<Data>dTpw</Data></Cred>"
                           "<Meta><MaxMsgSize xmlns='syncml:metinf'>10000</MaxMsgSize></Meta>"
                           "</SyncHdr><SyncBody></SyncBody></SyncML>");
}

TEST(SmlWriterXml, NumbersAsSignedDecimalSessionIDAsUpperHex)
{
    // SessionID is 16 bits and MsgID 64 bits, and the two are formatted by different rules, so a
    // row carries an expected text for both.
    struct Case {
        uint16_t sessionID;
        uint64_t msgID;
        const char *sessionText;
        const char *msgText;
    };
    // The rows sit at the edges. MsgID 0 is a real value and is written; 4294967296 is 2^32 and
    // would become 0 if cut to 32 bits; 0x8000000000000000 has the top bit set and so prints as
    // the lowest signed 64-bit number. MRVN_SML_ABSENT - 1 prints as -2, one step from the marker
    // that means "missing". 0x0F0F becomes F0F, without a leading zero.
    const Case cases[] = {
        {1, 0, "1", "0"},
        {10, 4294967296ull, "A", "4294967296"},
        {0xABCD, 0x8000000000000000ull, "ABCD", "-9223372036854775808"},
        {0x0F0F, MRVN_SML_ABSENT - 1, "F0F", "-2"},
    };
    for (const Case &c : cases) {
        Message message{header(c.sessionID, c.msgID)};
        Written w = writeXml(message);
        ASSERT_EQ(w.rc, MRVN_OK);
        // Searching for both elements as one string also proves that MsgID follows SessionID
        // directly, with no white space between them.
        EXPECT_NE(w.bytes.find(std::string("<SessionID>") + c.sessionText + "</SessionID><MsgID>" + c.msgText +
                               "</MsgID>"),
                  std::string::npos)
            << w.bytes;
    }
}

TEST(SmlWriterXml, StatusChildrenWithNothingBetween)
{
    // CmdRef 0 is written as "0". Zero is a valid reference here, the one used for the header, and
    // must not be taken for a missing value, which has its own marker.
    EXPECT_EQ(xmlBodyOf(status(1, 1, 0, MRVN_SML_CMD_HEADER, 212)),
              "<Status><CmdID>1</CmdID><MsgRef>1</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd>"
              "<Data>212</Data></Status>");
}

TEST(SmlWriterXml, StatusWithRefsChalAndItems)
{
    // Chal comes before Data although the status code is an earlier argument than the challenge.
    // The number 1 in the Meta selects the Format name b64, and an item writes whichever of Target
    // and Source it has.
    EXPECT_EQ(xmlBodyOf(status(2, 1, 0, MRVN_SML_CMD_HEADER, 401, "IMEI:1234", "http://srv/dm",
                               chal(meta(1, "syncml:auth-md5", 0, 0, "MTIzNDU=")),
                               {item(loc("./a")), item(nullptr, loc("./b"))})),
              "<Status><CmdID>2</CmdID><MsgRef>1</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd>"
              "<TargetRef>IMEI:1234</TargetRef><SourceRef>http://srv/dm</SourceRef>"
              "<Chal><Meta><Type xmlns='syncml:metinf'>syncml:auth-md5</Type>"
              "<Format xmlns='syncml:metinf'>b64</Format>"
              "<NextNonce xmlns='syncml:metinf'>MTIzNDU=</NextNonce></Meta></Chal>"
              "<Data>401</Data>"
              "<Item><Target><LocURI>./a</LocURI></Target></Item>"
              "<Item><Source><LocURI>./b</LocURI></Source></Item></Status>");
    // A missing status code is skipped, not refused.
    EXPECT_EQ(xmlBodyOf(status(3, 2, 5, MRVN_SML_CMD_DELETE, MRVN_SML_ABSENT)),
              "<Status><CmdID>3</CmdID><MsgRef>2</MsgRef><CmdRef>5</CmdRef><Cmd>Delete</Cmd></Status>");
}

TEST(SmlWriterXml, ResultsWithMetaFormatAndType)
{
    // Inside Meta, Type is written before Format, the reverse of the argument order of meta().
    // Format 4 gives "chr". The null SourceRef leaves no element behind.
    EXPECT_EQ(xmlBodyOf(results(4, 1, 3, meta(4, "text/plain"), "./DevInfo/Mod", nullptr,
                                {item(nullptr, loc("./DevInfo/Mod"), nullptr, pcdata("X1"))})),
              "<Results><CmdID>4</CmdID><MsgRef>1</MsgRef><CmdRef>3</CmdRef>"
              "<Meta><Type xmlns='syncml:metinf'>text/plain</Type><Format xmlns='syncml:metinf'>chr</Format></Meta>"
              "<TargetRef>./DevInfo/Mod</TargetRef>"
              "<Item><Source><LocURI>./DevInfo/Mod</LocURI></Source><Data>X1</Data></Item></Results>");
    // Without MsgRef.
    EXPECT_EQ(xmlBodyOf(results(5, MRVN_SML_ABSENT, 3, nullptr, nullptr, "./s", {item(loc("./t"))})),
              "<Results><CmdID>5</CmdID><CmdRef>3</CmdRef><SourceRef>./s</SourceRef>"
              "<Item><Target><LocURI>./t</LocURI></Target></Item></Results>");
}

TEST(SmlWriterXml, GenericAlertItemMeta)
{
    // The same number 5 is passed twice with different meanings: as Format it becomes "int", as
    // Mark "informational". The Data is marked opaque, so "200" is wrapped in a CDATA section even
    // though it holds nothing that needs escaping.
    EXPECT_EQ(xmlBodyOf(alert(3, 1226, "corr-7",
                              {item(nullptr, loc("./FUMO/Ext"), meta(5, "org.example.fumo", 5),
                                    pcdata("200", MRVN_SML_PCDATA_OPAQUE))})),
              "<Alert><CmdID>3</CmdID><Data>1226</Data><Correlator>corr-7</Correlator>"
              "<Item><Source><LocURI>./FUMO/Ext</LocURI></Source>"
              "<Meta><Type xmlns='syncml:metinf'>org.example.fumo</Type>"
              "<Format xmlns='syncml:metinf'>int</Format>"
              "<Mark xmlns='syncml:metinf'>informational</Mark></Meta>"
              "<Data><![CDATA[200]]></Data></Item></Alert>");
    // Neither Data nor items: still written.
    EXPECT_EQ(xmlBodyOf(alert(1, MRVN_SML_ABSENT)), "<Alert><CmdID>1</CmdID></Alert>");
}

TEST(SmlWriterXml, EveryOtherCommand)
{
    // make is a plain function pointer, so the lambdas in the table may not capture anything. The
    // command is built when its row runs, not when the table is set up.
    struct Case {
        const char *name;
        mrvn_SmlCmd *(*make)();
        const char *xml;
    };
    // The rows also show how optional parts behave: a null Meta writes nothing, an item writes
    // just the members it has, and Final is a self-closed element with no CmdID.
    const Case cases[] = {
        {"Add", [] { return generic(mrvn_BldBuildCmdAdd, 5, meta(4), {item(loc("./a"), nullptr, nullptr, pcdata("v"))}); },
         "<Add><CmdID>5</CmdID><Meta><Format xmlns='syncml:metinf'>chr</Format></Meta>"
         "<Item><Target><LocURI>./a</LocURI></Target><Data>v</Data></Item></Add>"},
        {"Replace", [] { return generic(mrvn_BldBuildCmdReplace, 6, nullptr, {item(loc("./a"))}); },
         "<Replace><CmdID>6</CmdID><Item><Target><LocURI>./a</LocURI></Target></Item></Replace>"},
        {"Delete", [] { return generic(mrvn_BldBuildCmdDelete, 7, nullptr, {item(loc("./a"))}); },
         "<Delete><CmdID>7</CmdID><Item><Target><LocURI>./a</LocURI></Target></Item></Delete>"},
        {"Get", [] { return generic(mrvn_BldBuildCmdGet, 8, nullptr, {item(loc("./a?list=Struct"))}); },
         "<Get><CmdID>8</CmdID><Item><Target><LocURI>./a?list=Struct</LocURI></Target></Item></Get>"},
        {"Copy", [] { return generic(mrvn_BldBuildCmdCopy, 9, nullptr, {item(loc("./b"), loc("./a"))}); },
         "<Copy><CmdID>9</CmdID><Item><Target><LocURI>./b</LocURI></Target>"
         "<Source><LocURI>./a</LocURI></Source></Item></Copy>"},
        {"Exec", [] { return exec(10, meta(0, "text/plain"), "c-10", {item(loc("./FUMO/Update"))}); },
         "<Exec><CmdID>10</CmdID><Meta><Type xmlns='syncml:metinf'>text/plain</Type></Meta>"
         "<Correlator>c-10</Correlator><Item><Target><LocURI>./FUMO/Update</LocURI></Target></Item></Exec>"},
        {"Atomic",
         [] {
             // Children are written straight into the Atomic after its CmdID, in list order, with
             // no wrapper element around them. The mixed pair, Add then Alert, shows that one
             // container may hold different command types.
             return container(mrvn_BldBuildCmdAtomic, 11, nullptr,
                              {generic(mrvn_BldBuildCmdAdd, 12, nullptr, {item(loc("./x"))}), alert(13, 1100)});
         },
         "<Atomic><CmdID>11</CmdID><Add><CmdID>12</CmdID><Item><Target><LocURI>./x</LocURI></Target></Item></Add>"
         "<Alert><CmdID>13</CmdID><Data>1100</Data></Alert></Atomic>"},
        {"Sequence",
         [] {
             // meta() with no arguments makes a Meta record with nothing set. It is written as an
             // empty pair, <Meta></Meta>, unlike a null Meta, which is left out altogether.
             return container(mrvn_BldBuildCmdSequence, 14, meta(),
                              {generic(mrvn_BldBuildCmdGet, 15, nullptr, {item(loc("./y"))})});
         },
         "<Sequence><CmdID>14</CmdID><Meta></Meta>"
         "<Get><CmdID>15</CmdID><Item><Target><LocURI>./y</LocURI></Target></Item></Get></Sequence>"},
        {"Final", [] { return final(); }, "<Final/>"},
        {"MoreData",
         [] {
             // Size says 100000 while the Data is the five bytes "part1": the writer copies Size
             // from the Meta and does not measure the Data. The final argument 1 sets MoreData,
             // which is written as an empty element after Data.
             return generic(mrvn_BldBuildCmdReplace, 16, nullptr,
                            {item(loc("./big"), nullptr, meta(2, nullptr, 0, 100000), pcdata("part1"), 1)});
         },
         "<Replace><CmdID>16</CmdID><Item><Target><LocURI>./big</LocURI></Target>"
         "<Meta><Format xmlns='syncml:metinf'>bin</Format><Size xmlns='syncml:metinf'>100000</Size></Meta>"
         "<Data>part1</Data><MoreData/></Item></Replace>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(xmlBodyOf(c.make()), c.xml) << c.name;
    }
}

TEST(SmlWriterXml, MetaMembersInFixedOrder)
{
    // The arguments come in a different order from the output, so a writer that followed the call
    // order would fail here. Two EMI values give two elements, in list order, ahead of Type; Size
    // comes last. Every member repeats the namespace, because Meta itself does not declare it.
    mrvn_SmlMeta *m = meta(11, "application/x", 7, 123, "bm9uY2U=", 2048, 4096, {"emi-1", "emi-2"});
    EXPECT_EQ(xmlBodyOf(generic(mrvn_BldBuildCmdAdd, 1, m, {item(loc("./a"))})),
              "<Add><CmdID>1</CmdID><Meta>"
              "<EMI xmlns='syncml:metinf'>emi-1</EMI><EMI xmlns='syncml:metinf'>emi-2</EMI>"
              "<Type xmlns='syncml:metinf'>application/x</Type>"
              "<Format xmlns='syncml:metinf'>float</Format>"
              "<Mark xmlns='syncml:metinf'>indeterminate</Mark>"
              "<MaxMsgSize xmlns='syncml:metinf'>2048</MaxMsgSize>"
              "<MaxObjSize xmlns='syncml:metinf'>4096</MaxObjSize>"
              "<NextNonce xmlns='syncml:metinf'>bm9uY2U=</NextNonce>"
              "<Size xmlns='syncml:metinf'>123</Size>"
              "</Meta><Item><Target><LocURI>./a</LocURI></Target></Item></Add>");
}

TEST(SmlWriterXml, FormatAndMarkNames)
{
    // The array index is the Format number. Slot 0 is a null pointer because Format 0 means "not
    // set" and writes no element, so the loop begins at 1. The bound 11 is the last accepted
    // value; 12 is refused in the table of rules below.
    const char *formats[] = {nullptr, "b64", "bin", "bool", "chr", "int", "node", "null", "xml", "date", "time", "float"};
    for (uint32_t f = 1; f <= 11; ++f) {
        std::string body = xmlBodyOf(generic(mrvn_BldBuildCmdAdd, 1, meta(f), {item(loc("./a"))}));
        EXPECT_NE(body.find(std::string("<Format xmlns='syncml:metinf'>") + formats[f] + "</Format>"),
                  std::string::npos)
            << f;
    }
    // The expected Mark names come from mrvn_SmlMarkName, so this loop proves agreement with that
    // function and not the spelling. The spelling is pinned for some values elsewhere: 5 is
    // "informational" and 7 "indeterminate" in the XML tests, 1 is "fatal" in the WBXML ones.
    for (uint32_t mark = 1; mark <= 7; ++mark) {
        std::string body = xmlBodyOf(generic(mrvn_BldBuildCmdAdd, 1, meta(0, nullptr, mark), {item(loc("./a"))}));
        EXPECT_NE(body.find(std::string("<Mark xmlns='syncml:metinf'>") + mrvn_SmlMarkName(mark) + "</Mark>"),
                  std::string::npos)
            << mark;
    }
}

TEST(SmlWriterXml, DataEscapingAndCData)
{
    // content and xml are std::string, not char pointers, because one row has a NUL in the middle
    // and needs an explicit length.
    struct Case {
        const char *name;
        std::string content;
        uint32_t kind;
        std::string xml;
    };
    // The NUL row has 9 content bytes; with <Data> (6) and </Data> (7) the expected length is 22.
    // CDATA cannot contain "]]>", so the writer ends the section after "]]" and opens a new one
    // for ">": "x]]>y" becomes the sections "x]]" and ">y". Two in a row need three sections:
    // "]]", ">]]" and ">". Content of length 0 gives <Data/> for both kinds, with no empty
    // section.
    const Case cases[] = {
        {"text: less-than, letter, ampersand", "<a&", MRVN_SML_PCDATA_TEXT, "<Data>&lt;a&amp;</Data>"},
        {"text: all five", "\"'<>&", MRVN_SML_PCDATA_TEXT, "<Data>&quot;&apos;&lt;&gt;&amp;</Data>"},
        {"text: other bytes unchanged", std::string("a\x01\x7f\xc3\xa9\tb\0c", 9), MRVN_SML_PCDATA_TEXT,
         std::string("<Data>a\x01\x7f\xc3\xa9\tb\0c</Data>", 22)},
        {"opaque: unescaped", "<a&", MRVN_SML_PCDATA_OPAQUE, "<Data><![CDATA[<a&]]></Data>"},
        {"opaque: ]]> splits the section", "x]]>y", MRVN_SML_PCDATA_OPAQUE,
         "<Data><![CDATA[x]]]]><![CDATA[>y]]></Data>"},
        {"opaque: only ]]>", "]]>", MRVN_SML_PCDATA_OPAQUE, "<Data><![CDATA[]]]]><![CDATA[>]]></Data>"},
        {"opaque: two in a row", "]]>]]>", MRVN_SML_PCDATA_OPAQUE,
         "<Data><![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]></Data>"},
        {"opaque: ]] and > apart", "]]x>]", MRVN_SML_PCDATA_OPAQUE, "<Data><![CDATA[]]x>]]]></Data>"},
        {"text: length 0", "", MRVN_SML_PCDATA_TEXT, "<Data/>"},
        {"opaque: length 0", "", MRVN_SML_PCDATA_OPAQUE, "<Data/>"},
    };
    for (const Case &c : cases) {
        // Replace is used as the carrier because it needs no more than a CmdID and one item, which
        // leaves Data as the part that varies between rows.
        const std::string body =
            xmlBodyOf(generic(mrvn_BldBuildCmdReplace, 1, nullptr, {item(loc("./a"), nullptr, nullptr, pcdata(c.content, c.kind))}));
        const std::string expected =
            "<Replace><CmdID>1</CmdID><Item><Target><LocURI>./a</LocURI></Target>" + c.xml + "</Item></Replace>";
        EXPECT_EQ(body, expected) << c.name;
    }
}

TEST(SmlWriterXml, TextElementsEscapeMarkupCharacters)
{
    // Every text the engine copies from a server or the tree: "&", "<", ">"
    // escaped, quotes kept.
    const char raw[] = "a&b<c>d\"e'f";
    // Quotes stay as they are in these elements, whereas text Data turns them into &quot; and
    // &apos;. The two escaping rules differ, and a change that merged them would break this test
    // or the one above.
    const std::string esc = "a&amp;b&lt;c&gt;d\"e'f";
    mrvn_SmlCmd *hdr = header(1, 1, raw, raw);
    // RespURI and LocName are unset in a default header, so they are filled in here with their own
    // copies of the text. Each record keeps a separate string, none shares the raw array.
    hdr->u.hdr.respURI = dup(raw);
    hdr->u.hdr.target->locName = dup(raw);
    // Between them the three records put the raw text in the header, in an Alert's Correlator and
    // item Meta (EMI, Type and NextNonce), and in a Status's TargetRef and SourceRef.
    Message message{hdr,
                    alert(1, 1226, raw,
                          {item(nullptr, nullptr, meta(0, raw, 0, 0, raw, 0, 0, {raw}), nullptr)}),
                    status(2, 1, 0, 1, 200, raw, raw)};
    Written w = writeXml(message);
    ASSERT_EQ(w.rc, MRVN_OK);
    const std::string expected =
        kXmlStart + "<SyncHdr><VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto><SessionID>1</SessionID><MsgID>1</MsgID>"
                    "<Target><LocURI>" + esc + "</LocURI><LocName>" + esc + "</LocName></Target>"
                    "<Source><LocURI>" + esc + "</LocURI></Source><RespURI>" + esc + "</RespURI></SyncHdr>"
                    "<SyncBody><Alert><CmdID>1</CmdID><Data>1226</Data><Correlator>" + esc + "</Correlator>"
                    "<Item><Meta><EMI xmlns='syncml:metinf'>" + esc + "</EMI><Type xmlns='syncml:metinf'>" + esc +
        "</Type><NextNonce xmlns='syncml:metinf'>" + esc + "</NextNonce></Meta></Item></Alert>"
        "<Status><CmdID>2</CmdID><MsgRef>1</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd>"
        "<TargetRef>" + esc + "</TargetRef><SourceRef>" + esc + "</SourceRef><Data>200</Data></Status>"
        "</SyncBody></SyncML>";
    EXPECT_EQ(w.bytes, expected);
}

// The flag sits on the common command record, so it can be set on a type that has no place for it.
// A Get writes NoResp between CmdID and the items; a Status ignores the flag, and the message is
// still accepted.
TEST(SmlWriterXml, NoRespIsKeptOnCommandsThatCarryIt)
{
    mrvn_SmlCmd *get = generic(mrvn_BldBuildCmdGet, 2, nullptr, {item(loc("./a"))});
    get->noResp = 1;
    EXPECT_EQ(xmlBodyOf(get), "<Get><CmdID>2</CmdID><NoResp/><Item><Target><LocURI>./a</LocURI></Target></Item></Get>");
    mrvn_SmlCmd *st = status(1, 1, 0, 1, 200);
    st->noResp = 1; // not part of a Status
    EXPECT_EQ(xmlBodyOf(st),
              "<Status><CmdID>1</CmdID><MsgRef>1</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd><Data>200</Data></Status>");
}

// ---- refused messages ------------------------------------------------------------

namespace {

// rc is the expected result and may be MRVN_OK: the table pairs refusals with close neighbours
// that must pass. make builds new records on every call, which the test relies on, since it runs
// each row once for XML and once for WBXML.
struct RefusedCase {
    const char *name;
    std::vector<mrvn_SmlCmd *> (*make)();
    int32_t rc;
};

std::vector<mrvn_SmlCmd *> withHeader(mrvn_SmlCmd *cmd)
{
    return {header(), cmd};
}

// Starts from a valid header and lets the callback spoil one part, so a refusal can be traced to
// that part alone. The callback must release whatever it replaces.
mrvn_SmlCmd *headerWith(void (*change)(mrvn_SmlSyncHdr &))
{
    mrvn_SmlCmd *hdr = header();
    change(hdr->u.hdr);
    return hdr;
}

// The smallest Add that the writer accepts, for rows where the child has to be correct so that the
// container rule is what decides.
mrvn_SmlCmd *addOne()
{
    return generic(mrvn_BldBuildCmdAdd, 1, nullptr, {item(loc("./a"))});
}

// Makes a record with just its type set, for values such as 0 and 14 that lie outside the known
// commands. The test that runs the table has to free these itself.
mrvn_SmlCmd *typed(uint32_t type)
{
    mrvn_SmlCmd *cmd = newCmd();
    cmd->type = type;
    return cmd;
}

// Rows break one rule at a time. An Atomic accepts Alert, Copy, Add, Replace and Delete but
// refuses Get, Exec and a nested Atomic. A Sequence accepts Get and Exec but refuses Status and
// Final. An Alert may have no items, while Add, Copy, Replace, Delete, Get, Exec and Results need
// at least one. Results may lack MsgRef, but a Status may not.
const RefusedCase kRefused[] = {
    {"empty list", [] { return std::vector<mrvn_SmlCmd *>{}; }, MRVN_SML_DTD_VALIDATION_ERR},
    {"first is not the header", [] { return std::vector<mrvn_SmlCmd *>{final()}; }, MRVN_SML_DTD_VALIDATION_ERR},
    {"VerDTD 1", [] { return std::vector<mrvn_SmlCmd *>{headerWith([](mrvn_SmlSyncHdr &h) { h.verDTD = 1; })}; },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"VerDTD 4", [] { return std::vector<mrvn_SmlCmd *>{headerWith([](mrvn_SmlSyncHdr &h) { h.verDTD = 4; })}; },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"VerProto 0", [] { return std::vector<mrvn_SmlCmd *>{headerWith([](mrvn_SmlSyncHdr &h) { h.verProto = 0; })}; },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"SessionID 0", [] { return std::vector<mrvn_SmlCmd *>{header(0)}; }, MRVN_SML_DTD_VALIDATION_ERR},
    {"MsgID absent", [] { return std::vector<mrvn_SmlCmd *>{header(1, MRVN_SML_ABSENT)}; }, MRVN_SML_DTD_VALIDATION_ERR},
    {"no Target", [] { return std::vector<mrvn_SmlCmd *>{header(1, 1, nullptr)}; }, MRVN_SML_DTD_VALIDATION_ERR},
    {"no Source", [] { return std::vector<mrvn_SmlCmd *>{header(1, 1, "t", nullptr)}; }, MRVN_SML_DTD_VALIDATION_ERR},
    {"Target without LocURI",
     [] {
         return std::vector<mrvn_SmlCmd *>{headerWith([](mrvn_SmlSyncHdr &h) {
             // The old text is freed before the pointer is cleared, otherwise it would leak. The
             // Target record stays, which makes this a different case from a header with no
             // Target.
             free(h.target->locURI);
             h.target->locURI = nullptr;
         })};
     },
     MRVN_SML_DTD_VALIDATION_ERR},
    // A structural fault, not a lack of memory.
    {"Cred without Data",
     [] { return std::vector<mrvn_SmlCmd *>{headerWith([](mrvn_SmlSyncHdr &h) { h.cred = cred(meta(), nullptr); })}; },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"Cred Meta with Format 12",
     [] {
         // 12 is one past the last Format, 11. The Data is present here, so the number inside the
         // nested Meta is the sole reason for the refusal.
         return std::vector<mrvn_SmlCmd *>{headerWith([](mrvn_SmlSyncHdr &h) { h.cred = cred(meta(12), pcdata("x")); })};
     },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"header Meta with Mark 8",
     [] { return std::vector<mrvn_SmlCmd *>{headerWith([](mrvn_SmlSyncHdr &h) { h.meta = meta(0, nullptr, 8); })}; },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"a second header in the body", [] { return withHeader(header()); }, MRVN_SML_DTD_VALIDATION_ERR},
    {"type 0 in the body", [] { return withHeader(typed(0)); }, MRVN_SML_DTD_VALIDATION_ERR},
    {"type 14 in the body", [] { return withHeader(typed(14)); }, MRVN_SML_DTD_VALIDATION_ERR},
    {"Alert without CmdID", [] { return withHeader(alert(MRVN_SML_ABSENT, 1226)); }, MRVN_SML_DTD_VALIDATION_ERR},
    {"Alert without items", [] { return withHeader(alert(1, 1226)); }, MRVN_OK},
    {"Add without items", [] { return withHeader(generic(mrvn_BldBuildCmdAdd, 1, nullptr, {})); },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"Copy without items", [] { return withHeader(generic(mrvn_BldBuildCmdCopy, 1, nullptr, {})); },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"Replace without items", [] { return withHeader(generic(mrvn_BldBuildCmdReplace, 1, nullptr, {})); },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"Delete without items", [] { return withHeader(generic(mrvn_BldBuildCmdDelete, 1, nullptr, {})); },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"Get without items", [] { return withHeader(generic(mrvn_BldBuildCmdGet, 1, nullptr, {})); },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"Add without CmdID",
     [] { return withHeader(generic(mrvn_BldBuildCmdAdd, MRVN_SML_ABSENT, nullptr, {item(loc("./a"))})); },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"Exec without items", [] { return withHeader(exec(1, nullptr, "c", {})); }, MRVN_SML_DTD_VALIDATION_ERR},
    {"Exec without CmdID", [] { return withHeader(exec(MRVN_SML_ABSENT, nullptr, nullptr, {item(loc("./a"))})); },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"Atomic empty", [] { return withHeader(container(mrvn_BldBuildCmdAtomic, 1, nullptr, {})); },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"Atomic without CmdID", [] { return withHeader(container(mrvn_BldBuildCmdAtomic, MRVN_SML_ABSENT, nullptr, {addOne()})); },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"Atomic holding a Get",
     [] {
         return withHeader(
             container(mrvn_BldBuildCmdAtomic, 1, nullptr, {generic(mrvn_BldBuildCmdGet, 2, nullptr, {item(loc("./a"))})}));
     },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"Atomic holding an Exec",
     [] { return withHeader(container(mrvn_BldBuildCmdAtomic, 1, nullptr, {exec(2, nullptr, nullptr, {item(loc("./a"))})})); },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"Atomic holding an Atomic",
     [] {
         // The inner Atomic is complete, with a CmdID and a valid Add, so it is the nesting that
         // is refused and not an empty container.
         return withHeader(container(mrvn_BldBuildCmdAtomic, 1, nullptr,
                                     {container(mrvn_BldBuildCmdAtomic, 2, nullptr, {addOne()})}));
     },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"Atomic holding Alert, Copy, Add, Replace, Delete",
     [] {
         // The Add made by addOne has CmdID 1, the same as the Atomic around it, and the row still
         // expects success: the writer does not check that CmdIDs are unique.
         return withHeader(container(
             mrvn_BldBuildCmdAtomic, 1, nullptr,
             {alert(2, 1100), generic(mrvn_BldBuildCmdCopy, 3, nullptr, {item(loc("./b"), loc("./a"))}), addOne(),
              generic(mrvn_BldBuildCmdReplace, 4, nullptr, {item(loc("./a"))}),
              generic(mrvn_BldBuildCmdDelete, 5, nullptr, {item(loc("./a"))})}));
     },
     MRVN_OK},
    {"Sequence holding a Get",
     [] {
         return withHeader(container(mrvn_BldBuildCmdSequence, 1, nullptr,
                                     {generic(mrvn_BldBuildCmdGet, 2, nullptr, {item(loc("./a"))})}));
     },
     MRVN_OK},
    {"Sequence empty", [] { return withHeader(container(mrvn_BldBuildCmdSequence, 1, nullptr, {})); },
     MRVN_SML_DTD_VALIDATION_ERR},
    // The reader accepts an Exec in a Sequence, so the writer writes it back.
    {"Sequence holding an Exec",
     [] {
         return withHeader(container(mrvn_BldBuildCmdSequence, 1, nullptr, {exec(2, nullptr, nullptr, {item(loc("./a"))})}));
     },
     MRVN_OK},
    {"Sequence holding a Status",
     [] { return withHeader(container(mrvn_BldBuildCmdSequence, 1, nullptr, {status(2, 1, 0, 1, 200)})); },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"Sequence holding a Final", [] { return withHeader(container(mrvn_BldBuildCmdSequence, 1, nullptr, {final()})); },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"Sequence with a bad nested command",
     [] {
         // A Sequence may hold an Add, but this one has no items. The row proves that the rules
         // are applied to nested commands too, and that their failure fails the whole message.
         return withHeader(container(mrvn_BldBuildCmdSequence, 1, nullptr,
                                     {generic(mrvn_BldBuildCmdAdd, 2, nullptr, {})}));
     },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"Results without CmdID", [] { return withHeader(results(MRVN_SML_ABSENT, 1, 1, nullptr, nullptr, nullptr, {item(loc("./a"))})); },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"Results without CmdRef", [] { return withHeader(results(1, 1, MRVN_SML_ABSENT, nullptr, nullptr, nullptr, {item(loc("./a"))})); },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"Results without items", [] { return withHeader(results(1, 1, 1, nullptr, nullptr, nullptr, {})); },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"Results without MsgRef", [] { return withHeader(results(1, MRVN_SML_ABSENT, 1, nullptr, nullptr, nullptr, {item(loc("./a"))})); },
     MRVN_OK},
    {"Status without CmdID", [] { return withHeader(status(MRVN_SML_ABSENT, 1, 0, 1, 200)); }, MRVN_SML_DTD_VALIDATION_ERR},
    {"Status without MsgRef", [] { return withHeader(status(1, MRVN_SML_ABSENT, 0, 1, 200)); }, MRVN_SML_DTD_VALIDATION_ERR},
    {"Status without CmdRef", [] { return withHeader(status(1, 1, MRVN_SML_ABSENT, 1, 200)); }, MRVN_SML_DTD_VALIDATION_ERR},
    {"Status Cmd 0", [] { return withHeader(status(1, 1, 0, 0, 200)); }, MRVN_SML_DTD_VALIDATION_ERR},
    {"Status Cmd 13 (Final)", [] { return withHeader(status(1, 1, 0, 13, 200)); }, MRVN_SML_DTD_VALIDATION_ERR},
    {"Status Cmd 12 (Delete)", [] { return withHeader(status(1, 1, 0, 12, 200)); }, MRVN_OK},
    {"Status Chal without Meta", [] { return withHeader(status(1, 1, 0, 1, 401, nullptr, nullptr, chal(nullptr))); },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"Status Chal Meta with Format 12",
     [] { return withHeader(status(1, 1, 0, 1, 401, nullptr, nullptr, chal(meta(12)))); }, MRVN_SML_DTD_VALIDATION_ERR},
    {"Status without Data", [] { return withHeader(status(1, 1, 0, 1, MRVN_SML_ABSENT)); }, MRVN_OK},
    {"item Target without LocURI",
     [] { return withHeader(generic(mrvn_BldBuildCmdAdd, 1, nullptr, {item(loc(nullptr))})); }, MRVN_SML_DTD_VALIDATION_ERR},
    {"item Source without LocURI",
     [] { return withHeader(alert(1, 1226, nullptr, {item(nullptr, loc(nullptr))})); }, MRVN_SML_DTD_VALIDATION_ERR},
    {"item Meta with Format 12",
     [] { return withHeader(alert(1, 1226, nullptr, {item(nullptr, nullptr, meta(12))})); }, MRVN_SML_DTD_VALIDATION_ERR},
    {"item Meta with Format 11 and Mark 7",
     [] { return withHeader(alert(1, 1226, nullptr, {item(nullptr, nullptr, meta(11, nullptr, 7))})); }, MRVN_OK},
    {"item Data with length but no content",
     [] {
         // The record says length 3 but has no content to read. Clearing the pointer after the
         // free matters, because the record is still in the message and its content would
         // otherwise be released twice.
         mrvn_SmlPCData *d = pcdata("abc");
         free(d->content);
         d->content = nullptr;
         return withHeader(alert(1, 1226, nullptr, {item(nullptr, nullptr, nullptr, d)}));
     },
     MRVN_SML_DTD_VALIDATION_ERR},
    {"failure after good commands",
     [] { return std::vector<mrvn_SmlCmd *>{header(), status(1, 1, 0, 1, 200), addOne(), exec(3, nullptr, nullptr, {}), final()}; },
     MRVN_SML_DTD_VALIDATION_ERR},
};

} // namespace

TEST(SmlWriterRules, EachRuleInBothEncodings)
{
    // Both encodings must give the same result for a row, so the structural rules cannot depend on
    // the output form. A row is built afresh for each encoding.
    for (const RefusedCase &c : kRefused) {
        for (uint32_t encoding : {MRVN_SML_ENCODING_XML, MRVN_SML_ENCODING_WBXML}) {
            Message message{};
            for (mrvn_SmlCmd *cmd : c.make()) {
                mrvn_ListAppend(message.list(), &cmd->node);
            }
            // Keeps the record pointers in list order. Comparing them after the write shows that
            // no record was added, dropped, replaced or moved, whether the write succeeded or was
            // refused.
            const std::vector<mrvn_SmlCmd *> before = message.cmds();
            Written w = write(message.list(), encoding);
            EXPECT_EQ(w.rc, c.rc) << c.name << " (encoding " << encoding << ")";
            EXPECT_EQ(message.cmds(), before) << c.name << ": the list changed";
            EXPECT_TRUE(mrvn_ListValid(message.list()));
            // Records of unknown type are not the destroyer's: free them here.
            for (mrvn_SmlCmd *cmd : before) {
                // The loop walks the saved vector and not the list, so removing nodes does not
                // disturb it. A record must leave the list before it is freed, or the list would
                // still link to released memory when the message is torn down.
                if (cmd->type == 0 || cmd->type > MRVN_SML_CMD_FINAL) {
                    mrvn_ListRemove(message.list(), &cmd->node);
                    free(cmd);
                }
            }
        }
    }
}

TEST(SmlWriterRules, InvalidArguments)
{
    Message message{header()};
    uint8_t *out = nullptr;
    uint64_t length = 0;
    // Both output pointers are required, even when the list itself is valid. The two calls leave
    // out one at a time.
    EXPECT_EQ(mrvn_TranslatorCmdList2Sml(MRVN_SML_ENCODING_XML, message.list(), nullptr, &length), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_TranslatorCmdList2Sml(MRVN_SML_ENCODING_XML, message.list(), &out, nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(write(nullptr, MRVN_SML_ENCODING_XML).rc, MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(write(message.list(), 2).rc, MRVN_ERR_INVALID_PARAM);
    // A zeroed node was never set up as a list head, so its links are null. It gives the same
    // result as an empty list, a validation error, and not the invalid-parameter code that a null
    // list pointer gives.
    mrvn_ListNode unset{};
    EXPECT_EQ(write(&unset, MRVN_SML_ENCODING_XML).rc, MRVN_SML_DTD_VALIDATION_ERR);
}

TEST(SmlWriterRules, WbxmlDataLongerThanAnMbUInt32CanSay)
{
    // The length is refused before any content byte is read.
    uint8_t small[4] = {1, 2, 3, 4};
    mrvn_SmlPCData *d = pcdata("");
    // The content made by pcdata is released first, because the next line points the record at a
    // stack buffer and the old pointer would be lost.
    free(d->content);
    d->content = small;
    // An mb_u_int32 holds at most 2^32 - 1, so this is the first length that does not fit. The
    // buffer has four bytes, so a writer that began to copy before checking the length would read
    // far past its end.
    d->length = UINT64_C(1) << 32;
    Message message{header(), alert(1, 1226, nullptr, {item(nullptr, nullptr, nullptr, d)})};
    EXPECT_EQ(writeWbxml(message).rc, MRVN_SML_DTD_VALIDATION_ERR);
    // Must run before message goes out of scope: clearing the pointer keeps the cleanup from
    // calling free on stack memory, and the length is set back to match the empty content.
    d->content = nullptr; // not ours to free
    d->length = 0;
}

TEST(SmlWriterRules, BufferAllocationFailure)
{
    // The lambda builds the message and writes it anew on every call, then returns true when the
    // write failed. A failed write must report MRVN_ERR_NO_MEMORY; a validation code here would
    // hide the real cause.
    forEachAllocationFailure([] {
        Message message{header(), status(1, 1, 0, 1, 200), final()};
        Written w = writeXml(message);
        if (w.rc != MRVN_OK) {
            EXPECT_EQ(w.rc, MRVN_ERR_NO_MEMORY);
        }
        return w.rc != MRVN_OK;
    });
}

TEST(SmlWriterRules, ListIsUnchangedAfterSuccess)
{
    Message message{header(), alert(1, 1201), status(2, 1, 0, 1, 200), final()};
    const std::vector<mrvn_SmlCmd *> before = message.cmds();
    Written first = writeXml(message);
    ASSERT_EQ(first.rc, MRVN_OK);
    EXPECT_EQ(message.cmds(), before);
    Written wbxml = writeWbxml(message);
    ASSERT_EQ(wbxml.rc, MRVN_OK);
    EXPECT_EQ(message.cmds(), before);
    // The pointer checks above cannot see a change inside a record. Writing XML again after the
    // WBXML pass and getting the same bytes shows that neither write altered the contents that
    // reach the output.
    EXPECT_EQ(writeXml(message).bytes, first.bytes);
}

// ---- WBXML form -------------------------------------------------------------------

TEST(SmlWriterWbxml, HeaderOnlyMessageBytes)
{
    Message message{header(26, 1)};
    Written w = writeWbxml(message);
    ASSERT_EQ(w.rc, MRVN_OK);
    // A4 01 is a multi-byte integer: 0x24 * 128 + 1 = 0x1201. Element bytes are the token with
    // 0x40 added, so SyncML, 0x2D, appears as 6D. The empty SyncBody is still written with
    // content, 6B followed at once by its END, which matches the open and close pair in the XML
    // form.
    const std::string expected = bytes({0x02, 0xA4, 0x01, 0x6A, 0x00}) // version, public id, UTF-8, no table
                                 + bytes({0x6D, 0x6C})                  // SyncML, SyncHdr
                                 + wbxmlText(0x31, "1.2") + wbxmlText(0x32, "DM/1.2") + wbxmlText(0x25, "1A") +
                                 wbxmlText(0x1B, "1") + bytes({0x6E}) + wbxmlText(0x17, "http://srv/dm") +
                                 bytes({0x01, 0x67}) + wbxmlText(0x17, "IMEI:1234") +
                                 bytes({0x01,        // Source
                                        0x01,        // SyncHdr
                                        0x6B, 0x01,  // SyncBody
                                        0x01});      // SyncML
    EXPECT_EQ(hex(w.bytes), hex(expected));
    EXPECT_EQ(w.bytes.substr(0, 5), bytes({0x02, 0xA4, 0x01, 0x6A, 0x00}));
}

TEST(SmlWriterWbxml, MetaHoldingOnlySize)
{
    Message message{header(), generic(mrvn_BldBuildCmdAdd, 1, meta(0, nullptr, 0, 5), {item(loc("./a"))})};
    Written w = writeWbxml(message);
    ASSERT_EQ(w.rc, MRVN_OK);
    // 5A opens Meta, 00 01 switches to code page 1, and 52 is Size (0x12 with the content bit)
    // holding "5". Two ENDs close Size and Meta, and then 00 00 returns to page 0. Without that
    // last switch the following 54 would be looked up in the MetInf page and not be read as Item.
    const std::string add = bytes({0x45}) + wbxmlText(0x0B, "1") +
                            bytes({0x5A, 0x00, 0x01, 0x52, 0x03, 0x35, 0x00, 0x01, 0x01, 0x00, 0x00}) +
                            bytes({0x54, 0x6E}) + wbxmlText(0x17, "./a") + bytes({0x01, 0x01, 0x01});
    EXPECT_NE(w.bytes.find(add), std::string::npos) << hex(w.bytes);
}

TEST(SmlWriterWbxml, CommandBytes)
{
    const std::string target = bytes({0x6E}) + wbxmlText(0x17, "./a") + bytes({0x01});
    // Works by subtraction: the same header is written alone and with the command, so the offset
    // where the body starts comes from the shorter message and no header length is fixed here.
    auto bodyOf = [](mrvn_SmlCmd *cmd) {
        Message message{header(), cmd};
        Written w = writeWbxml(message);
        EXPECT_EQ(w.rc, MRVN_OK);
        Message bare{header()};
        Written frame = writeWbxml(bare);
        // A header-only message ends 6B 01 01: the body starts after 6B and
        // ends before the last two ENDs.
        const size_t bodyStart = frame.bytes.size() - 2;
        return w.bytes.substr(bodyStart, w.bytes.size() - bodyStart - 2);
    };

    EXPECT_EQ(hex(bodyOf(status(1, 1, 0, MRVN_SML_CMD_HEADER, 212))),
              hex(bytes({0x69}) + wbxmlText(0x0B, "1") + wbxmlText(0x1C, "1") + wbxmlText(0x0C, "0") +
                  wbxmlText(0x0A, "SyncHdr") + wbxmlText(0x0F, "212") + bytes({0x01})));
    // Final is the bare token 0x12. Without the content bit an element has no END, so a single
    // byte is the whole command.
    EXPECT_EQ(hex(bodyOf(final())), hex(bytes({0x12})));
    // Text Data is sent as opaque, C3 with length 04, and not as an inline string. That is what
    // lets the NUL in the middle survive, and "<" and "&" need no escaping. The three ENDs close
    // Data, Item and Replace.
    EXPECT_EQ(hex(bodyOf(generic(mrvn_BldBuildCmdReplace, 2, nullptr,
                                 {item(loc("./a"), nullptr, nullptr, pcdata(std::string("<&\0x", 4)))}))),
              hex(bytes({0x60}) + wbxmlText(0x0B, "2") + bytes({0x54}) + target +
                  bytes({0x4F, 0xC3, 0x04, '<', '&', 0x00, 'x', 0x01, 0x01, 0x01})));
    // Data of length 0 is the bare token 0F, with no opaque block and no END. MoreData, 34,
    // follows in the same form, so the two remaining ENDs belong to Item and Replace.
    EXPECT_EQ(hex(bodyOf(generic(mrvn_BldBuildCmdReplace, 3, nullptr,
                                 {item(loc("./a"), nullptr, nullptr, pcdata("", MRVN_SML_PCDATA_OPAQUE), 1)}))),
              hex(bytes({0x60}) + wbxmlText(0x0B, "3") + bytes({0x54}) + target + bytes({0x0F, 0x34, 0x01, 0x01})));
    // Opaque length as a multi-byte integer.
    const std::string big(200, 'z');
    // 200 is 1 * 128 + 72, so the length takes two bytes: 81, which is 1 with the continuation
    // bit, then 48, which is 72. A length below 128 fits in one byte, as in the case with 04
    // above.
    EXPECT_EQ(hex(bodyOf(alert(4, 1226, nullptr, {item(nullptr, nullptr, nullptr, pcdata(big, MRVN_SML_PCDATA_OPAQUE))}))),
              hex(bytes({0x46}) + wbxmlText(0x0B, "4") + wbxmlText(0x0F, "1226") +
                  bytes({0x54, 0x4F, 0xC3, 0x81, 0x48}) + big + bytes({0x01, 0x01, 0x01})));
    // Texts are written raw, and a Meta switches to MetInf and back.
    mrvn_SmlCmd *noResp = generic(mrvn_BldBuildCmdGet, 5, meta(4, "a&b", 1), {item(loc("./a"))});
    noResp->noResp = 1;
    // The token 0B appears twice with two meanings: on page 0 it is CmdID, and after the switch 00
    // 01 it is Mark, here "fatal" for 1. NoResp is the bare 1D after CmdID, and "a&b" is copied
    // without an escape.
    EXPECT_EQ(hex(bodyOf(noResp)),
              hex(bytes({0x53}) + wbxmlText(0x0B, "5") + bytes({0x1D}) + bytes({0x5A, 0x00, 0x01}) +
                  wbxmlText(0x13, "a&b") + wbxmlText(0x07, "chr") + wbxmlText(0x0B, "fatal") +
                  bytes({0x01, 0x00, 0x00, 0x54}) + target + bytes({0x01, 0x01})));
}

TEST(SmlWriterWbxml, TokensMatchTheCodePageTables)
{
    // The writer's element names and tokens agree with the tokenizer's tables.
    struct Case {
        // The page is part of the key because tokens repeat between pages: 0x12 is Size on the
        // MetInf page, while the same number is Final on the SyncML page.
        const char *name;
        uint32_t page;
        uint32_t token;
    };
    // Tokens are listed without the content bit. They are the same numbers that the byte tests
    // use: SyncML 0x2D shows up there as 6D, Size 0x12 as 52, while MoreData 0x34 and NoResp 0x1D
    // appear unchanged because they are empty.
    const Case cases[] = {
        {"SyncML", MRVN_SML_PAGE_SYNCML, 0x2D},    {"SyncHdr", MRVN_SML_PAGE_SYNCML, 0x2C},
        {"SyncBody", MRVN_SML_PAGE_SYNCML, 0x2B},  {"Status", MRVN_SML_PAGE_SYNCML, 0x29},
        {"Correlator", MRVN_SML_PAGE_SYNCML, 0x3C}, {"MoreData", MRVN_SML_PAGE_SYNCML, 0x34},
        {"NoResp", MRVN_SML_PAGE_SYNCML, 0x1D},    {"Size", MRVN_SML_PAGE_METINF, 0x12},
        {"MaxObjSize", MRVN_SML_PAGE_METINF, 0x15}, {"NextNonce", MRVN_SML_PAGE_METINF, 0x10},
    };
    for (const Case &c : cases) {
        // The lookup runs both ways: name and page give an id, the id must contain the expected
        // token, and the id must lead back to the same name.
        const uint32_t id = mrvn_spGetTagIDByStringAndCodePage(c.name, c.page);
        EXPECT_EQ(MRVN_SML_TAG_TOKEN(id), c.token) << c.name;
        EXPECT_STREQ(mrvn_spGetTagName(id), c.name);
    }
}

TEST(SmlWriterWbxml, NoTerminatorAndXmlTerminated)
{
    Message message{header(), final()};
    Written xml = writeXml(message);
    ASSERT_EQ(xml.rc, MRVN_OK);
    EXPECT_TRUE(xml.terminated);
    // The XML output has a NUL after it, as terminated reports, but that NUL is not counted in the
    // length. A caller that sends length bytes therefore sends no stray zero.
    EXPECT_EQ(xml.bytes.find('\0'), std::string::npos);
    Written wbxml = writeWbxml(message);
    ASSERT_EQ(wbxml.rc, MRVN_OK);
    // The reported length ends at the last END: nothing is appended.
    EXPECT_EQ(wbxml.bytes.substr(wbxml.bytes.size() - 4), bytes({0x6B, 0x12, 0x01, 0x01}));
}
