/*
 * mrvn_uri.cpp - DM tree URI checks and helpers, companion file names,
 * server URL check and parse, counted-string suffix compare.
 */
#include "dme/engine/mrvn_uri.h"

#include <stdlib.h>
#include <string.h>

#include "util/mrvn_text.h"

namespace {

constexpr bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Works on ASCII alone, so the result does not depend on the locale.
constexpr char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

/* True when `text` begins with `prefix` (lower-case ASCII), any letter case. */
bool startsWithNoCase(const char *text, const char *prefix)
{
    // A text shorter than the prefix fails at its own NUL, which differs from the prefix character
    // there, so nothing past its end is read.
    for (; *prefix != '\0'; ++prefix, ++text) {
        if (lowerAscii(*text) != *prefix) {
            return false;
        }
    }
    return true;
}

/* Length of the scheme prefix and its security, or 0 for another scheme. */
size_t schemeLength(const char *url, int32_t *secure)
{
    if (startsWithNoCase(url, "http://")) {
        *secure = 0;
        return 7;
    }
    if (startsWithNoCase(url, "https://")) {
        *secure = 1;
        return 8;
    }
    // secure is left untouched for another scheme, so callers set it beforehand.
    return 0;
}

/*
 * A host of digits and dots only, beginning with a digit, with exactly three
 * dots, none adjacent and none at the end, is a dotted IPv4 address.
 */
bool looksLikeIpv4(const char *host, size_t length)
{
    // Requiring a digit first also makes the look back at host[i - 1] valid, because a dot can
    // then appear only from index 1 on.
    if (length == 0 || !isDigit(host[0]) || host[length - 1] == '.') {
        return false;
    }
    int dots = 0;
    for (size_t i = 0; i < length; ++i) {
        if (host[i] == '.') {
            if (host[i - 1] == '.') {
                return false;
            }
            ++dots;
        } else if (!isDigit(host[i])) {
            return false;
        }
    }
    // A host such as "1.2.3" has two dots and so counts as a name, which is not range-checked.
    return dots == 3;
}

/* Every number of a dotted IPv4 address is at most 255. */
bool ipv4NumbersInRange(const char *host, size_t length)
{
    // Relies on looksLikeIpv4 having passed, since every character other than a dot is taken as a
    // digit.
    uint32_t number = 0;
    for (size_t i = 0; i <= length; ++i) {
        // The length is tested first so that host[length], which is outside the host, is not
        // examined.
        if (i == length || host[i] == '.') {
            number = 0;
            continue;
        }
        number = number * 10 + static_cast<uint32_t>(host[i] - '0');
        // Checking after each digit keeps the number small, so it cannot overflow however many
        // digits follow. "256" goes 2, 25, 256 and is refused at the last digit.
        if (number > 255) {
            return false;
        }
    }
    return true;
}

} // namespace

/* ---- DM tree URIs ----------------------------------------------------------- */

int32_t mrvn_UtilValidateURIFormat(const char *uri)
{
    if (uri == nullptr || uri[0] != '.') {
        return 0;
    }
    // A lone "." is the root and is valid.
    if (uri[1] == '\0') {
        return 1;
    }
    if (uri[1] != '/') {
        return 0;
    }
    for (const char *at = uri + 1; *at != '\0'; ++at) {
        // Looking one character past each slash catches a trailing slash, an empty segment and a
        // segment that begins with a dot: "./A/B" passes, while "./A/", "./A//B" and "./.A" fail.
        if (*at == '/' && (at[1] == '\0' || at[1] == '.' || at[1] == '/')) {
            return 0;
        }
    }
    return 1;
}

// Writes an empty string for an invalid URI or for the root, which has no parent. A parent that
// does not fit is cut to the buffer's size.
void mrvn_UtilGetParentUri(const char *uri, char *destination, size_t destinationSize)
{
    if (destination == nullptr || destinationSize == 0) {
        return;
    }
    // This happens before uri is read, so the two must not be the same buffer.
    destination[0] = '\0';
    if (!mrvn_UtilValidateURIFormat(uri) || uri[1] == '\0') {
        return;
    }
    // A valid URI other than the root contains a slash, so strrchr finds one. "./A/B" gives length
    // 3 and "./A", while "./A" gives ".".
    size_t length = static_cast<size_t>(strrchr(uri, '/') - uri);
    if (length > destinationSize - 1) {
        length = destinationSize - 1;
    }
    memcpy(destination, uri, length);
    destination[length] = '\0';
}

// Returns a malloc'd string that the caller frees. Only the first character of the parent is
// checked, but the child must be one non-empty segment without a slash.
char *mrvn_UtilCreateChildURI(const char *parent, const char *child)
{
    if (parent == nullptr || parent[0] != '.' || child == nullptr || child[0] == '\0' ||
        strchr(child, '/') != nullptr) {
        return nullptr;
    }
    const size_t parentLength = strlen(parent);
    const size_t childLength = strlen(child);
    // The 2 extra bytes are for the joining slash and the NUL.
    auto *uri = static_cast<char *>(malloc(parentLength + childLength + 2));
    if (uri == nullptr) {
        return nullptr;
    }
    memcpy(uri, parent, parentLength);
    uri[parentLength] = '/';
    memcpy(uri + parentLength + 1, child, childLength + 1);
    return uri;
}

char *mrvn_UtilGetNodeNameFromURI(const char *uri)
{
    if (!mrvn_UtilValidateURIFormat(uri) || uri[1] == '\0') {
        return nullptr;
    }
    // The check above rules out the root, so a slash exists and the name after it is not empty.
    const char *name = strrchr(uri, '/') + 1;
    return dme::util::copyText(name);
}

// Pass the text on the first call and null afterwards, with the same savePointer. strtok_r writes
// NULs over the slashes, so the text must be writable, and the returned segments point into it.
char *mrvn_UtilNextChild(char *text, char **savePointer)
{
    if (savePointer == nullptr || (text == nullptr && *savePointer == nullptr)) {
        return nullptr;
    }
    return strtok_r(text, "/", savePointer);
}

char *mrvn_UtilBuildFileName(const char *fileName, const char *suffix)
{
    if (fileName == nullptr || fileName[0] == '\0' || suffix == nullptr || suffix[0] == '\0') {
        return nullptr;
    }
    const size_t nameLength = strlen(fileName);
    const size_t suffixLength = strlen(suffix);
    auto *result = static_cast<char *>(malloc(nameLength + suffixLength + 1));
    if (result == nullptr) {
        return nullptr;
    }
    const char *lastSlash = strrchr(fileName, '/');
    // The dot is looked for in the last path element only, so a dot in a directory name is not
    // taken for an extension.
    const char *element = lastSlash != nullptr ? lastSlash + 1 : fileName;
    const char *dot = strrchr(element, '.');
    size_t keep = nameLength;
    // Replaces the extension unless it already equals the suffix, in which case the suffix is
    // added. With ".bak", "a.d/tree.xml" becomes "a.d/tree.bak" and "x.bak" becomes "x.bak.bak",
    // so the result always differs from the input name.
    if (dot != nullptr && strcmp(dot, suffix) != 0) {
        keep = static_cast<size_t>(dot - fileName);
    }
    memcpy(result, fileName, keep);
    memcpy(result + keep, suffix, suffixLength + 1);
    return result;
}

/* ---- Server URLs ---------------------------------------------------------------- */

int32_t mrvn_UtilValidateURLFormat(const char *url)
{
    if (url == nullptr || url[0] == '\0') {
        return 0;
    }
    int32_t secure = 0;
    const size_t scheme = schemeLength(url, &secure);
    if (scheme == 0) {
        return 0;
    }
    const char *rest = url + scheme;
    // Both this search and the one for the colon cover everything after the scheme, not the host
    // alone.
    if (strchr(rest, '.') == nullptr) {
        return 0;
    }
    const char *colon = strchr(rest, ':');
    if (colon != nullptr && !isDigit(colon[1])) {
        return 0;
    }
    return 1;
}

void mrvn_releaseHostInfo(mrvn_HostInfo *info)
{
    if (info == nullptr) {
        return;
    }
    free(info->host);
    free(info->path);
    // Also clears query, which mrvn_ParseURL points into path and which therefore has no free of
    // its own.
    memset(info, 0, sizeof(*info));
}

// Returns 0 on success and 1 on failure. The record must be zero-filled or hold an earlier result,
// because its old texts are freed first; for the same reason url must not point into them. After a
// failure the record stays cleared.
int32_t mrvn_ParseURL(const char *url, mrvn_HostInfo *info)
{
    if (info == nullptr) {
        return 1;
    }
    mrvn_releaseHostInfo(info);
    if (url == nullptr || url[0] == '\0') {
        return 1;
    }
    int32_t secure = 0;
    const size_t scheme = schemeLength(url, &secure);
    if (scheme == 0) {
        return 1;
    }
    const char *host = url + scheme;
    // The host ends at the first slash or colon, or at the end of the text.
    const size_t hostLength = strcspn(host, "/:");
    if (hostLength == 0) {
        return 1; /* no host at all */
    }
    if (looksLikeIpv4(host, hostLength) && !ipv4NumbersInRange(host, hostLength)) {
        return 1;
    }

    uint32_t port = secure != 0 ? 443u : 80u;
    const char *after = host + hostLength;
    if (*after == ':') {
        ++after;
        port = 0; /* a missing number reads as 0 */
        for (; isDigit(*after); ++after) {
            port = port * 10 + static_cast<uint32_t>(*after - '0');
            // Testing after each digit keeps the value within 16 bits before the next
            // multiplication, so it cannot overflow, and makes the later cast lossless.
            if (port > UINT16_MAX) {
                return 1;
            }
        }
    }

    const char *path = strchr(after, '/');
    if (path == nullptr) {
        path = "/";
    }
    // Building in a local record means that a failed copy releases only the new texts and info
    // never holds half a result.
    mrvn_HostInfo parsed = {};
    parsed.secure = secure;
    parsed.port = static_cast<uint16_t>(port);
    parsed.host = dme::util::copyText(host, hostLength);
    parsed.path = dme::util::copyText(path);
    if (parsed.host == nullptr || parsed.path == nullptr) {
        mrvn_releaseHostInfo(&parsed);
        return 1;
    }
    // Points into the copied path, question mark included, or is null without a query. It is valid
    // only as long as path is.
    parsed.query = strchr(parsed.path, '?');
    *info = parsed;
    return 0;
}

/* ---- Counted strings ------------------------------------------------------------- */

int32_t mrvn_str_suffix_cmp(const mrvn_CountedString *a, const mrvn_CountedString *b)
{
    // An unusable or empty string gives 0, the same result as a match.
    if (a == nullptr || b == nullptr || a->data == nullptr || b->data == nullptr || a->length <= 0 ||
        b->length <= 0) {
        return 0;
    }
    // Compares only as many trailing bytes as the shorter string has, so 0 means one string ends
    // with the other. For "abc" and "bc", common is 2, both tails are "bc" and the result is 0. A
    // difference gives 1, with no ordering.
    const int32_t common = a->length < b->length ? a->length : b->length;
    const uint8_t *tailA = a->data + (a->length - common);
    const uint8_t *tailB = b->data + (b->length - common);
    return memcmp(tailA, tailB, static_cast<size_t>(common)) == 0 ? 0 : 1;
}
