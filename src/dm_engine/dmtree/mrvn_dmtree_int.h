// Private helpers of the tree service layer: the tree lock, scoped node
// records and texts, value-only records, time stamps and version numbers.
#ifndef MRVN_DMTREE_INT_H
#define MRVN_DMTREE_INT_H

#include <stdint.h>
#include <stdlib.h>

#include "dm_engine/dmtree/tree_store/mrvn_helper.h"
#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_hal.h"
#include "dme/mrvn_nodeinfo.h"

namespace dme {
namespace svc {

// Holds the (recursive) tree mutex of a context for a scope.
class TreeLock {
public:
    explicit TreeLock(mrvn_DMTreeContext *context) : m_(&context->mutex) { (void)mrvn_HALMutexLock(m_); }
    ~TreeLock() { (void)mrvn_HALMutexUnlock(m_); }
    TreeLock(const TreeLock &) = delete;
    TreeLock &operator=(const TreeLock &) = delete;

private:
    mrvn_Mutex *m_;
};

// A node record released (owned fields and all) at scope end.
struct NodeInfoGuard {
    mrvn_NodeInfo info{};
    NodeInfoGuard() { (void)mrvn_InitializeNodeInfo(&info); }
    explicit NodeInfoGuard(uint32_t request)
    {
        (void)mrvn_InitializeNodeInfo(&info);
        info.mask = request;
    }
    ~NodeInfoGuard() { mrvn_FreeNodeInfo(&info); }
    NodeInfoGuard(const NodeInfoGuard &) = delete;
    NodeInfoGuard &operator=(const NodeInfoGuard &) = delete;
};

// A malloc'd text freed at scope end.
using Text = dme::store::MallocPtr<char>;

// The stamp fields of a caller's record, put back at scope end so that a
// caller never sees the stamps (or dropped bits) of an add or write.
class StampRestore {
public:
    explicit StampRestore(mrvn_NodeInfo *info)
        : info_(info), mask_(info->mask), verNo_(info->verNo), tstamp_(info->tstamp), format_(info->format)
    {
    }
    ~StampRestore()
    {
        info_->mask = mask_;
        info_->verNo = verNo_;
        info_->tstamp = tstamp_;
        info_->format = format_;
    }
    StampRestore(const StampRestore &) = delete;
    StampRestore &operator=(const StampRestore &) = delete;

private:
    mrvn_NodeInfo *info_;
    uint32_t mask_;
    uint16_t verNo_;
    uint64_t tstamp_;
    uint32_t format_;
};

// Now, seconds since the epoch.
uint64_t now();

// Sets TStamp now and VerNo `verNo`, with their mask bits.
void stamp(mrvn_NodeInfo *info, uint16_t verNo);

// Node API code of a tree store code.
int32_t mapStoreCode(int32_t code);

// Parent of `uri` as a new text (caller frees), or null (no memory, or
// the root and invalid URIs).
char *parentUri(const char *uri);

// A record with only a value (plus the `extraMask` fields, of which only
// the format is filled) that borrows `text`; "" for a null text.
mrvn_NodeInfo valueInfo(const char *text, uint32_t extraMask, uint32_t format);

// The VerNo a write gives a node whose stored record is `stored`: one more
// than its VerNo (wrapping at 16 bits), 1 when it has none.
uint16_t nextVerNo(const mrvn_NodeInfo &stored);

// "(null)" for a null text, for log lines.
inline const char *str(const char *text) { return text ? text : "(null)"; }

// The checks of a server Replace without the write: the node's format is
// read, then DDF policy and (with a server) the ACL decide.  0 when the
// Replace may go ahead; otherwise the refusal (OMA code with a server,
// engine code without).  Caller holds the tree mutex.
int32_t checkWriteP(mrvn_DMTreeContext *context, const char *server, const char *uri, const mrvn_NodeInfo *info);

} // namespace svc
} // namespace dme

#endif
