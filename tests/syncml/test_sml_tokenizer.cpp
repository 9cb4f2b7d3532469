// SyncML tokenizer: tags and code pages in both encodings, the tag stack,
// element content, and the code-page, MIME and format tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_buffer.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_sml_codepage.h"
#include "dme/engine/mrvn_sml_tokenizer.h"
#include "sml_reader_support.h"

using namespace smlr;

namespace {

// A tokenizer over a byte string.
class Tokens {
public:
    // The read buffer is set on the member copy, not on the argument, because the tests pass
    // temporaries. Members are initialised in the order of their declaration, so input_ must stay
    // declared before rb_. The size is passed along, so zero bytes in WBXML input do not cut it
    // short.
    Tokens(const std::string &input, bool wbxml)
        : input_(input),
          rb_(mrvn_setReadBuffer(reinterpret_cast<const uint8_t *>(input_.data()), input_.size())),
          st_(mrvn_spCreateSmlTagStack(wbxml ? 1 : 0))
    {
    }
    // The destructor body runs before the members are destroyed, so input_ still exists while the
    // stack and the buffer are released.
    ~Tokens()
    {
        mrvn_spDestroySmlTagStack(st_);
        mrvn_closeReadBuffer(rb_);
    }
    // A copy would hold the same two pointers and release them a second time.
    Tokens(const Tokens &) = delete;
    Tokens &operator=(const Tokens &) = delete;

    // "+Name" start, "-Name" end, "=Name" empty, "!" error; "?" for tag 0.
    std::string next()
    {
        // The name is looked up even when the read failed, so id starts at 0, for which
        // mrvn_spGetTagName() returns null.
        uint32_t id = 0;
        const int32_t kind = mrvn_spGetNextTag(rb_, st_, &id);
        const char *name = mrvn_spGetTagName(id);
        const std::string text = name != nullptr ? name : "?";
        switch (kind) {
        case MRVN_SML_KIND_START: return "+" + text;
        case MRVN_SML_KIND_END: return "-" + text;
        case MRVN_SML_KIND_EMPTY: return "=" + text;
        default: return "!";
        }
    }
    // Leaves out the kind, so the start and the end of one element give the same number. Unlike a
    // name, the identifier also tells the page: SharedMem exists in both MetInf and DevInf.
    uint32_t nextId()
    {
        uint32_t id = 0;
        mrvn_spGetNextTag(rb_, st_, &id);
        return id;
    }
    // Content of the current element; "<error>" when unreadable.
    std::string content()
    {
        const uint64_t length = mrvn_spGetDataLen(rb_, st_);
        if (length == MRVN_SML_CONTENT_ERROR)
            return "<error>";
        // EXPECT is used here because the fatal ASSERT macros work only in functions that return
        // void.
        EXPECT_EQ(mrvn_spGetDataLen(rb_, st_), length) << "measuring does not move";
        // One byte more than the text is an exact fit with the terminator. The 0x7F filling makes
        // sure that the zero checked below was written by the call and was not there before.
        std::string text(length + 1, '\x7f');
        EXPECT_EQ(mrvn_spGetXmlContent(rb_, reinterpret_cast<uint8_t *>(&text[0]), text.size(), st_), length);
        EXPECT_EQ(text[length], '\0');
        text.resize(length);
        return text;
    }
    mrvn_ReadBuffer *rb() { return rb_; }
    mrvn_SmlTagStack *st() { return st_; }

private:
    // Has to stay the first member, since the constructor takes its data pointer for rb_.
    std::string input_;
    mrvn_ReadBuffer *rb_;
    mrvn_SmlTagStack *st_;
};

// ---- WBXML ---------------------------------------------------------------------

TEST(TokenizerWbxml, MessageStart)
{
    // 02 A4 01 6A 00: version 1.2, SyncML 1.2, UTF-8, no string table.
    Tokens t(bytes("6D 6C 71 03 31 2E 32 00 01"), true);
    // The input begins behind the header quoted above. 0x40 marks an element with content, so 6D
    // is token 2D, SyncML, 6C is 2C, SyncHdr, and 71 is 31, VerDTD. 03 opens an inline string that
    // runs to the 00, and 01 is END.
    EXPECT_EQ(t.next(), "+SyncML");
    EXPECT_EQ(t.next(), "+SyncHdr");
    EXPECT_EQ(t.next(), "+VerDTD");
    EXPECT_EQ(t.content(), "1.2");
    EXPECT_EQ(t.next(), "-VerDTD");
    // VerDTD is closed, but SyncML and SyncHdr are still open.
    EXPECT_FALSE(mrvn_spIsSmlTagStackEmpty(t.st()));
    EXPECT_EQ(t.next(), "!") << "the input ends";
}

TEST(TokenizerWbxml, PageHoldsUntilTheNextSwitch)
{
    // 53 opens Get, 00 01 switches to MetInf, and there the same 53 opens Type. 01 closes it, 13
    // is an empty Type, 00 00 switches back, 13 is now an empty Get, and the last 01 closes the
    // outer Get.
    Tokens t(bytes("53 00 01 53 01 13 00 00 13 01"), true);
    EXPECT_EQ(t.next(), "+Get");
    const uint32_t type = t.nextId();
    EXPECT_EQ(type, static_cast<uint32_t>(MRVN_MET_TAG_Type)) << "00 01 reads the MetInf page";
    EXPECT_EQ(t.nextId(), static_cast<uint32_t>(MRVN_MET_TAG_Type)) << "END keeps the page";
    EXPECT_EQ(t.next(), "=Type") << "the page still holds";
    EXPECT_EQ(t.next(), "=Get") << "00 00 is back on SyncML";
    // END carries no token, so the name comes from the tag stack.
    EXPECT_EQ(t.next(), "-Get");
    EXPECT_TRUE(mrvn_spIsSmlTagStackEmpty(t.st()));
}

TEST(TokenizerWbxml, Content)
{
    // 03 is an inline string, 83 an offset into the string table and C3 a counted run of bytes,
    // which may contain zeros; that is why one expected value is built with its length. Pieces in
    // a row are joined, and content ends at END or where the input ends. The refused cases are a
    // string without its 00, an offset past the table, a count larger than the input, and a count
    // that runs over six bytes.
    struct {
        const char *pattern;
        std::string content;
    } const cases[] = {
        {"03 'abc' 00", "abc"},
        {"03 00", ""},
        {"C3 00", ""},
        {"C3 03 'x' 00 'y'", std::string("x\0y", 3)},
        {"83 00", "table"},
        {"83 06", "end"},
        {"03 'a' 00 83 02 C3 01 '!'", "able!"},
        {"01", ""},
        {"03 'abc'", "<error>"},
        {"83 0A", "<error>"},
        {"C3 05 'ab'", "<error>"},
        {"C3 80 80 80 80 80 01", "<error>"},
    };
    for (const auto &c : cases) {
        Tokens t(bytes(std::string("4F ") + c.pattern), true);
        // 'table' and its zero fill offsets 0 to 5, so offset 6 is "end", which has no zero and
        // stops where the table does. Offset 2 is "ble", which makes "able!" in the joined case.
        // The table is nine bytes long, so offset 0A lies outside.
        const std::string table = bytes("'table' 00 'end'");
        // Must come before content(), which resolves the 83 offsets against this table.
        mrvn_spSetStringTable(reinterpret_cast<const uint8_t *>(table.data()), table.size(), t.st());
        ASSERT_EQ(t.next(), "+Data");
        EXPECT_EQ(t.content(), c.content) << c.pattern;
    }
}

TEST(TokenizerWbxml, Refusals)
{
    // Each of these stands where a tag is expected. 85 is token 05, Add, with the attribute bit
    // 0x80 set. The table lookup ignores that bit, so the refusal has to come from the tokenizer
    // itself.
    struct {
        const char *name;
        const char *pattern;
    } const cases[] = {
        {"end with nothing open", "01"},
        {"switch without page", "00"},
        {"entity", "02 41"},
        {"literal", "04 00"},
        {"attributes", "85"},
        {"extension", "80 00"},
        {"nothing", ""},
    };
    for (const auto &c : cases) {
        Tokens t(bytes(c.pattern), true);
        EXPECT_EQ(t.next(), "!") << c.name;
    }
}

TEST(TokenizerWbxml, TagStackHoldsAHundred)
{
    // 7F is token 3F with the content bit. The SyncML page has no such element, yet an unnamed
    // element still takes a place on the stack and needs its END.
    Tokens ok(std::string(100, '\x7F') + std::string(100, '\x01'), true);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(ok.next(), "+?");
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(ok.next(), "-?");
    EXPECT_TRUE(mrvn_spIsSmlTagStackEmpty(ok.st()));

    Tokens deep(std::string(101, '\x7F'), true);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(deep.next(), "+?");
    // The hundred starts before it are read normally; the error comes only with the element that
    // no longer fits.
    EXPECT_EQ(deep.next(), "!");
}

// ---- XML -------------------------------------------------------------------------

TEST(TokenizerXml, NamespacesSelectPages)
{
    // A namespace in XML covers its element and what is inside it, while a page in WBXML holds
    // until the next switch. After </Type> the reader is therefore back on SyncML without being
    // told.
    Tokens t("<SyncML xmlns=\"SYNCML:SYNCML1.2\"><Meta><Type xmlns='syncml:metinf'>t</Type><Data/></Meta>"
             "<Size/></SyncML>",
             false);
    EXPECT_EQ(t.next(), "+SyncML");
    EXPECT_EQ(t.next(), "+Meta");
    EXPECT_EQ(t.nextId(), static_cast<uint32_t>(MRVN_MET_TAG_Type));
    EXPECT_EQ(t.content(), "t");
    // The end tag gives the MetInf identifier too, so the inner namespace is dropped only after it
    // has been read.
    EXPECT_EQ(t.nextId(), static_cast<uint32_t>(MRVN_MET_TAG_Type));
    EXPECT_EQ(t.next(), "=Data") << "the namespace held for Type only";
    EXPECT_EQ(t.next(), "-Meta");
    EXPECT_EQ(t.next(), "=?") << "Size is no SyncML element";
    EXPECT_EQ(t.next(), "-SyncML");
    EXPECT_TRUE(mrvn_spIsSmlTagStackEmpty(t.st()));
}

TEST(TokenizerXml, RootWithoutNamespaceKnowsNoElement)
{
    // Without a namespace there is no page to look names up in. The tags are still read as starts,
    // so an unknown element is not an error.
    Tokens t("<SyncML><SyncHdr><VerDTD>1.2</VerDTD></SyncHdr></SyncML>", false);
    for (const char *expected : {"+?", "+?", "+?"})
        EXPECT_EQ(t.next(), expected);
}

TEST(TokenizerXml, Tags)
{
    // Text, comments, CDATA and processing instructions between tags are passed over, and the
    // <Get/> inside them gives no token. An end tag must match the innermost open element. A
    // prefixed xmlns:x does not count as the element's namespace. Attribute values need both
    // quotes, and input that ends without a tag is an error.
    struct {
        const char *xml;
        std::vector<std::string> tokens;
    } const cases[] = {
        {"<Add xmlns='SYNCML:SYNCML1.1'><Final/><Final /></Add>", {"+Add", "=Final", "=Final", "-Add"}},
        {"<Add xmlns='SYNCML:SYNCML1.2'>text<!-- <Get/> -->more<![CDATA[<Get/>]]><?pi <Get/>?></Add>",
         {"+Add", "-Add"}},
        {"<Add xmlns='SYNCML:SYNCML1.2'></Get>", {"+Add", "!"}},
        {"<Add xmlns='SYNCML:SYNCML1.2'></Add></Add>", {"+Add", "-Add", "!"}},
        {"<Add xmlns=SYNCML>", {"!"}},
        {"<Add xmlns='SYNCML>", {"!"}},
        {"<Add xmlns:x='y' xmlns='SYNCML:SYNCML1.2'/>", {"=Add"}},
        {"<Add", {"!"}},
        {"<>", {"!"}},
        {"</>", {"!"}},
        {"<!-- open", {"!"}},
        {"no tag", {"!"}},
    };
    for (const auto &c : cases) {
        Tokens t(c.xml, false);
        for (const std::string &expected : c.tokens)
            EXPECT_EQ(t.next(), expected) << c.xml;
    }
}

TEST(TokenizerXml, TagTextIsAtMost79Characters)
{
    const std::string ns = " xmlns='SYNCML:SYNCML1.2'";
    // The limit counts everything between '<' and '>'. The name is 3 characters and the namespace
    // attribute 25, so 51 blanks bring the text to 79; the extra blank in tooLong makes it 80.
    const std::string fits = "Add" + ns + std::string(79 - 3 - ns.size(), ' ');
    Tokens ok("<" + fits + ">", false);
    EXPECT_EQ(ok.next(), "+Add");
    Tokens tooLong("<" + fits + " >", false);
    EXPECT_EQ(tooLong.next(), "!");
}

TEST(TokenizerXml, Content)
{
    // White space is trimmed at both ends but kept inside the text, and CDATA keeps all of its
    // own. A comment vanishes without leaving a gap. References become UTF-8, so &#xe9; turns into
    // the two bytes C3 A9. Unknown names, missing digits, a hex digit in a decimal reference and a
    // missing semicolon make the whole content unreadable.
    struct {
        const char *inner;
        std::string content;
    } const cases[] = {
        {" a b ", "a b"},
        {"a&lt;b", "a<b"},
        {"&quot;&apos;&amp;&gt;", "\"'&>"},
        {"&#x41;&#66;&#xe9;", "AB\xC3\xA9"},
        {"<![CDATA[  keep  ]]>", "  keep  "},
        {"a<!-- x -->b", "ab"},
        {"\t\r\n", ""},
        {"", ""},
        {"x &unknown; y", "<error>"},
        {"&#;", "<error>"},
        {"&#x;", "<error>"},
        {"&#12a;", "<error>"},
        {"&lt", "<error>"},
    };
    for (const auto &c : cases) {
        Tokens t(std::string("<Data xmlns='SYNCML:SYNCML1.2'>") + c.inner + "</Data>", false);
        ASSERT_EQ(t.next(), "+Data");
        EXPECT_EQ(t.content(), c.content) << c.inner;
        // Content that was read leaves the reader in front of the end tag. Nothing is expected of
        // the position after an error.
        if (c.content != "<error>") {
            EXPECT_EQ(t.next(), "-Data") << c.inner;
        }
    }
}

TEST(TokenizerXml, ContentDestinationTooSmall)
{
    // Each text decodes to at least four bytes, which leaves no room for the terminator in a
    // buffer of four. The cases differ in how the bytes arise: plain characters, a blank between
    // words, references and CDATA.
    for (const char *inner : {"abcd", "ab cd", "&lt;&lt;&lt;&lt;", "<![CDATA[abcd]]>"}) {
        Tokens t(std::string("<Data xmlns='SYNCML:SYNCML1.2'>") + inner + "</Data>", false);
        ASSERT_EQ(t.next(), "+Data");
        uint8_t small[4];
        EXPECT_EQ(mrvn_spGetXmlContent(t.rb(), small, sizeof small, t.st()), MRVN_SML_CONTENT_ERROR) << inner;
        // A failed call leaves an empty string and not the part that would have fitted.
        EXPECT_EQ(small[0], 0) << inner;
    }
    // Held-back white space that never counts needs no room.
    Tokens t("<Data xmlns='SYNCML:SYNCML1.2'>abc      </Data>", false);
    // Blanks are written only once more text follows them. Here none does, so "abc" and its zero
    // fill the four bytes exactly, whereas the blank in "ab cd" above does count.
    ASSERT_EQ(t.next(), "+Data");
    uint8_t fits[4];
    EXPECT_EQ(mrvn_spGetXmlContent(t.rb(), fits, sizeof fits, t.st()), 3u);
    EXPECT_STREQ(reinterpret_cast<char *>(fits), "abc");
}

TEST(TokenizerXml, TagStackHoldsAHundred)
{
    std::string open = "<X xmlns='SYNCML:SYNCML1.2'>";
    // Starts at 1 because the string already holds the first element, which makes 100 open
    // elements in all.
    for (int i = 1; i < 100; ++i)
        open += "<X>";
    Tokens ok(open + "<X/>", false);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(ok.next(), "+?");
    // An empty element is never left open, so it is still read when the stack is full. The same
    // name as a start tag is refused below.
    EXPECT_EQ(ok.next(), "=?");
    Tokens deep(open + "<X>", false);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(deep.next(), "+?");
    EXPECT_EQ(deep.next(), "!");
}

// ---- code pages ---------------------------------------------------------------------

const std::vector<std::string> kSyncMLNames = {
    "Add", "Alert", "Archive", "Atomic", "Chal", "Cmd", "CmdID", "CmdRef", "Copy", "Cred", "Data", "Delete",
    "Exec", "Final", "Get", "Item", "Lang", "LocName", "LocURI", "Map", "MapItem", "Meta", "MsgID", "MsgRef",
    "NoResp", "NoResults", "Put", "Replace", "RespURI", "Results", "Search", "Sequence", "SessionID", "SftDel",
    "Source", "SourceRef", "Status", "Sync", "SyncBody", "SyncHdr", "SyncML", "Target", "TargetRef", "VerDTD",
    "VerProto", "NumberOfChanges", "MoreData", "Field", "Filter", "Record", "FilterType", "SourceParent",
    "TargetParent", "Move", "Correlator"};
// In token order from 0x05 on: Type is entry 14 counted from 0, so its token is 0x13, the byte
// used for it in PageHoldsUntilTheNextSwitch. The test below builds its document from these lists
// and reads it back by them, so a name added here is checked without further change.
const std::vector<std::string> kMetInfNames = {
    "Anchor", "EMI", "Format", "FreeID", "FreeMem", "Last", "Mark", "MaxMsgSize", "Mem",
    "MetInf", "Next", "NextNonce", "SharedMem", "Size", "Type", "Version", "MaxObjSize", "FieldLevel"};

// libwbxml encodes every element of the SyncML and MetInf pages; the
// engine reads back the same names, and finds the same identifiers by name.
TEST(CodePages, TokensAgreeWithLibwbxml)
{
    std::string xml = "<SyncML xmlns=\"SYNCML:SYNCML1.2\">";
    for (const std::string &name : kSyncMLNames)
        xml += "<" + name + "/>";
    xml += "<Meta>";
    // A namespace holds for its own element only, so each of these siblings has to declare it.
    for (const std::string &name : kMetInfNames)
        xml += "<" + name + " xmlns=\"syncml:metinf\"/>";
    xml += "</Meta></SyncML>";
    // Without a string table the header ends with a table length of 00 and is exactly five bytes
    // long. It is cut off below because the tokenizer starts at the body.
    const std::string encoded = libwbxmlEncode(xml, false);
    ASSERT_GT(encoded.size(), 5u);
    ASSERT_EQ(encoded.substr(0, 5), bytes("02 A4 01 6A 00"));

    Tokens t(encoded.substr(5), true);
    EXPECT_EQ(t.next(), "+SyncML");
    for (const std::string &name : kSyncMLNames) {
        uint32_t id = t.nextId();
        // Comparing a null name with a std::string would crash, so an unknown token has to stop
        // the test first.
        ASSERT_NE(mrvn_spGetTagName(id), nullptr) << name;
        EXPECT_EQ(mrvn_spGetTagName(id), name);
        // Closes the circle: token to identifier, identifier to name, and name with page back to
        // the same identifier.
        EXPECT_EQ(mrvn_spGetTagIDByStringAndCodePage(name.c_str(), MRVN_SML_PAGE_SYNCML), id);
    }
    EXPECT_EQ(t.next(), "+Meta");
    for (const std::string &name : kMetInfNames) {
        uint32_t id = t.nextId();
        ASSERT_NE(mrvn_spGetTagName(id), nullptr) << name;
        EXPECT_EQ(mrvn_spGetTagName(id), name);
        EXPECT_EQ(mrvn_spGetTagIDByStringAndCodePage(name.c_str(), MRVN_SML_PAGE_METINF), id);
    }
    EXPECT_EQ(t.next(), "-Meta");
    EXPECT_EQ(t.next(), "-SyncML");
}

TEST(CodePages, Lookups)
{
    // The argument is 0xC5. Without the content and attribute bits it is 0x05, Add.
    EXPECT_EQ(mrvn_spGetTagIDByCodeAndCodePage(0x05 | 0x40 | 0x80, MRVN_SML_PAGE_SYNCML),
              static_cast<uint32_t>(MRVN_SML_TAG_Add))
        << "the two top bits are ignored";
    EXPECT_EQ(mrvn_spGetTagIDByCodeAndCodePage(0x1A, MRVN_SML_PAGE_DEVINF), static_cast<uint32_t>(MRVN_DEV_TAG_Rx_Pref));
    EXPECT_STREQ(mrvn_spGetTagName(MRVN_DEV_TAG_Rx_Pref), "Rx-Pref");
    EXPECT_EQ(mrvn_spGetTagIDByStringAndCodePage("SupportLargeObjs", MRVN_SML_PAGE_DEVINF),
              static_cast<uint32_t>(MRVN_DEV_TAG_SupportLargeObjs));
    EXPECT_EQ(mrvn_spGetTagIDByStringAndCodePage("SharedMem", MRVN_SML_PAGE_METINF),
              static_cast<uint32_t>(MRVN_MET_TAG_SharedMem));
    // The page is part of the identifier, so one name on two pages gives two different values.
    EXPECT_EQ(mrvn_spGetTagIDByStringAndCodePage("SharedMem", MRVN_SML_PAGE_DEVINF),
              static_cast<uint32_t>(MRVN_DEV_TAG_SharedMem));
    // Unknown tokens, names and pages.
    const struct {
        // On page 1, 0x04 lies before the first token, 0x30 is a gap in front of VerDTD at 0x31,
        // and 0x3D follows Correlator, the last. On page 2, 0x17 follows FieldLevel. Pages 0 and 4
        // do not exist, although 0x05 is a valid token elsewhere.
        uint32_t token, page;
    } unknownTokens[] = {{0x04, 1}, {0x30, 1}, {0x3D, 1}, {0x17, 2}, {0x2B, 3}, {0x05, 0}, {0x05, 4}};
    for (const auto &u : unknownTokens)
        EXPECT_EQ(mrvn_spGetTagIDByCodeAndCodePage(u.token, u.page), 0u) << u.token << " on " << u.page;
    // Names are case sensitive, and a name is found only on its own page. A lookup that finds
    // nothing gives 0, the identifier that has no name.
    EXPECT_EQ(mrvn_spGetTagIDByStringAndCodePage("add", MRVN_SML_PAGE_SYNCML), 0u);
    EXPECT_EQ(mrvn_spGetTagIDByStringAndCodePage("Add", MRVN_SML_PAGE_METINF), 0u);
    EXPECT_EQ(mrvn_spGetTagIDByStringAndCodePage("", MRVN_SML_PAGE_SYNCML), 0u);
    EXPECT_EQ(mrvn_spGetTagIDByStringAndCodePage(nullptr, MRVN_SML_PAGE_SYNCML), 0u);
    EXPECT_EQ(mrvn_spGetTagName(0), nullptr);
    EXPECT_EQ(mrvn_spGetTagName(MRVN_SML_TAG_ID(1, 0x30)), nullptr);
}

TEST(CodePages, NameSpaces)
{
    // The SyncML namespace is accepted with either version or with none, while the MetInf one must
    // match to the last character. Case matters in both, and 0 means no page.
    const struct {
        const char *ns;
        uint32_t page;
    } cases[] = {{"SYNCML:SYNCML1.2", 1}, {"SYNCML:SYNCML1.1", 1}, {"SYNCML:SYNCML", 1}, {"syncml:SYNCML1.2", 0},
                 {"SYNCML:SYNCM", 0},     {"syncml:metinf", 2},    {"SYNCML:METINF", 0}, {"syncml:metinf2", 0},
                 {"syncml:devinf", 3},    {"", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(mrvn_spGetCodePageByNameSpace(c.ns), c.page) << c.ns;
    EXPECT_EQ(mrvn_spGetCodePageByNameSpace(nullptr), 0u);
}

// ---- MIME and TNDS format tables -----------------------------------------------------

TEST(MimeTypes, IdsAndTexts)
{
    for (int32_t id = 0; id < MRVN_MIME_COUNT; ++id) {
        const char *text = nullptr;
        ASSERT_EQ(mrvn_GetMimeTypeStringByID(id, &text), MRVN_OK);
        // Starts at a value that is no identifier, so a call that returned OK without setting it
        // would be noticed. As each text leads back to its own number, no two identifiers can
        // share a text.
        int32_t back = -1;
        ASSERT_EQ(mrvn_GetMimeTypeIDByString(text, &back), MRVN_OK);
        EXPECT_EQ(back, id) << text;
    }
    const char *text = nullptr;
    ASSERT_EQ(mrvn_GetMimeTypeStringByID(MRVN_MIME_DM_WBXML, &text), MRVN_OK);
    EXPECT_STREQ(text, "application/vnd.syncml.dm+wbxml");
    EXPECT_EQ(mrvn_GetMimeTypeStringByID(9, &text), MRVN_ERR_INVALID_PARAM);
    // The pointer still held the text from the call before, so a refused identifier must actively
    // clear it.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(mrvn_GetMimeTypeStringByID(-1, &text), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_GetMimeTypeStringByID(0, nullptr), MRVN_ERR_INVALID_PARAM);
}

TEST(MimeTypes, Lookup)
{
    // Case is ignored, as is everything from the semicolon on, including blanks in front of it.
    // What is left must match in full, so "xmlx" does not pass for "xml". An unknown or empty type
    // gives text/plain with MRVN_OK, so the return code does not tell a caller that the type was
    // unknown.
    const struct {
        const char *text;
        int32_t id;
    } cases[] = {
        {"Application/VND.SyncML.DM+WBXML;charset=UTF-8", MRVN_MIME_DM_WBXML},
        {"application/vnd.syncml.dm+xml ; charset=utf-8", MRVN_MIME_DM_XML},
        {"application/vnd.syncml.dm+xml;", MRVN_MIME_DM_XML},
        {"application/vnd.syncml.notification", MRVN_MIME_NOTIFICATION},
        {"application/vnd.syncml.dm+xmlx", MRVN_MIME_TEXT_PLAIN},
        {"application/json", MRVN_MIME_TEXT_PLAIN},
        {"", MRVN_MIME_TEXT_PLAIN},
        {";application/vnd.syncml.dm+xml", MRVN_MIME_TEXT_PLAIN},
    };
    for (const auto &c : cases) {
        int32_t id = -1;
        ASSERT_EQ(mrvn_GetMimeTypeIDByString(c.text, &id), MRVN_OK);
        EXPECT_EQ(id, c.id) << c.text;
    }
    int32_t id;
    EXPECT_EQ(mrvn_GetMimeTypeIDByString(nullptr, &id), MRVN_ERR_INVALID_PARAM);
    EXPECT_EQ(mrvn_GetMimeTypeIDByString("text/plain", nullptr), MRVN_ERR_INVALID_PARAM);
}

TEST(TndsFormatTokens, MapToFormats)
{
    // Two tokens, 0x24 and 0x25, share the node format, and unknown tokens give 0. 0x139 has the
    // low byte of the XML token 0x39, so it would be taken for XML if the token were cut to one
    // byte.
    const struct {
        uint32_t token, format;
    } cases[] = {{0x08, MRVN_FORMAT_B64},  {0x09, MRVN_FORMAT_BIN},  {0x0A, MRVN_FORMAT_BOOL},
                 {0x0B, MRVN_FORMAT_CHR},  {0x10, MRVN_FORMAT_DATE}, {0x1B, MRVN_FORMAT_FLOAT},
                 {0x1E, MRVN_FORMAT_INT},  {0x24, MRVN_FORMAT_NODE}, {0x25, MRVN_FORMAT_NODE},
                 {0x27, MRVN_FORMAT_NULL}, {0x32, MRVN_FORMAT_TIME}, {0x39, MRVN_FORMAT_XML},
                 {0x00, 0},                {0x0C, 0},                {0x26, 0},
                 {0x139, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(mrvn_DMUtilConvToken2Format(c.token), c.format) << c.token;
}

} // namespace
