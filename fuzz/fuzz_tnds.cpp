// The TNDS reader on arbitrary bytes.  Whatever loads must be a consistent
// tree, and writing it, reading that back and writing again must give the
// same bytes: the writer's output is a fixed point of the reader.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_tnds.h"
#include "platform/android_standin.h"

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

void dropLogLine(void *, int, const char *, const char *) {}

// Parent links and chain tails of every node, without recursion.
void checkChains(const dt_MT_TREE *tree)
{
    const dt_NODE *node = tree->root;
    while (node != nullptr) {
        const dt_NODE *last = nullptr;
        for (const dt_NODE *child = node->firstChild; child != nullptr; child = child->nextSibling) {
            check(child->parent == node);
            last = child;
        }
        check(node->lastChild == last);
        if (node->firstChild != nullptr) {
            node = node->firstChild;
            continue;
        }
        while (node != nullptr && node->nextSibling == nullptr)
            node = node->parent;
        if (node != nullptr)
            node = node->nextSibling;
    }
}

void checkFixedPoint(dt_MT_TREE *tree, bool withDF)
{
    uint8_t *first = nullptr;
    uint32_t firstLength = 0;
    int32_t rc = withDF ? dt_TNDS_SerializeWithDF(tree, &first, &firstLength)
                        : dt_TNDS_Serialize(tree, &first, &firstLength);
    if (rc != 0) {
        // Only a value that no 32-bit length can carry may be refused.
        check(first == nullptr);
        return;
    }
    dt_MT_TREE *again = nullptr;
    check(dt_TNDS_DeSerialize(first, firstLength, &again) == 0);
    checkChains(again);
    uint8_t *second = nullptr;
    uint32_t secondLength = 0;
    rc = withDF ? dt_TNDS_SerializeWithDF(again, &second, &secondLength)
                : dt_TNDS_Serialize(again, &second, &secondLength);
    check(rc == 0);
    check(secondLength == firstLength && memcmp(first, second, firstLength) == 0);
    free(first);
    free(second);
    dt_MT_TREE_Destroy(again);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] {
        vex_android_log_set_hook(dropLogLine, nullptr);
        return true;
    }();
    (void)quiet;
    if (size > 1 << 20)
        return 0;
    // A heap copy of exactly the input, so ASan sees any read past its end.
    uint8_t *copy = static_cast<uint8_t *>(malloc(size > 0 ? size : 1));
    if (size > 0)
        memcpy(copy, data, size);
    dt_MT_TREE *tree = reinterpret_cast<dt_MT_TREE *>(1);
    int32_t rc = dt_TNDS_DeSerialize(copy, static_cast<uint32_t>(size), &tree);
    if (rc != 0) {
        check(tree == nullptr);
        check(rc == 1 || rc == 65535);
    } else {
        check(tree != nullptr);
        checkChains(tree);
        checkFixedPoint(tree, false);
        checkFixedPoint(tree, true);
        dt_MT_TREE_Destroy(tree);
    }
    free(copy);
    return 0;
}
