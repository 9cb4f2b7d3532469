// Package 1 and the alert status bookkeeping, on a DM tree in a TempDir.
// The written package is compared byte for byte with a document written by
// hand, its credential with one computed by Python's hashlib, and its WBXML
// form with what libwbxml's wbxml2xml decodes from it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <tuple>
#include <vector>

#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_auth.h"
#include "dme/engine/mrvn_pkg1.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_sml_writer.h"
#include "service/service_fixture.h"
#include "session/mrvn_session_context.h"

namespace {

using svctest::leaf;

// The server, device and user values, and the credential made from user, password and nonce, also
// stand as literals inside kPackage1. A change here needs the same change there, and a changed
// password or nonce also needs a new kMd5Cred.
constexpr char kServer[] = "https://dm.example.com/omadm";
constexpr char kDevice[] = "IMEI:356938035643809";
constexpr char kUser[] = "dmuser";
constexpr char kPassword[] = "dmpass";
constexpr char kNonce[] = "nonce-1234";
// Base64(MD5(Base64(MD5("dmuser:dmpass")) ":" "nonce-1234")), by hashlib.
constexpr char kMd5Cred[] = "zDAqstIDLn9e4XCvxWk+bA==";
// The flag that decides whether the leaves below ./DevInfo/Ext/Morvane go into package 1; the
// Trees cases set it to true, to false, to a wrong format, or leave it out.
constexpr char kRegistered[] = "./Morvane/Custom/Configuration/PostLoad/IsRegistered";

// The copies come from malloc because ~Session hands them to free. Null stays null, as strdup must
// not be given a null pointer.
char *dup(const char *text)
{
    return text != nullptr ? strdup(text) : nullptr;
}

// A session record set up as the flow leaves it before package 1, released
// with everything it owns.
struct Session {
    // Value-initialised, so pointers the constructor does not set are null and the authentication
    // states start at 0. Tests that compose no package also rely on the destructor accepting this
    // zeroed outgoing list.
    mrvn_SessionContext s{};
    // The engine may be null: the header and status tests need no tree, and NoEngineTreeFails uses
    // it to provoke the failure. The record keeps the address without owning the engine.
    explicit Session(mrvn_EngineContext *engine)
    {
        s.engine = engine;
        // Written to XML as upper-case hexadecimal, so it appears as 1F2E in SessionID.
        s.sessionId = 0x1F2E;
        s.verDtd = MRVN_SML_VERSION_1_2;
        s.verProto = MRVN_SML_VERSION_1_2;
        s.serverUri = dup(kServer);
        s.deviceId = dup(kDevice);
        s.maxMsgSize = 65536;
        s.maxObjSize = 524288;
        s.clientInfo.userName = dup(kUser);
        s.clientInfo.password = dup(kPassword);
        s.clientInfo.nonce = reinterpret_cast<uint8_t *>(dup(kNonce));
        // The nonce travels as bytes with a length, and the terminating zero that dup added is not
        // counted.
        s.clientInfo.nonceLength = static_cast<int32_t>(strlen(kNonce));
        s.clientInfo.authType = MRVN_AUTH_TYPE_MD5;
        // An argument of 1 gives a list that already holds one alert, the 1201 seen in kPackage1;
        // an argument of 0 gives an empty list.
        s.alertList = mrvn_NewAlertList(1);
    }
    // The tests may free and replace these pointers themselves, but then have to leave null or a
    // new allocation behind, or the memory is freed twice.
    ~Session()
    {
        free(s.serverUri);
        free(s.deviceId);
        free(s.clientInfo.userName);
        free(s.clientInfo.password);
        free(s.clientInfo.nonce);
        if (s.alertList != nullptr)
            mrvn_DeleteAlertList(s.alertList);
        // A successful compose moves the alerts from alertList to outgoing. An alert is therefore
        // in one of the two lists, and destroying both releases it once.
        mrvn_BldDestroyCmdList(&s.outgoing);
        // Releases the index but not statusArray, which belongs to the caller. This also has to be
        // harmless when no index was built or a test has already destroyed it.
        mrvn_DestroyStatusIndex(&s);
    }
    // A copy would hold the same raw pointers, and the second destructor would free them again.
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
};

// Encodes the list and takes the bytes over into a string. The check is an EXPECT because the
// ASSERT macros return without a value, which a function returning a string cannot do.
std::string write(uint32_t encoding, mrvn_ListNode *cmds)
{
    uint8_t *out = nullptr;
    uint64_t length = 0;
    EXPECT_EQ(mrvn_TranslatorCmdList2Sml(encoding, cmds, &out, &length), MRVN_OK);
    // Built with the length, since WBXML may contain zero bytes that would cut a C string short.
    std::string bytes(reinterpret_cast<char *>(out), length);
    free(out);
    return bytes;
}

// The command types in list order. The list is circular and its head is a bare node, so the walk
// starts at next and stops on coming back to the head, which must not be passed to
// MRVN_SML_CMD_OF.
std::vector<uint32_t> types(const mrvn_ListNode *cmds)
{
    std::vector<uint32_t> out;
    if (mrvn_ListEmpty(cmds))
        return out;
    for (const mrvn_ListNode *at = cmds->next; at != cmds; at = at->next)
        out.push_back(MRVN_SML_CMD_OF(at)->type);
    return out;
}

// Returns the first match in list order, or null. The pointer is borrowed from the list and is
// gone once the list is destroyed.
const mrvn_SmlCmd *findType(const mrvn_ListNode *cmds, uint32_t type)
{
    if (mrvn_ListEmpty(cmds))
        return nullptr;
    for (const mrvn_ListNode *at = cmds->next; at != cmds; at = at->next)
        if (MRVN_SML_CMD_OF(at)->type == type)
            return MRVN_SML_CMD_OF(at);
    return nullptr;
}

// "uri=format:value" of every item of the package's Replace.
std::vector<std::string> replaceItems(const mrvn_ListNode *cmds)
{
    // A leaf with a type gives "./DevInfo/Man=chr(text/plain):Morvane", one without gives
    // "./DevInfo/Ext/Count=int:7". A missing source shows as "?" and a missing meta as "-", so a
    // malformed item turns up as a readable mismatch instead of a null access.
    std::vector<std::string> out;
    const mrvn_SmlCmd *replace = findType(cmds, MRVN_SML_CMD_REPLACE);
    if (replace == nullptr)
        return out;
    const mrvn_ListNode *items = &replace->u.generic.items;
    for (const mrvn_ListNode *at = items->next; at != items; at = at->next) {
        const mrvn_SmlItem *item = MRVN_SML_ITEM_OF(at);
        std::string text = item->source != nullptr ? item->source->locURI : "?";
        text += "=" + std::string(item->meta != nullptr ? mrvn_NodeFormatName(item->meta->format) : "-");
        if (item->meta != nullptr && item->meta->type != nullptr)
            text += std::string("(") + item->meta->type + ")";
        text += ":";
        // Item data is taken by its length, so the text does not depend on a terminating zero.
        if (item->data != nullptr)
            text += std::string(reinterpret_cast<char *>(item->data->content), item->data->length);
        out.push_back(text);
    }
    return out;
}

// Runs the command through the shell and returns its standard output. Callers append 2>&1 to get
// the error text too, so that it lands in the failure message.
std::string run(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "popen failed";
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    // A non-zero exit status marks the output, so a command that prints "same" and then fails
    // still does not compare equal to "same".
    if (pclose(pipe) != 0)
        out += " [failed]";
    // Drops the line end that print adds, so that "same\n" equals "same".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Python's ElementTree compares the engine's XML with libwbxml's decoding
// (names with namespaces, texts, attributes, order).
const char kCompareScript[] = R"PY(
import sys
import xml.etree.ElementTree as ET
def shape(e):
    return (e.tag, (e.text or "").strip(), sorted(e.attrib.items()), [shape(c) for c in e])
a = shape(ET.parse(sys.argv[1]).getroot())
b = shape(ET.parse(sys.argv[2]).getroot())
print("same" if a == b else "differ:\n%r\n%r" % (a, b))
)PY";

// Gives the package tests a tree with a small, known ./DevInfo, against which kPackage1 and
// kPlainItems are written.
class Pkg1Test : public svctest::ServiceTest {
protected:
    void SetUp() override
    {
        // The base class has to set up the engine and the tree before the checks and the leaves
        // below can use them.
        svctest::ServiceTest::SetUp();
        // mrvn_ComposePkg1 gets no tree, just the engine in the session, so the engine must lead
        // to the same tree context the fixture works with.
        ASSERT_EQ(mrvn_mtree_getContext(&engine), ctx);
        // These five leaves come back in this order and with these values in kPackage1 and
        // kPlainItems, so the three places have to change together.
        addLeaf("./DevInfo/DevId", kDevice);
        addLeaf("./DevInfo/Man", "Morvane");
        addLeaf("./DevInfo/Mod", "DM-1");
        addLeaf("./DevInfo/DmV", "1.2");
        addLeaf("./DevInfo/Lang", "en-US");
    }
};

// Compared as bytes, so quote style, element order and the lack of white space all count. The
// Alert has CmdID 1 and the Replace 2, numbered on from it, while Final has no CmdID. In an item's
// Meta, Type comes before Format.
const char kPackage1[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<SyncML xmlns='SYNCML:SYNCML1.2'>"
    "<SyncHdr>"
    "<VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto><SessionID>1F2E</SessionID><MsgID>1</MsgID>"
    "<Target><LocURI>https://dm.example.com/omadm</LocURI></Target>"
    "<Source><LocURI>IMEI:356938035643809</LocURI><LocName>dmuser</LocName></Source>"
    "<Cred><Meta><Type xmlns='syncml:metinf'>syncml:auth-md5</Type><Format xmlns='syncml:metinf'>b64</Format></Meta>"
    "<Data>zDAqstIDLn9e4XCvxWk+bA==</Data></Cred>"
    "<Meta><MaxMsgSize xmlns='syncml:metinf'>65536</MaxMsgSize><MaxObjSize xmlns='syncml:metinf'>524288</MaxObjSize></Meta>"
    "</SyncHdr>"
    "<SyncBody>"
    "<Alert><CmdID>1</CmdID><Data>1201</Data></Alert>"
    "<Replace><CmdID>2</CmdID>"
    "<Item><Source><LocURI>./DevInfo/DevId</LocURI></Source>"
    "<Meta><Type xmlns='syncml:metinf'>text/plain</Type><Format xmlns='syncml:metinf'>chr</Format></Meta>"
    "<Data>IMEI:356938035643809</Data></Item>"
    "<Item><Source><LocURI>./DevInfo/Man</LocURI></Source>"
    "<Meta><Type xmlns='syncml:metinf'>text/plain</Type><Format xmlns='syncml:metinf'>chr</Format></Meta>"
    "<Data>Morvane</Data></Item>"
    "<Item><Source><LocURI>./DevInfo/Mod</LocURI></Source>"
    "<Meta><Type xmlns='syncml:metinf'>text/plain</Type><Format xmlns='syncml:metinf'>chr</Format></Meta>"
    "<Data>DM-1</Data></Item>"
    "<Item><Source><LocURI>./DevInfo/DmV</LocURI></Source>"
    "<Meta><Type xmlns='syncml:metinf'>text/plain</Type><Format xmlns='syncml:metinf'>chr</Format></Meta>"
    "<Data>1.2</Data></Item>"
    "<Item><Source><LocURI>./DevInfo/Lang</LocURI></Source>"
    "<Meta><Type xmlns='syncml:metinf'>text/plain</Type><Format xmlns='syncml:metinf'>chr</Format></Meta>"
    "<Data>en-US</Data></Item>"
    "</Replace>"
    "<Final/>"
    "</SyncBody>"
    "</SyncML>";

} // namespace

// ---- Package 1 ---------------------------------------------------------------

TEST_F(Pkg1Test, PackageOneIsTheDocumentByteForByte)
{
    // The credential is checked on its own first, so a wrong digest can be told apart from a wrong
    // document layout.
    char *cred = nullptr;
    ASSERT_EQ(mrvn_AuthBuildMD5Cred(kUser, kPassword, reinterpret_cast<const uint8_t *>(kNonce),
                                    static_cast<int32_t>(strlen(kNonce)), &cred),
              MRVN_OK);
    EXPECT_STREQ(cred, kMd5Cred);
    free(cred);

    Session session(&engine);
    ASSERT_EQ(mrvn_ComposePkg1(&session.s), MRVN_OK);
    // Composing took the alert over into outgoing, and the session's own list stays behind empty
    // but still allocated.
    EXPECT_TRUE(mrvn_ListEmpty(session.s.alertList));
    // The message number and the three values below start at 0 in the zeroed record, so finding 1,
    // 1, 2 and 2 shows that composing set them. With credentialsNeeded 1 and clientAuthState 2 the
    // header carries both Cred and the size limits.
    EXPECT_EQ(session.s.ownMsgId, 1u);
    EXPECT_EQ(session.s.credentialsNeeded, 1);
    EXPECT_EQ(session.s.clientAuthState, 2);
    EXPECT_EQ(session.s.serverAuthResult, 2);
    EXPECT_EQ(write(MRVN_SML_ENCODING_XML, &session.s.outgoing), kPackage1);
}

TEST_F(Pkg1Test, WbxmlFormDecodesInLibwbxmlToTheSameDocument)
{
    Session session(&engine);
    ASSERT_EQ(mrvn_ComposePkg1(&session.s), MRVN_OK);
    // Both encodings are made from the same command list, which works because writing leaves the
    // list usable. Any difference then comes from the encoders and not from composing twice.
    dir.write("engine.xml", write(MRVN_SML_ENCODING_XML, &session.s.outgoing));
    dir.write("engine.wbxml", write(MRVN_SML_ENCODING_WBXML, &session.s.outgoing));
    dir.write("compare.py", kCompareScript);
    // Needs wbxml2xml on the path, as the comparison below needs python3. The quotes keep a
    // directory name with spaces together as one argument.
    const std::string decoded =
        run("wbxml2xml -m 0 -o '" + dir.file("decoded.xml") + "' '" + dir.file("engine.wbxml") + "' 2>&1");
    // Checked before comparing, because without decoded.xml the script would just report a missing
    // file. The tool's own output is shown on failure.
    ASSERT_NE(decoded.find("succeeded"), std::string::npos) << decoded;
    EXPECT_EQ(run("python3 '" + dir.file("compare.py") + "' '" + dir.file("engine.xml") + "' '" +
                  dir.file("decoded.xml") + "' 2>&1"),
              "same");
}

TEST_F(Pkg1Test, AlertsComeInOrderBeforeTheReplace)
{
    Session session(&engine);
    // A generic alert (1226) added behind the 1201 alert the session starts with; it has to keep
    // that place in the package.
    mrvn_SmlCmd *generic = mrvn_NewAlert(1226, "corr");
    ASSERT_NE(generic, nullptr);
    ASSERT_EQ(mrvn_AlertListAddAlert(session.s.alertList, generic), MRVN_OK);
    ASSERT_EQ(mrvn_ComposePkg1(&session.s), MRVN_OK);
    EXPECT_EQ(types(&session.s.outgoing),
              (std::vector<uint32_t>{MRVN_SML_CMD_HEADER, MRVN_SML_CMD_ALERT, MRVN_SML_CMD_ALERT,
                                     MRVN_SML_CMD_REPLACE, MRVN_SML_CMD_FINAL}));
    std::vector<uint64_t> ids;
    // Starts behind the header and leaves out Final, neither of which has a CmdID. The Replace's
    // number is read through u.alert as well, so the test relies on cmdID lying at the same place
    // in both union members.
    for (const mrvn_ListNode *at = session.s.outgoing.next->next; at != &session.s.outgoing; at = at->next)
        if (MRVN_SML_CMD_OF(at)->type != MRVN_SML_CMD_FINAL)
            ids.push_back(MRVN_SML_CMD_OF(at)->u.alert.cmdID);
    EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 3}));
    // The head's next is the header, the one after it the first alert, and the third node the
    // added alert.
    EXPECT_EQ(MRVN_SML_CMD_OF(session.s.outgoing.next->next->next)->u.alert.data, 1226u);
}

TEST_F(Pkg1Test, ComposingAgainReplacesTheOutgoingList)
{
    Session session(&engine);
    ASSERT_EQ(mrvn_ComposePkg1(&session.s), MRVN_OK);
    // The first compose emptied the alert list and an empty list is refused, so the second one
    // needs a new alert.
    ASSERT_EQ(mrvn_AlertListAddAlert(session.s.alertList, mrvn_NewAlert(1200, nullptr)), MRVN_OK);
    // Set to a value other than 1, to show that composing starts the numbering again instead of
    // going on from the session's number.
    session.s.ownMsgId = 4;
    ASSERT_EQ(mrvn_ComposePkg1(&session.s), MRVN_OK);
    // Header, Alert, Replace and Final. Had the first package's commands stayed in the list, there
    // would be eight.
    EXPECT_EQ(types(&session.s.outgoing).size(), 4u);
    EXPECT_EQ(session.s.outgoing.next == nullptr ? 0u : MRVN_SML_CMD_OF(session.s.outgoing.next)->u.hdr.msgID, 1u);
}

// The content of the Replace for trees that differ from the plain one.
struct TreeCase {
    const char *name;
    // Extra leaves (uri, format, value); format 0 adds an empty interior node.
    std::vector<std::tuple<std::string, uint32_t, std::string>> nodes;
    // 1 and 0 add a bool leaf with the value true or false.
    int registered; // -1: no IsRegistered node, -2: one that is not bool
    // Expected after kPlainItems, in this order; the comparison covers the whole list, so an item
    // too many fails as well.
    std::vector<std::string> extraItems;
};

// Takes the fixture's plain tree and adds the nodes of one TreeCase before composing.
class Pkg1TreeTest : public Pkg1Test, public ::testing::WithParamInterface<TreeCase> {};

const std::vector<std::string> kPlainItems = {
    "./DevInfo/DevId=chr(text/plain):IMEI:356938035643809", "./DevInfo/Man=chr(text/plain):Morvane",
    "./DevInfo/Mod=chr(text/plain):DM-1", "./DevInfo/DmV=chr(text/plain):1.2", "./DevInfo/Lang=chr(text/plain):en-US"};

TEST_P(Pkg1TreeTest, ReplaceCarriesTheLeaves)
{
    const TreeCase &c = GetParam();
    for (const auto &node : c.nodes) {
        const std::string &uri = std::get<0>(node);
        const uint32_t format = std::get<1>(node);
        if (format == 0)
            add(uri.c_str(), svctest::interior());
        else
            add(uri.c_str(), leaf(format, std::get<2>(node).c_str()));
    }
    if (c.registered >= 0)
        add(kRegistered, leaf(MRVN_FORMAT_BOOL, c.registered ? "true" : "false"));
    else if (c.registered == -2)
        add(kRegistered, leaf(MRVN_FORMAT_CHR, "true"));

    Session session(&engine);
    ASSERT_EQ(mrvn_ComposePkg1(&session.s), MRVN_OK);
    std::vector<std::string> expected = kPlainItems;
    expected.insert(expected.end(), c.extraItems.begin(), c.extraItems.end());
    // Compares the complete Replace, which also proves that leaves expected to be held back are
    // absent.
    EXPECT_EQ(replaceItems(&session.s.outgoing), expected);
    // Whatever the leaves, the package is a valid message.
    EXPECT_FALSE(write(MRVN_SML_ENCODING_WBXML, &session.s.outgoing).empty());
}

// One leaf below ./DevInfo/Ext/Morvane and one beside it, to show that registration affects just
// the first.
const std::vector<std::tuple<std::string, uint32_t, std::string>> kOwnExtension = {
    {"./DevInfo/Ext/Morvane/Build", MRVN_FORMAT_CHR, "b42"},
    {"./DevInfo/Ext/Vendor", MRVN_FORMAT_CHR, "v"},
};
const std::vector<std::string> kOwnExtensionItems = {"./DevInfo/Ext/Morvane/Build=chr(text/plain):b42",
                                                     "./DevInfo/Ext/Vendor=chr(text/plain):v"};

// With IsRegistered true, Build is left out and Vendor stays. With false, no node, or a chr leaf
// holding "true", both are sent, so an unreadable flag counts as not registered. Secret leaves are
// held back in chr and b64 format alike while Public beside them is sent. The names become test
// names, so gtest requires them to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Trees, Pkg1TreeTest,
    ::testing::Values(
        TreeCase{"Registered", kOwnExtension, 1, {"./DevInfo/Ext/Vendor=chr(text/plain):v"}},
        TreeCase{"NotRegistered", kOwnExtension, 0, kOwnExtensionItems},
        TreeCase{"RegistrationUnset", kOwnExtension, -1, kOwnExtensionItems},
        TreeCase{"RegistrationUnreadable", kOwnExtension, -2, kOwnExtensionItems},
        // A leaf that is not chr goes with its own Format instead of failing.
        TreeCase{"IntLeafWithItsFormat", {{"./DevInfo/Ext/Count", MRVN_FORMAT_INT, "7"}}, -1,
                 {"./DevInfo/Ext/Count=int:7"}},
        TreeCase{"BoolLeafWithItsFormat", {{"./DevInfo/Ext/On", MRVN_FORMAT_BOOL, "true"}}, -1,
                 {"./DevInfo/Ext/On=bool:true"}},
        // Empty interior nodes add nothing and fail nothing.
        TreeCase{"EmptyExtension", {{"./DevInfo/Ext", 0, ""}}, -1, {}},
        TreeCase{"EmptyNodeBelowExtension", {{"./DevInfo/Ext/Morvane", 0, ""}}, 0, {}},
        // Credentials never go to a server.
        TreeCase{"SecretLeavesLeftOut",
                 {{"./DevInfo/Ext/AAuthSecret", MRVN_FORMAT_CHR, "s1"},
                  {"./DevInfo/Ext/AAuthData", MRVN_FORMAT_B64, "czI="},
                  {"./DevInfo/Ext/ServerPW", MRVN_FORMAT_CHR, "s3"},
                  {"./DevInfo/Ext/ClientPW", MRVN_FORMAT_CHR, "s4"},
                  {"./DevInfo/Ext/ServerNonce", MRVN_FORMAT_B64, "czU="},
                  {"./DevInfo/Ext/ClientNonce", MRVN_FORMAT_B64, "czY="},
                  {"./DevInfo/Ext/Public", MRVN_FORMAT_CHR, "p"}},
                 -1, {"./DevInfo/Ext/Public=chr(text/plain):p"}}),
    [](const ::testing::TestParamInfo<TreeCase> &info) { return std::string(info.param.name); });

// Unlike the chr leaves, an int leaf gets a Meta with Format but without Type. Searching for the
// single item keeps the test independent of the rest of the document.
TEST_F(Pkg1Test, NonChrLeafIsWrittenWithItsFormatInXml)
{
    add("./DevInfo/Ext/Count", leaf(MRVN_FORMAT_INT, "7"));
    Session session(&engine);
    ASSERT_EQ(mrvn_ComposePkg1(&session.s), MRVN_OK);
    EXPECT_NE(write(MRVN_SML_ENCODING_XML, &session.s.outgoing)
                  .find("<Item><Source><LocURI>./DevInfo/Ext/Count</LocURI></Source>"
                        "<Meta><Format xmlns='syncml:metinf'>int</Format></Meta><Data>7</Data></Item>"),
              std::string::npos);
}

TEST_F(Pkg1Test, MissingDevInfoFailsAndKeepsTheAlerts)
{
    // The session holds the address of engine, so the record can still be used after the tree is
    // closed and opened again below.
    Session session(&engine);
    // A tree without ./DevInfo.
    close();
    // Has to be written between close and open, so that open reads the replaced tree file.
    svctest::writeRootOnly(dir.file("mgmtree.tre"));
    open();
    ASSERT_EQ(mrvn_ComposePkg1(&session.s), MRVN_ERR_NO_MEMORY);
    EXPECT_TRUE(mrvn_ListEmpty(&session.s.outgoing));
    // A failed compose must not take the alerts, or the caller would lose them and a retry would
    // be refused for an empty list.
    EXPECT_EQ(mrvn_ListLength(session.s.alertList), 1);
    EXPECT_NE(logText().find("Could not extract or invalid DevInfo information.1"), std::string::npos);
}

TEST_F(Pkg1Test, NoEngineTreeFails)
{
    // Without an engine no tree can be reached, and this is reported with the same code as a tree
    // without ./DevInfo.
    Session session(nullptr);
    EXPECT_EQ(mrvn_ComposePkg1(&session.s), MRVN_ERR_NO_MEMORY);
    EXPECT_TRUE(mrvn_ListEmpty(&session.s.outgoing));
}

TEST_F(Pkg1Test, NoOrEmptyAlertListIsRefused)
{
    Session session(&engine);
    // The constructor's list is deleted and the pointer replaced straight away, so the destructor
    // does not see a freed list if the test ends early.
    mrvn_DeleteAlertList(session.s.alertList);
    session.s.alertList = mrvn_NewAlertList(0);
    EXPECT_EQ(mrvn_ComposePkg1(&session.s), MRVN_ERR_INVALID_PARAM);
    mrvn_DeleteAlertList(session.s.alertList);
    session.s.alertList = nullptr;
    EXPECT_EQ(mrvn_ComposePkg1(&session.s), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_ComposePkg1(nullptr), MRVN_ERR_INVALID_PARAM);
}

TEST_F(Pkg1Test, ReadNodeDfsFailsOnAChildThatCannotBeRead)
{
    mrvn_ListNode out;
    mrvn_ListHeadInit(&out);
    // The second argument lists child names separated by slashes, read below the given parent.
    // DevId is read and appended before Missing fails, so the output holds one leaf despite the
    // error, and the caller has to free it.
    EXPECT_EQ(mrvn_ReadNodeDFS(ctx, "DevId/Missing", &out, "./DevInfo", 0), MRVN_ERR_FAILED);
    EXPECT_EQ(mrvn_ListLength(&out), 1);
    mrvn_FreeDevInfoLeaves(&out);
    EXPECT_TRUE(mrvn_ListEmpty(&out));
    // A null child list means there is nothing to read, which is a success.
    EXPECT_EQ(mrvn_ReadNodeDFS(ctx, nullptr, &out, "./DevInfo/Ext", 0), MRVN_OK);
    EXPECT_EQ(mrvn_ReadNodeDFS(nullptr, "DevId", &out, "./DevInfo", 0), MRVN_ERR_FAILED);
}

// ---- Header ------------------------------------------------------------------

struct HeaderCase {
    const char *name;
    // The authentication type decides both whether a credential can be built and whether the user
    // name is sent as LocName: in these cases MD5 sends the name, Basic, HMAC and none do not.
    int32_t authType;
    int32_t credentialsNeeded;
    int32_t clientAuthState;
    // For a result other than MRVN_OK the test stops after checking that no header came back, so
    // the three expectations below do not matter then.
    int32_t result;
    const char *credType; // null: no Cred
    bool limits;          // Meta with MaxMsgSize and MaxObjSize
    bool locName;
};

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTest, CredAndMetaFollowTheSession)
{
    const HeaderCase &c = GetParam();
    Session session(nullptr);
    session.s.clientInfo.authType = c.authType;
    session.s.credentialsNeeded = c.credentialsNeeded;
    session.s.clientAuthState = c.clientAuthState;
    // The header takes the message number from the session as it stands; setting it to 1 is done
    // by mrvn_ComposePkg1, not here.
    session.s.ownMsgId = 3;
    mrvn_SmlCmd *hdr = nullptr;
    ASSERT_EQ(mrvn_ComposeSyncHdr(&session.s, &hdr), c.result);
    if (c.result != MRVN_OK) {
        EXPECT_EQ(hdr, nullptr);
        return;
    }
    ASSERT_NE(hdr, nullptr);
    EXPECT_EQ(hdr->type, static_cast<uint32_t>(MRVN_SML_CMD_HEADER));
    EXPECT_EQ(hdr->u.hdr.msgID, 3u);
    EXPECT_EQ(hdr->u.hdr.sessionID, 0x1F2Eu);
    EXPECT_STREQ(hdr->u.hdr.target->locURI, kServer);
    EXPECT_EQ(hdr->u.hdr.target->locName, nullptr);
    EXPECT_STREQ(hdr->u.hdr.source->locURI, kDevice);
    if (c.locName)
        EXPECT_STREQ(hdr->u.hdr.source->locName, kUser);
    else
        EXPECT_EQ(hdr->u.hdr.source->locName, nullptr);
    EXPECT_EQ(hdr->u.hdr.respURI, nullptr);
    if (c.credType == nullptr) {
        EXPECT_EQ(hdr->u.hdr.cred, nullptr);
    } else {
        ASSERT_NE(hdr->u.hdr.cred, nullptr);
        EXPECT_STREQ(hdr->u.hdr.cred->meta->type, c.credType);
        EXPECT_EQ(hdr->u.hdr.cred->meta->format, static_cast<uint32_t>(MRVN_FORMAT_B64));
        EXPECT_EQ(hdr->u.hdr.cred->data->kind, MRVN_SML_PCDATA_TEXT);
    }
    if (c.limits) {
        ASSERT_NE(hdr->u.hdr.meta, nullptr);
        EXPECT_EQ(hdr->u.hdr.meta->maxMsgSize, 65536u);
        EXPECT_EQ(hdr->u.hdr.meta->maxObjSize, 524288u);
    } else {
        EXPECT_EQ(hdr->u.hdr.meta, nullptr);
    }
    // A successful call gives the header to the caller, together with its target, source,
    // credential and meta.
    mrvn_BldDestroyCmd(hdr);
}

// Cred follows credentialsNeeded and the type: HMAC succeeds without one, none and X509 fail when
// one is needed. The size limits follow clientAuthState: states 2 and 3 carry them, 0 and 1 do
// not. So AcceptedNoMeta, with state 1 and credentials needed, has a Cred but no Meta.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderTest,
    ::testing::Values(
        HeaderCase{"PackageOneMd5", MRVN_AUTH_TYPE_MD5, 1, 2, MRVN_OK, "syncml:auth-md5", true, true},
        HeaderCase{"After407", MRVN_AUTH_TYPE_MD5, 1, 3, MRVN_OK, "syncml:auth-md5", true, true},
        HeaderCase{"After212NoMeta", MRVN_AUTH_TYPE_MD5, 0, 0, MRVN_OK, nullptr, false, true},
        HeaderCase{"AcceptedNoMeta", MRVN_AUTH_TYPE_MD5, 1, 1, MRVN_OK, "syncml:auth-md5", false, true},
        HeaderCase{"Basic", MRVN_AUTH_TYPE_BASIC, 1, 2, MRVN_OK, "syncml:auth-basic", true, false},
        HeaderCase{"HmacSendsNoCred", MRVN_AUTH_TYPE_HMAC, 1, 2, MRVN_OK, nullptr, true, false},
        HeaderCase{"NoneWithoutCredentialsNeeded", MRVN_AUTH_TYPE_NONE, 0, 2, MRVN_OK, nullptr, true, false},
        HeaderCase{"NoneCannotBuildCred", MRVN_AUTH_TYPE_NONE, 1, 2, MRVN_ERR_FAILED, nullptr, false, false},
        HeaderCase{"X509CannotBuildCred", MRVN_AUTH_TYPE_X509, 1, 2, MRVN_ERR_FAILED, nullptr, false, false}),
    [](const ::testing::TestParamInfo<HeaderCase> &info) { return std::string(info.param.name); });

TEST(Header, BasicCredIsTheBase64OfUserAndPassword)
{
    Session session(nullptr);
    session.s.clientInfo.authType = MRVN_AUTH_TYPE_BASIC;
    // The client state stays 0 here, which shows that the credential depends on this flag. The 13
    // characters of "dmuser:dmpass" encode to 20, ending in two padding signs.
    session.s.credentialsNeeded = 1;
    mrvn_SmlCmd *hdr = nullptr;
    ASSERT_EQ(mrvn_ComposeSyncHdr(&session.s, &hdr), MRVN_OK);
    // base64("dmuser:dmpass")
    EXPECT_EQ(std::string(reinterpret_cast<char *>(hdr->u.hdr.cred->data->content), hdr->u.hdr.cred->data->length),
              "ZG11c2VyOmRtcGFzcw==");
    mrvn_BldDestroyCmd(hdr);
}

TEST(Header, MissingAddressesFail)
{
    Session session(nullptr);
    mrvn_SmlCmd *hdr = nullptr;
    free(session.s.serverUri);
    // Cleared after the free, because ~Session frees the same field again.
    session.s.serverUri = nullptr;
    EXPECT_EQ(mrvn_ComposeSyncHdr(&session.s, &hdr), MRVN_ERR_FAILED);
    EXPECT_EQ(hdr, nullptr);
    EXPECT_EQ(mrvn_ComposeSyncHdr(nullptr, &hdr), MRVN_ERR_FAILED);
}

// ---- Status bookkeeping ----------------------------------------------------------

namespace {

// A session whose alert list holds alerts with the given item counts, and
// a caller's array of exactly `slots` heap slots (so ASan sees any write
// past it).
struct StatusSession {
    // Session cannot be copied, so this struct cannot either, and the array has a single owner.
    Session session{nullptr};
    uint32_t *array = nullptr;
    StatusSession(const std::vector<uint32_t> &itemCounts, uint32_t slots)
    {
        // The alert that comes with the constructor's list would shift the numbering, so the list
        // is replaced by an empty one and holds exactly the alerts of itemCounts.
        mrvn_DeleteAlertList(session.s.alertList);
        session.s.alertList = mrvn_NewAlertList(0);
        for (uint32_t count : itemCounts) {
            mrvn_SmlCmd *alert = mrvn_NewAlert(1226, nullptr);
            for (uint32_t i = 0; i < count; ++i)
                mrvn_AlertAddItem(alert, mrvn_NewItem(1, "x", MRVN_FORMAT_CHR, nullptr, 0, nullptr, nullptr));
            mrvn_AlertListAddAlert(session.s.alertList, alert);
        }
        array = static_cast<uint32_t *>(malloc(slots * sizeof(uint32_t)));
        // A recognisable filling: a successful init turns the slots to 0, a refused one must leave
        // 0xDEAD in place.
        for (uint32_t i = 0; i < slots; ++i)
            array[i] = 0xDEAD;
        session.s.statusArray = array;
        session.s.statusArraySize = slots;
    }
    // Runs before the session member is destroyed, so mrvn_DestroyStatusIndex is called after the
    // array is gone and must not touch it.
    ~StatusSession() { free(array); }
    std::vector<uint32_t> slots() const { return std::vector<uint32_t>(array, array + session.s.statusArraySize); }
};

// A Status answering CmdRef with `code` and items carrying the given Data
// (null: an item without Data).
mrvn_SmlCmd *newStatus(uint64_t cmdRef, uint64_t code, const std::vector<const char *> &data)
{
    // This list head lives on the stack, so the finished Status must take the items over and not
    // stay linked to the head after the return.
    mrvn_ListNode items;
    mrvn_ListHeadInit(&items);
    for (const char *d : data) {
        mrvn_SmlItem *item = mrvn_NewItem(d != nullptr ? strlen(d) : 0, d, MRVN_FORMAT_CHR, nullptr, 0, nullptr,
                                          nullptr);
        mrvn_ListAppend(&items, &item->node);
    }
    // Zeroed and from the heap, since the caller releases the whole command with
    // mrvn_BldDestroyCmd.
    auto *status = static_cast<mrvn_SmlCmd *>(calloc(1, sizeof(mrvn_SmlCmd)));
    mrvn_BldBuildCmdStatus(status, 1, 1, cmdRef, MRVN_SML_CMD_ALERT, nullptr, nullptr, nullptr, code, &items);
    return status;
}

// Lets a unique_ptr release a Status through the library, also when an ASSERT leaves the test
// early.
struct StatusDeleter {
    void operator()(mrvn_SmlCmd *cmd) const { mrvn_BldDestroyCmd(cmd); }
};
using StatusPtr = std::unique_ptr<mrvn_SmlCmd, StatusDeleter>;

} // namespace

TEST(StatusIndex, LayoutOfTwoAlerts)
{
    StatusSession t({1, 2}, 5);
    ASSERT_EQ(mrvn_InitStatusIndex(&t.session.s), MRVN_OK);
    ASSERT_NE(t.session.s.statusIndex, nullptr);
    // The index holds the number of alerts and then each alert's item count, here 2, 1, 2. The
    // array needs one slot per alert plus one per item: 2 + 3 = 5.
    EXPECT_EQ(std::vector<uint32_t>(t.session.s.statusIndex, t.session.s.statusIndex + 3),
              (std::vector<uint32_t>{2, 1, 2}));
    EXPECT_EQ(t.slots(), std::vector<uint32_t>(5, 0));
    EXPECT_EQ(mrvn_NumberOfAlertItems(&t.session.s, 1), 1u);
    EXPECT_EQ(mrvn_NumberOfAlertItems(&t.session.s, 2), 2u);
    // Alerts are numbered from 1, so 0 and 3 lie outside a list of two.
    EXPECT_EQ(mrvn_NumberOfAlertItems(&t.session.s, 0), MRVN_STATUS_NO_SLOT);
    EXPECT_EQ(mrvn_NumberOfAlertItems(&t.session.s, 3), MRVN_STATUS_NO_SLOT);
}

struct SlotCase {
    // Counts from 1. Item 0 stands for the alert's own status, and its items follow from 1.
    uint32_t alert;
    uint32_t item;
    uint32_t slot;
};

class CalcStatusIndexTest : public ::testing::TestWithParam<SlotCase> {};

TEST_P(CalcStatusIndexTest, SlotOfAlertAndItem)
{
    StatusSession t({1, 2}, 5);
    ASSERT_EQ(mrvn_InitStatusIndex(&t.session.s), MRVN_OK);
    // For alert 2, item 2: alert 1 takes 1 + 1 = 2 slots, and two further on from alert 2's own
    // slot 2 gives 4.
    EXPECT_EQ(mrvn_CalcStatusIndex(&t.session.s, GetParam().alert, GetParam().item), GetParam().slot);
}

// Item 2 of alert 1 must be refused, because plain counting would give slot 2, which belongs to
// alert 2. Item 3 of alert 2 would be slot 5, just past the array.
INSTANTIATE_TEST_SUITE_P(Slots, CalcStatusIndexTest,
                         ::testing::Values(SlotCase{1, 0, 0}, SlotCase{1, 1, 1}, SlotCase{2, 0, 2},
                                           SlotCase{2, 1, 3}, SlotCase{2, 2, 4}, SlotCase{1, 2, MRVN_STATUS_NO_SLOT},
                                           SlotCase{2, 3, MRVN_STATUS_NO_SLOT}, SlotCase{3, 0, MRVN_STATUS_NO_SLOT},
                                           SlotCase{0, 0, MRVN_STATUS_NO_SLOT}));

TEST(StatusIndex, InitRefusals)
{
    StatusSession small({1, 2}, 4); // one slot short of the layout
    EXPECT_EQ(mrvn_InitStatusIndex(&small.session.s), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(small.session.s.statusIndex, nullptr);
    // The size is checked before the array is written, so a refused init leaves its contents
    // alone.
    EXPECT_EQ(small.slots(), std::vector<uint32_t>(4, 0xDEAD));

    StatusSession empty({}, 1);
    EXPECT_EQ(mrvn_InitStatusIndex(&empty.session.s), MRVN_ERR_INVALID_PARAM);

    // A caller without an array is accepted, but no index is built. Lookups then find no slot and
    // the completeness check reports an invalid parameter.
    StatusSession noArray({1}, 2);
    noArray.session.s.statusArray = nullptr;
    EXPECT_EQ(mrvn_InitStatusIndex(&noArray.session.s), MRVN_OK);
    EXPECT_EQ(noArray.session.s.statusIndex, nullptr);
    EXPECT_EQ(mrvn_CalcStatusIndex(&noArray.session.s, 1, 0), MRVN_STATUS_NO_SLOT);
    EXPECT_EQ(mrvn_CheckAlertStatus(&noArray.session.s), MRVN_ERR_INVALID_PARAM);

    EXPECT_EQ(mrvn_InitStatusIndex(nullptr), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_DestroyStatusIndex(nullptr), MRVN_ERR_INVALID_PARAM);
}

// The server's Statuses for the alerts, and the array they leave.
struct PopulateCase {
    const char *name;
    std::vector<uint32_t> itemCounts;
    // Commands of earlier messages shift the reference: with 2 received messages, cmdRef 3 means
    // alert 2, which with 1 message is cmdRef 2.
    uint32_t receivedMessages;
    uint64_t cmdRef;
    uint64_t code;
    std::vector<const char *> data;
    int32_t result;
    // The whole array afterwards. On an error the expected slots are all 0, so a refused Status
    // must write nothing.
    std::vector<uint32_t> slots;
};

class PopulateTest : public ::testing::TestWithParam<PopulateCase> {};

TEST_P(PopulateTest, FillsTheAlertsSlots)
{
    const PopulateCase &c = GetParam();
    // One slot per alert plus one per item, the smallest array the init accepts, so a Status with
    // too many items would write straight past the heap block.
    uint32_t total = static_cast<uint32_t>(c.itemCounts.size());
    for (uint32_t n : c.itemCounts)
        total += n;
    StatusSession t(c.itemCounts, total);
    ASSERT_EQ(mrvn_InitStatusIndex(&t.session.s), MRVN_OK);
    t.session.s.receivedMessages = c.receivedMessages;
    StatusPtr status(newStatus(c.cmdRef, c.code, c.data));
    EXPECT_EQ(mrvn_PopulateReturnStatus(&t.session.s, status.get()), c.result);
    EXPECT_EQ(t.slots(), c.slots);
}

// The code fills the alert's slot and its items' slots, then decimal Data replaces the item slots
// in turn: code 200 with "1" and "7" for alert 2 gives 0, 0, 200, 1, 7. An item without Data uses
// up no slot, so null and "9" give 200, 9, 200, whereas "x1" uses up its slot and leaves the code
// there. 4294967296 is 2^32, one more than a slot can hold, so the code stays. Surplus items are
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Statuses, PopulateTest,
    ::testing::Values(
        PopulateCase{"Alert2WithData", {1, 2}, 1, 2, 200, {"1", "7"}, MRVN_OK, {0, 0, 200, 1, 7}},
        PopulateCase{"Alert1NoData", {1, 2}, 1, 1, 406, {}, MRVN_OK, {406, 406, 0, 0, 0}},
        PopulateCase{"ItemWithoutDataIsSkipped", {1, 2}, 1, 2, 200, {nullptr, "9"}, MRVN_OK, {0, 0, 200, 9, 200}},
        PopulateCase{"DataNotDecimalKeepsTheCode", {1, 2}, 1, 2, 202, {"x1", "5"}, MRVN_OK, {0, 0, 202, 202, 5}},
        PopulateCase{"DataBeyond32Bits", {1}, 1, 1, 200, {"4294967296"}, MRVN_OK, {200, 200}},
        PopulateCase{"LaterMessagesShiftCmdRef", {1, 2}, 2, 3, 200, {"4"}, MRVN_OK, {0, 0, 200, 4, 200}},
        PopulateCase{"MoreItemsThanTheAlertHas", {1, 2}, 1, 2, 200, {"1", "2", "3", "4", "5", "6"}, MRVN_OK,
                     {0, 0, 200, 1, 2}},
        PopulateCase{"LastAlertFlooded", {2}, 1, 1, 200, {"1", "2", "3", "4", "5", "6", "7", "8"}, MRVN_OK,
                     {200, 1, 2}},
        PopulateCase{"AlertWithoutItemsFlooded", {0}, 1, 1, 500, {"1", "2"}, MRVN_OK, {500}},
        PopulateCase{"UnknownAlert", {1, 2}, 1, 3, 200, {"1"}, MRVN_ERR_NOT_FOUND, {0, 0, 0, 0, 0}},
        PopulateCase{"CmdRefZero", {1, 2}, 1, 0, 200, {}, MRVN_ERR_NOT_FOUND, {0, 0, 0, 0, 0}},
        PopulateCase{"NoCode", {1, 2}, 1, 1, MRVN_SML_ABSENT, {}, MRVN_ERR_INVALID_PARAM, {0, 0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<PopulateCase> &info) { return std::string(info.param.name); });

TEST(StatusIndex, CheckAlertStatusTellsWhenEverySlotIsFilled)
{
    StatusSession t({1, 2}, 5);
    ASSERT_EQ(mrvn_InitStatusIndex(&t.session.s), MRVN_OK);
    // A slot of 0 means not answered yet, which is the state right after the init.
    EXPECT_EQ(mrvn_CheckAlertStatus(&t.session.s), 0);
    // Alert 2 is answered before alert 1, as completeness depends on the slots and not on the
    // order of the Statuses.
    StatusPtr second(newStatus(2, 200, {"1", "7"}));
    ASSERT_EQ(mrvn_PopulateReturnStatus(&t.session.s, second.get()), MRVN_OK);
    EXPECT_EQ(mrvn_CheckAlertStatus(&t.session.s), 0);
    // A Status without items still fills both slots of alert 1 with its code, which completes the
    // array.
    StatusPtr first(newStatus(1, 200, {}));
    ASSERT_EQ(mrvn_PopulateReturnStatus(&t.session.s, first.get()), MRVN_OK);
    EXPECT_EQ(mrvn_CheckAlertStatus(&t.session.s), 1);
    EXPECT_EQ(mrvn_DestroyStatusIndex(&t.session.s), MRVN_OK);
    EXPECT_EQ(mrvn_CheckAlertStatus(&t.session.s), MRVN_ERR_INVALID_PARAM);
    // Without an index the alert cannot be looked up, so even a Status accepted before is now not
    // found.
    EXPECT_EQ(mrvn_PopulateReturnStatus(&t.session.s, first.get()), MRVN_ERR_NOT_FOUND);
}

TEST(StatusIndex, IndexSurvivesPackageOneMovingTheAlerts)
{
    // The flow builds the index before package 1 takes the alerts away.
    StatusSession t({1, 2}, 5);
    ASSERT_EQ(mrvn_InitStatusIndex(&t.session.s), MRVN_OK);
    mrvn_ListNode moved;
    mrvn_ListHeadInit(&moved);
    // Moves the alerts out as package 1 does and leaves the session's list empty.
    mrvn_ListConcatenate(&moved, t.session.s.alertList);
    // Still answered, because the index keeps its own copy of the item counts and does not go back
    // to the alert list.
    EXPECT_EQ(mrvn_CalcStatusIndex(&t.session.s, 2, 2), 4u);
    // The alerts now belong to this local list and have to be released here; ~Session deletes just
    // the emptied one.
    mrvn_BldDestroyCmdList(&moved);
}
