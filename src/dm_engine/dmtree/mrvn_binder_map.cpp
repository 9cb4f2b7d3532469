// The binder's tree map: up to 100 mount points keyed by URI.  Two keys
// never nest (apart from "."), so every URI is served by exactly one entry:
// the one whose key is a segment prefix of it, else ".".

#include <cstdlib>
#include <cstring>

#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_hal_thread.h"
#include "platform/mrvn_hal_guard.h"
#include "util/mrvn_text.h"

namespace {

using dme::platform::MutexGuard;
using dme::util::copyText;

// The mutex of a safe map; null (nothing to lock) for a plain map.
mrvn_Mutex *mapMutex(mrvn_TreeMap *map)
{
    return map && map->safe ? &map->mutex : nullptr;
}

bool isRootKey(const char *key)
{
    return key[0] == '.' && key[1] == '\0';
}

bool endsWithSlash(const char *text)
{
    size_t length = std::strlen(text);
    return length > 0 && text[length - 1] == '/';
}

// True when either text is empty, or the shorter is an initial part of the
// longer and the longer ends there or goes on with "/".
bool prefixMatch(const char *a, const char *b)
{
    size_t la = std::strlen(a);
    size_t lb = std::strlen(b);
    if (la == 0 || lb == 0)
        return true;
    const char *shorter = la <= lb ? a : b;
    const char *longer = la <= lb ? b : a;
    size_t ls = la <= lb ? la : lb;
    if (std::strncmp(shorter, longer, ls) != 0)
        return false;
    return longer[ls] == '\0' || longer[ls] == '/';
}

// Does the slot serve the URI (key a segment prefix, suffix ending it)?
bool slotServes(const mrvn_TreeMapSlot &slot, const char *uri)
{
    size_t lu = std::strlen(uri);
    size_t lk = std::strlen(slot.key);
    size_t ls = std::strlen(slot.suffix);
    if (lu < lk + ls)
        return false;
    if (!prefixMatch(slot.key, uri))
        return false;
    if (ls == 0)
        return true;
    const char *tail = uri + lu - ls;
    if (std::strcmp(tail, slot.suffix) != 0)
        return false;
    return lu == ls || tail[-1] == '/';
}

mrvn_TreeMap *newMap(bool safe)
{
    auto *map = static_cast<mrvn_TreeMap *>(std::calloc(1, sizeof(mrvn_TreeMap)));
    if (!map)
        return nullptr;
    if (safe) {
        if (mrvn_HALMutexInit(&map->mutex) != 0) {
            std::free(map);
            return nullptr;
        }
        map->safe = 1;
    }
    return map;
}

} // namespace

extern "C" {

mrvn_TreeMap *TreeMapNew(void)
{
    return newMap(false);
}

mrvn_TreeMap *TreeMapNew_s(void)
{
    return newMap(true);
}

void mrvn_TreeMapDestroy(mrvn_TreeMap *map)
{
    if (!map)
        return;
    {
        MutexGuard lock(mapMutex(map));
        for (mrvn_TreeMapSlot &slot : map->slots) {
            std::free(slot.key);
            std::free(slot.suffix);
            std::free(slot.data);
            slot = mrvn_TreeMapSlot{};
        }
    }
    if (map->safe)
        (void)mrvn_HALMutexDestroy(&map->mutex);
    std::free(map);
}

int32_t mrvn_TreeMapAdd(mrvn_TreeMap *map, const char *key, const char *suffix, void *data)
{
    if (!map || !key || !suffix || !data || key[0] == '\0')
        return MRVN_TREEMAP_ERR_ARGUMENT;
    if (endsWithSlash(key))
        return MRVN_TREEMAP_ERR_KEY_SLASH;
    if (suffix[0] == '/')
        return MRVN_TREEMAP_ERR_SUFFIX;

    MutexGuard lock(mapMutex(map));
    mrvn_TreeMapSlot *freeSlot = nullptr;
    for (mrvn_TreeMapSlot &slot : map->slots) {
        if (!slot.data) {
            if (!freeSlot)
                freeSlot = &slot;
            continue;
        }
        // "." sits beside every other key; only an exact second one is refused.
        if (isRootKey(slot.key) || isRootKey(key)) {
            if (std::strcmp(slot.key, key) == 0 && std::strcmp(slot.suffix, suffix) == 0)
                return MRVN_TREEMAP_ERR_NESTED;
            continue;
        }
        if (prefixMatch(slot.key, key))
            return MRVN_TREEMAP_ERR_NESTED;
    }
    if (!freeSlot)
        return MRVN_TREEMAP_ERR_FULL;
    char *keyCopy = copyText(key);
    char *suffixCopy = copyText(suffix);
    if (!keyCopy || !suffixCopy) {
        std::free(keyCopy);
        std::free(suffixCopy);
        return MRVN_TREEMAP_ERR_FULL;
    }
    freeSlot->key = keyCopy;
    freeSlot->suffix = suffixCopy;
    freeSlot->data = data;
    return 0;
}

void *mrvn_TreeMapRemove(mrvn_TreeMap *map, const char *key, const char *suffix)
{
    if (!map || !key || !suffix)
        return nullptr;
    MutexGuard lock(mapMutex(map));
    for (mrvn_TreeMapSlot &slot : map->slots) {
        if (slot.data && std::strcmp(slot.key, key) == 0 && std::strcmp(slot.suffix, suffix) == 0) {
            void *data = slot.data;
            std::free(slot.key);
            std::free(slot.suffix);
            slot = mrvn_TreeMapSlot{};
            return data;
        }
    }
    return nullptr;
}

int32_t mrvn_TreeMapMatch(mrvn_TreeMap *map, const char *uri, void **data)
{
    if (!map || !uri || !data || endsWithSlash(uri))
        return -1;
    *data = nullptr;
    MutexGuard lock(mapMutex(map));
    void *root = nullptr;
    for (const mrvn_TreeMapSlot &slot : map->slots) {
        if (!slot.data || !slotServes(slot, uri))
            continue;
        if (isRootKey(slot.key)) {
            if (!root)
                root = slot.data;
            continue;
        }
        *data = slot.data;
        return 0;
    }
    *data = root;
    return 0;
}

int32_t mrvn_TreeMapExactMatch(mrvn_TreeMap *map, const char *key, void **data)
{
    if (!map || !key || !data || endsWithSlash(key))
        return -1;
    *data = nullptr;
    MutexGuard lock(mapMutex(map));
    for (const mrvn_TreeMapSlot &slot : map->slots) {
        if (slot.data && slot.suffix[0] == '\0' && std::strcmp(slot.key, key) == 0) {
            *data = slot.data;
            break;
        }
    }
    return 0;
}

void *mrvn_TreeMapIteration(mrvn_TreeMap *map, int32_t *cursor)
{
    if (!map || !cursor || *cursor < 0)
        return nullptr;
    MutexGuard lock(mapMutex(map));
    for (int32_t i = *cursor; i < MRVN_TREEMAP_SLOTS; ++i) {
        if (map->slots[i].data) {
            *cursor = i + 1;
            return map->slots[i].data;
        }
    }
    *cursor = MRVN_TREEMAP_SLOTS;
    return nullptr;
}

} // extern "C"
