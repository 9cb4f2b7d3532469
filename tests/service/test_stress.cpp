// Eight threads add, read, replace and delete through the node API and the
// server operations for two seconds; afterwards every thread's own subtree
// matches what that thread did, and the tree is whole and writes back to
// the bytes it reads from.
#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>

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

// Adds a recursive walk to the service fixture, used once the threads are done to show that no
// child is listed that cannot be read.
class StressTest : public ServiceTest {
protected:
    // Walks the tree through the node API: every listed child is readable.
    int walk(const std::string &uri)
    {
        // Returns the number of nodes in the subtree, the start included. A leaf counts 1; for an
        // interior node the value is the list of its children's names, separated by slashes, and
        // each is walked in turn.
        Info node(MRVN_NODE_FORMAT | MRVN_NODE_VALUE | MRVN_NODE_SIZE);
        EXPECT_EQ(mrvn_ReadNode(ctx, 0, uri.c_str(), &node.info), MRVN_OK) << uri;
        if (node.info.format != MRVN_FORMAT_NODE)
            return 1;
        int count = 1;
        std::string list = node.value();
        size_t pos = 0;
        // With "K1/K4" the first pass takes "K1" and moves to position 3. No slash follows, so the
        // end of the text closes "K4" and the loop stops at position 6. An empty list adds
        // nothing.
        while (pos < list.size()) {
            size_t slash = list.find('/', pos);
            if (slash == std::string::npos)
                slash = list.size();
            count += walk(uri + "/" + list.substr(pos, slash - pos));
            pos = slash + 1;
        }
        return count;
    }
};

// Each thread has a subtree of its own, where it can predict every result, and shares ./Shared
// with the others, where it can only check that the code is a possible one.
TEST_F(StressTest, EightThreadsKeepTheTreeConsistent)
{
    constexpr int kThreads = 8;
    // Few keys on purpose: with twelve, the random steps soon hit both present and absent nodes,
    // so each operation's success and failure are exercised.
    constexpr int kKeys = 12;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Created before any thread starts and not deleted by one, so the threads race for its
    // children and not for the parent.
    add("./Shared", interior());
    // The workers count their mismatches here and the main thread asserts on the sum after joining
    // them. It is atomic because eight threads may add to it at once.
    std::atomic<int> failures{0};

    auto worker = [&](int id) {
        // Each thread gets a different but fixed seed, 1 for thread 0 and 7920 for thread 1. The
        // random draws repeat from run to run; how the threads interleave does not.
        std::mt19937 rng(static_cast<unsigned>(id) * 7919u + 1u);
        std::map<std::string, std::string> model;  // this thread's nodes and values
        const std::string base = "./T" + std::to_string(id);
        if (mrvn_AddInteriorNode(ctx, 0, base.c_str()) != MRVN_OK)
            ++failures;
        const std::string server = "srv" + std::to_string(id);
        unsigned counter = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string key = base + "/K" + std::to_string(rng() % kKeys);
            const std::string shared = "./Shared/S" + std::to_string(rng() % kKeys);
            // Thread number and step make a value unique in the run, such as "3:17". A value that
            // strays in from another thread or an earlier step cannot pass for the right one.
            const std::string v = std::to_string(id) + ":" + std::to_string(++counter);
            // Taken before the operation changes the model. As no other thread touches this
            // subtree, it tells exactly which code to expect.
            const bool present = model.count(key) != 0;
            switch (rng() % 8) {
            // An Add of a node that is already there also counts as OK and replaces its value, so
            // the model is set whether or not the key was present.
            case 0: {
                int32_t rc = mrvn_AddCharNode(ctx, 0, key.c_str(), v.c_str());
                if (rc != MRVN_OK)
                    ++failures;
                model[key] = v;
                break;
            }
            // Unlike Add, a write does not create the node: a missing key gives MRVN_ERR_NOT_FOUND
            // and the model stays as it is.
            case 1: {
                int32_t rc = mrvn_WriteCharNode(ctx, 0, key.c_str(), v.c_str());
                if (rc != (present ? MRVN_OK : MRVN_ERR_NOT_FOUND))
                    ++failures;
                if (present)
                    model[key] = v;
                break;
            }
            case 2: {
                char *text = nullptr;
                int32_t rc = mrvn_ReadChrNode(ctx, 0, key.c_str(), &text);
                if (present ? (rc != MRVN_OK || text == nullptr || model[key] != text) : rc != MRVN_ERR_NOT_FOUND)
                    ++failures;
                free(text);
                break;
            }
            // Deleting a missing node gives MRVN_ERR_FAILED, not the not-found code that reading
            // and writing give.
            case 3: {
                int32_t rc = mrvn_DeleteNode(ctx, 0, key.c_str());
                if (rc != (present ? MRVN_OK : MRVN_ERR_FAILED))
                    ++failures;
                model.erase(key);
                break;
            }
            // The same expectation as for the plain write, but through the server operation, which
            // answers with OMA status numbers.
            case 4: {
                mrvn_NodeInfo info = leaf(MRVN_FORMAT_CHR, v.c_str());
                int32_t rc = mrvn_SrvTreeReplace(ctx, server.c_str(), key.c_str(), &info);
                if (rc != (present ? 200 : 404))
                    ++failures;
                if (present)
                    model[key] = v;
                break;
            }
            case 5: {
                // Shared nodes: other threads race for them; only the codes
                // are checked.
                int32_t rc = mrvn_AddCharNode(ctx, 0, shared.c_str(), v.c_str());
                if (rc != MRVN_OK && rc != MRVN_ERR_NOT_FOUND)
                    ++failures;
                break;
            }
            case 6: {
                int32_t rc = mrvn_DeleteNode(ctx, 0, shared.c_str());
                if (rc != MRVN_OK && rc != MRVN_ERR_FAILED)
                    ++failures;
                // Another thread may add the node again between the delete and this read, so 200
                // is as valid as 404.
                Info got(MRVN_NODE_VALUE | MRVN_NODE_FORMAT);
                rc = mrvn_SrvTreeGet(ctx, server.c_str(), shared.c_str(), &got.info);
                if (rc != 200 && rc != 404)
                    ++failures;
                break;
            }
            default:
                // One draw in eight lands here, and of those one in sixteen syncs, about every
                // 128th step. The file is thus written while other threads are changing the tree,
                // without the syncs taking up most of the run.
                if (counter % 16 == 0 && mrvn_SyncDMTree(ctx) != MRVN_OK)
                    ++failures;
                break;
            }
        }
        // Checks all twelve keys against the model, the absent ones too: a deleted node that came
        // back is as wrong as a lost one. Other threads may still be running at this point.
        for (int k = 0; k < kKeys; ++k) {
            const std::string key = base + "/K" + std::to_string(k);
            char *text = nullptr;
            int32_t rc = mrvn_ReadChrNode(ctx, 0, key.c_str(), &text);
            auto it = model.find(key);
            if (it == model.end() ? rc != MRVN_ERR_NOT_FOUND : (rc != MRVN_OK || text == nullptr || it->second != text))
                ++failures;
            free(text);
        }
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(worker, i);
    // The workers hold references to the locals of this test, so all of them must be joined before
    // the results are read or the test returns.
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);

    // The root, ./Shared and the eight thread nodes already make ten, so a count of eight or fewer
    // would mean that nodes were lost.
    EXPECT_GT(walk("."), kThreads);
    // Brings the file up to the final state, so the comparison below sets the tree in memory
    // against a file of the same moment.
    ASSERT_EQ(mrvn_SyncDMTree(ctx), MRVN_OK);
    dt_MT_TREE *tree = nullptr;
    ASSERT_EQ(mrvn_binder_uriGetRTTreeHdl(ctx, ".", &tree), MRVN_OK);
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(dt_TNDS_Serialize(tree, &bytes, &length), MRVN_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), length), dir.read("mgmtree.tre"));
    // The serialized bytes belong to the caller and are released here.
    free(bytes);
}

} // namespace
} // namespace svctest
