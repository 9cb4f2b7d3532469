// Internal lookups over the SyncML code pages, for the tokenizer and the
// writer: the same tables as the exported mrvn_spGet* functions, over
// string views.
#ifndef MRVN_SML_CODEPAGE_INT_H
#define MRVN_SML_CODEPAGE_INT_H

#include <cstdint>
#include <string_view>


namespace dme::sml {

// Tag identifier of `name` (exact case) on `page`; 0 when unknown.
uint32_t tagIdByName(std::string_view name, uint32_t page);
// Tag identifier of the low six bits of `token` on `page`; 0 when unknown.
uint32_t tagIdByToken(uint32_t token, uint32_t page);
// Element name of a tag identifier; empty when unknown.
std::string_view tagName(uint32_t tagId);
// Code page of an XML namespace; 0 when unknown.
uint32_t codePageByNameSpace(std::string_view nameSpace);

} // namespace dme::sml

#endif
