// Shared body of the SyncML reader fuzz targets: parse, then hold the
// reader and the writer to each other, then walk the raw tokenizer.
#ifndef DME_FUZZ_SML_COMMON_H
#define DME_FUZZ_SML_COMMON_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_buffer.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_sml_reader.h"
#include "dme/engine/mrvn_sml_tokenizer.h"
#include "dme/engine/mrvn_sml_writer.h"
#include "platform/android_standin.h"

namespace smlfuzz {

inline void checkAt(bool condition, int line)
{
    if (!condition) {
        fprintf(stderr, "sml fuzz check failed at line %d\n", line);
        abort();
    }
}
#define check(condition) checkAt((condition), __LINE__)

// Writes `list` in `encoding`, or returns null when the writer refuses it.
inline uint8_t *write(mrvn_ListNode *list, uint32_t encoding, uint64_t *length)
{
    uint8_t *out = nullptr;
    const int32_t rc = mrvn_TranslatorCmdList2Sml(encoding, list, &out, length);
    check(rc == MRVN_OK || rc == MRVN_SML_DTD_VALIDATION_ERR || rc == MRVN_ERR_NO_MEMORY);
    check((rc == MRVN_OK) == (out != nullptr));
    return out;
}

inline bool same(const uint8_t *a, uint64_t aLength, const uint8_t *b, uint64_t bLength)
{
    return a != nullptr && b != nullptr && aLength == bLength && memcmp(a, b, aLength) == 0;
}

// Reads what the engine wrote.  It must be accepted unless `mayFail`.
inline bool reread(const uint8_t *bytes, uint64_t length, uint32_t encoding, mrvn_ListNode *list, bool mayFail)
{
    mrvn_ListHeadInit(list);
    const int32_t rc = mrvn_TranslatorSml2CmdList(encoding, list, bytes, length);
    check(rc == MRVN_OK || (mayFail && rc == MRVN_SML_DTD_VALIDATION_ERR));
    return rc == MRVN_OK;
}

// What the engine writes it reads back.  WBXML keeps every byte, so its
// round trip is exact; XML drops white space around texts, so its output
// is stable from the second writing on.  A Meta with nothing in it is
// written as an empty element, which reads back as no Meta (and then a
// Chal misses its Meta): such a list only has to come back refused or
// well formed.
inline void checkRoundTrip(mrvn_ListNode *list)
{
    uint64_t x1Length = 0, w1Length = 0;
    uint8_t *x1 = write(list, MRVN_SML_ENCODING_XML, &x1Length);
    if (x1 == nullptr)
        return;
    uint8_t *w1 = write(list, MRVN_SML_ENCODING_WBXML, &w1Length);
    check(w1 != nullptr);
    const bool emptyMeta = memmem(x1, x1Length, "<Meta></Meta>", 13) != nullptr;

    mrvn_ListNode fromWbxml, fromXml, again;
    uint8_t *w2 = nullptr, *x2 = nullptr, *x3 = nullptr, *x4 = nullptr;
    uint64_t w2Length = 0, x2Length = 0, x3Length = 0, x4Length = 0;
    if (reread(w1, w1Length, MRVN_SML_ENCODING_WBXML, &fromWbxml, emptyMeta)) {
        w2 = write(&fromWbxml, MRVN_SML_ENCODING_WBXML, &w2Length);
        x2 = write(&fromWbxml, MRVN_SML_ENCODING_XML, &x2Length);
        check(emptyMeta || (same(w1, w1Length, w2, w2Length) && same(x1, x1Length, x2, x2Length)));
    }
    mrvn_ListHeadInit(&again);
    if (reread(x1, x1Length, MRVN_SML_ENCODING_XML, &fromXml, emptyMeta)) {
        x3 = write(&fromXml, MRVN_SML_ENCODING_XML, &x3Length);
        check(emptyMeta || x3 != nullptr);
        if (x3 != nullptr && reread(x3, x3Length, MRVN_SML_ENCODING_XML, &again, emptyMeta)) {
            x4 = write(&again, MRVN_SML_ENCODING_XML, &x4Length);
            check(emptyMeta || same(x3, x3Length, x4, x4Length));
        }
    }
    for (uint8_t *bytes : {x1, w1, w2, x2, x3, x4})
        free(bytes);
    mrvn_BldDestroyCmdList(&fromWbxml);
    mrvn_BldDestroyCmdList(&fromXml);
    mrvn_BldDestroyCmdList(&again);
}

// Every tag and every content the tokenizer offers, with the measured
// length matching what is copied.
inline void walkTokens(const uint8_t *data, size_t size, int wbxml)
{
    mrvn_ReadBuffer *rb = mrvn_setReadBuffer(data, size);
    mrvn_SmlTagStack *st = mrvn_spCreateSmlTagStack(wbxml);
    if (rb != nullptr && st != nullptr) {
        if (wbxml && size > 4) {
            mrvn_spSetStringTable(data, size / 4, st);
            (void)mrvn_flushNChar(rb, size / 4);
        }
        for (int steps = 0; steps < 4096; ++steps) {
            uint32_t tag = 0;
            const int32_t kind = mrvn_spGetNextTag(rb, st, &tag);
            if (kind == MRVN_SML_KIND_ERROR)
                break;
            check(kind == MRVN_SML_KIND_START || kind == MRVN_SML_KIND_END || kind == MRVN_SML_KIND_EMPTY);
            check(st->depth <= MRVN_SML_TAG_STACK_DEPTH);
            if (kind != MRVN_SML_KIND_START)
                continue;
            const uint64_t length = mrvn_spGetDataLen(rb, st);
            if (length == MRVN_SML_CONTENT_ERROR)
                continue;
            check(length <= size || (wbxml && st->stringTable != nullptr));
            uint8_t *content = static_cast<uint8_t *>(malloc(length + 1));
            if (content == nullptr)
                break;
            check(mrvn_spGetXmlContent(rb, content, length + 1, st) == length);
            check(content[length] == 0);
            free(content);
        }
    }
    mrvn_spDestroySmlTagStack(st);
    mrvn_closeReadBuffer(rb);
}

// The engine's console lines would drown the fuzzer's output.
inline void dropLogLine(void *, int, const char *, const char *) {}

inline void run(const uint8_t *data, size_t size, uint32_t encoding)
{
    static const bool quiet = (vex_android_log_set_hook(dropLogLine, nullptr), true);
    (void)quiet;
    mrvn_ListNode list;
    mrvn_ListHeadInit(&list);
    const int32_t rc = mrvn_TranslatorSml2CmdList(encoding, &list, data, size);
    check(rc == MRVN_OK || rc == MRVN_ERR_NO_MEMORY || rc == MRVN_SML_BAD_DOCUMENT ||
          rc == MRVN_SML_UNKNOWN_VERSION || rc == MRVN_SML_DTD_VALIDATION_ERR);
    if (rc == MRVN_OK) {
        check(mrvn_ListLength(&list) >= 2);
        check(MRVN_SML_CMD_OF(list.next)->type == MRVN_SML_CMD_HEADER);
        checkRoundTrip(&list);
    }
    mrvn_BldDestroyCmdList(&list);
    walkTokens(data, size, encoding == MRVN_SML_ENCODING_WBXML ? 1 : 0);
}

} // namespace smlfuzz

#undef check

#endif
