// The workflow backup file: the plugin runs and alerts of recoverable
// workflows, so that they survive a restart, and their recovery.
//
// The file is written as the tree files are: whole into "<path>.tmp",
// forced to storage, renamed over the old one and the directory forced
// too, so a crash leaves either the old file or the new one.  Reading
// checks every count, length and text against the file's size; a file
// that does not read whole recovers nothing.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dme/mrvn_log.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_hal_file.h"
#include "dme/engine/mrvn_hal_thread.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_workflow.h"
#include "engine/mrvn_workflow_backup.h"
#include "engine/mrvn_workflow_record.h"
#include "platform/mrvn_hal_guard.h"

using dme::platform::MutexGuard;

namespace dme::engine {

namespace {

// Turns the engine's recoverable workflows into a flat run of bytes and back again.
// mrvn_wfc_backup holds the engine mutex while serialise builds the bytes and writeFile replaces
// the file. In the other direction, workflowBackupRead loads the file and workflowBackupParse
// walks it with a Reader, linking new workflows into the caller's list. The format has no tags or
// version, so the put functions and the Reader calls must keep the same field order and widths.
// Integers are stored in native byte order.
void putU32(std::string &out, uint32_t v) { out.append(reinterpret_cast<const char *>(&v), sizeof v); }
void putU64(std::string &out, uint64_t v) { out.append(reinterpret_cast<const char *>(&v), sizeof v); }
// Null and "" are written alike, as a lone NUL; orNull turns both back into null on reading.
void putText(std::string &out, const char *text)
{
    if (text != nullptr)
        out.append(text);
    out.push_back('\0');
}

bool isSessionAlert(const mrvn_SmlCmd *cmd)
{
    // The session's own 1200/1201 is made again for every session.
    return cmd->u.alert.data == 1200 || cmd->u.alert.data == 1201;
}

// Writes code, correlator, item count, then the items, in the order readAlert expects. An alert
// without correlator or items takes 4 + 1 + 4 = 9 bytes.
void putAlert(std::string &out, const mrvn_SmlCmd *cmd)
{
    const mrvn_SmlAlert &a = cmd->u.alert;
    putU32(out, static_cast<uint32_t>(a.data));
    putText(out, a.correlator);
    putU32(out, static_cast<uint32_t>(mrvn_ListLength(&a.items)));
    // Ends at a null link as well as at the head, so a zeroed list head counts as empty here.
    for (mrvn_ListNode *n = a.items.next; n != nullptr && n != &a.items; n = n->next) {
        const mrvn_SmlItem *item = MRVN_SML_ITEM_OF(n);
        uint64_t length = item->data != nullptr ? item->data->length : 0;
        putU64(out, length);
        if (length > 0)
            out.append(reinterpret_cast<const char *>(item->data->content), length);
        putU32(out, item->meta != nullptr ? item->meta->format : 0);
        putText(out, item->meta != nullptr ? item->meta->type : nullptr);
        putU32(out, item->meta != nullptr ? item->meta->mark : 0);
        putText(out, item->source != nullptr ? item->source->locURI : nullptr);
        putText(out, item->target != nullptr ? item->target->locURI : nullptr);
    }
}

// The count is written ahead of the alerts, so this must skip exactly what putAlerts skips; a
// difference would shift every field after it.
uint32_t countAlerts(const mrvn_ListNode *list)
{
    uint32_t count = 0;
    if (list == nullptr)
        return 0;
    for (mrvn_ListNode *n = list->next; n != nullptr && n != list; n = n->next)
        if (!isSessionAlert(MRVN_SML_CMD_OF(n)))
            ++count;
    return count;
}

void putAlerts(std::string &out, const mrvn_ListNode *list)
{
    if (list == nullptr)
        return;
    for (mrvn_ListNode *n = list->next; n != nullptr && n != list; n = n->next)
        if (!isSessionAlert(MRVN_SML_CMD_OF(n)))
            putAlert(out, MRVN_SML_CMD_OF(n));
}

// Engine mutex held.
void serialise(mrvn_EngineContext *engine, std::string &out)
{
    // Records follow one another without a leading count; the parser goes on until no bytes are
    // left.
    for (mrvn_ListNode *n = engine->workflows.next; n != nullptr && n != &engine->workflows; n = n->next) {
        Workflow *wf = workflowOf(n);
        if (!wf->recoverable)
            continue;
        putText(out, wf->serverId);
        // Plugin runs and the exec list share one count and are written as plain URIs. Their
        // states are not stored: all of them come back as kRunRecovered entries in pluginRuns.
        putU32(out, static_cast<uint32_t>(mrvn_ListLength(&wf->pluginRuns) + mrvn_ListLength(&wf->execList)));
        for (mrvn_ListNode *r = wf->pluginRuns.next; r != &wf->pluginRuns; r = r->next)
            putText(out, runOf(r)->uri);
        for (mrvn_ListNode *e = wf->execList.next; e != &wf->execList; e = e->next)
            putText(out, MRVN_LIST_ENTRY(e, mrvn_StrListItem, node)->str);
        // Both alert lists also go under one count, and recovery puts them all into pendingAlerts,
        // the alertList ones first.
        putU32(out, countAlerts(wf->alertList) + countAlerts(&wf->pendingAlerts));
        putAlerts(out, wf->alertList);
        putAlerts(out, &wf->pendingAlerts);
    }
}

bool anyRecoverable(mrvn_EngineContext *engine)
{
    for (mrvn_ListNode *n = engine->workflows.next; n != nullptr && n != &engine->workflows; n = n->next)
        if (workflowOf(n)->recoverable)
            return true;
    return false;
}

// "wf.bin" gives ".", "/wf.bin" gives "/" and "/data/wf.bin" gives "/data".
std::string directoryOf(const char *path)
{
    const char *slash = strrchr(path, '/');
    if (slash == nullptr)
        return ".";
    if (slash == path)
        return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

int32_t writeFile(const char *path, const std::string &bytes)
{
    std::string temp = std::string(path) + ".tmp";
    // O_TRUNC drops whatever an interrupted earlier write left in the temporary file.
    FILE *file = mrvn_HALFileOpenFlags(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600, "wb");
    if (file == nullptr)
        return MRVN_ERR_FILE_OPEN;
    bool ok = bytes.empty() || mrvn_HALFileWrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The calls stand left of &&, so flush and close run even after a failed write, and a failure
    // of any of the three keeps the rename from happening.
    ok = mrvn_HALFileFlush(file) == 0 && ok;
    ok = mrvn_HALFileClose(file) == 0 && ok;
    if (!ok || mrvn_HALFileRename(temp.c_str(), path) != 0) {
        (void)mrvn_HALFileRemove(temp.c_str());
        return MRVN_ERR_FILE_WRITE;
    }
    // The new file already carries the final name here, so this error does not mean that the old
    // content is still in place.
    if (mrvn_HALFileSyncDirectory(directoryOf(path).c_str()) != 0)
        return MRVN_ERR_FILE_WRITE;
    return MRVN_OK;
}

} // namespace

// ---- reading ----------------------------------------------------------------

namespace {

// A cursor over the file's bytes. Each method checks the remaining size before it moves, so a
// failed call leaves p and left as they were. The pointers that text and bytes hand out point into
// the buffer and last only as long as it does.
struct Reader {
    const uint8_t *p;
    size_t left;
    bool u32(uint32_t *v)
    {
        if (left < sizeof *v)
            return false;
        // Copied rather than read through a cast, since the texts before it can leave p at any
        // alignment.
        memcpy(v, p, sizeof *v);
        p += sizeof *v;
        left -= sizeof *v;
        return true;
    }
    bool u64(uint64_t *v)
    {
        if (left < sizeof *v)
            return false;
        memcpy(v, p, sizeof *v);
        p += sizeof *v;
        left -= sizeof *v;
        return true;
    }
    // A NUL-terminated text inside the buffer (borrowed).
    bool text(const char **v)
    {
        // The search is bounded by left, so a text that is not terminated within the buffer is
        // refused, and later strlen calls on accepted texts stay inside it.
        const void *nul = memchr(p, '\0', left);
        if (nul == nullptr)
            return false;
        *v = reinterpret_cast<const char *>(p);
        // Counts the NUL too: "abc" moves the cursor by 4.
        size_t n = static_cast<size_t>(static_cast<const uint8_t *>(nul) - p) + 1;
        p += n;
        left -= n;
        return true;
    }
    bool bytes(uint64_t n, const uint8_t **v)
    {
        // Compared at 64 bits before any narrowing, so a huge length from the file cannot wrap
        // into a small one.
        if (n > left)
            return false;
        *v = p;
        p += n;
        left -= static_cast<size_t>(n);
        return true;
    }
};

const char *orNull(const char *text) { return text[0] != '\0' ? text : nullptr; }

// One alert; MRVN_ERR_FILE_READ when it does not fit, MRVN_ERR_NO_MEMORY.
int32_t readAlert(Reader &r, mrvn_SmlCmd **out)
{
    uint32_t code, items;
    const char *correlator;
    if (!r.u32(&code) || !r.text(&correlator) || !r.u32(&items))
        return MRVN_ERR_FILE_READ;
    // From here on every failing path must destroy the alert, as the caller receives it only on
    // success.
    mrvn_SmlCmd *cmd = mrvn_NewAlert(code, orNull(correlator));
    if (cmd == nullptr)
        return MRVN_ERR_NO_MEMORY;
    // The count needs no limit of its own: an item takes at least 8 + 4 + 1 + 4 + 1 + 1 = 19
    // bytes, so an inflated count soon fails for lack of data.
    for (uint32_t i = 0; i < items; ++i) {
        uint64_t length;
        const uint8_t *data = nullptr;
        uint32_t format, mark;
        const char *type, *source, *target;
        if (!r.u64(&length) || !r.bytes(length, &data) || !r.u32(&format) || !r.text(&type) || !r.u32(&mark) ||
            !r.text(&source) || !r.text(&target) || format == 0) {
            mrvn_BldDestroyCmd(cmd);
            return MRVN_ERR_FILE_READ;
        }
        mrvn_SmlItem *item = mrvn_NewItem(length, length > 0 ? data : nullptr, format, orNull(type), mark,
                                          orNull(source), orNull(target));
        if (item == nullptr || mrvn_AlertAddItem(cmd, item) != MRVN_OK) {
            mrvn_BldDestroyItem(item);
            mrvn_BldDestroyCmd(cmd);
            return MRVN_ERR_NO_MEMORY;
        }
    }
    *out = cmd;
    return MRVN_OK;
}

// Unlinks each workflow before releasing it, as workflowRelease demands, and leaves the list
// empty.
void releaseAll(mrvn_ListNode *list)
{
    while (!mrvn_ListEmpty(list)) {
        mrvn_ListNode *n = list->next;
        mrvn_ListRemove(list, n);
        workflowRelease(workflowOf(n));
    }
}

} // namespace

// All or nothing: every failure goes through releaseAll, so the caller never gets part of a file.
// Zero bytes give MRVN_OK and an empty list. The list head is initialised here, so entries already
// linked in it would be lost.
int32_t workflowBackupParse(mrvn_EngineContext *engine, const uint8_t *bytes, size_t size, mrvn_ListNode *out)
{
    mrvn_ListHeadInit(out);
    Reader r{bytes, size};
    while (r.left > 0) {
        const char *server;
        uint32_t uris, alerts;
        // The length limit matches the serverId array of the record, which has room for
        // MRVN_DME_SERVER_ID_MAX characters and the NUL.
        if (!r.text(&server) || server[0] == '\0' || strlen(server) > MRVN_DME_SERVER_ID_MAX || !r.u32(&uris)) {
            releaseAll(out);
            return MRVN_ERR_FILE_READ;
        }
        Workflow *wf = workflowCreate(engine, server);
        if (wf == nullptr) {
            releaseAll(out);
            return MRVN_ERR_NO_MEMORY;
        }
        // Linked before it is filled, so that releaseAll also frees a half-read workflow.
        mrvn_ListAppend(out, &wf->link);
        // serialise skips workflows without this flag, so a recovered one needs it to be in the
        // next backup as well.
        wf->recoverable = 1;
        for (uint32_t i = 0; i < uris; ++i) {
            const char *uri;
            if (!r.text(&uri)) {
                releaseAll(out);
                return MRVN_ERR_FILE_READ;
            }
            if (!workflowAddRun(wf, uri, kRunRecovered)) {
                releaseAll(out);
                return MRVN_ERR_NO_MEMORY;
            }
        }
        if (!r.u32(&alerts)) {
            releaseAll(out);
            return MRVN_ERR_FILE_READ;
        }
        for (uint32_t i = 0; i < alerts; ++i) {
            mrvn_SmlCmd *cmd = nullptr;
            int32_t rc = readAlert(r, &cmd);
            if (rc != MRVN_OK) {
                releaseAll(out);
                return rc;
            }
            // The alert now belongs to the workflow and is freed with it if a later record fails.
            mrvn_ListAppend(&wf->pendingAlerts, &cmd->node);
        }
    }
    return MRVN_OK;
}

int32_t workflowBackupRead(mrvn_EngineContext *engine, mrvn_ListNode *out)
{
    // Done here as well as in the parse, because the early returns below must also leave the
    // caller a valid empty list.
    mrvn_ListHeadInit(out);
    FILE *file = mrvn_HALFileOpen(engine->backupPath, "rb");
    if (file == nullptr)
        return MRVN_ERR_FILE_OPEN;
    dme::platform::FileCloser closer(file);
    long size = mrvn_HALFileGetSize(file);
    if (size < 0)
        return MRVN_ERR_FILE_READ;
    if (size == 0)
        return MRVN_ERR_NOT_FOUND;
    auto *bytes = static_cast<uint8_t *>(malloc(static_cast<size_t>(size)));
    if (bytes == nullptr)
        return MRVN_ERR_NO_MEMORY;
    int32_t rc = MRVN_ERR_FILE_READ;
    if (mrvn_HALFileRead(bytes, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size))
        rc = workflowBackupParse(engine, bytes, static_cast<size_t>(size), out);
    free(bytes);
    return rc;
}

} // namespace dme::engine

using namespace dme::engine;

extern "C" {

DME_API int32_t mrvn_wfc_backup(mrvn_EngineContext *engine)
{
    if (engine == nullptr)
        return MRVN_ERR_INVALID_PARAM;
    MutexGuard lock(&engine->mutex);
    if (engine->backupFlag == 0)
        return MRVN_OK;
    // Cleared before the work, so a failed write is not tried again until the flag is set anew.
    engine->backupFlag = 0;
    if (engine->backupPath == nullptr)
        return MRVN_OK;
    // With nothing left to recover the file is removed, so a restart does not bring back workflows
    // that are gone. The result is ignored, since there may be no file.
    if (!anyRecoverable(engine)) {
        (void)mrvn_HALFileRemove(engine->backupPath);
        return MRVN_OK;
    }
    std::string bytes;
    serialise(engine, bytes);
    int32_t rc = writeFile(engine->backupPath, bytes);
    if (rc != MRVN_OK)
        mrvn_LogV(MRVN_LOG_CRITICAL, "WFC: failed writing the workflow backup file %s (%d)", engine->backupPath, rc);
    return rc;
}

} // extern "C"
