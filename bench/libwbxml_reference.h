// libwbxml as the reference the benchmarks measure the engine's decoders
// against: its parse into a document tree, and its full WBXML-to-XML
// conversion.  Linked into the benchmarks only.
#ifndef DME_BENCH_LIBWBXML_REFERENCE_H
#define DME_BENCH_LIBWBXML_REFERENCE_H

#include <cstdlib>
#include <string>

#include <wbxml/wbxml.h>

// libwbxml builds but does not install its tree header; these are its
// exported tree entry points.
extern "C" {
typedef struct WBXMLTree_s WBXMLTree;
WBXMLError wbxml_tree_from_wbxml(WB_UTINY *wbxml, WB_ULONG wbxml_len, WBXMLLanguage lang,
                                 WBXMLCharsetMIBEnum charset, WBXMLTree **tree);
void wbxml_tree_destroy(WBXMLTree *tree);
}

namespace benchref {

// Parses `bytes` into libwbxml's document tree and frees it; false on failure.
inline bool libwbxmlTree(std::string &bytes)
{
    WBXMLTree *tree = nullptr;
    WBXMLError rc = wbxml_tree_from_wbxml(reinterpret_cast<WB_UTINY *>(&bytes[0]), static_cast<WB_ULONG>(bytes.size()),
                                          WBXML_LANG_UNKNOWN, WBXML_CHARSET_UNKNOWN, &tree);
    bool ok = rc == WBXML_OK && tree != nullptr;
    wbxml_tree_destroy(tree);
    return ok;
}

// Converts `bytes` to XML text with libwbxml and frees it; false on failure.
inline bool libwbxmlToXml(std::string &bytes)
{
    WBXMLConvWBXML2XML *conv = nullptr;
    WB_UTINY *xml = nullptr;
    WB_ULONG length = 0;
    bool ok = wbxml_conv_wbxml2xml_create(&conv) == WBXML_OK &&
              wbxml_conv_wbxml2xml_run(conv, reinterpret_cast<WB_UTINY *>(&bytes[0]),
                                       static_cast<WB_ULONG>(bytes.size()), &xml, &length) == WBXML_OK;
    wbxml_conv_wbxml2xml_destroy(conv);
    std::free(xml);
    return ok;
}

} // namespace benchref

#endif
