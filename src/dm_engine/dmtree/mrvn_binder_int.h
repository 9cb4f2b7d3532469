// Binder functions for the tree store only (not exported).
#ifndef MRVN_BINDER_INT_H
#define MRVN_BINDER_INT_H

typedef struct dt_MT_TREE dt_MT_TREE;
typedef struct mrvn_DMTreeContext mrvn_DMTreeContext;

namespace dme {
namespace binder {

// Marks the binder entry that holds `tree` changed, so that the next sync
// writes it.  False when no entry of the context holds that tree.  The
// caller holds the tree mutex.
bool markHeldTreeChanged(mrvn_DMTreeContext *context, const dt_MT_TREE *tree);

} // namespace binder
} // namespace dme

#endif
