// Helpers of the reader and tokenizer tests: parsing into an owned command
// list, writing it back, the fixture files, and the independent reference
// codecs (libwbxml for WBXML, expat for comparing XML documents).
#ifndef DME_TEST_SML_READER_SUPPORT_H
#define DME_TEST_SML_READER_SUPPORT_H

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dme/engine/mrvn_list.h"
#include "support/test_bytes.h"
#include "dme/engine/mrvn_sml_cmd.h"

namespace smlr {

// A command list head that destroys what it holds.
struct CmdList {
    mrvn_ListNode head;
    CmdList() { mrvn_ListHeadInit(&head); }
    ~CmdList() { mrvn_BldDestroyCmdList(&head); }
    CmdList(const CmdList &) = delete;
    CmdList &operator=(const CmdList &) = delete;

    size_t size() const { return static_cast<size_t>(mrvn_ListLength(&head)); }
    // The n-th element (0 is the header); null past the end.
    mrvn_SmlCmd *at(size_t n) const;
};

// Parses `bytes` into `list`; returns the reader's result.
int32_t parse(CmdList &list, const std::string &bytes, uint32_t encoding);
inline int32_t parseXml(CmdList &list, const std::string &xml)
{
    return parse(list, xml, MRVN_SML_ENCODING_XML);
}
inline int32_t parseWbxml(CmdList &list, const std::string &wbxml)
{
    return parse(list, wbxml, MRVN_SML_ENCODING_WBXML);
}

// Writes the list with the engine's writer; *rc receives its result and
// the text is empty on failure.
std::string write(CmdList &list, uint32_t encoding, int32_t *rc = nullptr);

// Parses and writes back as XML; "" when either step fails.
std::string roundTrip(const std::string &bytes, uint32_t encoding);

// The items of a command, in order.
std::vector<mrvn_SmlItem *> itemsOf(mrvn_SmlCmd *cmd);
// Data of an item as a string ("" when none).
std::string dataOf(const mrvn_SmlItem *item);

// Fixture files under tests/syncml/data/.
std::string dataPath(const std::string &name);
std::string readFile(const std::string &path);
std::vector<std::string> fixtureNames();

// A minimal message around `body` (the SyncBody content) and `header`
// (extra SyncHdr members).
std::string message(const std::string &body, const std::string &header = "");

// libwbxml: XML to WBXML (with or without a string table) and back.
std::string libwbxmlEncode(const std::string &xml, bool stringTable);
std::string libwbxmlDecode(const std::string &wbxml);

// A canonical text of an XML document parsed by expat: element names,
// attributes other than namespace declarations, and text trimmed of
// surrounding white space (CDATA sections read as text).  "" when the
// document is not well formed.
std::string canonicalXml(const std::string &xml);

// WBXML bytes from a readable form: hex pairs, with "'text'" for raw text.
using dmetest::bytes;

} // namespace smlr

#endif
