// Server URL parsing and the DM tree URI helpers on arbitrary text.
#include <stdlib.h>
#include <string.h>

#include "dme/engine/mrvn_uri.h"

namespace {

void check(bool condition)
{
    if (!condition) {
        abort();
    }
}

void parseUrl(const char *text)
{
    // The record must start zeroed, since a parse releases what the record already holds.
    mrvn_HostInfo info = {};
    // Only the range of the answer is checked; it is not compared with the parser's verdict.
    const int32_t valid = mrvn_UtilValidateURLFormat(text);
    check(valid == 0 || valid == 1);
    if (mrvn_ParseURL(text, &info) == 0) {
        check(info.host != nullptr && info.host[0] != '\0');
        check(strpbrk(info.host, "/:") == nullptr);
        check(info.path != nullptr && info.path[0] == '/');
        // The query is compared with path as a pointer and must start at its question mark.
        check(info.query == nullptr || (info.query >= info.path && *info.query == '?'));
        check(info.secure == 0 || info.secure == 1);
    } else {
        check(info.host == nullptr && info.path == nullptr);
    }
    // A second parse into the same record releases the first.
    mrvn_ParseURL(text, &info);
    mrvn_releaseHostInfo(&info);
}

// length must equal strlen(text), because it sizes the buffer for the parent below.
void treeUri(const char *text, size_t length)
{
    const bool valid = mrvn_UtilValidateURIFormat(text) == 1;
    // Room for 15 characters and the terminator: a longer parent does not fit, yet the result must
    // stay terminated and be a prefix of the text.
    char parent[16];
    mrvn_UtilGetParentUri(text, parent, sizeof(parent));
    check(strlen(parent) < sizeof(parent));
    check(valid || parent[0] == '\0');
    check(strncmp(parent, text, strlen(parent)) == 0);

    char *name = mrvn_UtilGetNodeNameFromURI(text);
    // A name may come only from a valid URI and may not begin with a dot, so the root "." has to
    // give null.
    check(name == nullptr || (valid && strchr(name, '/') == nullptr && name[0] != '.' && name[0] != '\0'));
    if (name != nullptr) {
        // Rebuilding the URI from its parent and name gives it back.
        char *whole = static_cast<char *>(malloc(length + 1));
        // This buffer holds any parent uncut. "./DMAcc/Addr" splits into "./DMAcc" and "Addr",
        // which must join to the same text.
        mrvn_UtilGetParentUri(text, whole, length + 1);
        char *again = mrvn_UtilCreateChildURI(whole, name);
        check(again != nullptr && strcmp(again, text) == 0);
        free(again);
        free(whole);
    }
    free(name);

    // The text as a child name under the root.
    char *child = mrvn_UtilCreateChildURI(".", text);
    check(child == nullptr || strchr(text, '/') == nullptr);
    free(child);

    char *file = mrvn_UtilBuildFileName(text, ".tre");
    check(file == nullptr || strcmp(file, text) != 0);
    free(file);

    // The walk gets its own writable copy, so text is unchanged for the comparison below.
    char *walk = strdup(text);
    char *save = nullptr;
    for (char *segment = mrvn_UtilNextChild(walk, &save); segment != nullptr;
         segment = mrvn_UtilNextChild(nullptr, &save)) {
        check(segment[0] != '\0' && strchr(segment, '/') == nullptr);
    }
    free(walk);

    // Splits the text without copying: 5 characters give counts of 2 and 3, neither including the
    // terminator.
    const int32_t half = static_cast<int32_t>(length / 2);
    mrvn_CountedString a = {reinterpret_cast<const uint8_t *>(text), half};
    mrvn_CountedString b = {reinterpret_cast<const uint8_t *>(text) + half, static_cast<int32_t>(length) - half};
    const int32_t rc = mrvn_str_suffix_cmp(&a, &b);
    check(rc == 0 || rc == 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The cap also keeps length well inside the int32_t casts in treeUri.
    if (size > 4096) {
        return 0;
    }
    // An exact heap copy with its terminator: a read past it is caught.
    char *text = static_cast<char *>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = '\0';
    // Can be shorter than size: the bytes of "ab", a NUL and "cd" give 2, and the helpers see only
    // "ab".
    const size_t length = strlen(text);
    parseUrl(text);
    treeUri(text, length);
    free(text);
    return 0;
}
