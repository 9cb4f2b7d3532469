// SyncML reader: what it accepts and refuses, each with its result code,
// the records it builds, the WBXML limits and every allocation failure.
#include <gtest/gtest.h>

#include <string>

#include "sml_reader_support.h"
#include "test_sml_writer_fixtures.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_sml_reader.h"

using namespace smlr;

namespace {

// ---- XML: one line per case ------------------------------------------------

struct XmlCase {
    // The name becomes part of the test's name. GoogleTest accepts only letters, digits and
    // underscores there and refuses duplicates within one suite, so each new case needs its own
    // plain identifier.
    const char *name;
    std::string xml;
    // The exact result code, not just success or failure: the tables tell a bad document start, an
    // unknown version and a structure violation apart.
    int32_t expected;
};

// A smallest valid command, used as filler so that a case fails for its own reason and not because
// SyncBody is empty. EndsInsideContent searches the message for the text ./a and cuts two
// characters after its start. If that text went away, find would return npos, npos + 2 would wrap
// to 1, and the case would hold a single character.
const std::string kGet = "<Get><CmdID>1</CmdID><Item><Target><LocURI>./a</LocURI></Target></Item></Get>";
// The Target and Source that the header cases append after their own members, so that a refusal
// comes from the member under test and not from a missing address.
const std::string kHdrEnd = "<Target><LocURI>IMEI:1</LocURI></Target><Source><LocURI>http://srv</LocURI></Source>";

// Wraps header members in an otherwise valid message, for the cases that must leave out or spoil a
// member. Cases that only add a member to a complete header pass it as the second argument of
// message instead.
std::string header(const std::string &members)
{
    // The namespace on the root is required: RootWithoutNamespace shows the same element refused
    // without it. The Get keeps the body non-empty.
    return "<SyncML xmlns='SYNCML:SYNCML1.2'><SyncHdr>" + members + "</SyncHdr><SyncBody>" + kGet +
           "</SyncBody></SyncML>";
}

// Varies only the two version texts and supplies MsgID and both addresses, so an
// MRVN_SML_UNKNOWN_VERSION result can only come from the versions. A missing version element is a
// different failure, which NoVerProto builds through header directly.
std::string versions(const char *dtd, const char *proto)
{
    return header(std::string("<VerDTD>") + dtd + "</VerDTD><VerProto>" + proto + "</VerProto><MsgID>1</MsgID>" +
                  kHdrEnd);
}

// Puts the content after a valid Target. An empty content gives an item that still counts as one,
// unlike <Item/>: AddOnlyEmptyItem is refused, while AddWithItem, holding both, is accepted.
std::string item(const std::string &content)
{
    return "<Item><Target><LocURI>./a</LocURI></Target>" + content + "</Item>";
}

// Replace is the carrier for the item tests because it refuses members it does not know, as
// ReplaceUnknownMember shows, whereas Get skips them. CmdID and Target are valid, so the result
// depends on itemContent alone.
std::string replace(const std::string &itemContent)
{
    return message("<Replace><CmdID>1</CmdID>" + item(itemContent) + "</Replace>");
}

// Nests the members at Replace, Item, Meta. The members normally come from metinf, since a plain
// SyncML element inside Meta is refused (MetaSyncMLElement).
std::string meta(const std::string &members)
{
    return replace("<Meta>" + members + "</Meta>");
}

// Declares the MetInf namespace on the element itself, so it ends with that element and the
// enclosing Meta and the elements after it remain SyncML. The value is inserted unescaped, so it
// must not hold markup characters.
std::string metinf(const char *name, const std::string &value)
{
    return std::string("<") + name + " xmlns='syncml:metinf'>" + value + "</" + name + ">";
}

// Builds depth unknown elements, each inside the one before, for example <X><X></X></X> for 2. Get
// skips unknown members, so inside a Get only the depth of open tags can make the reader refuse
// them.
std::string nested(int depth)
{
    // The end tags are collected separately because they must all follow the last start tag;
    // closing each X at once would give siblings and a constant depth.
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<X>";
        close += "</X>";
    }
    return open + close;
}

// Left open on purpose: each case adds Cmd, Data or other members and then the closing tag. MsgRef
// and CmdRef are already present, so a case that must lack one of them writes its Status out in
// full.
const std::string kStatusHead = "<Status><CmdID>1</CmdID><MsgRef>1</MsgRef><CmdRef>0</CmdRef>";

// This table must stay below kGet, kHdrEnd and kStatusHead, because objects at namespace scope in
// one file are initialised from top to bottom and the cases read those strings while being built.
// The nesting cases bracket the tag stack: SyncML, SyncBody and Get are already open, so
// nested(96) reaches 99 open tags and passes, while nested(98) reaches 101 and is refused; 100 is
// not covered. NoSyncMLEndTag removes 9 characters, the length of </SyncML>.
const XmlCase kXmlCases[] = {
    // Document start
    {"NoDeclaration", message(kGet), MRVN_OK},
    {"DeclarationSingleQuotes", "<?xml version='1.0' encoding='UTF-8'?>" + message(kGet), MRVN_OK},
    {"DeclarationBareValues", "<?xml version=1.0 encoding=UTF-8 ?>" + message(kGet), MRVN_OK},
    {"DeclarationOtherPseudoAttribute", "<?xml version=\"1.0\" standalone=\"yes\"?>" + message(kGet), MRVN_OK},
    {"DeclarationVersion11", "<?xml version=\"1.1\" encoding=\"UTF-8\"?>" + message(kGet), MRVN_SML_BAD_DOCUMENT},
    {"DeclarationEncodingAnyCase", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + message(kGet), MRVN_OK},
    {"DeclarationOtherEncoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + message(kGet),
     MRVN_SML_BAD_DOCUMENT},
    {"DeclarationMixedQuotes", "<?xml version=\"1.0'?>" + message(kGet), MRVN_SML_BAD_DOCUMENT},
    {"DeclarationWithoutEquals", "<?xml version \"1.0\"?>" + message(kGet), MRVN_SML_BAD_DOCUMENT},
    {"DeclarationUnclosed", "<?xml version=\"1.0\"", MRVN_SML_BAD_DOCUMENT},
    {"ByteOrderMark", "\xEF\xBB\xBF<?xml version=\"1.0\"?>" + message(kGet), MRVN_OK},
    {"ByteOrderMarkWithoutDeclaration", "\xEF\xBB\xBF" + message(kGet), MRVN_OK},
    {"Doctype", "<?xml version=\"1.0\"?>\n<!DOCTYPE SyncML PUBLIC \"-//SYNCML//DTD SyncML 1.2//EN\" \"x.dtd\">\n" +
                    message(kGet),
     MRVN_OK},
    {"DoctypeInternalSubsetNotExpanded",
     "<!DOCTYPE SyncML [<!ENTITY big \"boom\"> <!-- > -->]>" + message(kGet), MRVN_OK},
    {"EntityFromDoctypeNotExpanded", "<!DOCTYPE SyncML [<!ENTITY big \"boom\">]>" + replace("<Data>&big;</Data>"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"DoctypeUnclosed", "<!DOCTYPE SyncML [", MRVN_SML_BAD_DOCUMENT},
    {"CommentsAround", "<!-- a --><?pi x?>" + message("<!-- b -->" + kGet + "<!-- c -->"), MRVN_OK},
    {"Empty", "", MRVN_SML_DTD_VALIDATION_ERR},
    {"RootWithoutNamespace", "<SyncML><SyncHdr/></SyncML>", MRVN_SML_DTD_VALIDATION_ERR},
    {"NamespaceUnquoted", "<SyncML xmlns=SYNCML:SYNCML1.2><SyncHdr/></SyncML>", MRVN_SML_DTD_VALIDATION_ERR},
    {"NamespaceUnterminated", "<SyncML xmlns='SYNCML:SYNCML1.2><SyncHdr/></SyncML>", MRVN_SML_DTD_VALIDATION_ERR},

    // Header
    {"Version11", versions("1.1", "DM/1.1"), MRVN_OK},
    {"VerProtoUnknown", versions("1.2", "DM/1.3"), MRVN_SML_UNKNOWN_VERSION},
    {"VerDTDUnknown", versions("1.3", "DM/1.2"), MRVN_SML_UNKNOWN_VERSION},
    {"VerDTDTooLong", versions("1.2.3.4.5", "DM/1.2"), MRVN_SML_UNKNOWN_VERSION},
    {"VerProtoTooLong", versions("1.2", "DM/1.2.3.4"), MRVN_SML_UNKNOWN_VERSION},
    {"VerDTDEmpty", header("<VerDTD/><VerProto>DM/1.2</VerProto><MsgID>1</MsgID>" + kHdrEnd),
     MRVN_SML_UNKNOWN_VERSION},
    {"NoMsgID", header("<VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto>" + kHdrEnd), MRVN_SML_DTD_VALIDATION_ERR},
    {"NoVerProto", header("<VerDTD>1.2</VerDTD><MsgID>1</MsgID>" + kHdrEnd), MRVN_SML_DTD_VALIDATION_ERR},
    {"TwoTargets", message(kGet, "<Target><LocURI>x</LocURI></Target>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"TwoSessionIDs", message(kGet, "<SessionID>2</SessionID>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"SessionIDTooLong", header("<VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto><SessionID>12345678901</SessionID>"
                                "<MsgID>1</MsgID>" +
                                kHdrEnd),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"HeaderUnknownMember", message(kGet, "<Lang>en</Lang>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"HeaderNoResp", message(kGet, "<NoResp/>"), MRVN_OK},
    {"CredWithData", message(kGet, "<Cred><Data>abc</Data></Cred>"), MRVN_OK},
    {"CredWithoutData", message(kGet, "<Cred><Meta>" + metinf("Type", "syncml:auth-basic") + "</Meta></Cred>"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"CredUnknownMember", message(kGet, "<Cred><Data>a</Data><Item/></Cred>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"TargetWithoutLocURI",
     header("<VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto><MsgID>1</MsgID><Target><LocName>n</LocName></Target>"
            "<Source><LocURI>s</LocURI></Source>"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"HeaderRespURIAndMeta", message(kGet, "<RespURI>r</RespURI><Meta><Size xmlns='syncml:metinf'>1</Size></Meta>"),
     MRVN_OK},

    // Body
    {"OnlyFinal", message("<Final/>"), MRVN_OK},
    {"FinalWithEndTag", message(kGet + "<Final></Final>"), MRVN_OK},
    {"EmptyBody", message(""), MRVN_SML_DTD_VALIDATION_ERR},
    {"EmptyBodyElement",
     "<SyncML xmlns='SYNCML:SYNCML1.2'><SyncHdr><VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto><MsgID>1</MsgID>" +
         kHdrEnd + "</SyncHdr><SyncBody/></SyncML>",
     MRVN_SML_DTD_VALIDATION_ERR},
    {"CommandAfterFinal", message("<Final/>" + kGet), MRVN_SML_DTD_VALIDATION_ERR},
    {"UnsupportedCommand", message("<Sync><CmdID>1</CmdID></Sync>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"MapCommand", message("<Map><CmdID>1</CmdID></Map>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"AddOnlyEmptyItem", message("<Add><CmdID>1</CmdID><Item/></Add>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"AddWithItem", message("<Add><CmdID>1</CmdID><Item/>" + item("") + "</Add>"), MRVN_OK},
    {"AddWithoutCmdID", message("<Add>" + item("") + "</Add>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"AddTwoCmdIDs", message("<Add><CmdID>1</CmdID><CmdID>2</CmdID>" + item("") + "</Add>"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"AddUnknownMember", message("<Add><CmdID>1</CmdID><Lang>en</Lang>" + item("") + "</Add>"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"AlertWithoutDataOrItems", message("<Alert><CmdID>1</CmdID></Alert>"), MRVN_OK},
    {"AlertCorrelator", message("<Alert><CmdID>1</CmdID><Data>1226</Data><Correlator>c</Correlator></Alert>"),
     MRVN_OK},
    {"StatusCmdMap", message(kStatusHead + "<Cmd>Map</Cmd><Data>200</Data></Status>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"StatusCmdFinal", message(kStatusHead + "<Cmd>Final</Cmd><Data>200</Data></Status>"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"StatusCmdTooLong", message(kStatusHead + "<Cmd>SyncHdrXX</Cmd><Data>200</Data></Status>"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"StatusCmdWrongCase", message(kStatusHead + "<Cmd>replace</Cmd><Data>200</Data></Status>"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"StatusWithoutData", message(kStatusHead + "<Cmd>Get</Cmd></Status>"), MRVN_SML_DTD_VALIDATION_ERR},
    // -1 is the absent value: a required number holding it counts as missing.
    {"StatusDataMinusOne", message(kStatusHead + "<Cmd>Get</Cmd><Data>-0001</Data></Status>"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"CmdIDMinusOne", message("<Get><CmdID>-1</CmdID>" + item("") + "</Get>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"MsgIDMinusOne", header("<VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto><MsgID>-1</MsgID>" + kHdrEnd),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"AlertDataMinusOne", message("<Alert><CmdID>1</CmdID><Data>-1</Data></Alert>"), MRVN_OK},
    {"StatusWithoutMsgRef", message("<Status><CmdID>1</CmdID><CmdRef>0</CmdRef><Cmd>Get</Cmd><Data>200</Data>"
                                    "</Status>"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"StatusTwoTargetRefs",
     message(kStatusHead + "<Cmd>Get</Cmd><TargetRef>a</TargetRef><TargetRef>b</TargetRef><Data>200</Data></Status>"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"StatusChalWithoutMeta", message(kStatusHead + "<Cmd>SyncHdr</Cmd><Chal></Chal><Data>401</Data></Status>"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"StatusChalOtherMember",
     message(kStatusHead + "<Cmd>SyncHdr</Cmd><Chal><Data>x</Data></Chal><Data>401</Data></Status>"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"StatusItems", message(kStatusHead + "<Cmd>Alert</Cmd><Data>200</Data><Item><Data>1</Data></Item></Status>"),
     MRVN_OK},
    {"ResultsWithoutCmdRef",
     message("<Results><CmdID>1</CmdID><MsgRef>1</MsgRef>" + item("<Data>x</Data>") + "</Results>"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"Results", message("<Results><CmdID>1</CmdID><CmdRef>2</CmdRef><SourceRef>./a</SourceRef>" +
                        item("<Data>x</Data>") + "</Results>"),
     MRVN_OK},
    {"GetSkipsUnknownEmptyMember", message("<Get><CmdID>1</CmdID><Lang/>" + item("") + "</Get>"), MRVN_OK},
    {"GetSkipsUnknownMemberWithContent",
     message("<Get><CmdID>1</CmdID><Lang>en<X>y</X></Lang>" + item("") + "</Get>"), MRVN_OK},
    {"GetSkipsNestingWithinLimit", message("<Get><CmdID>1</CmdID>" + nested(96) + item("") + "</Get>"), MRVN_OK},
    {"NestingBeyondTheTagStack", message("<Get><CmdID>1</CmdID>" + nested(98) + item("") + "</Get>"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"ReplaceUnknownMember", message("<Replace><CmdID>1</CmdID><NoResults/>" + item("") + "</Replace>"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"NoRespEverywhere",
     message("<Add><CmdID>1</CmdID><NoResp/>" + item("") + "</Add><Alert><CmdID>2</CmdID><NoResp/></Alert>" +
             kStatusHead + "<NoResp/><Cmd>Get</Cmd><Data>200</Data></Status>"),
     MRVN_OK},
    {"NoRespWithContent", message("<Get><CmdID>1</CmdID><NoResp>x<X/></NoResp>" + item("") + "</Get>"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"ExecInAtomic", message("<Atomic><CmdID>1</CmdID><Exec><CmdID>2</CmdID>" + item("") + "</Exec></Atomic>"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"ExecInSequence",
     message("<Sequence><CmdID>1</CmdID><Exec><CmdID>2</CmdID>" + item("") + "</Exec></Sequence>"), MRVN_OK},
    {"GetInAtomic", message("<Atomic><CmdID>1</CmdID>" + kGet + "</Atomic>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"AtomicInSequence", message("<Sequence><CmdID>1</CmdID><Atomic><CmdID>2</CmdID></Atomic></Sequence>"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"EmptyAtomic", message("<Atomic><CmdID>1</CmdID></Atomic>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"NumberTooLong", message("<Get><CmdID>12345678901</CmdID>" + item("") + "</Get>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"WrongEndTag", message("<Get><CmdID>1</CmdID>" + item("") + "</Add>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"MemberEndTagWrong", message("<Get><CmdID>1</Get>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"TagTooLong", message("<Get><CmdID>1</CmdID>" + item("") + "<Lang xmlns:a='" + std::string(80, 'a') +
                           "'/></Get>"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"EndsInsideTag", message(kGet).substr(0, 200) + "<Get", MRVN_SML_DTD_VALIDATION_ERR},
    {"EndsInsideContent", message(kGet).substr(0, message(kGet).find("./a") + 2), MRVN_SML_DTD_VALIDATION_ERR},
    {"EndsInsideComment", message(kGet).substr(0, 300) + "<!-- open", MRVN_SML_DTD_VALIDATION_ERR},
    {"NoSyncMLEndTag", message(kGet).substr(0, message(kGet).size() - 9), MRVN_SML_DTD_VALIDATION_ERR},

    // Items and Meta
    {"ItemUnknownMember", replace("<Lang>x</Lang>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"ItemTwoData", replace("<Data>a</Data><Data>b</Data>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"ItemMoreDataWithEndTag", replace("<MoreData></MoreData>"), MRVN_OK},
    {"LocationUnknownMember", replace("<Source><LocURI>a</LocURI><Data>x</Data></Source>"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"LocationTwoLocNames", replace("<Source><LocURI>a</LocURI><LocName>x</LocName><LocName>y</LocName></Source>"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"DataUnknownEntity", replace("<Data>a&foo;b</Data>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"DataBareAmpersand", replace("<Data>a & b</Data>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"DataBadNumericReference", replace("<Data>&#xD800;</Data>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"DataNullReference", replace("<Data>&#0;</Data>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"DataReferenceTooLarge", replace("<Data>&#x110000;</Data>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"DataHoldsElement", replace("<Data>a<X/></Data>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"MetaUnknownFormat", meta(metinf("Format", "text")), MRVN_OK},
    {"MetaFormatTooLong", meta(metinf("Format", "characters!")), MRVN_SML_DTD_VALIDATION_ERR},
    {"MetaMarkUnknown", meta(metinf("Mark", "severe")), MRVN_SML_DTD_VALIDATION_ERR},
    {"MetaMarkTooLong", meta(metinf("Mark", "indeterminate!!")), MRVN_SML_DTD_VALIDATION_ERR},
    {"MetaAnchor", meta(metinf("Anchor", "x")), MRVN_SML_DTD_VALIDATION_ERR},
    {"MetaSyncMLElement", meta("<Data>x</Data>"), MRVN_SML_DTD_VALIDATION_ERR},
    {"MetaTwoFormats", meta(metinf("Format", "chr") + metinf("Format", "int")), MRVN_SML_DTD_VALIDATION_ERR},
    {"MetaTwoTypes", meta(metinf("Type", "a") + metinf("Type", "b")), MRVN_SML_DTD_VALIDATION_ERR},
    {"MetaTwoEMIs", meta(metinf("EMI", "a") + metinf("EMI", "b")), MRVN_OK},
    {"MetaEMITooLong", meta(metinf("EMI", std::string(31, 'e'))), MRVN_SML_DTD_VALIDATION_ERR},
    {"MetaSizeNegative", meta(metinf("Size", "-1")), MRVN_SML_DTD_VALIDATION_ERR},
    {"MetaSizeTooLong", meta(metinf("MaxObjSize", "12345678901")), MRVN_SML_DTD_VALIDATION_ERR},
    {"MetaTwoSizes", meta(metinf("Size", "1") + metinf("Size", "2")), MRVN_SML_DTD_VALIDATION_ERR},
    {"MetaAnyOrder", meta(metinf("Size", "3") + metinf("NextNonce", "n") + metinf("Mark", "minor") +
                          metinf("MaxMsgSize", "9") + metinf("Type", "t") + metinf("EMI", "e")),
     MRVN_OK},
};

// Carries no state of its own; it ties the parameter type to the suite name that TEST_P and the
// instantiation below share.
class XmlMessage : public ::testing::TestWithParam<XmlCase> {};

TEST_P(XmlMessage, GivesItsResult)
{
    // A fresh list for each case. It is passed by reference so that records read before a refusal
    // are left in it and not lost with the return code.
    CmdList list;
    EXPECT_EQ(parseXml(list, GetParam().xml), GetParam().expected);
    // Whatever was parsed stays linked: destroying the list frees it all.
}

// The generator replaces the default numeric suffix with the case name, so a failure reads as
// Reader/XmlMessage.GivesItsResult/NoMsgID and one case can be run with a filter.
INSTANTIATE_TEST_SUITE_P(Reader, XmlMessage, ::testing::ValuesIn(kXmlCases),
                         [](const ::testing::TestParamInfo<XmlCase> &info) { return std::string(info.param.name); });

// ---- XML: the records ---------------------------------------------------------

TEST(ReaderRecords, HeaderNumbersAndAbsentValues)
{
    CmdList list;
    // ASSERT and not EXPECT, because the lines below dereference records that exist only when the
    // parse succeeded. The second argument adds NoResp to the header, which is checked on the
    // header record.
    ASSERT_EQ(parseXml(list, message("<Alert><CmdID>7</CmdID></Alert><Final/>", "<NoResp/>")), MRVN_OK);
    // The header is a record too: position 0 is the header, 1 the Alert, 2 the Final. Commands in
    // other tests are therefore read from index 1.
    ASSERT_EQ(list.size(), 3u);
    mrvn_SmlCmd *hdr = list.at(0);
    EXPECT_EQ(hdr->type, MRVN_SML_CMD_HEADER);
    EXPECT_EQ(hdr->u.hdr.sessionID, 1u);
    EXPECT_EQ(hdr->noResp, 1u);
    mrvn_SmlCmd *alert = list.at(1);
    EXPECT_EQ(alert->u.alert.cmdID, 7u);
    // An Alert may lack Data, and the field then holds the absent value and not 0, so that a real
    // 0 remains distinct. The price is that a transmitted -1 cannot be told from a missing number,
    // which the MinusOne cases of the table pin down.
    EXPECT_EQ(alert->u.alert.data, MRVN_SML_ABSENT);
    EXPECT_TRUE(itemsOf(alert).empty());
    EXPECT_EQ(list.at(2)->type, MRVN_SML_CMD_FINAL);
}

// The same digits mean different numbers here and in CmdID or Data: a SessionID is read in base
// 16, so 1A is 1 * 16 + 10 = 26, with or without 0x.
TEST(ReaderRecords, SessionIDIsHexadecimal)
{
    struct {
        const char *text;
        // Text without a hexadecimal digit, such as zz, gives 0 and no error, and eight F digits
        // must fill all 32 bits without being clamped to a signed maximum.
        uint32_t value;
    } const cases[] = {{"1A", 26}, {"0x1a", 26}, {"ffff", 0xFFFF}, {"zz", 0}, {"FFFFFFFF", 0xFFFFFFFF}};
    for (const auto &c : cases) {
        // Declared inside the loop so that each text starts with an empty list and index 0 is the
        // header of this parse.
        CmdList list;
        const std::string xml = header(std::string("<VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto><SessionID>") +
                                       c.text + "</SessionID><MsgID>1</MsgID>" + kHdrEnd);
        ASSERT_EQ(parseXml(list, xml), MRVN_OK) << c.text;
        EXPECT_EQ(list.at(0)->u.hdr.sessionID, c.value) << c.text;
    }
    // SessionID is optional, unlike MsgID. A missing one reads as 0, the same value as zz above,
    // so the record alone does not tell the two apart.
    CmdList list;
    ASSERT_EQ(parseXml(list, header("<VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto><MsgID>1</MsgID>" + kHdrEnd)),
              MRVN_OK);
    EXPECT_EQ(list.at(0)->u.hdr.sessionID, 0u);
}

// Alert Data serves as the probe because it is numeric and optional, so even odd texts are
// accepted and the stored value can be compared.
TEST(ReaderRecords, NumbersAreSignedDecimal)
{
    struct {
        const char *text;
        // Negative numbers are sign-extended into the unsigned 64-bit field: -2 is stored as
        // 0xFFFFFFFFFFFFFFFE. 3000000000 lies above the signed 32-bit maximum 2147483647 and must
        // come through unchanged, which a 32-bit conversion would break. Reading stops at the
        // first character that is no digit, so 12ab gives 12 and x gives 0. The longest texts here
        // have 10 characters; the table above refuses 11.
        uint64_t value;
    } const cases[] = {{"42", 42}, {"0042", 42}, {"12ab", 12}, {"x", 0}, {"-2", UINT64_C(0xFFFFFFFFFFFFFFFE)},
                       {"2147483647", 2147483647}, {"3000000000", UINT64_C(3000000000)},
                       {"-999999999", static_cast<uint64_t>(INT64_C(-999999999))}};
    for (const auto &c : cases) {
        CmdList list;
        ASSERT_EQ(parseXml(list, message(std::string("<Alert><CmdID>1</CmdID><Data>") + c.text + "</Data></Alert>")),
                  MRVN_OK)
            << c.text;
        EXPECT_EQ(list.at(1)->u.alert.data, c.value) << c.text;
    }
}

// White space is trimmed only where it stands literally at the ends of the text. Spaces written as
// &#32; or inside CDATA survive, and so do both spaces around an inner comment, giving two in a
// row. References become UTF-8: &#x20AC; gives the three bytes E2 82 AC and &#x1F600; gives four.
// A CDATA section cannot hold ]]>, so the case for it splits the sequence over two sections that
// the reader must join without a gap.
TEST(ReaderRecords, DataContent)
{
    struct {
        const char *data;
        std::string content;
    } const cases[] = {
        {"<Data>a&lt;b</Data>", "a<b"},
        {"<Data/>", ""},
        {"<Data></Data>", ""},
        {"<Data> a b </Data>", "a b"},
        {"<Data>\r\n\t x\r\n</Data>", "x"},
        {"<Data>&amp;&gt;&apos;&quot;</Data>", "&>'\""},
        {"<Data>&#65;&#x42;&#x20AC;&#x1F600;</Data>", "AB\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"<Data>&#32;x&#32;</Data>", " x "},
        {"<Data><![CDATA[ <raw> & ]]></Data>", " <raw> & "},
        {"<Data><![CDATA[a]]]]><![CDATA[>b]]></Data>", "a]]>b"},
        {"<Data>a<!-- note -->b</Data>", "ab"},
        {"<Data>a <!-- note --> b</Data>", "a  b"},
    };
    for (const auto &c : cases) {
        CmdList list;
        ASSERT_EQ(parseXml(list, replace(c.data)), MRVN_OK) << c.data;
        // Index 1 is the Replace after the header record, and its first item is the one built by
        // replace.
        mrvn_SmlItem *it = itemsOf(list.at(1))[0];
        // Also holds for <Data/>: an empty Data gives a record of length 0 and not a null pointer,
        // so that present but empty differs from absent.
        ASSERT_NE(it->data, nullptr);
        EXPECT_EQ(it->data->length, c.content.size()) << c.data;
        EXPECT_EQ(dataOf(it), c.content) << c.data;
        // The length does not count this terminator, so the buffer needs length + 1 bytes, even
        // for empty content where the NUL is the only byte.
        EXPECT_EQ(it->data->content[it->data->length], 0) << "stored with a trailing NUL";
        EXPECT_EQ(it->data->kind, MRVN_SML_PCDATA_TEXT);
    }
}

// One message checks that a repeatable member builds a list while the single ones fill fields. An
// unknown Format is tolerated, whereas an unknown Mark makes the parse fail (MetaMarkUnknown).
TEST(ReaderRecords, Meta)
{
    CmdList list;
    ASSERT_EQ(parseXml(list, meta(metinf("Format", "text") + metinf("Mark", "fatal") + metinf("EMI", "one") +
                                  metinf("EMI", "two") + metinf("MaxMsgSize", "5000") + metinf("Size", "0"))),
              MRVN_OK);
    const mrvn_SmlMeta *m = itemsOf(list.at(1))[0]->meta;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->format, 0u) << "an unknown Format leaves Format absent";
    EXPECT_EQ(m->mark, MRVN_SML_MARK_FATAL);
    EXPECT_EQ(m->maxMsgSize, 5000u);
    ASSERT_EQ(mrvn_ListLength(&m->emi), 2);
    // The prev link of the list head leads to the last entry, so finding the second EMI there
    // proves that entries are appended in document order.
    EXPECT_STREQ(MRVN_LIST_ENTRY(m->emi.prev, mrvn_StrListItem, node)->str, "two");

    // Both spellings of an empty Meta must leave the pointer null, in contrast to an empty Data,
    // which gets a record. Code that reads item->meta has to allow for null even when the element
    // was sent.
    for (const char *closed : {"<Meta/>", "<Meta></Meta>"}) {
        CmdList other;
        ASSERT_EQ(parseXml(other, replace(closed)), MRVN_OK);
        EXPECT_EQ(itemsOf(other.at(1))[0]->meta, nullptr) << closed;
    }
}

TEST(ReaderRecords, NamespaceHoldsForItsElementOnly)
{
    // A MetInf namespace on Type does not leak to the following Data.
    CmdList list;
    // If the namespace of Type stayed in force, Data would be looked up as a MetInf element and
    // the item refused; success and the content d together rule that out.
    ASSERT_EQ(parseXml(list, replace("<Meta>" + metinf("Type", "t") + "</Meta><Data>d</Data>")), MRVN_OK);
    EXPECT_EQ(dataOf(itemsOf(list.at(1))[0]), "d");
}

// On failure the reader returns its code but leaves the list as far as it was built. Records are
// linked before their members are complete, so the list's owner can free them; unlinked ones would
// leak. A caller must therefore look at the return code and must not take a filled list as
// success.
TEST(ReaderRecords, FailedParseKeepsWhatWasRead)
{
    CmdList list;
    // The Get is complete, while the Add breaks off at Lang, which an item does not allow. Data
    // comes before it so that the partly read item has something to find.
    EXPECT_EQ(parseXml(list, message(kGet + "<Add><CmdID>2</CmdID><Item><Data>x</Data><Lang/></Item></Add>")),
              MRVN_SML_DTD_VALIDATION_ERR);
    // Header, Get and the unfinished Add. The count is asserted first because the next lines index
    // up to 2.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.at(1)->type, MRVN_SML_CMD_GET);
    mrvn_SmlCmd *add = list.at(2);
    EXPECT_EQ(add->type, MRVN_SML_CMD_ADD);
    ASSERT_EQ(itemsOf(add).size(), 1u) << "the failed item is linked into its command";
    EXPECT_EQ(dataOf(itemsOf(add)[0]), "x");
}

// Each call spoils one argument and keeps the others usable: the list head, then the input, then
// the encoding. The last uses 2, which the reader must refuse and not treat as one of its two
// encodings.
TEST(ReaderRecords, ArgumentsAreChecked)
{
    CmdList list;
    const uint8_t byte = '<';
    EXPECT_EQ(mrvn_TranslatorSml2CmdList(MRVN_SML_ENCODING_XML, nullptr, &byte, 1), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_TranslatorSml2CmdList(MRVN_SML_ENCODING_XML, &list.head, nullptr, 1), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_TranslatorSml2CmdList(2, &list.head, &byte, 1), MRVN_ERR_INVALID_PARAM);
    // A refused call must not have linked a record, unlike a parse that fails midway.
    EXPECT_EQ(list.size(), 0u);
}

// ---- WBXML ---------------------------------------------------------------------

// The document header with the SyncML 1.2 public identifier and UTF-8.
const std::string kWbxmlStart = "02 A4 01 6A";
// SyncML, SyncHdr with VerDTD, VerProto, MsgID, Target, Source.
const std::string kWbxmlHeader = "6D 6C 71 03'1.2'00 01 72 03'DM/1.2'00 01 5B 03'1'00 01 6E 57 03'IMEI:1'00 01 01"
                                 " 67 57 03'http://srv'00 01 01 01";
// Get with CmdID 1 and one item.
const std::string kWbxmlGet = "53 4B 03'1'00 01 54 6E 57 03'./a'00 01 01 01 01";

// The table argument starts with its own length byte or bytes, so " 00" means an empty table. 6B
// opens SyncBody and the closing 01 01 ends SyncBody and SyncML, so body must close every tag it
// opens. The bytes helper turns the notation into raw data: pairs of hex digits are bytes and
// quoted text stands for itself.
std::string wbxml(const std::string &table, const std::string &body)
{
    return bytes(kWbxmlStart + table + kWbxmlHeader + " 6B " + body + " 01 01");
}

// A Replace whose one item has Data holding `content` (token bytes).
std::string wbxmlData(const std::string &table, const std::string &content)
{
    // The three closing 01 end Data, Item and Replace. Content therefore holds only the tokens
    // inside Data: 03 for an inline string ended by 00, 83 for a string table index, C3 for a
    // length followed by opaque bytes.
    return wbxml(table, "60 4B 03'1'00 01 54 6E 57 03'./a'00 01 01 4F " + content + " 01 01 01");
}

// The WBXML counterpart of nested: all start tokens come first and all ends after them, so the
// depth really grows. With SyncML, SyncBody and Get open, deep(96) reaches 99 tags and deep(98)
// reaches 101, the same bracket as for XML.
std::string deep(int depth)
{
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += " 7F"; // an unknown tag with content
        close += " 01";
    }
    return open + close;
}

struct WbxmlCase {
    const char *name;
    // Raw input that may contain NUL bytes, so it has to be handed on with its size and not as a C
    // string.
    std::string bytes;
    int32_t expected;
};

// Lengths are written 7 bits to a byte, high group first. 8F FF FF FF 7F is 0xFFFFFFFF, which
// would wrap if added to a 32-bit position, and 90 80 80 80 00 is 2 to the 32nd, which no longer
// fits. Cases with substr(5) replace the four start bytes and the table length 00 with their own.
// A table of 04 'abc' 00 has the indexes 0 to 3, so 83 04 points just past its end. Faults in the
// document start give MRVN_SML_BAD_DOCUMENT, those in the token stream
// MRVN_SML_DTD_VALIDATION_ERR.
const WbxmlCase kWbxmlCases[] = {
    {"Plain", wbxml(" 00", kWbxmlGet), MRVN_OK},
    {"SyncML11PublicId", bytes("02 9F 53 6A 00") + wbxml(" 00", kWbxmlGet).substr(5), MRVN_OK},
    {"PublicIdInStringTable", bytes("02 00 00 6A 1E'-//SYNCML//DTD SyncML 1.2//EN'00") + wbxml(" 00", kWbxmlGet).substr(5),
     MRVN_OK},
    {"PublicIdIndexOutsideTable", bytes("02 00 02 6A 1E'-//SYNCML//DTD SyncML 1.2//EN'00") +
                                      wbxml(" 00", kWbxmlGet).substr(5),
     MRVN_SML_BAD_DOCUMENT},
    {"PublicIdTextOther", bytes("02 00 00 6A 1E'-//SYNCML//DTD SyncML 1.3//EN'00") + wbxml(" 00", kWbxmlGet).substr(5),
     MRVN_SML_BAD_DOCUMENT},
    {"OtherPublicId", bytes("02 A4 02 6A 00") + wbxml(" 00", kWbxmlGet).substr(5), MRVN_SML_BAD_DOCUMENT},
    {"OtherCharset", bytes("02 A4 01 04 00") + wbxml(" 00", kWbxmlGet).substr(5), MRVN_SML_BAD_DOCUMENT},
    {"PublicIdLongerThanFiveBytes", bytes("02 80 80 80 80 80 01 6A 00"), MRVN_SML_BAD_DOCUMENT},
    {"StringTableNear4G", bytes("02 A4 01 6A 8F FF FF FF 7F 6D"), MRVN_SML_BAD_DOCUMENT},
    {"StringTableLengthAbove32Bits", bytes("02 A4 01 6A 90 80 80 80 00 6D"), MRVN_SML_BAD_DOCUMENT},
    {"StringTableLongerThanInput", bytes("02 A4 01 6A 10 'abc'"), MRVN_SML_BAD_DOCUMENT},
    {"EndsInHeader", bytes("02 A4"), MRVN_SML_BAD_DOCUMENT},
    {"Empty", "", MRVN_SML_BAD_DOCUMENT},
    {"OpaqueData", wbxmlData(" 00", "C3 03 'a' 00 'b'"), MRVN_OK},
    {"OpaqueNear4G", wbxmlData(" 00", "C3 8F FF FF FF 7F 'abc'"), MRVN_SML_DTD_VALIDATION_ERR},
    {"OpaqueLengthAbove32Bits", wbxmlData(" 00", "C3 90 80 80 80 00 'abc'"), MRVN_SML_DTD_VALIDATION_ERR},
    {"OpaqueLongerThanInput", wbxmlData(" 00", "C3 7F 'abc'"), MRVN_SML_DTD_VALIDATION_ERR},
    {"StrTInTable", wbxmlData(" 04 'abc' 00", "83 00"), MRVN_OK},
    {"StrTAtTableEnd", wbxmlData(" 04 'abc' 00", "83 04"), MRVN_SML_DTD_VALIDATION_ERR},
    {"StrTBeyondTable", wbxmlData(" 04 'abc' 00", "83 8F FF FF FF 7F"), MRVN_SML_DTD_VALIDATION_ERR},
    {"StrTWithoutTable", wbxmlData(" 00", "83 00"), MRVN_SML_DTD_VALIDATION_ERR},
    {"StrIUnterminated", bytes(kWbxmlStart + " 00" + kWbxmlHeader + " 6B 60 4B 03'1'00 01 54 4F 03 'abc'"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"NestingWithinTagStack", wbxml(" 00", "53 4B 03'1'00 01" + deep(96) + " 54 6E 57 03'./a'00 01 01 01 01"),
     MRVN_OK},
    {"NestingBeyondTagStack", wbxml(" 00", "53 4B 03'1'00 01" + deep(98) + " 54 6E 57 03'./a'00 01 01 01 01"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"UnknownTokenInAdd", wbxml(" 00", "45 4B 03'1'00 01 7F 01 01"), MRVN_SML_DTD_VALIDATION_ERR},
    {"UnknownCodePage", wbxml(" 00", "00 05 53 01"), MRVN_SML_DTD_VALIDATION_ERR},
    {"MetInfPageForACommand", wbxml(" 00", "00 01 53 4B 03'1'00 01 01"), MRVN_SML_DTD_VALIDATION_ERR},
    {"SwitchPageAtTheEnd", bytes(kWbxmlStart + " 00 6D 00"), MRVN_SML_DTD_VALIDATION_ERR},
    {"EntityToken", wbxmlData(" 00", "02 41"), MRVN_SML_DTD_VALIDATION_ERR},
    {"LiteralTag", wbxml(" 00", "44 00 01"), MRVN_SML_DTD_VALIDATION_ERR},
    {"ProcessingInstruction", wbxml(" 00", "43 01"), MRVN_SML_DTD_VALIDATION_ERR},
    {"ExtensionToken", wbxml(" 00", "C0 01"), MRVN_SML_DTD_VALIDATION_ERR},
    {"TagWithAttributes", wbxml(" 00", "D3 05 01 4B 03'1'00 01 01"), MRVN_SML_DTD_VALIDATION_ERR},
    {"EndWithNothingOpen", bytes(kWbxmlStart + " 00 01"), MRVN_SML_DTD_VALIDATION_ERR},
    {"EndsInsideATag", bytes(kWbxmlStart + " 00" + kWbxmlHeader + " 6B 53 4B"), MRVN_SML_DTD_VALIDATION_ERR},
    {"EndsAfterSyncBody", bytes(kWbxmlStart + " 00" + kWbxmlHeader + " 6B" + kWbxmlGet + " 01"),
     MRVN_SML_DTD_VALIDATION_ERR},
    {"TextWhereATagIsExpected", wbxml(" 00", "03 ' '00 " + kWbxmlGet), MRVN_OK},
    {"MetaOnMetInfPage", wbxml(" 00", "60 4B 03'1'00 01 54 6E 57 03'./a'00 01 01 5A 00 01 52 03 '5' 00 01 01 00 00"
                                      " 4F 03 'x' 00 01 01 01"),
     MRVN_OK},
};

// A separate fixture type is needed because the parameter is WbxmlCase and the input goes through
// parseWbxml.
class WbxmlMessage : public ::testing::TestWithParam<WbxmlCase> {};

TEST_P(WbxmlMessage, GivesItsResult)
{
    // The list outlives the check and is destroyed at the end of the test, also when the parse was
    // refused after some records had been built.
    CmdList list;
    EXPECT_EQ(parseWbxml(list, GetParam().bytes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Reader, WbxmlMessage, ::testing::ValuesIn(kWbxmlCases),
                         [](const ::testing::TestParamInfo<WbxmlCase> &info) { return std::string(info.param.name); });

TEST(ReaderWbxml, ContentPiecesAreJoined)
{
    // libwbxml may split a text into inline strings and table references.
    CmdList list;
    // The table holds wor at index 0 and d at index 4, after the NUL at 3. The pieces are the
    // inline string 'hello ', table index 0, table index 4 and two opaque bytes: 6 + 3 + 1 + 2 =
    // 12 characters. The space at the end of the first piece must survive, so pieces cannot be
    // trimmed one by one.
    ASSERT_EQ(parseWbxml(list, wbxmlData(" 06 'wor' 00 'd' 00", "03 'hello ' 00 83 00 83 04 C3 02 '!?'")), MRVN_OK);
    mrvn_SmlItem *it = itemsOf(list.at(1))[0];
    EXPECT_EQ(dataOf(it), "hello word!?");
    EXPECT_EQ(it->data->length, 12u);
}

// Opaque content is taken by its length: a NUL does not end it, and the two spaces (20 20) at its
// end are not trimmed as literal XML text would be.
TEST(ReaderWbxml, OpaqueKeepsEveryByte)
{
    CmdList list;
    ASSERT_EQ(parseWbxml(list, wbxmlData(" 00", "C3 05 00 01 FF 20 20")), MRVN_OK);
    // The explicit length 5 is needed because the literal begins with a NUL; without it the
    // expected string would be empty.
    EXPECT_EQ(dataOf(itemsOf(list.at(1))[0]), std::string("\x00\x01\xFF  ", 5));
}

TEST(ReaderWbxml, StringTableReferencesAreBounded)
{
    // Each reference to a 1000-byte string costs two input bytes; a message
    // may not expand into much more than its string table allows.
    const std::string table = " 87 69 '" + std::string(1000, 'x') + "' 00";
    std::string refs;
    for (int i = 0; i < 40; ++i)
        refs += " 83 00";
    CmdList few;
    // 40 references expand to 40000 bytes, well inside the budget, so ordinary reuse of a table
    // string still works.
    EXPECT_EQ(parseWbxml(few, wbxmlData(table, refs)), MRVN_OK);
    EXPECT_EQ(itemsOf(few.at(1))[0]->data->length, 40000u);
    // Added to the 40 already in refs, this makes 200 references, or 200000 bytes, above the
    // budget. The table is unchanged, so only the number of references explains the refusal.
    for (int i = 0; i < 160; ++i)
        refs += " 83 00";
    CmdList many;
    EXPECT_EQ(parseWbxml(many, wbxmlData(table, refs)), MRVN_SML_DTD_VALIDATION_ERR);
}

TEST(ReaderWbxml, StringTableExpansionHasAFixedCeiling)
{
    // A table of 100,001 bytes would allow 64 times that plus 64 KiB (6.5
    // MB), but no message expands past 4 MiB: 41 references to the 100,000
    // bytes (4,100,000) read, 42 (4,200,000) are refused.
    const std::string table = " 86 8D 21 '" + std::string(100000, 'x') + "' 00";
    // Guards the hand-written length: if it disagreed with the text, the tokens after the table
    // would be read from the wrong place and the refusal below could pass for the wrong reason.
    ASSERT_EQ(bytes(table).size(), 3u + 100001u);
    std::string refs;
    for (int i = 0; i < 41; ++i)
        refs += " 83 00";
    CmdList fits;
    // 4100000 bytes lie below 4 MiB, which is 4194304. One more reference crosses that ceiling
    // although the budget derived from the table size is far from used up.
    EXPECT_EQ(parseWbxml(fits, wbxmlData(table, refs)), MRVN_OK);
    EXPECT_EQ(itemsOf(fits.at(1))[0]->data->length, 4100000u);
    CmdList over;
    EXPECT_EQ(parseWbxml(over, wbxmlData(table, refs + " 83 00")), MRVN_SML_DTD_VALIDATION_ERR);
}

TEST(ReaderWbxml, SkippedStringTableReferencesCountToo)
{
    // References where a tag is expected are skipped as text, and each one
    // still scans the table: they draw on the same budget as content, so
    // a message of references cannot make the reader scan its table over
    // and over.  A table string without NUL runs to the table's end.
    const std::string table = " 87 68 '" + std::string(1000, 'x') + "'";
    std::string refs;
    for (int i = 0; i < 40; ++i)
        refs += " 83 00";
    CmdList few;
    // 40 skipped references cost 40000 bytes and the Get after them is still read.
    EXPECT_EQ(parseWbxml(few, wbxml(table, refs + " " + kWbxmlGet)), MRVN_OK);
    for (int i = 0; i < 160; ++i)
        refs += " 83 00";
    // The 200 references stand once before the Get and once after it, since a tag is expected at
    // both places and neither may escape the count.
    for (const std::string &body : {refs + " " + kWbxmlGet, kWbxmlGet + refs}) {
        CmdList many;
        EXPECT_EQ(parseWbxml(many, wbxml(table, body)), MRVN_SML_DTD_VALIDATION_ERR);
    }
}

// ---- allocation failures ----------------------------------------------------------

// Every allocation of the reader fails in turn; each gives 4 and nothing leaks.
TEST(ReaderAllocation, EveryFailureIsReported)
{
    // A whole session message and not a small snippet, so that many kinds of record and member are
    // allocated on the way.
    const std::string xml = readFile(dataPath("server_session_start.xml"));
    std::string wbxmlBytes;
    {
        CmdList list;
        ASSERT_EQ(parseXml(list, xml), MRVN_OK);
        // The WBXML input is made from the parsed XML, so both rounds read the same message. The
        // inner scope destroys this list before any fault is set up.
        wbxmlBytes = write(list, MRVN_SML_ENCODING_WBXML);
    }
    for (uint32_t encoding : {MRVN_SML_ENCODING_XML, MRVN_SML_ENCODING_WBXML}) {
        // A reference, so the message is not copied for each encoding; both strings live until the
        // end of the test.
        const std::string &input = encoding == MRVN_SML_ENCODING_XML ? xml : wbxmlBytes;
        int n = 0;
        for (;; ++n) {
            smltest::AllocFault fault(n);
            // Declared after the fault and so destroyed before it: the partly built list is freed
            // while the fault object still exists. Each round needs its own list, since a failed
            // parse leaves records behind.
            CmdList list;
            const int32_t rc = parse(list, input, encoding);
            // No fault fired means that n is past the last allocation, so the parse must have
            // succeeded and the loop ends. Testing this before the code also catches a failure
            // that the reader swallowed: the fault has then fired, but rc is MRVN_OK and the check
            // below fails.
            if (!fault.fired()) {
                EXPECT_EQ(rc, MRVN_OK);
                break;
            }
            EXPECT_EQ(rc, MRVN_ERR_NO_MEMORY) << "allocation " << n;
        }
        // After the loop n is the number of allocations that were made to fail. Without a lower
        // bound the test would also pass if the fault never took effect and the first round ended
        // at n = 0.
        EXPECT_GT(n, 50) << "the parse allocates its records";
    }
}

} // namespace
