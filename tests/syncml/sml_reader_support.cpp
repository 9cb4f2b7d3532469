// Helpers of the reader and tokenizer tests (see sml_reader_support.h).
#include "sml_reader_support.h"

#include <dirent.h>
#include <expat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <wbxml/wbxml.h>
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_sml_reader.h"
#include "dme/engine/mrvn_sml_writer.h"

namespace smlr {

// Wraps the engine's C interfaces and two reference libraries in functions that take and return
// std::string, so that tests can compare whole messages as values. Bytes go through parse into a
// CmdList that owns the commands, and write turns such a list back into bytes; roundTrip chains
// the two. Both libwbxml functions hand over a copy of the input and copy the result out before
// freeing it. canonicalXml lets the expat callbacks build an Element tree by way of a stack of
// open elements, then renders it so that two spellings of one document compare equal.
mrvn_SmlCmd *CmdList::at(size_t n) const
{
    size_t i = 0;
    // The list is circular, so coming back to the head is the end; an empty list links to its own
    // head and gives null at once.
    for (mrvn_ListNode *link = head.next; link != &head; link = link->next, ++i)
        if (i == n)
            return MRVN_SML_CMD_OF(link);
    return nullptr;
}

int32_t parse(CmdList &list, const std::string &bytes, uint32_t encoding)
{
    return mrvn_TranslatorSml2CmdList(encoding, &list.head, reinterpret_cast<const uint8_t *>(bytes.data()),
                                      bytes.size());
}

std::string write(CmdList &list, uint32_t encoding, int32_t *rc)
{
    uint8_t *out = nullptr;
    uint64_t length = 0;
    const int32_t result = mrvn_TranslatorCmdList2Sml(encoding, &list.head, &out, &length);
    if (rc != nullptr)
        *rc = result;
    std::string text;
    // The length is passed on because WBXML may hold zero bytes, at which a plain C string would
    // end.
    if (result == MRVN_OK && out != nullptr)
        text.assign(reinterpret_cast<const char *>(out), length);
    // The buffer belongs to the caller. On failure it may still be null, which free accepts.
    std::free(out);
    return text;
}

std::string roundTrip(const std::string &bytes, uint32_t encoding)
{
    CmdList list;
    if (parse(list, bytes, encoding) != MRVN_OK)
        return "";
    return write(list, MRVN_SML_ENCODING_XML);
}

std::vector<mrvn_SmlItem *> itemsOf(mrvn_SmlCmd *cmd)
{
    mrvn_ListNode *head = nullptr;
    switch (cmd->type) {
    case MRVN_SML_CMD_ALERT: head = &cmd->u.alert.items; break;
    case MRVN_SML_CMD_EXEC: head = &cmd->u.exec.items; break;
    case MRVN_SML_CMD_RESULTS: head = &cmd->u.results.items; break;
    case MRVN_SML_CMD_STATUS: head = &cmd->u.status.items; break;
    case MRVN_SML_CMD_COPY:
    case MRVN_SML_CMD_GET:
    case MRVN_SML_CMD_ADD:
    case MRVN_SML_CMD_REPLACE:
    case MRVN_SML_CMD_DELETE: head = &cmd->u.generic.items; break;
    // Kinds without a case, such as the header or Final, give an empty vector before head is
    // followed while still null.
    default: return {};
    }
    std::vector<mrvn_SmlItem *> items;
    // The pointers stay owned by the command and are good only as long as it lives.
    for (mrvn_ListNode *link = head->next; link != head; link = link->next)
        items.push_back(MRVN_SML_ITEM_OF(link));
    return items;
}

std::string dataOf(const mrvn_SmlItem *item)
{
    if (item == nullptr || item->data == nullptr)
        return "";
    return std::string(reinterpret_cast<const char *>(item->data->content), item->data->length);
}

std::string dataPath(const std::string &name)
{
    return std::string(DME_SOURCE_DIR) + "/tests/syncml/data/" + name;
}

std::string readFile(const std::string &path)
{
    // Binary mode keeps WBXML bytes unchanged. A file that cannot be opened reads as an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> fixtureNames()
{
    std::vector<std::string> names;
    DIR *dir = opendir((std::string(DME_SOURCE_DIR) + "/tests/syncml/data").c_str());
    if (dir == nullptr)
        return names;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The size test keeps size() - 4 from wrapping for short names and leaves out a file
        // called just .xml; "a.xml" has 5 characters and is compared from position 1.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0)
            names.push_back(name);
    }
    closedir(dir);
    // readdir gives no fixed order, so sorting keeps test runs alike.
    std::sort(names.begin(), names.end());
    return names;
}

std::string message(const std::string &body, const std::string &header)
{
    return "<SyncML xmlns='SYNCML:SYNCML1.2'><SyncHdr><VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto>"
           "<SessionID>1</SessionID><MsgID>1</MsgID><Target><LocURI>IMEI:1</LocURI></Target>"
           "<Source><LocURI>http://srv</LocURI></Source>" +
           header + "</SyncHdr><SyncBody>" + body + "</SyncBody></SyncML>";
}

std::string libwbxmlEncode(const std::string &xml, bool stringTable)
{
    WBXMLConvXML2WBXML *conv = nullptr;
    if (wbxml_conv_xml2wbxml_create(&conv) != WBXML_OK)
        return "";
    wbxml_conv_xml2wbxml_set_version(conv, WBXML_VERSION_12);
    if (!stringTable)
        wbxml_conv_xml2wbxml_disable_string_table(conv);
    WB_UTINY *out = nullptr;
    WB_ULONG length = 0;
    // The converter takes a pointer to writable bytes, hence the copy of the const input.
    std::string copy = xml;
    const WBXMLError rc = wbxml_conv_xml2wbxml_run(conv, reinterpret_cast<WB_UTINY *>(&copy[0]),
                                                   static_cast<WB_ULONG>(copy.size()), &out, &length);
    wbxml_conv_xml2wbxml_destroy(conv);
    std::string result;
    if (rc == WBXML_OK && out != nullptr)
        result.assign(reinterpret_cast<const char *>(out), length);
    std::free(out);
    return result;
}

std::string libwbxmlDecode(const std::string &wbxml)
{
    WBXMLConvWBXML2XML *conv = nullptr;
    if (wbxml_conv_wbxml2xml_create(&conv) != WBXML_OK)
        return "";
    wbxml_conv_wbxml2xml_set_gen_type(conv, WBXML_GEN_XML_COMPACT);
    WB_UTINY *out = nullptr;
    WB_ULONG length = 0;
    std::string copy = wbxml;
    const WBXMLError rc = wbxml_conv_wbxml2xml_run(conv, reinterpret_cast<WB_UTINY *>(&copy[0]),
                                                   static_cast<WB_ULONG>(copy.size()), &out, &length);
    wbxml_conv_wbxml2xml_destroy(conv);
    std::string result;
    if (rc == WBXML_OK && out != nullptr)
        result.assign(reinterpret_cast<const char *>(out), length);
    std::free(out);
    return result;
}

namespace {

// One element of the document, for the canonical text.
struct Element {
    std::string head; // name and attributes
    std::string text;
    std::vector<Element> children;
};

struct Canonical {
    Element root;
    // The path from the root to the element being read. The pointers reach into the children
    // vectors and stay valid because a vector grows only after its last child has been closed and
    // popped, so no pointer to an older sibling is left when it reallocates.
    std::vector<Element *> open;
};

std::string trimmed(const std::string &text)
{
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Members of a Meta may come in any order; everything else keeps its order.
std::string render(const Element &e)
{
    std::vector<std::string> children;
    for (const Element &child : e.children)
        children.push_back(render(child));
    // Sorting the finished texts orders siblings of the same name by their content as well.
    if (e.head == "Meta")
        std::sort(children.begin(), children.end());
    std::string out = "<" + e.head + ">";
    const std::string text = trimmed(e.text);
    if (!text.empty())
        out += "'" + text + "'";
    for (const std::string &child : children)
        out += child;
    return out + "</>";
}

void XMLCALL onStart(void *data, const XML_Char *name, const XML_Char **attributes)
{
    auto &c = *static_cast<Canonical *>(data);
    Element e;
    e.head = name;
    for (int i = 0; attributes[i] != nullptr; i += 2) {
        // Comparing five characters drops both xmlns and prefixed forms such as xmlns:x.
        if (std::strncmp(attributes[i], "xmlns", 5) == 0)
            continue;
        e.head += std::string(" ") + attributes[i] + "=" + attributes[i + 1];
    }
    Element *parent = c.open.empty() ? nullptr : c.open.back();
    if (parent == nullptr) {
        c.root = e;
        c.open.push_back(&c.root);
    } else {
        parent->children.push_back(e);
        c.open.push_back(&parent->children.back());
    }
}

void XMLCALL onEnd(void *data, const XML_Char *)
{
    static_cast<Canonical *>(data)->open.pop_back();
}

void XMLCALL onText(void *data, const XML_Char *text, int length)
{
    auto &c = *static_cast<Canonical *>(data);
    // expat may deliver one run of text in several calls, so the pieces are appended.
    if (!c.open.empty())
        c.open.back()->text.append(text, static_cast<size_t>(length));
}

} // namespace

std::string canonicalXml(const std::string &xml)
{
    XML_Parser parser = XML_ParserCreate("UTF-8");
    Canonical c;
    XML_SetUserData(parser, &c);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    // The last argument marks the input as complete, so an unclosed or empty document is an error
    // and not a wait for more.
    const bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok ? render(c.root) : "";
}

} // namespace smlr
