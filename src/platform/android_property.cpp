// System property stand-in: a process-wide table of key/value texts that the
// host and the tests fill, read by property_get().
#include "platform/android_standin.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dme/dme_host.h"
#include "dme/mrvn_result.h"
#include "platform/mrvn_hal_guard.h"

namespace {

// Keeps key and value texts in one growable array, searched from the start on each lookup.
// vex_property_set and vex_property_load fill it, and property_get copies values out, so no caller
// holds a pointer into storage that may move. g_propertyLock guards the shared table. Loading
// collects the file in a private list first and takes the lock only to merge it.
constexpr size_t kTextMax = PROPERTY_VALUE_MAX - 1;  // key and value, terminator not counted

struct Property {
    char key[PROPERTY_VALUE_MAX];
    char value[PROPERTY_VALUE_MAX];
};

// A growable array of properties; the table owns its storage.
struct PropertyList {
    Property *items = nullptr;
    size_t count = 0;
    size_t capacity = 0;

    Property *find(const char *key)
    {
        for (size_t i = 0; i < count; ++i)
            if (strcmp(items[i].key, key) == 0)
                return &items[i];
        return nullptr;
    }

    [[nodiscard]] bool reserve(size_t wanted)
    {
        if (wanted <= capacity)
            return true;
        // Starts at 16 and doubles: with a capacity of 16 and 40 wanted it goes to 32, then 64.
        size_t grown = capacity ? capacity * 2 : 16;
        while (grown < wanted)
            grown *= 2;
        // A failed realloc leaves the old block valid, so the list stays usable and still owns it.
        void *moved = realloc(items, grown * sizeof(Property));
        if (!moved)
            return false;
        items = static_cast<Property *>(moved);
        capacity = grown;
        return true;
    }

    // Sets or replaces; `reserve` must have made room for one more.
    void put(const char *key, size_t keyLen, const char *value, size_t valueLen)
    {
        // The key comes with a length, while find compares terminated texts, so a terminated copy
        // is made first. keyLen and valueLen must not exceed kTextMax.
        char keyText[PROPERTY_VALUE_MAX];
        memcpy(keyText, key, keyLen);
        keyText[keyLen] = '\0';
        Property *slot = find(keyText);
        if (!slot) {
            slot = &items[count++];
            memcpy(slot->key, keyText, keyLen + 1);
        }
        memcpy(slot->value, value, valueLen);
        slot->value[valueLen] = '\0';
    }

    void remove(const char *key)
    {
        // The last entry is moved into the gap, so removal does not keep the order of entries.
        Property *slot = find(key);
        if (!slot)
            return;
        *slot = items[count - 1];
        --count;
    }

    void clear()
    {
        // Back to the initial state, so the list can be filled again.
        free(items);
        items = nullptr;
        count = capacity = 0;
    }
};

pthread_mutex_t g_propertyLock = PTHREAD_MUTEX_INITIALIZER;
PropertyList g_properties;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Trims blanks at both ends of [*begin, *end).
void trimBlanks(const char **begin, const char **end)
{
    while (*begin < *end && isBlank(**begin))
        ++*begin;
    // The bound on *begin keeps the [-1] inside the range; an all-blank text ends up empty.
    while (*end > *begin && isBlank((*end)[-1]))
        --*end;
}

// One parsed "key=value" line, pointing into the line buffer's copy.
struct ParsedLine {
    char key[PROPERTY_VALUE_MAX];
    char value[PROPERTY_VALUE_MAX];
    size_t keyLen;
    size_t valueLen;
};

// Skip is a blank or '#' line, Entry a usable pair, and Bad makes the whole load fail.
enum class LineKind { Skip, Entry, Bad };

LineKind parseLine(const char *line, size_t length, ParsedLine *out)
{
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        --length;
    // The table works with terminated texts, so a NUL inside the line would silently shorten a key
    // or value.
    if (memchr(line, '\0', length))
        return LineKind::Bad;
    const char *begin = line;
    const char *end = line + length;
    trimBlanks(&begin, &end);
    if (begin == end || *begin == '#')
        return LineKind::Skip;
    // Split at the first '=': "a = b=c" gives the key "a" and the value "b=c".
    const char *equals = static_cast<const char *>(memchr(begin, '=', (size_t)(end - begin)));
    if (!equals)
        return LineKind::Bad;
    const char *keyEnd = equals;
    const char *valueBegin = equals + 1;
    trimBlanks(&begin, &keyEnd);
    trimBlanks(&valueBegin, &end);
    size_t keyLen = (size_t)(keyEnd - begin);
    size_t valueLen = (size_t)(end - valueBegin);
    // An empty value is accepted, an empty key is not. Texts over 91 characters are refused rather
    // than cut.
    if (keyLen == 0 || keyLen > kTextMax || valueLen > kTextMax)
        return LineKind::Bad;
    memcpy(out->key, begin, keyLen);
    memcpy(out->value, valueBegin, valueLen);
    out->keyLen = keyLen;
    out->valueLen = valueLen;
    return LineKind::Entry;
}

} // namespace

extern "C" int property_get(const char *key, char *value, const char *default_value)
{
    if (!value)
        return 0;
    if (key) {
        dme::platform::MutexGuard guard(&g_propertyLock);
        const Property *found = g_properties.find(key);
        // A stored empty value is treated like a missing key and falls through to the default.
        if (found && found->value[0] != '\0') {
            size_t n = strlen(found->value);
            memcpy(value, found->value, n + 1);
            return (int)n;
        }
    }
    if (!default_value) {
        value[0] = '\0';
        return 0;
    }
    size_t n = strnlen(default_value, kTextMax);
    memcpy(value, default_value, n);
    value[n] = '\0';
    return (int)n;
}

extern "C" int32_t vex_property_set(const char *key, const char *value)
{
    if (!key || key[0] == '\0')
        return MRVN_ERR_INVALID_PARAM;
    size_t keyLen = strlen(key);
    if (keyLen > kTextMax)
        return MRVN_ERR_INVALID_PARAM;
    dme::platform::MutexGuard guard(&g_propertyLock);
    // A null value removes the key, while "" stores an entry that property_get answers with the
    // default.
    if (!value) {
        g_properties.remove(key);
        return MRVN_OK;
    }
    size_t valueLen = strlen(value);
    if (valueLen > kTextMax)
        return MRVN_ERR_INVALID_PARAM;
    // Room for one more is reserved even when the key exists, because only put finds out whether
    // it replaces.
    if (!g_properties.reserve(g_properties.count + 1))
        return MRVN_ERR_NO_MEMORY;
    g_properties.put(key, keyLen, value, valueLen);
    return MRVN_OK;
}

extern "C" int32_t vex_property_load(const char *path, int32_t *badLine)
{
    if (badLine)
        *badLine = 0;
    if (!path)
        return MRVN_ERR_INVALID_PARAM;
    dme::platform::FileCloser in(fopen(path, "re"));
    if (!in.get())
        return MRVN_ERR_FILE_OPEN;

    // Parse the whole file first: a malformed line leaves the table as it was.
    PropertyList parsed;
    // getline allocates and enlarges this buffer, so it is freed once, after the loop, however the
    // loop ended.
    char *line = nullptr;
    size_t lineCapacity = 0;
    int32_t lineNumber = 0;
    int32_t rc = MRVN_OK;
    ssize_t length;
    while ((length = getline(&line, &lineCapacity, in.get())) >= 0) {
        ++lineNumber;
        ParsedLine entry;
        LineKind kind = parseLine(line, (size_t)length, &entry);
        if (kind == LineKind::Skip)
            continue;
        if (kind == LineKind::Bad) {
            if (badLine)
                *badLine = lineNumber;
            rc = MRVN_ERR_INVALID_PARAM;
            break;
        }
        if (!parsed.reserve(parsed.count + 1)) {
            rc = MRVN_ERR_NO_MEMORY;
            break;
        }
        // When a key occurs twice in the file, the later line wins.
        parsed.put(entry.key, entry.keyLen, entry.value, entry.valueLen);
    }
    free(line);
    // getline returns -1 at the end of the file and on an error alike; ferror tells them apart.
    if (rc == MRVN_OK && ferror(in.get()))
        rc = MRVN_ERR_FILE_READ;

    if (rc == MRVN_OK) {
        dme::platform::MutexGuard guard(&g_propertyLock);
        // Room for all entries is reserved before the first put, so the merge cannot stop halfway.
        // The sum is an upper bound, as some keys may only be replaced.
        if (!g_properties.reserve(g_properties.count + parsed.count)) {
            rc = MRVN_ERR_NO_MEMORY;
        } else {
            for (size_t i = 0; i < parsed.count; ++i) {
                const Property &p = parsed.items[i];
                g_properties.put(p.key, strlen(p.key), p.value, strlen(p.value));
            }
        }
    }
    // PropertyList has no destructor, so the private list must be freed here on success and
    // failure alike.
    parsed.clear();
    return rc;
}

extern "C" void vex_property_clear(void)
{
    dme::platform::MutexGuard guard(&g_propertyLock);
    g_properties.clear();
}
