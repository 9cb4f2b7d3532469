// Atomic start, commit, abort and end over the tree in memory and on disk.
#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_binder.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_srvtree.h"
#include "dme/engine/mrvn_tnds.h"
#include "service_fixture.h"

namespace svctest {
namespace {

// Checks that an Atomic behaves as a transaction over the tree serving ".": start it, send server
// commands, then commit, abort or end it. The tests compare two views of that tree, the serialised
// memory from inMemory() and the file from onDisk(), which are byte for byte equal when nothing is
// unsaved. ctx->inAtomic is 1 while an Atomic is open and returns to 0 however it finishes.
// Reopening the tree then shows what really reached the file.
class AtomicTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        addLeaf("./At/A", "a0");
        addLeaf("./At/B", "b0");
        addLeaf("./At/C", "c0");
        // Writes the three leaves to the file, so each test starts with memory and disk equal and
        // an abort has a known state to return to.
        ASSERT_EQ(mrvn_SyncDMTree(ctx), MRVN_OK);
    }

    // The serialised form of the tree serving "." as it is in memory.
    std::string inMemory()
    {
        dt_MT_TREE *tree = nullptr;
        EXPECT_EQ(mrvn_binder_uriGetRTTreeHdl(ctx, ".", &tree), MRVN_OK);
        uint8_t *bytes = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(dt_TNDS_Serialize(tree, &bytes, &length), MRVN_OK);
        std::string out(reinterpret_cast<char *>(bytes), length);
        // The serialiser hands over an allocated buffer; it is released here once the string holds
        // its own copy.
        free(bytes);
        return out;
    }
    std::string onDisk() const { return dir.read("mgmtree.tre"); }

    void replaceAll(const char *suffix)
    {
        for (const char *uri : {"./At/A", "./At/B", "./At/C"}) {
            // Skipping the 5 characters of "./At/" leaves the node name, so "./At/A" with suffix
            // "1" gets "A1". The string must live until the Replace returns, because leaf() only
            // borrows its text.
            std::string v = std::string(uri + 5) + suffix;
            mrvn_NodeInfo info = leaf(MRVN_FORMAT_CHR, v.c_str());
            ASSERT_EQ(mrvn_SrvTreeReplace(ctx, "srv", uri, &info), 200) << uri;
        }
    }
};

TEST_F(AtomicTest, AbortRestoresTheTreeByteForByte)
{
    const std::string memory = inMemory();
    const std::string disk = onDisk();
    ASSERT_FALSE(disk.empty());
    ASSERT_EQ(memory, disk);

    ASSERT_EQ(mrvn_SrvTreeAtomicStart(ctx), MRVN_OK);
    EXPECT_EQ(ctx->inAtomic, 1);
    replaceAll("1");
    mrvn_NodeInfo added = leaf(MRVN_FORMAT_CHR, "new");
    ASSERT_EQ(mrvn_SrvTreeAdd(ctx, "srv", "./At/D", &added), 200);
    EXPECT_EQ(value("./At/B"), "B1");
    EXPECT_EQ(onDisk(), disk) << "changes stay in memory during the Atomic";

    ASSERT_EQ(mrvn_SrvTreeAtomicAbort(ctx), MRVN_OK);
    EXPECT_EQ(ctx->inAtomic, 0);
    EXPECT_EQ(inMemory(), memory);
    EXPECT_EQ(onDisk(), disk);
    EXPECT_EQ(value("./At/A"), "a0");
    EXPECT_FALSE(exists("./At/D"));
}

TEST_F(AtomicTest, CommitMakesTheChangesDurable)
{
    const std::string disk = onDisk();
    ASSERT_EQ(mrvn_SrvTreeAtomicStart(ctx), MRVN_OK);
    replaceAll("2");
    ASSERT_EQ(mrvn_SrvTreeAtomicCommit(ctx), MRVN_OK);
    EXPECT_NE(onDisk(), disk);
    EXPECT_EQ(onDisk(), inMemory());
    // Drops the tree in memory and loads it again, so the values below come from the file.
    reopen();
    EXPECT_EQ(value("./At/A"), "A2");
    EXPECT_EQ(value("./At/C"), "C2");
}

TEST_F(AtomicTest, AFailedCommitRollsBackSoTheTreeMatchesTheAnswer)
{
    const std::string memory = inMemory();
    const std::string disk = onDisk();
    ASSERT_EQ(mrvn_SrvTreeAtomicStart(ctx), MRVN_OK);
    replaceAll("4");
    mrvn_NodeInfo added = leaf(MRVN_FORMAT_CHR, "new");
    ASSERT_EQ(mrvn_SrvTreeAdd(ctx, "srv", "./At/D", &added), 200);
    {
        // The injector lives only in this block, because the sync and the reopen further down are
        // expected to succeed.
        dmetest::FaultInjector faults;
        faults.failAt(MRVN_FAULT_FILE_RENAME, 1);
        EXPECT_EQ(mrvn_SrvTreeAtomicCommit(ctx), MRVN_ERR_FILE_WRITE);
    }
    EXPECT_EQ(ctx->inAtomic, 0);
    EXPECT_EQ(value("./At/A"), "a0") << "the server is told the Atomic failed, so nothing of it stays";
    EXPECT_FALSE(exists("./At/D"));
    EXPECT_EQ(inMemory(), memory);
    EXPECT_EQ(onDisk(), disk);

    // Nothing of the Atomic is left for a later sync to write.
    ASSERT_EQ(mrvn_SyncDMTree(ctx), MRVN_OK);
    EXPECT_EQ(onDisk(), disk);
    reopen();
    EXPECT_EQ(value("./At/C"), "c0");
}

TEST_F(AtomicTest, StartWritesPendingChangesFirst)
{
    // A change made before the Atomic is kept by an abort.
    addLeaf("./At/Before", "kept");
    // The leaf above has not been synced by the test. Start saves it, so the abort returns to the
    // state at start and not to the older one written in SetUp.
    ASSERT_EQ(mrvn_SrvTreeAtomicStart(ctx), MRVN_OK);
    replaceAll("3");
    ASSERT_EQ(mrvn_SrvTreeAtomicAbort(ctx), MRVN_OK);
    EXPECT_EQ(value("./At/Before"), "kept");
    EXPECT_EQ(value("./At/A"), "a0");
}

TEST_F(AtomicTest, StateRules)
{
    EXPECT_EQ(mrvn_SrvTreeAtomicCommit(ctx), MRVN_ERR_FAILED);
    EXPECT_EQ(mrvn_SrvTreeAtomicAbort(ctx), MRVN_ERR_FAILED);
    EXPECT_EQ(mrvn_SrvTreeAtomicEnd(ctx), MRVN_ERR_FAILED);
    ASSERT_EQ(mrvn_SrvTreeAtomicStart(ctx), MRVN_OK);
    // Atomics do not nest. The refused second start leaves the first one open, which is why End
    // succeeds on the next line.
    EXPECT_EQ(mrvn_SrvTreeAtomicStart(ctx), MRVN_ERR_FAILED);
    EXPECT_EQ(mrvn_SrvTreeAtomicEnd(ctx), MRVN_OK);
    EXPECT_EQ(ctx->inAtomic, 0);
    for (auto fn : {mrvn_SrvTreeAtomicStart, mrvn_SrvTreeAtomicCommit, mrvn_SrvTreeAtomicAbort, mrvn_SrvTreeAtomicEnd})
        EXPECT_EQ(fn(nullptr), MRVN_ERR_NOT_INITIALIZED);
}

TEST_F(AtomicTest, ReleaseWritesUnsavedChanges)
{
    addLeaf("./At/Late", "saved at release");
    // No sync is called before this, so the leaf survives only if releasing the context writes it.
    reopen();
    EXPECT_EQ(value("./At/Late"), "saved at release");
}

} // namespace
} // namespace svctest
