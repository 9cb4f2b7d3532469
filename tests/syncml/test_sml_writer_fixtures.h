// Small builders of command lists for the model and writer tests.  They go
// through the engine's own builders where one exists, so the tests also use
// them the way the command processor does.
#ifndef DME_TEST_SML_WRITER_FIXTURES_H
#define DME_TEST_SML_WRITER_FIXTURES_H

#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_list.h"
#include "dme/engine/mrvn_sml_cmd.h"
#include "dme/engine/mrvn_sml_writer.h"

namespace smltest {

// The builders are handed separate heap strings, not literals, so a string can be released
// together with the record it ends up in. Null stays null, because strdup may not be called on it
// and the optional arguments below use null for "not given".
inline char *dup(const char *text)
{
    return text != nullptr ? strdup(text) : nullptr;
}

// The record is zeroed, so a field no builder sets reads as 0 or null. The node is initialised
// before use because the command is later linked into a list through it.
inline mrvn_SmlCmd *newCmd()
{
    auto *cmd = static_cast<mrvn_SmlCmd *>(calloc(1, sizeof(mrvn_SmlCmd)));
    mrvn_ListNodeInit(&cmd->node);
    return cmd;
}

// A missing name reaches the builder as null, not as an empty string.
inline mrvn_SmlLocation *loc(const char *uri, const char *name = nullptr)
{
    auto *location = static_cast<mrvn_SmlLocation *>(calloc(1, sizeof(mrvn_SmlLocation)));
    mrvn_BldBuildTarget(location, dup(uri), dup(name));
    return location;
}

// The argument order differs from the builder's: here mark comes before size, while
// mrvn_BldBuildMeta takes size before mark. For example, meta(4, nullptr, 0, 3) means format 4,
// mark 0 and size 3. The defaults stand for values that are not given.
inline mrvn_SmlMeta *meta(uint32_t format = 0, const char *type = nullptr, uint32_t mark = 0, uint64_t size = 0,
                          const char *nextNonce = nullptr, uint64_t maxMsgSize = 0, uint64_t maxObjSize = 0,
                          std::initializer_list<const char *> emi = {})
{
    auto *m = static_cast<mrvn_SmlMeta *>(calloc(1, sizeof(mrvn_SmlMeta)));
    // This head is a local and is gone on return, so the meta may not keep a pointer to it. The
    // entries are handed over with the builder call and are not released here.
    mrvn_ListNode emiList;
    mrvn_ListHeadInit(&emiList);
    for (const char *text : emi) {
        auto *entry = static_cast<mrvn_StrListItem *>(calloc(1, sizeof(mrvn_StrListItem)));
        entry->str = dup(text);
        mrvn_ListAppend(&emiList, &entry->node);
    }
    mrvn_BldBuildMeta(m, format, dup(type), size, mark, dup(nextNonce), maxMsgSize, maxObjSize, &emiList);
    return m;
}

// The content may hold NUL bytes, since the length comes from the string object and not from a
// terminator. For "1400" five bytes are allocated, but the length passed is 4.
inline mrvn_SmlPCData *pcdata(const std::string &bytes, uint32_t kind = MRVN_SML_PCDATA_TEXT)
{
    auto *d = static_cast<mrvn_SmlPCData *>(calloc(1, sizeof(mrvn_SmlPCData)));
    // The extra byte holds the terminator and also keeps the request above zero for an empty text,
    // which therefore still has a real buffer.
    auto *content = static_cast<uint8_t *>(malloc(bytes.size() + 1));
    memcpy(content, bytes.data(), bytes.size());
    content[bytes.size()] = 0;
    mrvn_BldBuildPCdata(d, bytes.size(), content, kind);
    return d;
}

// Null parts are passed on as they are, so a test can leave out target, source, meta or data one
// by one. The item takes the pointers given, so each part should be built for one item.
inline mrvn_SmlItem *item(mrvn_SmlLocation *target, mrvn_SmlLocation *source = nullptr, mrvn_SmlMeta *m = nullptr,
                          mrvn_SmlPCData *data = nullptr, uint32_t moreData = 0)
{
    auto *it = static_cast<mrvn_SmlItem *>(calloc(1, sizeof(mrvn_SmlItem)));
    mrvn_ListNodeInit(&it->node);
    mrvn_BldBuildItem(it, target, source, m, data, moreData);
    return it;
}

// A list head on the stack holding the given items (handed to a builder).
struct Items {
    mrvn_ListNode head;
    // Items are linked through the node inside them, in the order written. An item can thus be in
    // one list at a time.
    Items(std::initializer_list<mrvn_SmlItem *> items)
    {
        mrvn_ListHeadInit(&head);
        for (mrvn_SmlItem *it : items) {
            mrvn_ListAppend(&head, &it->node);
        }
    }
    // The linked nodes hold the address of this head, and a copy would make two destructors
    // release the same items.
    Items(const Items &) = delete;
    // Destroys what is still linked when the scope ends. A builder that keeps the items must
    // unlink them from this head first, or the command would be left pointing at released items.
    ~Items() { mrvn_BldDestroyItemList(&head); }
    mrvn_ListNode *ptr() { return &head; }
};

// A list head of commands (nested commands of an Atomic or Sequence).
struct Cmds {
    mrvn_ListNode head;
    // Works like Items, but for commands: the same one-list rule, and the same need for the
    // builder to take the nodes off the head before the destructor runs.
    Cmds(std::initializer_list<mrvn_SmlCmd *> cmds)
    {
        mrvn_ListHeadInit(&head);
        for (mrvn_SmlCmd *cmd : cmds) {
            mrvn_ListAppend(&head, &cmd->node);
        }
    }
    Cmds(const Cmds &) = delete;
    ~Cmds() { mrvn_BldDestroyCmdList(&head); }
    mrvn_ListNode *ptr() { return &head; }
};

// The defaults produce exactly kXmlHeader below: session 26 is written in hexadecimal as 1A.
// Change both together. A null target or source is passed on as null and not as an empty location.
inline mrvn_SmlCmd *header(uint16_t sessionID = 26, uint64_t msgID = 1, const char *target = "http://srv/dm",
                           const char *source = "IMEI:1234")
{
    mrvn_SmlCmd *cmd = newCmd();
    // The trailing nulls leave out the optional header parts. Tests that need them assign
    // cmd->u.hdr fields afterwards.
    mrvn_BldBuildSyncHdr(cmd, MRVN_SML_VERSION_1_2, MRVN_SML_VERSION_1_2, sessionID, msgID,
                         target != nullptr ? loc(target) : nullptr, source != nullptr ? loc(source) : nullptr,
                         nullptr, nullptr, nullptr);
    return cmd;
}

// Here code stands before the references and the challenge, while the builder takes it after them.
// The answered argument is a command type such as MRVN_SML_CMD_GET, not a command ID.
inline mrvn_SmlCmd *status(uint64_t cmdID, uint64_t msgRef, uint64_t cmdRef, uint32_t answered, uint64_t code,
                           const char *targetRef = nullptr, const char *sourceRef = nullptr,
                           mrvn_SmlChal *chal = nullptr, std::initializer_list<mrvn_SmlItem *> items = {})
{
    mrvn_SmlCmd *cmd = newCmd();
    // Declared after cmd and alive until return, so the head outlasts the builder call and is
    // cleaned up afterwards.
    Items list(items);
    mrvn_BldBuildCmdStatus(cmd, cmdID, msgRef, cmdRef, answered, dup(targetRef), dup(sourceRef), chal, code, list.ptr());
    return cmd;
}

inline mrvn_SmlCmd *alert(uint64_t cmdID, uint64_t code, const char *correlator = nullptr,
                          std::initializer_list<mrvn_SmlItem *> items = {})
{
    mrvn_SmlCmd *cmd = newCmd();
    Items list(items);
    mrvn_BldBuildCmdAlert(cmd, cmdID, code, dup(correlator), list.ptr());
    return cmd;
}

using GenericBuilder = void (*)(mrvn_SmlCmd *, uint64_t, mrvn_SmlMeta *, mrvn_ListNode *);

// Serves the builders that share this signature, such as Add, Replace, Delete, Copy and Get; the
// caller picks one by function pointer.
inline mrvn_SmlCmd *generic(GenericBuilder build, uint64_t cmdID, mrvn_SmlMeta *m,
                            std::initializer_list<mrvn_SmlItem *> items)
{
    mrvn_SmlCmd *cmd = newCmd();
    Items list(items);
    build(cmd, cmdID, m, list.ptr());
    return cmd;
}

inline mrvn_SmlCmd *results(uint64_t cmdID, uint64_t msgRef, uint64_t cmdRef, mrvn_SmlMeta *m,
                            const char *targetRef, const char *sourceRef,
                            std::initializer_list<mrvn_SmlItem *> items)
{
    mrvn_SmlCmd *cmd = newCmd();
    Items list(items);
    mrvn_BldBuildCmdResults(cmd, cmdID, msgRef, cmdRef, m, dup(targetRef), dup(sourceRef), list.ptr());
    return cmd;
}

inline mrvn_SmlCmd *exec(uint64_t cmdID, mrvn_SmlMeta *m, const char *correlator,
                         std::initializer_list<mrvn_SmlItem *> items)
{
    mrvn_SmlCmd *cmd = newCmd();
    Items list(items);
    mrvn_BldBuildCmdExec(cmd, cmdID, m, dup(correlator), list.ptr());
    return cmd;
}

using ContainerBuilder = void (*)(mrvn_SmlCmd *, uint64_t, mrvn_SmlMeta *, mrvn_ListNode *);

// The nested commands are arguments, so they are complete before the container is built. A tree of
// commands therefore grows from the inside out.
inline mrvn_SmlCmd *container(ContainerBuilder build, uint64_t cmdID, mrvn_SmlMeta *m,
                              std::initializer_list<mrvn_SmlCmd *> nested)
{
    mrvn_SmlCmd *cmd = newCmd();
    Cmds list(nested);
    build(cmd, cmdID, m, list.ptr());
    return cmd;
}

// Nothing but the type is set; the rest stays zero from newCmd().
inline mrvn_SmlCmd *final()
{
    mrvn_SmlCmd *cmd = newCmd();
    cmd->type = MRVN_SML_CMD_FINAL;
    return cmd;
}

inline mrvn_SmlChal *chal(mrvn_SmlMeta *m)
{
    auto *c = static_cast<mrvn_SmlChal *>(calloc(1, sizeof(mrvn_SmlChal)));
    mrvn_BldBuildChal(c, m);
    return c;
}

inline mrvn_SmlCred *cred(mrvn_SmlMeta *m, mrvn_SmlPCData *data)
{
    auto *c = static_cast<mrvn_SmlCred *>(calloc(1, sizeof(mrvn_SmlCred)));
    mrvn_BldBuildCred(c, m, data);
    return c;
}

// A whole message: the command list, destroyed with the object.
class Message {
public:
    // Takes over the commands, which must not be in another list. The order in the braces is the
    // order in the message, so the header goes first and final() last.
    Message(std::initializer_list<mrvn_SmlCmd *> cmds)
    {
        mrvn_ListHeadInit(&head_);
        for (mrvn_SmlCmd *cmd : cmds) {
            mrvn_ListAppend(&head_, &cmd->node);
        }
    }
    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;
    ~Message() { mrvn_BldDestroyCmdList(&head_); }

    mrvn_ListNode *list() { return &head_; }
    // The message must not be empty: the next link would then be the head itself, which lies in no
    // command record.
    mrvn_SmlCmd *first() { return MRVN_SML_CMD_OF(head_.next); }

    // Commands in list order, as records.
    std::vector<mrvn_SmlCmd *> cmds()
    {
        // The pointers still belong to the message and are valid while it lives. Commands nested
        // in an Atomic or Sequence are not listed on their own.
        std::vector<mrvn_SmlCmd *> out;
        for (mrvn_ListNode *link = head_.next; link != &head_; link = link->next) {
            out.push_back(MRVN_SML_CMD_OF(link));
        }
        return out;
    }

private:
    mrvn_ListNode head_;
};

// Makes the n-th allocation (0-based) of the model and the writer fail
// while it lives (defined in test_sml_model.cpp).
class AllocFault {
public:
    explicit AllocFault(int n);
    ~AllocFault();
    AllocFault(const AllocFault &) = delete;
    AllocFault &operator=(const AllocFault &) = delete;
    bool fired() const;
};

// Runs `attempt` with each allocation failing in turn, then with none
// failing.  `attempt` returns true when the operation reported failure and
// releases whatever it was given back; LeakSanitizer checks the rest.
template <typename Attempt>
void forEachAllocationFailure(Attempt attempt)
{
    // An operation with three allocations runs four times: rounds 0, 1 and 2 must report failure,
    // and in round 3 the fault does not fire, so the operation must succeed and the loop ends.
    for (int n = 0; n < 64; ++n) {
        AllocFault fault(n);
        const bool failed = attempt();
        // The fault object is still alive here, so it can tell whether this round reached
        // allocation n.
        if (!fault.fired()) {
            EXPECT_FALSE(failed) << "no allocation failed, yet the operation failed";
            // Success already in round 0 would mean that no failure path was tried at all.
            EXPECT_GT(n, 0) << "the operation allocates nothing";
            return;
        }
        EXPECT_TRUE(failed) << "allocation " << n << " failed unnoticed";
    }
    ADD_FAILURE() << "more than 64 allocations";
}

struct Written {
    int32_t rc;
    std::string bytes;
    bool terminated; // a NUL one byte past the reported length
};

inline Written write(mrvn_ListNode *list, uint32_t encoding)
{
    // Both outputs start with values the writer would not leave by chance, so the checks in the
    // failure branch prove that it reset them.
    uint8_t *out = reinterpret_cast<uint8_t *>(1); // must be cleared on failure
    uint64_t length = 77;
    Written result{};
    result.rc = mrvn_TranslatorCmdList2Sml(encoding, list, &out, &length);
    if (result.rc == MRVN_OK) {
        result.bytes.assign(reinterpret_cast<const char *>(out), length);
        // Reads one byte beyond the reported length, so the writer's buffer must be at least
        // length + 1 bytes. On failure the flag keeps its initial false.
        result.terminated = out[length] == 0;
        free(out);
    } else {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(length, 0u);
    }
    return result;
}

inline Written writeXml(Message &message)
{
    return write(message.list(), MRVN_SML_ENCODING_XML);
}

inline Written writeWbxml(Message &message)
{
    return write(message.list(), MRVN_SML_ENCODING_WBXML);
}

// Fixed pieces of every XML message the engine writes.
inline const std::string kXmlStart = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SyncML xmlns='SYNCML:SYNCML1.2'>";
// The header of header(): SessionID 26, MsgID 1.
inline const std::string kXmlHeader =
    "<SyncHdr><VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto><SessionID>1A</SessionID><MsgID>1</MsgID>"
    "<Target><LocURI>http://srv/dm</LocURI></Target><Source><LocURI>IMEI:1234</LocURI></Source></SyncHdr>";

// The body is inserted as raw XML, so the caller escapes it. The result fits messages that start
// with a default header().
inline std::string xmlMessage(const std::string &body)
{
    return kXmlStart + kXmlHeader + "<SyncBody>" + body + "</SyncBody></SyncML>";
}

} // namespace smltest

#endif
