/*
 * mrvn_sml_writer.cpp - writes a command list as one SyncML message, in XML
 * or in WBXML, through the two-pass write manager (measure, then write into
 * a buffer of exactly the measured size).
 *
 * One producer serves both encodings: every element goes through open(),
 * close(), empty() and the text writers, which emit either the XML form (no
 * white space anywhere, MetInf elements with their own namespace) or the
 * WBXML form (tokens of the SyncML and MetInf code pages, inline strings,
 * opaque Data).  The producer never changes the command list.
 */
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_buffer.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_sml_codepage.h"
#include "dme/engine/mrvn_sml_writer.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mrvn_sml_cmd_int.h"
#include "util/mrvn_wbxml.h"

namespace {

using dme::sml::listHasElements;
using dme::sml::listUsable;

/* An element: its tag identifier (page and token) and its XML name. */
struct Tag {
    // The identifier packs two things: open() puts only the token part into WBXML and uses the
    // page part just to pick the XML namespace. The page switch itself is left to meta().
    uint32_t id;
    const char *name;
};

constexpr Tag kSyncML{MRVN_SML_TAG_SyncML, "SyncML"};
constexpr Tag kSyncHdr{MRVN_SML_TAG_SyncHdr, "SyncHdr"};
constexpr Tag kSyncBody{MRVN_SML_TAG_SyncBody, "SyncBody"};
constexpr Tag kVerDTD{MRVN_SML_TAG_VerDTD, "VerDTD"};
constexpr Tag kVerProto{MRVN_SML_TAG_VerProto, "VerProto"};
constexpr Tag kSessionID{MRVN_SML_TAG_SessionID, "SessionID"};
constexpr Tag kMsgID{MRVN_SML_TAG_MsgID, "MsgID"};
constexpr Tag kTarget{MRVN_SML_TAG_Target, "Target"};
constexpr Tag kSource{MRVN_SML_TAG_Source, "Source"};
constexpr Tag kLocURI{MRVN_SML_TAG_LocURI, "LocURI"};
constexpr Tag kLocName{MRVN_SML_TAG_LocName, "LocName"};
constexpr Tag kRespURI{MRVN_SML_TAG_RespURI, "RespURI"};
constexpr Tag kCred{MRVN_SML_TAG_Cred, "Cred"};
constexpr Tag kMeta{MRVN_SML_TAG_Meta, "Meta"};
constexpr Tag kData{MRVN_SML_TAG_Data, "Data"};
constexpr Tag kCmdID{MRVN_SML_TAG_CmdID, "CmdID"};
constexpr Tag kNoResp{MRVN_SML_TAG_NoResp, "NoResp"};
constexpr Tag kMsgRef{MRVN_SML_TAG_MsgRef, "MsgRef"};
constexpr Tag kCmdRef{MRVN_SML_TAG_CmdRef, "CmdRef"};
constexpr Tag kCmd{MRVN_SML_TAG_Cmd, "Cmd"};
constexpr Tag kCorrelator{MRVN_SML_TAG_Correlator, "Correlator"};
constexpr Tag kTargetRef{MRVN_SML_TAG_TargetRef, "TargetRef"};
constexpr Tag kSourceRef{MRVN_SML_TAG_SourceRef, "SourceRef"};
constexpr Tag kChal{MRVN_SML_TAG_Chal, "Chal"};
constexpr Tag kItem{MRVN_SML_TAG_Item, "Item"};
constexpr Tag kMoreData{MRVN_SML_TAG_MoreData, "MoreData"};
constexpr Tag kFinal{MRVN_SML_TAG_Final, "Final"};
constexpr Tag kAlert{MRVN_SML_TAG_Alert, "Alert"};
constexpr Tag kAtomic{MRVN_SML_TAG_Atomic, "Atomic"};
constexpr Tag kSequence{MRVN_SML_TAG_Sequence, "Sequence"};
constexpr Tag kCopy{MRVN_SML_TAG_Copy, "Copy"};
constexpr Tag kAdd{MRVN_SML_TAG_Add, "Add"};
constexpr Tag kReplace{MRVN_SML_TAG_Replace, "Replace"};
constexpr Tag kDelete{MRVN_SML_TAG_Delete, "Delete"};
constexpr Tag kGet{MRVN_SML_TAG_Get, "Get"};
constexpr Tag kExec{MRVN_SML_TAG_Exec, "Exec"};
constexpr Tag kResults{MRVN_SML_TAG_Results, "Results"};
constexpr Tag kStatus{MRVN_SML_TAG_Status, "Status"};

// MetInf elements are written only by meta(), which selects their code page first. In any other
// place the WBXML token would be read against the SyncML page and mean a different element.
constexpr Tag kEMI{MRVN_MET_TAG_EMI, "EMI"};
constexpr Tag kType{MRVN_MET_TAG_Type, "Type"};
constexpr Tag kFormat{MRVN_MET_TAG_Format, "Format"};
constexpr Tag kMark{MRVN_MET_TAG_Mark, "Mark"};
constexpr Tag kMaxMsgSize{MRVN_MET_TAG_MaxMsgSize, "MaxMsgSize"};
constexpr Tag kMaxObjSize{MRVN_MET_TAG_MaxObjSize, "MaxObjSize"};
constexpr Tag kNextNonce{MRVN_MET_TAG_NextNonce, "NextNonce"};
constexpr Tag kSize{MRVN_MET_TAG_Size, "Size"};

// Indexed directly by the format field of a Meta, so the order here must follow the format
// constants. Entry 0 stands for "no format" and is never printed, because meta() skips it; format
// 4 gives "chr", and 12 is already out of range.
constexpr const char *kFormatNames[] = {
    nullptr, "b64", "bin", "bool", "chr", "int", "node", "null", "xml", "date", "time", "float",
};
constexpr uint32_t kFormatCount = sizeof(kFormatNames) / sizeof(kFormatNames[0]);

constexpr const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// Both namespace strings begin with a space because they are put straight after an element name
// inside its start tag.
constexpr const char kXmlRootNameSpace[] = " xmlns='SYNCML:SYNCML1.2'";
constexpr const char kXmlMetInfNameSpace[] = " xmlns='syncml:metinf'";
constexpr const char kCDataOpen[] = "<![CDATA[";
constexpr const char kCDataClose[] = "]]>";
/* A "]]>" inside opaque Data ends one CDATA section and starts the next. */
constexpr const char kCDataSplit[] = "]]]]><![CDATA[>";

constexpr uint8_t kWbxmlPageSyncML = 0;
constexpr uint8_t kWbxmlPageMetInf = 1;

// Every structural fault of the command list, whether a missing field, a bad version or a
// forbidden nesting, ends in this one code.
constexpr int32_t kInvalid = MRVN_SML_DTD_VALIDATION_ERR;

// Walks the command list and emits elements in document order. One instance serves one pass. The
// structure methods give up at the first fault and leave their elements open, so output is usable
// only if message() returned MRVN_OK.
class Producer {
public:
    // The raw XML writes and the WBXML writer share the same manager, so their bytes land in one
    // stream in call order. The manager is borrowed and must outlive the producer.
    Producer(mrvn_WriteManager *wm, bool wbxml) : wm_(wm), out_(wm), wbxml_(wbxml) {}

    [[nodiscard]] int32_t message(const mrvn_ListNode *cmds);

private:
    /* ---- element primitives ---- */
    void raw(const char *text) { mrvn_writeString(wm_, text); }
    void rawBytes(const void *bytes, uint64_t length) { mrvn_writeData(wm_, bytes, length); }
    void byte(uint8_t value) { mrvn_writeByte(wm_, value); }

    // Each open() needs a matching close(), since the WBXML tag is written with its content flag
    // set and the parser then expects an END. Nothing here checks the balance.
    void open(const Tag &tag)
    {
        if (wbxml_) {
            out_.tag(static_cast<uint8_t>(MRVN_SML_TAG_TOKEN(tag.id)), true);
            return;
        }
        byte('<');
        raw(tag.name);
        // The namespace is declared on each MetInf element itself, not on the enclosing Meta, so
        // no prefix or inherited declaration is needed.
        if (MRVN_SML_TAG_PAGE(tag.id) == MRVN_SML_PAGE_METINF) {
            raw(kXmlMetInfNameSpace);
        }
        byte('>');
    }

    // A WBXML END carries no name, so a wrong tag passed here would show up only in the XML form.
    void close(const Tag &tag)
    {
        if (wbxml_) {
            out_.end();
            return;
        }
        raw("</");
        raw(tag.name);
        byte('>');
    }

    // With the content flag clear no END may follow, so close() must not be called after this. The
    // XML form adds no MetInf namespace, which suits its callers, as they pass SyncML tags only.
    void empty(const Tag &tag)
    {
        if (wbxml_) {
            out_.tag(static_cast<uint8_t>(MRVN_SML_TAG_TOKEN(tag.id)), false);
            return;
        }
        byte('<');
        raw(tag.name);
        raw("/>");
    }

    /* XML text with "&", "<", ">" (and for text Data also both quotes) escaped. */
    void escaped(const uint8_t *bytes, uint64_t length, bool quotes);

    /* Element holding a text: escaped in XML, an inline string in WBXML. */
    void textElement(const Tag &tag, const char *text)
    {
        // A null text still yields the element, with empty content. Most callers test for null
        // first to leave the element out, but meta() passes EMI strings through unchecked and
        // relies on this.
        if (text == nullptr) {
            text = "";
        }
        open(tag);
        if (wbxml_) {
            out_.inlineString(text);
        } else {
            escaped(reinterpret_cast<const uint8_t *>(text), strlen(text), false);
        }
        close(tag);
    }

    /* Element holding a built-in name that needs no escaping. */
    void nameElement(const Tag &tag, const char *name)
    {
        // The XML form copies the name unescaped, so pass only fixed names or digits here.
        // Anything taken from the command list belongs in textElement().
        open(tag);
        if (wbxml_) {
            out_.inlineString(name);
        } else {
            raw(name);
        }
        close(tag);
    }

    /* Element holding a number, signed decimal as by "%ld". */
    void numberElement(const Tag &tag, uint64_t value)
    {
        // The longest signed 64-bit value, with its minus sign, has 20 characters, so 21 bytes
        // including the terminator are enough.
        char digits[24];
        snprintf(digits, sizeof(digits), "%" PRId64, static_cast<int64_t>(value));
        nameElement(tag, digits);
    }

    /* ---- SyncML structures ---- */
    [[nodiscard]] int32_t header(const mrvn_SmlSyncHdr &hdr);
    [[nodiscard]] int32_t location(const Tag &tag, const mrvn_SmlLocation *location);
    [[nodiscard]] int32_t cred(const mrvn_SmlCred *cred);
    [[nodiscard]] int32_t meta(const mrvn_SmlMeta *meta);
    [[nodiscard]] int32_t data(const mrvn_SmlPCData *data);
    [[nodiscard]] int32_t item(const mrvn_SmlItem *item);
    [[nodiscard]] int32_t items(const mrvn_ListNode *items, bool required);
    [[nodiscard]] int32_t command(const mrvn_SmlCmd *cmd);
    [[nodiscard]] int32_t container(const Tag &tag, const mrvn_SmlCmd *cmd, uint32_t allowedTypes);
    [[nodiscard]] int32_t generic(const Tag &tag, const mrvn_SmlCmd *cmd);
    [[nodiscard]] int32_t alert(const mrvn_SmlCmd *cmd);
    [[nodiscard]] int32_t exec(const mrvn_SmlCmd *cmd);
    [[nodiscard]] int32_t results(const mrvn_SmlCmd *cmd);
    [[nodiscard]] int32_t status(const mrvn_SmlCmd *cmd);

    void noResp(const mrvn_SmlCmd *cmd)
    {
        // Only the exact value 1 requests the element. The flag sits on the command itself,
        // outside the union, so one helper serves the command types that may carry it; results()
        // and status() do not call it.
        if (cmd->noResp == 1) {
            empty(kNoResp);
        }
    }

    mrvn_WriteManager *wm_;
    dme::wbxml::Writer out_; /* the WBXML form */
    bool wbxml_;
};

// Copies the text in runs: bytes that need no escaping are only counted, and a run is written when
// an entity interrupts it. For "a<b" the hit at i = 1 writes "a" and the entity, runStart becomes
// 2, and the final write adds "b".
void Producer::escaped(const uint8_t *bytes, uint64_t length, bool quotes)
{
    uint64_t runStart = 0;
    for (uint64_t i = 0; i < length; ++i) {
        const char *entity = nullptr;
        // Comparing single bytes works for UTF-8, because every byte of a multi-byte character is
        // 0x80 or higher and cannot match one of these.
        switch (bytes[i]) {
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '"':
            // Quotes need escaping only inside attribute values, so element text keeps them;
            // data() is the one caller that asks for them to be replaced.
            entity = quotes ? "&quot;" : nullptr;
            break;
        case '\'':
            entity = quotes ? "&apos;" : nullptr;
            break;
        default:
            break;
        }
        if (entity != nullptr) {
            rawBytes(bytes + runStart, i - runStart);
            raw(entity);
            runStart = i + 1;
        }
    }
    // Writes what follows the last entity. The length is 0 when the text is empty or ends in an
    // escaped character.
    rawBytes(bytes + runStart, length - runStart);
}

int32_t Producer::location(const Tag &tag, const mrvn_SmlLocation *loc)
{
    // Checked before the element is opened. Only null counts as missing: an empty locURI passes
    // and gives an empty LocURI element.
    if (loc == nullptr || loc->locURI == nullptr) {
        return kInvalid;
    }
    open(tag);
    textElement(kLocURI, loc->locURI);
    if (loc->locName != nullptr) {
        textElement(kLocName, loc->locName);
    }
    close(tag);
    return MRVN_OK;
}

// Writes the Data of an item or credential. The kind matters only in XML, where it chooses between
// a CDATA section and escaped text; WBXML sends both kinds as opaque bytes, which need no
// escaping.
int32_t Producer::data(const mrvn_SmlPCData *pcdata)
{
    // Tested before the content pointer, so a zero length with null content is valid and gives an
    // empty Data element. Null content with a non-zero length is a fault.
    if (pcdata->length == 0) {
        empty(kData);
        return MRVN_OK;
    }
    if (pcdata->content == nullptr) {
        return kInvalid;
    }
    if (wbxml_) {
        /* An mb_u_int32 length cannot say more than 32 bits. */
        if (pcdata->length > UINT32_MAX) {
            return kInvalid;
        }
        open(kData);
        out_.opaque(pcdata->content, static_cast<uint32_t>(pcdata->length));
        close(kData);
        return MRVN_OK;
    }
    open(kData);
    if (pcdata->kind == MRVN_SML_PCDATA_OPAQUE) {
        raw(kCDataOpen);
        const uint8_t *bytes = pcdata->content;
        uint64_t runStart = 0;
        // The bound is written as i + 2 < length because length - 2 would wrap around for one or
        // two bytes and let the loop read past the end.
        for (uint64_t i = 0; i + 2 < pcdata->length; ++i) {
            if (bytes[i] == ']' && bytes[i + 1] == ']' && bytes[i + 2] == '>') {
                // The three matched bytes are left out of the run because kCDataSplit contains
                // them, two brackets before the break and the ">" after it. If the match starts at
                // index 1 of five bytes, byte 0 is written, then the split, and runStart becomes
                // 4.
                rawBytes(bytes + runStart, i - runStart);
                raw(kCDataSplit);
                runStart = i + 3;
                // Together with the loop's own increment this moves past the whole match, keeping
                // i level with runStart.
                i += 2;
            }
        }
        rawBytes(bytes + runStart, pcdata->length - runStart);
        raw(kCDataClose);
    } else {
        escaped(pcdata->content, pcdata->length, true);
    }
    close(kData);
    return MRVN_OK;
}

int32_t Producer::meta(const mrvn_SmlMeta *m)
{
    // The format check must come before the lookup in kFormatNames below, which has no bounds
    // check of its own. Nothing has been written yet when this fails.
    if (m->format >= kFormatCount || m->mark > MRVN_SML_MARK_INDETERMINATE) {
        return kInvalid;
    }
    open(kMeta);
    if (wbxml_) {
        // Meta itself belongs to the SyncML page, so the switch comes after its tag and before its
        // first child. No return lies between here and the switch back, so the page cannot be left
        // on MetInf.
        out_.switchPage(kWbxmlPageMetInf);
    }
    if (listUsable(&m->emi)) {
        // The list is circular with its head inside the Meta, so the walk normally ends on
        // reaching the head again. The null test also ends it at a chain that was never closed.
        for (const mrvn_ListNode *link = m->emi.next; link != &m->emi && link != nullptr; link = link->next) {
            textElement(kEMI, MRVN_LIST_ENTRY(link, const mrvn_StrListItem, node)->str);
        }
    }
    if (m->type != nullptr) {
        textElement(kType, m->type);
    }
    // For the numeric fields of a Meta 0 means "not set", so a Size of 0 cannot be sent. For the
    // string fields null means "not set", and an empty string still produces an element.
    if (m->format != 0) {
        nameElement(kFormat, kFormatNames[m->format]);
    }
    if (m->mark != 0) {
        nameElement(kMark, mrvn_SmlMarkName(m->mark));
    }
    if (m->maxMsgSize != 0) {
        numberElement(kMaxMsgSize, m->maxMsgSize);
    }
    if (m->maxObjSize != 0) {
        numberElement(kMaxObjSize, m->maxObjSize);
    }
    if (m->nextNonce != nullptr) {
        textElement(kNextNonce, m->nextNonce);
    }
    if (m->size != 0) {
        numberElement(kSize, m->size);
    }
    close(kMeta);
    // The END of Meta is the same byte in every page, so switching after close() is fine. It has
    // to happen before the next SyncML tag, which would otherwise be read as a MetInf one.
    if (wbxml_) {
        out_.switchPage(kWbxmlPageSyncML);
    }
    return MRVN_OK;
}

int32_t Producer::cred(const mrvn_SmlCred *c)
{
    /* Credentials without Data cannot be sent: a structural fault of the
     * list, like any other missing required element (nothing ran out of
     * memory, so it is not reported as such). */
    if (c->data == nullptr) {
        return kInvalid;
    }
    open(kCred);
    if (c->meta != nullptr) {
        if (int32_t rc = meta(c->meta); rc != MRVN_OK) {
            return rc;
        }
    }
    if (int32_t rc = data(c->data); rc != MRVN_OK) {
        return rc;
    }
    close(kCred);
    return MRVN_OK;
}

// Writes the children in the order the SyncML DTD prescribes, so new elements must be slotted in,
// not appended. Required fields are checked one by one along the way, so a fault may be found
// after part of the header is out.
int32_t Producer::header(const mrvn_SmlSyncHdr &hdr)
{
    open(kSyncHdr);
    // A version other than the two known ones is a fault. verDTD and verProto are tested
    // separately and are not compared with each other.
    const char *verDTD = hdr.verDTD == MRVN_SML_VERSION_1_2 ? "1.2" : hdr.verDTD == MRVN_SML_VERSION_1_1 ? "1.1" : nullptr;
    if (verDTD == nullptr) {
        return kInvalid;
    }
    nameElement(kVerDTD, verDTD);
    const char *verProto = hdr.verProto == MRVN_SML_VERSION_1_2   ? "DM/1.2"
                           : hdr.verProto == MRVN_SML_VERSION_1_1 ? "DM/1.1"
                                                                  : nullptr;
    if (verProto == nullptr) {
        return kInvalid;
    }
    nameElement(kVerProto, verProto);
    // A session ID of 0 counts as missing, whereas the message ID below uses MRVN_SML_ABSENT for
    // that.
    if (hdr.sessionID == 0) {
        return kInvalid;
    }
    char hex[12];
    // The session ID goes out as upper-case hexadecimal without prefix or leading zeros, so 171
    // becomes "AB". A 32-bit value needs at most 8 digits and the terminator, which fits the 12
    // bytes.
    snprintf(hex, sizeof(hex), "%" PRIX32, hdr.sessionID);
    nameElement(kSessionID, hex);
    if (hdr.msgID == MRVN_SML_ABSENT) {
        return kInvalid;
    }
    numberElement(kMsgID, hdr.msgID);
    // Target and Source are mandatory here, so they are passed without a null test and location()
    // turns a null into the fault. item() tests first because there both are optional.
    if (int32_t rc = location(kTarget, hdr.target); rc != MRVN_OK) {
        return rc;
    }
    if (int32_t rc = location(kSource, hdr.source); rc != MRVN_OK) {
        return rc;
    }
    if (hdr.respURI != nullptr) {
        textElement(kRespURI, hdr.respURI);
    }
    if (hdr.cred != nullptr) {
        if (int32_t rc = cred(hdr.cred); rc != MRVN_OK) {
            return rc;
        }
    }
    if (hdr.meta != nullptr) {
        if (int32_t rc = meta(hdr.meta); rc != MRVN_OK) {
            return rc;
        }
    }
    close(kSyncHdr);
    return MRVN_OK;
}

// Each child is optional, and an item with nothing set is still written as an Item element without
// children. A Target or Source that is present must have a locURI, though, or the whole message
// fails.
int32_t Producer::item(const mrvn_SmlItem *it)
{
    open(kItem);
    if (it->target != nullptr) {
        if (int32_t rc = location(kTarget, it->target); rc != MRVN_OK) {
            return rc;
        }
    }
    if (it->source != nullptr) {
        if (int32_t rc = location(kSource, it->source); rc != MRVN_OK) {
            return rc;
        }
    }
    if (it->meta != nullptr) {
        if (int32_t rc = meta(it->meta); rc != MRVN_OK) {
            return rc;
        }
    }
    if (it->data != nullptr) {
        if (int32_t rc = data(it->data); rc != MRVN_OK) {
            return rc;
        }
    }
    if (it->moreData == 1) {
        empty(kMoreData);
    }
    close(kItem);
    return MRVN_OK;
}

// The required flag decides what an empty list means: alert() and status() accept it, while
// generic(), exec() and results() treat it as a fault.
int32_t Producer::items(const mrvn_ListNode *list, bool required)
{
    if (!listHasElements(list)) {
        return required ? kInvalid : MRVN_OK;
    }
    for (const mrvn_ListNode *link = list->next; link != list && link != nullptr; link = link->next) {
        if (int32_t rc = item(MRVN_LIST_ENTRY(link, const mrvn_SmlItem, node)); rc != MRVN_OK) {
            return rc;
        }
    }
    return MRVN_OK;
}

int32_t Producer::alert(const mrvn_SmlCmd *cmd)
{
    const mrvn_SmlAlert &a = cmd->u.alert;
    if (a.cmdID == MRVN_SML_ABSENT) {
        return kInvalid;
    }
    open(kAlert);
    numberElement(kCmdID, a.cmdID);
    noResp(cmd);
    // The alert code is a plain number here, unlike the Data of an item, which holds bytes and
    // goes through data().
    if (a.data != MRVN_SML_ABSENT) {
        numberElement(kData, a.data);
    }
    if (a.correlator != nullptr) {
        textElement(kCorrelator, a.correlator);
    }
    if (int32_t rc = items(&a.items, false); rc != MRVN_OK) {
        return rc;
    }
    close(kAlert);
    return MRVN_OK;
}

// The type must be below 32, since shifting a 32-bit value by its width or more is undefined.
// container() tests this before calling it with a type taken from the list.
constexpr uint32_t typeBit(uint32_t type)
{
    return 1u << type;
}

// Neither mask contains Atomic or Sequence, so groups cannot be nested and the recursion from
// command() through container() back to command() stops after one level. Status, Results and Final
// are kept out of groups in the same way.
constexpr uint32_t kAtomicNested = typeBit(MRVN_SML_CMD_ALERT) | typeBit(MRVN_SML_CMD_COPY) |
                                   typeBit(MRVN_SML_CMD_ADD) | typeBit(MRVN_SML_CMD_REPLACE) |
                                   typeBit(MRVN_SML_CMD_DELETE);
/* A Sequence may also hold Exec, as the reader accepts it: a server's
 * "Replace, then Exec" package is written back as it came. */
constexpr uint32_t kSequenceNested = kAtomicNested | typeBit(MRVN_SML_CMD_GET) | typeBit(MRVN_SML_CMD_EXEC);

// Serves both Atomic and Sequence and reads both through u.atomic, so whoever builds a Sequence
// must fill that union member.
int32_t Producer::container(const Tag &tag, const mrvn_SmlCmd *cmd, uint32_t allowedTypes)
{
    const mrvn_SmlAtomic &group = cmd->u.atomic;
    // A group without commands is refused before anything of it is written.
    if (group.cmdID == MRVN_SML_ABSENT || !listHasElements(&group.cmds)) {
        return kInvalid;
    }
    open(tag);
    numberElement(kCmdID, group.cmdID);
    noResp(cmd);
    if (group.meta != nullptr) {
        if (int32_t rc = meta(group.meta); rc != MRVN_OK) {
            return rc;
        }
    }
    for (const mrvn_ListNode *link = group.cmds.next; link != &group.cmds && link != nullptr; link = link->next) {
        const mrvn_SmlCmd *nested = MRVN_LIST_ENTRY(link, const mrvn_SmlCmd, node);
        // The range test must stand first: it keeps an out-of-range type from reaching the shift
        // in typeBit().
        if (nested->type >= 32 || (allowedTypes & typeBit(nested->type)) == 0) {
            return kInvalid;
        }
        if (int32_t rc = command(nested); rc != MRVN_OK) {
            return rc;
        }
    }
    close(tag);
    return MRVN_OK;
}

// Shared by Copy, Add, Replace, Delete and Get, which differ only in their tag. At least one item
// is needed.
int32_t Producer::generic(const Tag &tag, const mrvn_SmlCmd *cmd)
{
    const mrvn_SmlGeneric &g = cmd->u.generic;
    if (g.cmdID == MRVN_SML_ABSENT) {
        return kInvalid;
    }
    open(tag);
    numberElement(kCmdID, g.cmdID);
    noResp(cmd);
    if (g.meta != nullptr) {
        if (int32_t rc = meta(g.meta); rc != MRVN_OK) {
            return rc;
        }
    }
    if (int32_t rc = items(&g.items, true); rc != MRVN_OK) {
        return rc;
    }
    close(tag);
    return MRVN_OK;
}

int32_t Producer::exec(const mrvn_SmlCmd *cmd)
{
    const mrvn_SmlExec &e = cmd->u.exec;
    if (e.cmdID == MRVN_SML_ABSENT) {
        return kInvalid;
    }
    open(kExec);
    numberElement(kCmdID, e.cmdID);
    noResp(cmd);
    if (e.meta != nullptr) {
        if (int32_t rc = meta(e.meta); rc != MRVN_OK) {
            return rc;
        }
    }
    // The correlator, placed between Meta and the items, is what sets Exec apart from the commands
    // handled by generic().
    if (e.correlator != nullptr) {
        textElement(kCorrelator, e.correlator);
    }
    if (int32_t rc = items(&e.items, true); rc != MRVN_OK) {
        return rc;
    }
    close(kExec);
    return MRVN_OK;
}

int32_t Producer::results(const mrvn_SmlCmd *cmd)
{
    const mrvn_SmlResults &r = cmd->u.results;
    // A result must name the command it answers, so cmdRef is required. The message reference may
    // be absent and is then simply left out.
    if (r.cmdID == MRVN_SML_ABSENT || r.cmdRef == MRVN_SML_ABSENT) {
        return kInvalid;
    }
    open(kResults);
    numberElement(kCmdID, r.cmdID);
    if (r.msgRef != MRVN_SML_ABSENT) {
        numberElement(kMsgRef, r.msgRef);
    }
    numberElement(kCmdRef, r.cmdRef);
    if (r.meta != nullptr) {
        if (int32_t rc = meta(r.meta); rc != MRVN_OK) {
            return rc;
        }
    }
    if (r.targetRef != nullptr) {
        textElement(kTargetRef, r.targetRef);
    }
    if (r.sourceRef != nullptr) {
        textElement(kSourceRef, r.sourceRef);
    }
    if (int32_t rc = items(&r.items, true); rc != MRVN_OK) {
        return rc;
    }
    close(kResults);
    return MRVN_OK;
}

// All requirements that can be tested without descending into Meta or the items are checked before
// the element is opened.
int32_t Producer::status(const mrvn_SmlCmd *cmd)
{
    const mrvn_SmlStatus &s = cmd->u.status;
    if (s.cmdID == MRVN_SML_ABSENT || s.msgRef == MRVN_SML_ABSENT || s.cmdRef == MRVN_SML_ABSENT) {
        return kInvalid;
    }
    // Keeps mrvn_CommandName() to a known range. The accepted commands depend on the numeric order
    // of the constants, so inserting or moving one changes what a Status may refer to.
    if (s.cmd < MRVN_SML_CMD_HEADER || s.cmd > MRVN_SML_CMD_DELETE) {
        return kInvalid;
    }
    // A challenge consists of nothing but its Meta, and the code below dereferences that pointer
    // without another test.
    if (s.chal != nullptr && s.chal->meta == nullptr) {
        return kInvalid;
    }
    open(kStatus);
    numberElement(kCmdID, s.cmdID);
    numberElement(kMsgRef, s.msgRef);
    numberElement(kCmdRef, s.cmdRef);
    nameElement(kCmd, mrvn_CommandName(s.cmd));
    if (s.targetRef != nullptr) {
        textElement(kTargetRef, s.targetRef);
    }
    if (s.sourceRef != nullptr) {
        textElement(kSourceRef, s.sourceRef);
    }
    if (s.chal != nullptr) {
        open(kChal);
        if (int32_t rc = meta(s.chal->meta); rc != MRVN_OK) {
            return rc;
        }
        close(kChal);
    }
    if (s.data != MRVN_SML_ABSENT) {
        numberElement(kData, s.data);
    }
    if (int32_t rc = items(&s.items, false); rc != MRVN_OK) {
        return rc;
    }
    close(kStatus);
    return MRVN_OK;
}

// Dispatches on the command type, both for the body and for commands inside a group. A header is
// not among the cases, so a second one further down the list is rejected by the default branch.
int32_t Producer::command(const mrvn_SmlCmd *cmd)
{
    switch (cmd->type) {
    case MRVN_SML_CMD_ALERT:
        return alert(cmd);
    case MRVN_SML_CMD_ATOMIC:
        return container(kAtomic, cmd, kAtomicNested);
    case MRVN_SML_CMD_SEQUENCE:
        return container(kSequence, cmd, kSequenceNested);
    case MRVN_SML_CMD_COPY:
        return generic(kCopy, cmd);
    case MRVN_SML_CMD_ADD:
        return generic(kAdd, cmd);
    case MRVN_SML_CMD_REPLACE:
        return generic(kReplace, cmd);
    case MRVN_SML_CMD_DELETE:
        return generic(kDelete, cmd);
    case MRVN_SML_CMD_GET:
        return generic(kGet, cmd);
    case MRVN_SML_CMD_EXEC:
        return exec(cmd);
    case MRVN_SML_CMD_RESULTS:
        return results(cmd);
    case MRVN_SML_CMD_STATUS:
        return status(cmd);
    case MRVN_SML_CMD_FINAL:
        // Final has no content, and its position is not checked: it is written wherever it stands
        // in the list.
        empty(kFinal);
        return MRVN_OK;
    default:
        return kInvalid;
    }
}

int32_t Producer::message(const mrvn_ListNode *cmds)
{
    // Guarantees that cmds->next is a real command, which is read as the header further down.
    if (!listHasElements(cmds)) {
        return kInvalid;
    }
    if (wbxml_) {
        out_.header(MRVN_WBXML_PUBID_SYNCML12, MRVN_WBXML_CHARSET_UTF8);
        open(kSyncML);
    } else {
        raw(kXmlDeclaration);
        // The root is opened by hand because open() cannot add the root namespace. close() at the
        // end still fits, since the end tag is an ordinary one.
        raw("<SyncML");
        raw(kXmlRootNameSpace);
        byte('>');
    }
    const mrvn_SmlCmd *first = MRVN_LIST_ENTRY(cmds->next, const mrvn_SmlCmd, node);
    // The header must be the first node. Only then is u.hdr the valid union member to read.
    if (first->type != MRVN_SML_CMD_HEADER) {
        return kInvalid;
    }
    if (int32_t rc = header(first->u.hdr); rc != MRVN_OK) {
        return rc;
    }
    open(kSyncBody);
    // Starts at the second node, as the header has already been written. A list holding only a
    // header gives a SyncBody with no children.
    for (const mrvn_ListNode *link = cmds->next->next; link != cmds && link != nullptr; link = link->next) {
        if (int32_t rc = command(MRVN_LIST_ENTRY(link, const mrvn_SmlCmd, node)); rc != MRVN_OK) {
            return rc;
        }
    }
    close(kSyncBody);
    close(kSyncML);
    return MRVN_OK;
}

/* Owns the write manager for the length of one translation. */
struct WriteManagerGuard {
    // Closing in the destructor covers every early return of the translation. Do not copy the
    // guard, as each copy would close the same manager again. The output buffer is not covered and
    // is freed by hand.
    mrvn_WriteManager *wm;
    ~WriteManagerGuard() { mrvn_closeWriteManager(wm); }
};

} // namespace

// Runs the producer twice over the same list: the first pass has no buffer and only counts, the
// second fills a buffer of that size. On success the caller receives the buffer; on failure *out
// stays null and *outLength 0, provided both pointers were given.
int32_t mrvn_TranslatorCmdList2Sml(uint32_t encoding, mrvn_ListNode *cmds, uint8_t **out, uint64_t *outLength)
{
    if (out == nullptr || outLength == nullptr) {
        return MRVN_ERR_INVALID_PARAM;
    }
    *out = nullptr;
    *outLength = 0;
    // The outputs are cleared by now, so a caller that ignores the result still sees an empty one.
    // The range test relies on WBXML being the highest encoding value.
    if (cmds == nullptr || encoding > MRVN_SML_ENCODING_WBXML) {
        return MRVN_ERR_INVALID_PARAM;
    }
    const bool wbxml = encoding == MRVN_SML_ENCODING_WBXML;

    WriteManagerGuard guard{mrvn_writeManager()};
    if (guard.wm == nullptr) {
        return MRVN_ERR_NO_MEMORY;
    }
    // Each pass uses a fresh producer, so no state of the WBXML writer carries over from measuring
    // to writing. Faults in the list already show up here, before any buffer is allocated.
    if (int32_t rc = Producer(guard.wm, wbxml).message(cmds); rc != MRVN_OK) {
        return rc;
    }
    const uint64_t length = mrvn_getWriteLen(guard.wm);
    // Keeps the length + 1 below from wrapping to 0, and where size_t is narrower than 64 bits it
    // stops the cast from cutting the length short.
    if (length >= SIZE_MAX) {
        return MRVN_ERR_NO_MEMORY;
    }
    auto *buffer = static_cast<uint8_t *>(dme::sml::allocBytes(static_cast<size_t>(length) + 1));
    if (buffer == nullptr) {
        return MRVN_ERR_NO_MEMORY;
    }
    // The manager is told the measured length, not the allocated size, so the extra byte stays
    // outside the message.
    mrvn_setWriteBuffer(guard.wm, buffer, length);
    int32_t rc = Producer(guard.wm, wbxml).message(cmds);
    if (rc == MRVN_OK && mrvn_getWriteLen(guard.wm) != length) {
        /* Both passes walk the same list; a different length is a fault. */
        rc = MRVN_ERR_FAILED;
    }
    if (rc != MRVN_OK) {
        // The buffer is released with free(), so allocBytes() must keep returning memory that
        // free() accepts.
        free(buffer);
        return rc;
    }
    // The terminator makes the XML usable as a C string and is not counted in *outLength. For
    // WBXML the spare byte is not set here, so go by the length alone.
    if (!wbxml) {
        buffer[length] = '\0';
    }
    *out = buffer;
    *outLength = length;
    return MRVN_OK;
}
