/*
 * mrvn_tnds_writer.cpp - the document model to TNDS WBXML.
 *
 * Each document write is one pass through its own write manager: measuring
 * with no buffer, else writing into the caller's buffer.  The output goes
 * through the shared WBXML writer, which notes a write that a full buffer
 * cut short, so a pass only checks once at its end.  Nothing is kept
 * between calls.
 */
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_buffer.h"
#include "dme/engine/mrvn_tnds.h"

#include "mrvn_mt_internal.h"
#include "mrvn_tnds_internal.h"
#include "util/mrvn_wbxml.h"

namespace {

namespace wbxml = dme::wbxml;

constexpr int32_t kFail = MRVN_TNDS_FAILURE;

/* <tag> STR_I text END */
void putTextElement(wbxml::Writer &out, uint8_t tag, const char *text)
{
    out.tag(tag, true);
    out.inlineString(text);
    out.end();
}

/* <tag> empty-token END */
void putTokenElement(wbxml::Writer &out, uint8_t tag, uint8_t token)
{
    out.tag(tag, true);
    out.tag(token, false);
    out.end();
}

/* A text element when `text` is present. */
void putText(wbxml::Writer &out, uint8_t tag, const char *text)
{
    if (text != nullptr)
        putTextElement(out, tag, text);
}

/* A text element when `text` is present and `mask` has `bit`. */
void putMasked(wbxml::Writer &out, uint32_t mask, uint32_t bit, uint8_t tag, const char *text)
{
    if ((mask & bit) != 0)
        putText(out, tag, text);
}

void putRTProperties(wbxml::Writer &out, const dt_TNDS_RTProperties *rt, uint32_t mask)
{
    out.tag(DT_TNDS_TAG_RTPROPERTIES, true);
    if (rt != nullptr) {
        putMasked(out, mask, DT_TNDS_WRITE_ACL, DT_TNDS_TAG_ACL, rt->ACL);
        if ((mask & DT_TNDS_WRITE_FORMAT) != 0 && rt->Format != 0)
            putTokenElement(out, DT_TNDS_TAG_FORMAT, rt->Format);
        putMasked(out, mask, DT_TNDS_WRITE_NAME, DT_TNDS_TAG_NAME, rt->Name);
        putMasked(out, mask, DT_TNDS_WRITE_SIZE, DT_TNDS_TAG_SIZE, rt->Size);
        putMasked(out, mask, DT_TNDS_WRITE_TITLE, DT_TNDS_TAG_TITLE, rt->Title);
        putMasked(out, mask, DT_TNDS_WRITE_TSTAMP, DT_TNDS_TAG_TSTAMP, rt->TStamp);
        /* The type goes directly into Type, without MIME or DDFName. */
        const char *type = rt->TypeDDFName != nullptr ? rt->TypeDDFName : rt->TypeMIME;
        putMasked(out, mask, DT_TNDS_WRITE_TYPE, DT_TNDS_TAG_TYPE, type);
        putMasked(out, mask, DT_TNDS_WRITE_VERNO, DT_TNDS_TAG_VERNO, rt->VerNo);
    }
    out.end();
}

void putDFProperties(wbxml::Writer &out, const dt_TNDS_DFProperties *df)
{
    out.tag(DT_TNDS_TAG_DFPROPERTIES, true);
    /* AccessType is written even when it grants nothing. */
    out.tag(DT_TNDS_TAG_ACCESSTYPE, true);
    for (const dme::tree::AccessToken &access : dme::tree::kAccessTokens) {
        if ((df->AccessType & access.bit) != 0)
            out.tag(access.token, false);
    }
    out.end();
    if (df->CaseSense != 0)
        putTokenElement(out, DT_TNDS_TAG_CASESENSE, df->CaseSense);
    putText(out, DT_TNDS_TAG_DEFAULTVALUE, df->DefaultValue);
    putText(out, DT_TNDS_TAG_DESCRIPTION, df->Description);
    if (df->DFFormat != 0)
        putTokenElement(out, DT_TNDS_TAG_DFFORMAT, df->DFFormat);
    putText(out, DT_TNDS_TAG_DFTITLE, df->DFTitle);
    if (df->DFTypeDDFName != nullptr || df->DFTypeMIME != nullptr) {
        out.tag(DT_TNDS_TAG_DFTYPE, true);
        putText(out, DT_TNDS_TAG_DDFNAME, df->DFTypeDDFName);
        putText(out, DT_TNDS_TAG_MIME, df->DFTypeMIME);
        out.end();
    }
    if (df->Occurrence != 0) {
        /* The N of ZeroOrN and OneOrN goes into the token's content when known. */
        bool withN = (df->Occurrence == DT_TNDS_TAG_ZEROORN || df->Occurrence == DT_TNDS_TAG_ONEORN) &&
                     df->OccurrenceN != nullptr;
        if (withN) {
            out.tag(DT_TNDS_TAG_OCCURRENCE, true);
            putTextElement(out, df->Occurrence, df->OccurrenceN);
            out.end();
        } else {
            putTokenElement(out, DT_TNDS_TAG_OCCURRENCE, df->Occurrence);
        }
    }
    if (df->Scope != 0)
        putTokenElement(out, DT_TNDS_TAG_SCOPE, df->Scope);
    out.end();
}

/* One node's content: NodeName, Path, Value, DFProperties, RTProperties. */
void putNodeContent(wbxml::Writer &out, const dt_TNDS_Node *node, uint32_t mask)
{
    putText(out, DT_TNDS_TAG_NODENAME, node->NodeName);
    putText(out, DT_TNDS_TAG_PATH, node->Path);
    if ((mask & DT_TNDS_WRITE_VALUE) != 0 && node->Value != nullptr && (node->ValueSize != 0 || node->Value[0] != '\0')) {
        /* A value with a size is OPAQUE of exactly that many bytes, else an inline string. */
        out.tag(DT_TNDS_TAG_VALUE, true);
        if (node->ValueSize != 0)
            out.opaque(node->Value, node->ValueSize);
        else
            out.inlineString(node->Value);
        out.end();
    }
    if (node->DFProperties != nullptr)
        putDFProperties(out, node->DFProperties);
    putRTProperties(out, node->RTProperties, mask);
}

/* How the writer tells whether two document nodes are the same parent. */
using SameNode = bool (*)(const dt_TNDS_Node *a, const dt_TNDS_Node *b);

bool sameByPointer(const dt_TNDS_Node *a, const dt_TNDS_Node *b)
{
    return a == b;
}

bool sameByName(const dt_TNDS_Node *a, const dt_TNDS_Node *b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    if (a->NodeName == nullptr || b->NodeName == nullptr)
        return a->NodeName == b->NodeName;
    return strcmp(a->NodeName, b->NodeName) == 0;
}

/* One chain: open each node, write its content, close as the next node's
 * parent requires; close whatever is open at the end. */
void putChain(wbxml::Writer &out, const dt_TNDS_Node *chain, uint32_t mask, SameNode same)
{
    uint32_t open = 0;
    for (const dt_TNDS_Node *node = chain; node != nullptr; node = node->next) {
        out.tag(DT_TNDS_TAG_NODE, true);
        putNodeContent(out, node, mask);
        ++open;
        const dt_TNDS_Node *next = node->next;
        if (next == nullptr || same(next->parent, node))
            continue; /* the next node is a child: nothing closes */
        out.end();
        --open;
        for (const dt_TNDS_Node *ancestor = node->parent; open > 0 && !same(ancestor, next->parent);
             ancestor = ancestor == nullptr ? nullptr : ancestor->parent) {
            out.end();
            --open;
        }
    }
    for (; open > 0; --open)
        out.end();
}

struct DocumentParts {
    const char *verDTD;
    const char *man;
    const char *mod;
    const dt_TNDS_Entry *entries;  /* chains of a document */
    const dt_TNDS_Node *single;    /* or one chain */
};

void putDocument(wbxml::Writer &out, const DocumentParts &parts, uint32_t mask, SameNode same)
{
    out.headerWithPublicIdText(DT_TNDS_PUBLIC_ID, wbxml::kCharsetUtf8);
    /* The DM DDF 1.2 tags live on code page 2 for every standard WBXML
     * decoder; the body selects it before MgmtTree (the reader ignores page
     * switches). */
    out.switchPage(DT_TNDS_CODE_PAGE);
    out.tag(DT_TNDS_TAG_MGMTTREE, true);
    putText(out, DT_TNDS_TAG_VERDTD, parts.verDTD);
    putText(out, DT_TNDS_TAG_MAN, parts.man);
    putText(out, DT_TNDS_TAG_MOD, parts.mod);
    for (const dt_TNDS_Entry *entry = parts.entries; entry != nullptr; entry = entry->next)
        putChain(out, entry->first, mask, same);
    if (parts.single != nullptr)
        putChain(out, parts.single, mask, same);
    out.end();
}

/* One pass of a document write through a write manager of its own:
 * measuring with a null buffer, else writing into buffer[0 .. *length). */
int32_t runPass(uint8_t *buffer, uint32_t *length, const DocumentParts &parts, uint32_t mask, SameNode same)
{
    if (length == nullptr)
        return kFail;
    mrvn_WriteManager wm{}; /* zeroed: measuring */
    if (buffer != nullptr)
        mrvn_setWriteBuffer(&wm, buffer, *length);
    wbxml::Writer out(&wm);
    putDocument(out, parts, mask, same);
    if (!out.ok() || out.length() > UINT32_MAX)
        return kFail;
    *length = static_cast<uint32_t>(out.length());
    return 0;
}

/* One primitive write through the caller's manager: 0, or kFail when it
 * did not go out whole. */
template <typename Write>
int32_t writeOne(mrvn_WriteManager *writer, Write write)
{
    if (writer == nullptr)
        return kFail;
    wbxml::Writer out(writer);
    write(out);
    return out.ok() ? 0 : kFail;
}

} // namespace

/* ---- Writer ---------------------------------------------------------------------- */

int32_t dt_TNDS_Initialize(void)
{
    return 0;
}

int32_t dt_TNDS_Init(void)
{
    return 0;
}

int32_t dt_TNDS_AddStrToWBXMLResBuf(mrvn_WriteManager *writer, const char *text)
{
    return writeOne(writer, [&](wbxml::Writer &out) { out.inlineString(text); });
}

int32_t dt_TNDS_AddTokenToWBXMLResBuf(mrvn_WriteManager *writer, uint8_t token, uint8_t content, uint8_t attributes)
{
    return writeOne(writer, [&](wbxml::Writer &out) { out.byte(static_cast<uint8_t>(token | content | attributes)); });
}

int32_t dt_TNDS_AddTokenEndToWBXMLResBuf(mrvn_WriteManager *writer)
{
    return writeOne(writer, [](wbxml::Writer &out) { out.end(); });
}

int32_t dt_TNDS_Conv_Node_TNDStoWBXML(mrvn_WriteManager *writer, const dt_TNDS_Node *node, uint32_t mask)
{
    if (node == nullptr)
        return kFail;
    return writeOne(writer, [&](wbxml::Writer &out) { putNodeContent(out, node, mask); });
}

int32_t dt_TNDS_Conv_TNDStoWBXML(const dt_TNDS_MgmtTree *document, uint32_t mask, uint8_t *buffer, uint32_t *length)
{
    if (document == nullptr)
        return kFail;
    DocumentParts parts{document->VerDTD, document->Man, document->Mod, document->first, nullptr};
    return runPass(buffer, length, parts, mask, sameByPointer);
}

int32_t dt_TNDS_Conv_SubTree_TNDStoWBXML(const dt_TNDS_Node *chain, uint32_t mask, uint8_t *buffer, uint32_t *length)
{
    if (chain == nullptr)
        return kFail;
    DocumentParts parts{"1.2", nullptr, nullptr, nullptr, chain};
    return runPass(buffer, length, parts, mask, sameByName);
}
