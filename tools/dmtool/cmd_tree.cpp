// dmtool tree: looks into tree files and converts them to and from XML.
//
//   dmtool tree show FILE.tre
//   dmtool tree to-xml FILE.tre [-o FILE.xml]
//   dmtool tree from-xml FILE.xml -o FILE.tre
//
// Tree files (".tre") and policy files (".dfp") are TNDS WBXML.  Reading and
// writing them goes through the engine's own codec and tree, so from-xml
// writes exactly the bytes the engine would write for the same tree.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <expat.h>
#include <unistd.h>

#include "dme/mrvn_nodeinfo.h"
#include "dme/engine/mrvn_base64.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_tnds.h"
#include "dmtool.h"
#include "platform/android_standin.h"

namespace {

constexpr char kUsage[] =
    "usage: dmtool tree show FILE.tre\n"
    "       dmtool tree to-xml FILE.tre [-o FILE.xml]\n"
    "       dmtool tree from-xml FILE.xml -o FILE.tre\n"
    "\n"
    "Tree files (.tre) and policy files (.dfp) are TNDS WBXML documents.\n"
    "  show      one node per line, indented by depth: name, format, type, ACL, value\n"
    "  to-xml    the document as DM DDF 1.2 XML\n"
    "  from-xml  builds a tree file from TNDS XML, byte for byte as the engine writes it\n"
    "\n"
    "dmtool tree COMMAND --help tells more about each command.\n";

constexpr char kShowUsage[] =
    "usage: dmtool tree show FILE.tre\n"
    "Loads FILE as the engine does and prints one node per line, indented by\n"
    "depth: name, format, type, ACL and the value (text when printable, else its\n"
    "length and a hex preview).  A mounted node shows its mount path.\n";

constexpr char kToXmlUsage[] =
    "usage: dmtool tree to-xml FILE.tre [-o FILE.xml]\n"
    "Prints the TNDS document in FILE as DM DDF 1.2 XML (to FILE.xml with -o).\n"
    "A value that the file holds as WBXML opaque data carries the attribute\n"
    "wbxml=\"opaque\" (text) or wbxml=\"opaque-base64\" (Base64 of the bytes); an\n"
    "inline value that XML cannot hold as text has wbxml=\"str-base64\".\n";

constexpr char kFromXmlUsage[] =
    "usage: dmtool tree from-xml FILE.xml -o FILE.tre\n"
    "Reads TNDS XML (as to-xml prints it, or as other tools write it), builds the\n"
    "tree with the engine and writes it with the engine's serialiser.  Nodes with\n"
    "DFProperties keep them, so policy files (.dfp) are built the same way.\n"
    "Value may carry wbxml=\"opaque\", \"opaque-base64\" or \"str-base64\" (see to-xml).\n";

// writeDocument puts this right after the XML declaration. XmlBuilder sets no external entity
// handler, so expat does not fetch the DTD named here when such a file is read back.
constexpr char kDoctype[] =
    "<!DOCTYPE MgmtTree PUBLIC \"-//OMA//DTD-DM-DDF 1.2//EN\" "
    "\"http://www.openmobilealliance.org/tech/DTD/DM_DDF-V1_2.dtd\">\n";

// Installed by runTree as the log hook. It drops every line it is given, so engine logging does
// not mix with the tool's own output.
void dropLogLine(void *, int, const char *, const char *) {}

// Owns the tree that the engine creates through a pointer to `tree`. The destructor runs on each
// return path of the commands, so they can leave early after an error without a cleanup step.
struct TreeOwner {
    dt_MT_TREE *tree = nullptr;
    ~TreeOwner() { dt_MT_TREE_Destroy(tree); }
};

// Holds the document struct itself and frees only what hangs off it. The struct starts zeroed, so
// the lists are empty and the strings null until the decoder or XmlBuilder fills them in.
struct DocumentOwner {
    dt_TNDS_MgmtTree document{};
    ~DocumentOwner() { dt_tnds_MgmtTree_FreeMem(&document); }
};

// Releases a block with free(), not delete. An owner that was never given a block is harmless,
// because free(nullptr) does nothing.
struct FreeOwner {
    void *block = nullptr;
    ~FreeOwner() { std::free(block); }
};

const char *tagName(uint8_t token)
{
    // The table is indexed by distance from the first token, so the range check must come first. A
    // token outside the range gives nullptr, which callers treat as nothing to print.
    if (token < DT_TNDS_TAG_ACCESSTYPE || token > DT_TNDS_TAG_ZEROORONE)
        return nullptr;
    return tagTokenTable[token - DT_TNDS_TAG_ACCESSTYPE].name;
}

uint8_t tagToken(const char *name)
{
    // The table ends with an entry whose token is 0xFF. Names are compared with their case. The
    // result 0 means "no such token", and the document structs likewise use 0 for "not set".
    for (const dt_TNDS_TagToken *entry = tagTokenTable; entry->token != 0xFF; ++entry)
        if (std::strcmp(entry->name, name) == 0)
            return entry->token;
    return 0;
}

// ---- Text classification -------------------------------------------------

// Length of the UTF-8 sequence at p (1..4), or 0 when it is not well formed.
size_t utf8Length(const uint8_t *p, size_t left, uint32_t *codePoint)
{
    // The caller must have at least one byte left, since p[0] is read before `left` is looked at.
    // *codePoint is written only on success. For example E2 82 AC gives n = 3, cp goes 0x02, 0x82,
    // 0x20AC, and the result is 3.
    uint8_t b = p[0];
    size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    // A lead byte that promises more bytes than are left is refused here, which keeps the loop
    // below inside the buffer.
    if (n == 0 || n > left)
        return 0;
    uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    // Indexed by sequence length: the smallest code point that needs that many bytes. This refuses
    // overlong forms: C0 80 decodes to 0 with n = 2, and 0 is below 0x80. Surrogates and values
    // past 0x10FFFF are refused as well.
    static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    *codePoint = cp;
    return n;
}

// Can XML 1.0 text carry these bytes (after escaping)?
bool xmlCarries(const uint8_t *p, size_t length)
{
    // Steps by whole sequences, so one malformed byte anywhere makes the entire text unfit. Empty
    // input passes.
    for (size_t i = 0; i < length;) {
        uint32_t cp = 0;
        size_t n = utf8Length(p + i, length - i, &cp);
        if (n == 0)
            return false;
        // XML 1.0 forbids control characters below 0x20 other than tab, line feed and carriage
        // return, even as character references, so escaping cannot help. A NUL byte fails here
        // too.
        if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r')
            return false;
        if (cp == 0xFFFE || cp == 0xFFFF)
            return false;
        i += n;
    }
    return true;
}

// Printable on one terminal line: well-formed UTF-8 without control characters.
bool printable(const uint8_t *p, size_t length)
{
    // Stricter than xmlCarries: tab, line breaks, DEL and the C1 controls 0x80 to 0x9F fail as
    // well, since any of them could break up the line or act on the terminal.
    for (size_t i = 0; i < length;) {
        uint32_t cp = 0;
        size_t n = utf8Length(p + i, length - i, &cp);
        if (n == 0 || cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0))
            return false;
        i += n;
    }
    return true;
}

// A text for one line of `show`: bytes that are not printable become \xNN.
std::string lineText(const char *text)
{
    std::string out;
    if (text == nullptr)
        return out;
    const auto *p = reinterpret_cast<const uint8_t *>(text);
    size_t length = std::strlen(text);
    for (size_t i = 0; i < length;) {
        uint32_t cp = 0;
        size_t n = utf8Length(p + i, length - i, &cp);
        // The backslash is escaped too, so that a literal \x41 in a name cannot be mistaken for an
        // escape made here: it prints as \x5cx41. After an escape only one byte is skipped, so
        // decoding resumes at the very next byte.
        if (n == 0 || cp < 0x20 || cp == 0x7F || cp == '\\' || (cp >= 0x80 && cp < 0xA0)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", p[i]);
            out += hex;
            ++i;
        } else {
            out.append(text + i, n);
            i += n;
        }
    }
    return out;
}

// Works byte by byte, which is fine for UTF-8 because the escaped characters are ASCII and never
// occur inside a longer sequence. It does not check the text, so callers run xmlCarries first.
void appendEscaped(std::string &out, const char *text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        switch (text[i]) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // XML parsers turn a bare carriage return, or one before a line feed, into a line feed.
        // Only a character reference brings it back unchanged when from-xml reads the file.
        case '\r': out += "&#13;"; break;
        default: out += text[i];
        }
    }
}

std::string base64(const char *bytes, size_t length)
{
    // The buffer gets the length the codec asks for and is then cut to the length it reports as
    // written, so spare bytes do not end up in the XML. A result of zero or less gives an empty
    // string.
    std::string out(static_cast<size_t>(mrvn_GetB64EncodeLen(static_cast<int32_t>(length))), '\0');
    int32_t written = mrvn_B64Encode(bytes, static_cast<int32_t>(length), out.data());
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

// ---- Loading -----------------------------------------------------------------

bool readInput(const char *path, std::vector<unsigned char> &bytes)
{
    if (!dmtool::readFile(path, bytes)) {
        dmtool::fail("%s: %s", path, std::strerror(errno));
        return false;
    }
    // The engine calls take 32-bit lengths, so a larger file is refused here before loadTree
    // narrows the size with a cast. Empty files are refused for both show and to-xml.
    if (bytes.empty() || bytes.size() > UINT32_MAX) {
        dmtool::fail("%s: %s", path, bytes.empty() ? "empty file" : "file too large");
        return false;
    }
    return true;
}

// Goes all the way to an engine tree, so show reports what the engine would refuse. to-xml uses
// loadDocument instead, which stops at the document model. Returns 0, or an exit code once the
// error has been printed.
int loadTree(const char *path, TreeOwner &owner)
{
    std::vector<unsigned char> bytes;
    if (!readInput(path, bytes))
        return 1;
    int32_t rc = dt_TNDS_DeSerialize(bytes.data(), static_cast<uint32_t>(bytes.size()), &owner.tree);
    // Result 1 gets its own message because the file did decode and only adding a node failed.
    // runFromXml treats the same result from the converter in the same way.
    if (rc == 1)
        return dmtool::fail("%s: a node of the document cannot be added to a tree (duplicate name?)", path);
    if (rc != 0)
        return dmtool::fail("%s: not a loadable TNDS WBXML tree file (result %d)", path, static_cast<int>(rc));
    return 0;
}

// Decodes to the document model without building a tree, so to-xml prints the entries and nodes as
// the file lists them. On failure the owner still frees whatever had been filled in.
int loadDocument(const char *path, DocumentOwner &owner)
{
    std::vector<unsigned char> bytes;
    if (!readInput(path, bytes))
        return 1;
    const uint8_t *position = bytes.data();
    // The decoder takes the start by address and an end pointer one past the last byte.
    if (dt_TNDS_DoDeSer(&position, bytes.data() + bytes.size(), &owner.document) != 0)
        return dmtool::fail("%s: not a readable TNDS WBXML document", path);
    return 0;
}

// ---- show ----------------------------------------------------------------------

std::string valueText(const mrvn_NodeInfo *info)
{
    // A value counts only when the mask bit is set and the pointer is not null. A missing value
    // and an empty one both add nothing to the line.
    if ((info->mask & MRVN_NODE_VALUE) == 0 || info->value == nullptr)
        return std::string();
    // A size of 0 means the value is a NUL-terminated string, so its length has to be measured.
    // Any other size is the exact byte count, and such a value may hold NUL bytes.
    size_t length = info->size != 0 ? static_cast<size_t>(info->size)
                                    : std::strlen(reinterpret_cast<const char *>(info->value));
    if (length == 0)
        return std::string();
    if (printable(info->value, length))
        return " = \"" + std::string(reinterpret_cast<const char *>(info->value), length) + "\"";
    std::string out = " = (" + std::to_string(length) + " bytes)";
    // At most 16 bytes are shown. The bytes 01 02 ff print as " = (3 bytes) 01 02 ff", while a
    // 20-byte value shows its first 16 and then " ...".
    size_t preview = length < 16 ? length : 16;
    for (size_t i = 0; i < preview; ++i) {
        // Holds exactly a space, two hex digits and the terminating NUL.
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", info->value[i]);
        out += hex;
    }
    if (preview < length)
        out += " ...";
    return out;
}

// Appends one line for this node alone; runShow does the walk and supplies the depth. Names,
// paths, types and ACLs go through lineText, so a line break inside one of them cannot split the
// output line.
void showNode(const dt_NODE *node, int depth, std::string &out)
{
    out.append(static_cast<size_t>(depth) * 2, ' ');
    const char *name = node->name != nullptr ? node->name : "";
    // A null or empty name prints as a pair of quotes, so the line still shows that a node is
    // there.
    out += name[0] != '\0' ? lineText(name) : "\"\"";
    if (node->path != nullptr)
        out += " @" + lineText(node->path);
    const mrvn_NodeInfo *info = node->info;
    if (info != nullptr) {
        // Each property is read only when its mask bit is set. A node without a format, or with
        // one that has no name, shows "-" so that the column stays filled.
        const char *format = (info->mask & MRVN_NODE_FORMAT) != 0 ? mrvn_NodeFormatName(info->format) : nullptr;
        out += "  ";
        out += format != nullptr ? format : "-";
        if ((info->mask & MRVN_NODE_TYPE) != 0 && info->type != nullptr)
            out += "  type=" + lineText(info->type);
        if ((info->mask & MRVN_NODE_ACL) != 0 && info->acl != nullptr)
            out += "  acl=" + lineText(info->acl);
        out += valueText(info);
    }
    out += '\n';
}

int runShow(int argc, char **argv)
{
    if (argc >= 1 && dmtool::isHelp(argv[0])) {
        std::fputs(kShowUsage, stdout);
        return 0;
    }
    if (argc != 1) {
        dmtool::fail("tree show takes one FILE.tre (see dmtool tree show --help)");
        return 2;
    }
    TreeOwner owner;
    if (loadTree(argv[0], owner) != 0)
        return 1;
    std::string out = std::string("version ") + (owner.tree->version ? lineText(owner.tree->version) : "(none)") + "\n";
    // Pre-order without recursion: the depth is that of the parent chain.
    const dt_NODE *node = owner.tree->root;
    int depth = 0;
    // For a root A with children B and D, where B has a child C, the lines come out as A at 0, B
    // at 1, C at 2 and D at 1. Each step to a first child adds one to the depth, and each step to
    // a parent takes one away.
    while (node != nullptr) {
        showNode(node, depth, out);
        if (node->firstChild != nullptr) {
            node = node->firstChild;
            ++depth;
            continue;
        }
        // Climbs until some ancestor has a next sibling. Climbing past the root makes node null,
        // which ends both loops, so depth is not used again after that.
        while (node != nullptr && node->nextSibling == nullptr) {
            node = node->parent;
            --depth;
        }
        if (node != nullptr)
            node = node->nextSibling;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

// ---- to-xml ---------------------------------------------------------------------

struct XmlWriter {
    std::string out;
    // Points at the name of the offending element. Writing carries on after it is set, so `out` is
    // then incomplete, and runToXml must check this before it writes any output.
    const char *failure = nullptr; // set when some text cannot be XML

    void indent(int depth) { out.append(static_cast<size_t>(depth) * 2, ' '); }

    // Writes one element on its own line. A null value means the document lacks the element and
    // writes nothing, while an empty string writes an empty pair of tags. The two cases therefore
    // stay distinct.
    void text(int depth, const char *element, const char *value)
    {
        if (value == nullptr)
            return;
        size_t length = std::strlen(value);
        if (!xmlCarries(reinterpret_cast<const uint8_t *>(value), length)) {
            failure = element;
            return;
        }
        indent(depth);
        out += std::string("<") + element + ">";
        appendEscaped(out, value, length);
        out += std::string("</") + element + ">\n";
    }

    // Writes a token as an empty element inside its parent, such as <Format><chr/></Format>. A
    // token of 0, or one outside the table, leaves the whole element out.
    void token(int depth, const char *element, uint8_t tokenValue)
    {
        const char *name = tagName(tokenValue);
        if (tokenValue == 0 || name == nullptr)
            return;
        indent(depth);
        out += std::string("<") + element + "><" + name + "/></" + element + ">\n";
    }

    // The one writer that never sets `failure`, because bytes that XML cannot carry go out as
    // Base64. The attribute records two facts for storeValue: whether the value was opaque, and
    // whether it must be decoded. The opaque bytes 00 01 02 give opaque-base64 with the text AAEC.
    void value(int depth, const dt_TNDS_Node *node)
    {
        if (node->Value == nullptr)
            return;
        size_t length = node->ValueSize != 0 ? node->ValueSize : std::strlen(node->Value);
        // Opaque is recognised only by a nonzero size. An empty opaque value therefore looks the
        // same as an empty inline one and is written without the attribute.
        bool opaque = node->ValueSize != 0;
        bool asText = xmlCarries(reinterpret_cast<const uint8_t *>(node->Value), length);
        indent(depth);
        if (asText) {
            out += opaque ? "<Value wbxml=\"opaque\">" : "<Value>";
            appendEscaped(out, node->Value, length);
        } else {
            out += opaque ? "<Value wbxml=\"opaque-base64\">" : "<Value wbxml=\"str-base64\">";
            out += base64(node->Value, length);
        }
        out += "</Value>\n";
    }

    void rtProperties(int depth, const dt_TNDS_RTProperties *rt)
    {
        if (rt == nullptr)
            return;
        indent(depth);
        // All fields unset still writes an empty element, so that a node with an empty
        // RTProperties block differs from a node without one. XmlBuilder allocates the block for
        // the empty element too. A field added to the struct must be added to this test as well.
        if (rt->ACL == nullptr && rt->Format == 0 && rt->Name == nullptr && rt->Size == nullptr &&
            rt->Title == nullptr && rt->TStamp == nullptr && rt->TypeDDFName == nullptr && rt->TypeMIME == nullptr &&
            rt->VerNo == nullptr) {
            out += "<RTProperties/>\n";
            return;
        }
        out += "<RTProperties>\n";
        text(depth + 1, "ACL", rt->ACL);
        token(depth + 1, "Format", rt->Format);
        text(depth + 1, "Name", rt->Name);
        text(depth + 1, "Size", rt->Size);
        text(depth + 1, "Title", rt->Title);
        text(depth + 1, "TStamp", rt->TStamp);
        // The <Type> wrapper is written only when it would have something inside. The two names
        // sit one level deeper than the other properties.
        if (rt->TypeDDFName != nullptr || rt->TypeMIME != nullptr) {
            indent(depth + 1);
            out += "<Type>\n";
            text(depth + 2, "DDFName", rt->TypeDDFName);
            text(depth + 2, "MIME", rt->TypeMIME);
            indent(depth + 1);
            out += "</Type>\n";
        }
        text(depth + 1, "VerNo", rt->VerNo);
        indent(depth);
        out += "</RTProperties>\n";
    }

    void dfProperties(int depth, const dt_TNDS_DFProperties *df)
    {
        if (df == nullptr)
            return;
        indent(depth);
        out += "<DFProperties>\n";
        indent(depth + 1);
        out += "<AccessType>";
        // These bits must match the table in tokenChild, which reads the same elements back. For
        // example, an AccessType of 0x11 is written as <Add/><Get/>.
        static const struct {
            uint32_t bit;
            const char *name;
        } access[] = {{0x01, "Add"}, {0x02, "Copy"}, {0x04, "Delete"}, {0x08, "Exec"}, {0x10, "Get"}, {0x20, "Replace"}};
        for (const auto &a : access)
            if ((df->AccessType & a.bit) != 0)
                out += std::string("<") + a.name + "/>";
        out += "</AccessType>\n";
        token(depth + 1, "CaseSense", df->CaseSense);
        text(depth + 1, "DefaultValue", df->DefaultValue);
        text(depth + 1, "Description", df->Description);
        token(depth + 1, "DFFormat", df->DFFormat);
        text(depth + 1, "DFTitle", df->DFTitle);
        if (df->DFTypeDDFName != nullptr || df->DFTypeMIME != nullptr) {
            indent(depth + 1);
            out += "<DFType>\n";
            text(depth + 2, "DDFName", df->DFTypeDDFName);
            text(depth + 2, "MIME", df->DFTypeMIME);
            indent(depth + 1);
            out += "</DFType>\n";
        }
        // Not done through token(), because this element may hold a number: with OccurrenceN set
        // to "5" the inner element has 5 as its text, and without a number it is empty.
        const char *occurrence = tagName(df->Occurrence);
        if (df->Occurrence != 0 && occurrence != nullptr) {
            indent(depth + 1);
            if (df->OccurrenceN != nullptr && xmlCarries(reinterpret_cast<const uint8_t *>(df->OccurrenceN),
                                                         std::strlen(df->OccurrenceN))) {
                out += std::string("<Occurrence><") + occurrence + ">";
                appendEscaped(out, df->OccurrenceN, std::strlen(df->OccurrenceN));
                out += std::string("</") + occurrence + "></Occurrence>\n";
            } else {
                out += std::string("<Occurrence><") + occurrence + "/></Occurrence>\n";
            }
        }
        token(depth + 1, "Scope", df->Scope);
        indent(depth);
        out += "</DFProperties>\n";
    }

    // Opens the element and writes the node's own content, but leaves it open. writeDocument
    // writes the closing tag once the node's children are done.
    void node(int depth, const dt_TNDS_Node *n)
    {
        indent(depth);
        out += "<Node>\n";
        // An empty name is written as an empty tag, and a null name writes nothing at all.
        // from-xml accepts the first and refuses the second.
        if (n->NodeName != nullptr && n->NodeName[0] == '\0') {
            indent(depth + 1);
            out += "<NodeName/>\n";
        } else {
            text(depth + 1, "NodeName", n->NodeName);
        }
        text(depth + 1, "Path", n->Path);
        rtProperties(depth + 1, n->RTProperties);
        dfProperties(depth + 1, n->DFProperties);
        value(depth + 1, n);
    }
};

// The document keeps the nodes of an entry in one flat list with parent pointers, parents ahead of
// their children. This turns the list back into nested elements by keeping a stack of nodes whose
// closing tag is still due.
void writeDocument(const dt_TNDS_MgmtTree &document, XmlWriter &w)
{
    w.out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    w.out += kDoctype;
    w.out += "<MgmtTree>\n";
    w.text(1, "VerDTD", document.VerDTD);
    w.text(1, "Man", document.Man);
    w.text(1, "Mod", document.Mod);
    for (const dt_TNDS_Entry *entry = document.first; entry != nullptr; entry = entry->next) {
        std::vector<const dt_TNDS_Node *> open;
        for (const dt_TNDS_Node *n = entry->first; n != nullptr; n = n->next) {
            // Closes nodes until the parent of n is on top, or until nothing is open when n is a
            // top-level node. With A, its child B and then a top-level C, reaching C closes B at
            // indent 2 and A at indent 1, and C then opens at indent 1.
            while (!open.empty() && open.back() != n->parent) {
                open.pop_back();
                w.indent(static_cast<int>(open.size()) + 1);
                w.out += "</Node>\n";
            }
            w.node(static_cast<int>(open.size()) + 1, n);
            open.push_back(n);
        }
        // The last node and its ancestors have no later node to close them, so they are closed
        // here before the next entry starts.
        while (!open.empty()) {
            open.pop_back();
            w.indent(static_cast<int>(open.size()) + 1);
            w.out += "</Node>\n";
        }
    }
    w.out += "</MgmtTree>\n";
}

bool writeOutput(const char *path, const void *bytes, size_t length)
{
    if (path == nullptr) {
        // Output to stdout is buffered, so a full disk or a closed pipe may show up only at the
        // flush. Both results are checked before success is reported.
        if (std::fwrite(bytes, 1, length, stdout) != length || std::fflush(stdout) != 0) {
            dmtool::fail("stdout: %s", std::strerror(errno));
            return false;
        }
        return true;
    }
    // The bytes go to a temporary file beside the target, which is renamed over it only once
    // complete. If writing fails, an existing file at the path keeps its old content. Being in the
    // same directory keeps the rename within one file system.
    std::string temporary = std::string(path) + ".tmp";
    FILE *f = std::fopen(temporary.c_str(), "wb");
    if (f == nullptr) {
        dmtool::fail("%s: %s", temporary.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = std::fwrite(bytes, 1, length, f) == length;
    // fclose must run even after a short write, hence its place on the left of the &&. It also
    // flushes the last buffered bytes, so its failure counts as a write failure.
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path) != 0) {
        // remove() may change errno, so the cause is saved before the cleanup and reported after
        // it.
        int saved = errno;
        std::remove(temporary.c_str());
        dmtool::fail("%s: %s", path, std::strerror(saved));
        return false;
    }
    return true;
}

// Options: FILE [-o OUT].  False, with one error line printed, on bad
// arguments or when a required output is missing.
bool parseFileAndOutput(int argc, char **argv, const char *command, bool needOutput, const char **input,
                        const char **output)
{
    *input = nullptr;
    *output = nullptr;
    for (int i = 0; i < argc; ++i) {
        // A second -o, or one with nothing after it, fails this test and is reported as an unknown
        // option by the next branch. A lone "-" does not count as an option and is taken as the
        // file name.
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc && *output == nullptr) {
            *output = argv[++i];
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            dmtool::fail("unknown option '%s' (see dmtool tree %s --help)", argv[i], command);
            return false;
        } else if (*input == nullptr) {
            *input = argv[i];
        } else {
            dmtool::fail("unexpected argument '%s' (see dmtool tree %s --help)", argv[i], command);
            return false;
        }
    }
    // to-xml may leave out -o, in which case the null output makes writeOutput use stdout.
    // from-xml writes binary data and insists on a file.
    if (*input == nullptr || (needOutput && *output == nullptr)) {
        dmtool::fail("tree %s needs %s (see dmtool tree %s --help)", command,
                     needOutput ? "FILE.xml and -o FILE.tre" : "FILE.tre", command);
        return false;
    }
    return true;
}

int runToXml(int argc, char **argv)
{
    if (argc >= 1 && dmtool::isHelp(argv[0])) {
        std::fputs(kToXmlUsage, stdout);
        return 0;
    }
    const char *input = nullptr;
    const char *output = nullptr;
    if (!parseFileAndOutput(argc, argv, "to-xml", false, &input, &output))
        return 2;
    // The XML is built completely in memory before any of it is written, so a document that cannot
    // be expressed leaves no partial output behind.
    DocumentOwner owner;
    if (loadDocument(input, owner) != 0)
        return 1;
    XmlWriter w;
    writeDocument(owner.document, w);
    if (w.failure != nullptr)
        return dmtool::fail("%s: a <%s> holds bytes that XML text cannot carry", input, w.failure);
    return writeOutput(output, w.out.data(), w.out.size()) ? 0 : 1;
}

// ---- from-xml ---------------------------------------------------------------------

// Builds the TNDS document model from XML with expat.
class XmlBuilder {
public:
    explicit XmlBuilder(const char *path) : path_(path) {}

    // 0, or the exit code of an error already reported.
    int parse(const std::vector<unsigned char> &xml)
    {
        // With no encoding given, expat takes it from the document itself. It hands text to the
        // callbacks as UTF-8 in either case.
        parser_ = XML_ParserCreate(nullptr);
        if (parser_ == nullptr)
            return dmtool::fail("out of memory");
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, onStart, onEnd);
        XML_SetCharacterDataHandler(parser_, onText);
        bool parsed = XML_Parse(parser_, reinterpret_cast<const char *>(xml.data()), static_cast<int>(xml.size()), 1) ==
                      XML_STATUS_OK;
        int rc = 0;
        // error_ is looked at first: stop() also makes XML_Parse fail, and expat's own message
        // would then say only that parsing was aborted. Expat counts columns from 0, so the syntax
        // error message adds 1.
        if (!error_.empty())
            rc = dmtool::fail("%s", error_.c_str());
        else if (!parsed)
            rc = dmtool::fail("%s:%lu:%lu: %s", path_, XML_GetCurrentLineNumber(parser_),
                              XML_GetCurrentColumnNumber(parser_) + 1, XML_ErrorString(XML_GetErrorCode(parser_)));
        else if (!sawMgmtTree_)
            rc = dmtool::fail("%s: no <MgmtTree> element", path_);
        XML_ParserFree(parser_);
        parser_ = nullptr;
        return rc;
    }

    // Meant for use after parse() has returned 0. The builder keeps ownership, so the reference is
    // good only as long as the builder lives.
    dt_TNDS_MgmtTree &document() { return owner_.document; }

private:
    // One entry for each XML element that is open at the moment, the innermost last. Text gathers
    // here until the end tag, when the complete string is stored.
    struct Open {
        std::string name;
        bool textual;       // collects character data
        std::string text;
        std::string encoding; // wbxml attribute of Value
        int line;
    };

    // Expat calls plain functions, so these static members turn the user data pointer back into
    // the builder and pass the call on.
    static void onStart(void *self, const XML_Char *name, const XML_Char **attributes)
    {
        static_cast<XmlBuilder *>(self)->start(name, attributes);
    }
    static void onEnd(void *self, const XML_Char *name) { static_cast<XmlBuilder *>(self)->end(name); }
    static void onText(void *self, const XML_Char *text, int length)
    {
        static_cast<XmlBuilder *>(self)->characters(text, length);
    }

    // Keeps only the first error, since later ones would be consequences of it. `format` must hold
    // exactly one %s; messages without a detail pass "%s" as the format. The message is cut at 511
    // characters.
    void stop(const char *format, const std::string &detail)
    {
        if (!error_.empty())
            return;
        char line[512];
        std::snprintf(line, sizeof line, format, detail.c_str());
        error_ = std::string(path_) + ":" + std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " + line;
        // Expat may still deliver a few callbacks after this, such as the end of an empty element.
        // That is why start, characters and end return at once when error_ is set.
        XML_StopParser(parser_, XML_FALSE);
    }

    const std::string &parentName() const
    {
        static const std::string none;
        return stack_.empty() ? none : stack_.back().name;
    }

    // Which elements may sit in which parent, and which hold text.
    bool allowed(const std::string &name, const std::string &parent, bool *textual) const
    {
        // The key is the pair of name and parent, since Node, MIME and DDFName may each appear in
        // two places. The root has the empty string as its parent. Type counts as textual because
        // it may hold the type directly as well as a MIME or DDFName element.
        static const struct {
            const char *name, *parent;
            bool textual;
        } rules[] = {
            {"MgmtTree", "", false},       {"VerDTD", "MgmtTree", true},     {"Man", "MgmtTree", true},
            {"Mod", "MgmtTree", true},     {"Node", "MgmtTree", false},      {"Node", "Node", false},
            {"NodeName", "Node", true},    {"Path", "Node", true},           {"Value", "Node", true},
            {"RTProperties", "Node", false}, {"DFProperties", "Node", false}, {"ACL", "RTProperties", true},
            {"Format", "RTProperties", false}, {"Name", "RTProperties", true}, {"Size", "RTProperties", true},
            {"Title", "RTProperties", true}, {"TStamp", "RTProperties", true}, {"Type", "RTProperties", true},
            {"VerNo", "RTProperties", true}, {"MIME", "Type", true},          {"DDFName", "Type", true},
            {"AccessType", "DFProperties", false}, {"CaseSense", "DFProperties", false},
            {"DefaultValue", "DFProperties", true}, {"Description", "DFProperties", true},
            {"DFFormat", "DFProperties", false}, {"DFTitle", "DFProperties", true},
            {"DFType", "DFProperties", false}, {"Occurrence", "DFProperties", false},
            {"Scope", "DFProperties", false}, {"MIME", "DFType", true},       {"DDFName", "DFType", true},
            {"ZeroOrN", "Occurrence", true}, {"OneOrN", "Occurrence", true},
        };
        for (const auto &rule : rules) {
            if (name == rule.name && parent == rule.parent) {
                *textual = rule.textual;
                return true;
            }
        }
        *textual = false;
        return false;
    }

    // The innermost open Node, or null outside any Node. Elements such as VerDTD are handled while
    // this is null, so it must not be followed for them.
    dt_TNDS_Node *current() { return nodes_.empty() ? nullptr : nodes_.back(); }

    template <typename T>
    T *properties(T **slot)
    {
        // Allocates the block on first use. It is zeroed because zero and null mean "not set"
        // throughout these structs, both for the duplicate checks here and for XmlWriter.
        if (*slot == nullptr)
            *slot = static_cast<T *>(std::calloc(1, sizeof(T)));
        return *slot;
    }

    // Adds the node to the document at its start tag, not its end tag, so the list has parents
    // ahead of children, as writeDocument expects. Linking it at once also means that owner_ frees
    // it if parsing stops later.
    void startNode()
    {
        if (nodes_.size() >= DT_TNDS_MAX_NODE_DEPTH) {
            stop("Nodes nested deeper than %s", std::to_string(DT_TNDS_MAX_NODE_DEPTH));
            return;
        }
        dt_TNDS_MgmtTree &doc = owner_.document;
        auto *node = static_cast<dt_TNDS_Node *>(std::calloc(1, sizeof(dt_TNDS_Node)));
        // Each Node directly under MgmtTree begins a new entry, and nested nodes join the entry
        // opened last. On failure below, only an entry made here may be freed, since an older one
        // already belongs to the document.
        dt_TNDS_Entry *entry = nodes_.empty() ? static_cast<dt_TNDS_Entry *>(std::calloc(1, sizeof(dt_TNDS_Entry)))
                                              : doc.last;
        if (node == nullptr || entry == nullptr) {
            std::free(node);
            if (nodes_.empty())
                std::free(entry);
            stop("%s", "out of memory");
            return;
        }
        if (nodes_.empty()) {
            if (doc.last == nullptr)
                doc.first = entry;
            else
                doc.last->next = entry;
            doc.last = entry;
        }
        node->parent = current();
        if (entry->last == nullptr)
            entry->first = node;
        else
            entry->last->next = node;
        entry->last = node;
        // nodes_ only borrows the pointer. The node stays in the document after end() pops it from
        // here.
        nodes_.push_back(node);
    }

    // An empty element inside Format, DFFormat, AccessType, CaseSense, Scope, Occurrence.
    bool tokenChild(const std::string &name, const std::string &parent)
    {
        // Returns false when the element does not belong here, and start() then reports it. A
        // duplicate returns true, because stop() has already reported it.
        uint8_t token = tagToken(name.c_str());
        dt_TNDS_Node *node = current();
        if (token == 0 || node == nullptr)
            return false;
        bool isFormat = token == DT_TNDS_TAG_B64 || token == DT_TNDS_TAG_BIN || token == DT_TNDS_TAG_BOOL ||
                        token == DT_TNDS_TAG_CHR || token == DT_TNDS_TAG_INT || token == DT_TNDS_TAG_FMT_NODE ||
                        token == DT_TNDS_TAG_NULL || token == DT_TNDS_TAG_XML || token == DT_TNDS_TAG_DATE ||
                        token == DT_TNDS_TAG_TIME || token == DT_TNDS_TAG_FLOAT;
        auto set = [&](uint8_t &slot) {
            // A slot still at 0 is free. A second token, as in <Format><chr/><int/></Format>, is
            // an error and does not replace the first.
            if (slot != 0) {
                stop("second value in <%s>", parent);
                return true;
            }
            slot = token;
            return true;
        };
        if (parent == "Format" && isFormat)
            return set(properties(&node->RTProperties)->Format);
        if (parent == "DFFormat" && isFormat)
            return set(properties(&node->DFProperties)->DFFormat);
        if (parent == "CaseSense" && (token == DT_TNDS_TAG_CS || token == DT_TNDS_TAG_CIS))
            return set(properties(&node->DFProperties)->CaseSense);
        if (parent == "Scope" && (token == DT_TNDS_TAG_PERMANENT || token == DT_TNDS_TAG_DYNAMIC))
            return set(properties(&node->DFProperties)->Scope);
        if (parent == "Occurrence" && (token == DT_TNDS_TAG_ONE || token == DT_TNDS_TAG_ZEROORONE ||
                                       token == DT_TNDS_TAG_ZEROORMORE || token == DT_TNDS_TAG_ONEORMORE))
            return set(properties(&node->DFProperties)->Occurrence);
        if (parent == "AccessType") {
            static const struct {
                uint8_t token;
                uint32_t bit;
            } access[] = {{DT_TNDS_TAG_ADD, 0x01}, {DT_TNDS_TAG_COPY, 0x02}, {DT_TNDS_TAG_DELETE, 0x04},
                          {DT_TNDS_TAG_EXEC, 0x08}, {DT_TNDS_TAG_GET, 0x10}, {DT_TNDS_TAG_REPLACE, 0x20}};
            for (const auto &a : access) {
                if (a.token == token) {
                    // The only token parent that may hold several children, so the bits are
                    // combined. <Add/> and <Get/> give 0x01 | 0x10 = 0x11, and repeating one
                    // changes nothing.
                    properties(&node->DFProperties)->AccessType |= a.bit;
                    return true;
                }
            }
        }
        return false;
    }

    void start(const XML_Char *rawName, const XML_Char **attributes)
    {
        if (!error_.empty())
            return;
        std::string name = rawName;
        // This refers to a string inside stack_, so it must not be used after the push_back below,
        // which may move the entries.
        const std::string &parent = parentName();
        bool textual = false;
        if (!allowed(name, parent, &textual)) {
            // The message is put together around the format's own angle brackets: Foo inside Node
            // passes "Foo> in <Node" and prints as "unexpected element <Foo> in <Node>".
            if (!tokenChild(name, parent))
                stop("unexpected element <%s>", name + (parent.empty() ? "" : "> in <" + parent));
            // Token elements are pushed as well, so that each end tag finds its own entry to pop.
            // As they are not textual, anything but white space inside them is an error.
            stack_.push_back({name, false, std::string(), std::string(), 0});
            return;
        }
        Open open{name, textual, std::string(), std::string(), 0};
        // Expat passes names and values in turn, ending with a null. Attributes other than wbxml
        // on Value are ignored.
        for (int i = 0; attributes[i] != nullptr; i += 2) {
            if (name == "Value" && std::strcmp(attributes[i], "wbxml") == 0)
                open.encoding = attributes[i + 1];
        }
        if (!open.encoding.empty() && open.encoding != "opaque" && open.encoding != "opaque-base64" &&
            open.encoding != "str-base64")
            stop("unknown wbxml=\"%s\" on <Value>", open.encoding);
        if (name == "MgmtTree") {
            if (sawMgmtTree_)
                stop("%s", "second <MgmtTree>");
            sawMgmtTree_ = true;
        } else if (name == "Node") {
            startNode();
        } else if (name == "RTProperties" || name == "DFProperties") {
            // Not null here, because the rules allow these two elements only inside a Node. The
            // block is allocated at the start tag, so end() can rely on it for the elements
            // inside.
            dt_TNDS_Node *node = current();
            bool again = name == "RTProperties" ? node->RTProperties != nullptr : node->DFProperties != nullptr;
            if (again)
                stop("second <%s> in a Node", name);
            else if (name == "RTProperties")
                properties(&node->RTProperties);
            else
                properties(&node->DFProperties);
        } else if (name == "ZeroOrN" || name == "OneOrN") {
            tokenValue(name);
        }
        stack_.push_back(open);
    }

    // Covers the two occurrence elements that may carry a number. The token is set at the start
    // tag, and end() adds the text, if there is any, as OccurrenceN.
    void tokenValue(const std::string &name)
    {
        dt_TNDS_DFProperties *df = properties(&current()->DFProperties);
        if (df->Occurrence != 0) {
            stop("second value in <%s>", std::string("Occurrence"));
            return;
        }
        df->Occurrence = tagToken(name.c_str());
    }

    void characters(const XML_Char *text, int length)
    {
        if (!error_.empty() || stack_.empty())
            return;
        // Expat may deliver one run of text in several calls, for instance around an entity or a
        // line break, so pieces are appended and nothing is interpreted before the end tag.
        Open &open = stack_.back();
        if (open.textual) {
            open.text.append(text, static_cast<size_t>(length));
            return;
        }
        // White space between elements is just layout and is skipped. Other characters in an
        // element that holds no text are an error.
        for (int i = 0; i < length; ++i) {
            if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') {
                stop("text is not allowed in <%s>", open.name);
                return;
            }
        }
    }

    // Store `text` once in *slot.
    void store(char **slot, const std::string &text, const std::string &element)
    {
        // A non-null slot means the element was already seen, even if it was empty, because an
        // empty text is stored as an empty string.
        if (*slot != nullptr) {
            stop("second <%s>", element);
            return;
        }
        if (text.find('\0') != std::string::npos) {
            stop("<%s> holds a NUL character", element);
            return;
        }
        *slot = strdup(text.c_str());
        if (*slot == nullptr)
            stop("%s", "out of memory");
    }

    // The counterpart of XmlWriter::value: undoes the Base64 if the attribute says so, then sets
    // ValueSize only for opaque values. For the opaque-base64 text AAEC it stores the bytes 00 01
    // 02 with ValueSize 3.
    void storeValue(dt_TNDS_Node *node, const Open &open)
    {
        if (node->Value != nullptr) { // every Value read stores one, empty ones too
            stop("second <%s>", std::string("Value"));
            return;
        }
        std::string bytes = open.text;
        if (open.encoding == "opaque-base64" || open.encoding == "str-base64") {
            std::string decoded(static_cast<size_t>(mrvn_GetB64DecodeLen(bytes.data(), static_cast<int32_t>(bytes.size()))),
                                '\0');
            int32_t n = mrvn_B64Decode(bytes.data(), static_cast<int32_t>(bytes.size()),
                                       reinterpret_cast<uint8_t *>(decoded.data()));
            decoded.resize(n > 0 ? static_cast<size_t>(n) : 0);
            bytes = decoded;
        }
        // An inline value has no stored length and ends at its first NUL, so one with a NUL inside
        // would be cut short. Opaque values carry their size and may hold any byte.
        bool opaque = open.encoding == "opaque" || open.encoding == "opaque-base64";
        if (!opaque && bytes.find('\0') != std::string::npos) {
            stop("an inline <Value> cannot hold a NUL byte (use wbxml=\"%s\")", std::string("opaque-base64"));
            return;
        }
        if (bytes.size() >= UINT32_MAX) {
            stop("%s", "value too long");
            return;
        }
        // The extra byte keeps each value NUL-terminated, opaque ones too. ValueSize does not
        // count it, and the limit above keeps the size within 32 bits.
        node->Value = static_cast<char *>(std::malloc(bytes.size() + 1));
        if (node->Value == nullptr) {
            stop("%s", "out of memory");
            return;
        }
        std::memcpy(node->Value, bytes.data(), bytes.size());
        node->Value[bytes.size()] = '\0';
        node->ValueSize = opaque ? static_cast<uint32_t>(bytes.size()) : 0;
    }

    void end(const XML_Char *rawName)
    {
        if (!error_.empty() || stack_.empty())
            return;
        std::string name = rawName;
        // Copied before the pop, because the entry goes away with it. parentName() is asked only
        // after the pop, when the top of the stack is the enclosing element.
        Open open = stack_.back();
        stack_.pop_back();
        const std::string &parent = parentName();
        dt_TNDS_MgmtTree &doc = owner_.document;
        dt_TNDS_Node *node = current();
        if (name == "Node") {
            // The name may come anywhere among the children, so its absence is known only at the
            // end tag. An empty NodeName has stored an empty string and passes.
            if (node->NodeName == nullptr)
                stop("%s", "<Node> without <NodeName>");
            nodes_.pop_back();
            return;
        }
        if (!open.textual)
            return;
        if (name == "VerDTD")
            store(&doc.VerDTD, open.text, name);
        else if (name == "Man")
            store(&doc.Man, open.text, name);
        else if (name == "Mod")
            store(&doc.Mod, open.text, name);
        else if (name == "NodeName")
            store(&node->NodeName, open.text, name);
        else if (name == "Path")
            store(&node->Path, open.text, name);
        else if (name == "Value")
            storeValue(node, open);
        else if (name == "ZeroOrN" || name == "OneOrN") {
            // Without text OccurrenceN stays null, and to-xml then writes the element back as an
            // empty one.
            if (!open.text.empty())
                store(&node->DFProperties->OccurrenceN, open.text, name);
        } else if (parent == "DFProperties") {
            dt_TNDS_DFProperties *df = node->DFProperties;
            char **slot = name == "DefaultValue" ? &df->DefaultValue
                          : name == "Description" ? &df->Description
                                                  : &df->DFTitle;
            store(slot, open.text, name);
        } else if (parent == "DFType") {
            dt_TNDS_DFProperties *df = node->DFProperties;
            store(name == "MIME" ? &df->DFTypeMIME : &df->DFTypeDDFName, open.text, name);
        } else {
            dt_TNDS_RTProperties *rt = node->RTProperties;
            if (name == "Type") {
                // Only white space here means that the type, if any, was already stored from the
                // element inside.
                if (open.text.find_first_not_of(" \t\r\n") == std::string::npos)
                    return; // MIME or DDFName inside
                // Text placed directly in <Type> is a DDF name for a node of format "node" and a
                // MIME type otherwise. The choice uses the format read so far, so Format has to
                // come before Type to have an effect.
                store(rt->Format == DT_TNDS_TAG_FMT_NODE ? &rt->TypeDDFName : &rt->TypeMIME, open.text, name);
            } else if (parent == "Type") {
                // Either MIME or DDFName may be given, and only once. The pair is checked together
                // because store() by itself looks at a single slot.
                if (rt->TypeMIME != nullptr || rt->TypeDDFName != nullptr)
                    stop("second type in <%s>", std::string("Type"));
                else
                    store(name == "MIME" ? &rt->TypeMIME : &rt->TypeDDFName, open.text, name);
            } else {
                char **slot = name == "ACL"    ? &rt->ACL
                              : name == "Name" ? &rt->Name
                              : name == "Size" ? &rt->Size
                              : name == "Title" ? &rt->Title
                              : name == "TStamp" ? &rt->TStamp
                                                 : &rt->VerNo;
                store(slot, open.text, name);
            }
        }
    }

    const char *path_;
    XML_Parser parser_ = nullptr;
    // Owns everything built so far, so a failed parse frees its partial document along with the
    // builder.
    DocumentOwner owner_;
    std::vector<Open> stack_;
    std::vector<dt_TNDS_Node *> nodes_;
    bool sawMgmtTree_ = false;
    std::string error_;
};

// True as soon as one node has a policy. It uses the same walk without recursion as runShow, but
// needs no depth. runFromXml picks the serialiser by this answer.
bool hasPolicy(const dt_MT_TREE *tree)
{
    const dt_NODE *node = tree->root;
    while (node != nullptr) {
        if (node->policy != nullptr)
            return true;
        if (node->firstChild != nullptr) {
            node = node->firstChild;
            continue;
        }
        while (node != nullptr && node->nextSibling == nullptr)
            node = node->parent;
        if (node != nullptr)
            node = node->nextSibling;
    }
    return false;
}

int runFromXml(int argc, char **argv)
{
    if (argc >= 1 && dmtool::isHelp(argv[0])) {
        std::fputs(kFromXmlUsage, stdout);
        return 0;
    }
    const char *input = nullptr;
    const char *output = nullptr;
    if (!parseFileAndOutput(argc, argv, "from-xml", true, &input, &output))
        return 2;
    std::vector<unsigned char> xml;
    if (!dmtool::readFile(input, xml))
        return dmtool::fail("%s: %s", input, std::strerror(errno));
    // XML_Parse takes the length as an int, and parse() casts to it, so larger files must be
    // stopped here.
    if (xml.size() > INT32_MAX)
        return dmtool::fail("%s: file too large", input);
    XmlBuilder builder(input);
    if (builder.parse(xml) != 0)
        return 1;
    // Declared after the builder, so it is destroyed first. Both live to the end of the function,
    // through the conversion and the writing.
    TreeOwner tree;
    int32_t rc = dt_TNDS_Conv_MgmtTree_TNM(&builder.document(), &tree.tree);
    if (rc == 1)
        return dmtool::fail("%s: a node cannot be added to the tree (a duplicate name, or its parent is missing)",
                            input);
    if (rc != 0)
        return dmtool::fail("%s: the tree refuses the document (a name over 256 characters or holding \"/\", "
                            "or a URI over 512 characters)",
                            input);
    // A tree file is written as the engine writes it; a document with
    // DFProperties (a policy file) with the policy writer, which keeps them.
    FreeOwner bytes;
    uint32_t length = 0;
    uint8_t *buffer = nullptr;
    int32_t written = hasPolicy(tree.tree) ? dt_TNDS_SerializeWithDF(tree.tree, &buffer, &length)
                                           : dt_TNDS_Serialize(tree.tree, &buffer, &length);
    if (written != 0)
        return dmtool::fail("%s: the tree cannot be written", input);
    // From here on the buffer is freed on return, after writeOutput has finished with it.
    bytes.block = buffer;
    return writeOutput(output, buffer, length) ? 0 : 1;
}

int runTree(int argc, char **argv)
{
    // Engine log lines would only clutter the tool's output.
    vex_android_log_set_hook(dropLogLine, nullptr);
    // argv[1] is the subcommand. The run functions get the arguments after it, so for them argv[0]
    // is the first option or file name. Usage errors found here and in them return 2.
    if (argc < 2) {
        dmtool::fail("tree needs a command: show, to-xml or from-xml (see dmtool tree --help)");
        return 2;
    }
    if (dmtool::isHelp(argv[1])) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string command = argv[1];
    if (command == "show")
        return runShow(argc - 2, argv + 2);
    if (command == "to-xml")
        return runToXml(argc - 2, argv + 2);
    if (command == "from-xml")
        return runFromXml(argc - 2, argv + 2);
    return dmtool::fail("unknown tree command '%s' (see dmtool tree --help)", argv[1]);
}

} // namespace

DMTOOL_COMMAND("tree", "show tree files, convert them to and from TNDS XML", runTree);
