/*
 * mrvn_nodeinfo.cpp - the node information record, its format and property
 * names, and the bounded copy helpers.
 */
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"

#include <stdlib.h>
#include <string.h>

#include "util/mrvn_nodeinfo_int.h"
#include "util/mrvn_text.h"

namespace {

struct FormatName {
    uint32_t format;
    const char *name;
};

// Serves both directions of lookup, so each format and each name must appear once; the search
// takes the first match.
constexpr FormatName kFormatNames[] = {
    {MRVN_FORMAT_B64, "b64"},   {MRVN_FORMAT_BIN, "bin"},   {MRVN_FORMAT_BOOL, "bool"},
    {MRVN_FORMAT_CHR, "chr"},   {MRVN_FORMAT_INT, "int"},   {MRVN_FORMAT_NODE, "node"},
    {MRVN_FORMAT_NULL, "null"}, {MRVN_FORMAT_XML, "xml"},   {MRVN_FORMAT_DATE, "date"},
    {MRVN_FORMAT_TIME, "time"}, {MRVN_FORMAT_FLOAT, "float"},
};

struct PropertyName {
    const char *name;
    uint32_t bit;
};

// Maps property names to the mask bits of a node record. The comparison is exact, so "size" does
// not find "Size".
constexpr PropertyName kPropertyNames[] = {
    {"ACL", MRVN_NODE_ACL},       {"Format", MRVN_NODE_FORMAT}, {"Name", MRVN_NODE_NAME},
    {"Size", MRVN_NODE_SIZE},     {"Title", MRVN_NODE_TITLE},   {"TStamp", MRVN_NODE_TSTAMP},
    {"Type", MRVN_NODE_TYPE},     {"VerNo", MRVN_NODE_VERNO},   {"Value", MRVN_NODE_VALUE},
};

/*
 * Copies one text field by the merge rule: nothing happens unless the source
 * owns a non-null text; the new copy is made before the old one is freed, so
 * a failed copy leaves the destination as it was.
 */
[[nodiscard]] bool mergeText(char **destination, uint32_t *destinationMask, const char *source,
                             uint32_t sourceMask, uint32_t bit)
{
    // Returning true here means there was nothing to do; false is kept for a failed allocation.
    if ((sourceMask & bit) == 0 || source == nullptr) {
        return true;
    }
    char *copy = dme::util::copyText(source);
    if (copy == nullptr) {
        return false;
    }
    // Only a pointer whose mask bit is set belongs to the record. Without the bit it is
    // overwritten, not freed.
    if ((*destinationMask & bit) != 0) {
        free(*destination);
    }
    *destination = copy;
    *destinationMask |= bit;
    return true;
}

/* Copies the value (size bytes, or its text length when size is 0) and a NUL. */
[[nodiscard]] bool copyValue(mrvn_NodeInfo *destination, const mrvn_NodeInfo *source)
{
    // When size is 0 the value is measured as text, so it must then be NUL-terminated.
    uint8_t *copy = dme::util::copyBytes(source->value, dme::util::valueLength(source->value, source->size));
    if (copy == nullptr) {
        return false;
    }
    if ((destination->mask & MRVN_NODE_VALUE) != 0) {
        free(destination->value);
    }
    destination->value = copy;
    // The size is copied as it stands, even 0 for a text value. The NUL that copyBytes adds lets
    // valueLength measure the copy in the same way later.
    destination->size = source->size;
    destination->mask |= MRVN_NODE_VALUE | MRVN_NODE_SIZE;
    return true;
}

} // namespace

// Clears the record without freeing anything, so use it on a record that owns nothing yet;
// mrvn_FreeNodeInfo is for one in use.
int32_t mrvn_InitializeNodeInfo(mrvn_NodeInfo *info)
{
    if (info == nullptr) {
        return MRVN_ERR_INVALID_PARAM;
    }
    memset(info, 0, sizeof(*info));
    return MRVN_OK;
}

// Frees the fields whose mask bits are set, so a borrowed pointer is left alone as long as its bit
// is clear. Setting a bit hands its pointer over to this function.
void mrvn_FreeNodeInfo(mrvn_NodeInfo *info)
{
    if (info == nullptr) {
        return;
    }
    if ((info->mask & MRVN_NODE_ACL) != 0) {
        free(info->acl);
    }
    if ((info->mask & MRVN_NODE_NAME) != 0) {
        free(info->name);
    }
    if ((info->mask & MRVN_NODE_TITLE) != 0) {
        free(info->title);
    }
    if ((info->mask & MRVN_NODE_TYPE) != 0) {
        free(info->type);
    }
    if ((info->mask & MRVN_NODE_VALUE) != 0) {
        free(info->value);
    }
    // Clearing the mask and the pointers makes a second call harmless and leaves the record ready
    // for reuse.
    memset(info, 0, sizeof(*info));
}

// Merges the source into the destination: fields the source lacks keep their old contents. The
// copy is not all-or-nothing. If an allocation fails, the fields merged before it stay, and the
// destination's mask still matches what it owns, so it can be released as usual.
int32_t mrvn_CopyNodeInfo(mrvn_NodeInfo *destination, const mrvn_NodeInfo *source)
{
    if (destination == nullptr || source == nullptr) {
        return MRVN_ERR_FAILED;
    }
    // An empty mask is a success that changes nothing.
    const uint32_t mask = source->mask;
    if (mask == 0) {
        return MRVN_OK;
    }
    if ((mask & MRVN_NODE_FORMAT) != 0) {
        destination->format = source->format;
        destination->mask |= MRVN_NODE_FORMAT;
    }
    if (!mergeText(&destination->name, &destination->mask, source->name, mask, MRVN_NODE_NAME)) {
        return MRVN_ERR_FAILED;
    }
    // The value and its size travel together through copyValue. The size is taken alone only when
    // the source has no value to copy.
    if ((mask & MRVN_NODE_VALUE) != 0 && source->value != nullptr) {
        if (!copyValue(destination, source)) {
            return MRVN_ERR_FAILED;
        }
    } else if ((mask & MRVN_NODE_SIZE) != 0) {
        destination->size = source->size;
        destination->mask |= MRVN_NODE_SIZE;
    }
    // The chain stops at the first failed copy, so later fields are not attempted.
    if (!mergeText(&destination->acl, &destination->mask, source->acl, mask, MRVN_NODE_ACL) ||
        !mergeText(&destination->title, &destination->mask, source->title, mask, MRVN_NODE_TITLE) ||
        !mergeText(&destination->type, &destination->mask, source->type, mask, MRVN_NODE_TYPE)) {
        return MRVN_ERR_FAILED;
    }
    if ((mask & MRVN_NODE_TSTAMP) != 0) {
        destination->tstamp = source->tstamp;
        destination->mask |= MRVN_NODE_TSTAMP;
    }
    if ((mask & MRVN_NODE_VERNO) != 0) {
        destination->verNo = source->verNo;
        destination->mask |= MRVN_NODE_VERNO;
    }
    return MRVN_OK;
}

// The returned name is a constant from the table and must not be freed; an unlisted format gives
// null.
const char *mrvn_NodeFormatName(uint32_t format)
{
    for (const FormatName &entry : kFormatNames) {
        if (entry.format == format) {
            return entry.name;
        }
    }
    return nullptr;
}

// The match is exact and case-sensitive. A null or unlisted name gives MRVN_FORMAT_UNSET.
uint32_t mrvn_NodeFormatFromName(const char *name)
{
    if (name == nullptr) {
        return MRVN_FORMAT_UNSET;
    }
    for (const FormatName &entry : kFormatNames) {
        if (strcmp(entry.name, name) == 0) {
            return entry.format;
        }
    }
    return MRVN_FORMAT_UNSET;
}

// Returns 0, which is no bit at all, for a null or unknown name, so test the result before using
// it as a mask.
uint32_t mrvn_NodePropertyBit(const char *name)
{
    if (name == nullptr) {
        return 0;
    }
    for (const PropertyName &entry : kPropertyNames) {
        if (strcmp(entry.name, name) == 0) {
            return entry.bit;
        }
    }
    return 0;
}

// Copies at most destinationSize bytes and returns the number copied; a result below length means
// the data was cut. With a length of 10 and room for 6 it returns 6. The regions must not overlap.
size_t vexa_dme_memscpy(void *destination, size_t destinationSize, const void *source, size_t length)
{
    const size_t count = length < destinationSize ? length : destinationSize;
    if (count == 0 || destination == nullptr || source == nullptr) {
        return 0;
    }
    memcpy(destination, source, count);
    return count;
}

// Has the same limits and result as vexa_dme_memscpy, but the two regions may overlap.
size_t vexa_dme_memsmove(void *destination, size_t destinationSize, const void *source, size_t length)
{
    const size_t count = length < destinationSize ? length : destinationSize;
    if (count == 0 || destination == nullptr || source == nullptr) {
        return 0;
    }
    memmove(destination, source, count);
    return count;
}

namespace dme::util {

size_t valueLength(const void *value, uint64_t size)
{
    if (value == nullptr) {
        return 0;
    }
    // A size of 0 stands for "measure as text", so a binary value must carry its real size.
    return size != 0 ? static_cast<size_t>(size) : strlen(static_cast<const char *>(value));
}

} // namespace dme::util
