// The TNDS codec on eight threads at once: each thread loads and writes its
// own trees and documents over and over, and every result must equal what
// the same call gave on one thread.  The trees differ in shape, values,
// string tables and policies, so any state one call left for another (a
// writer, a string table, an arena) shows as a wrong result, a crash, or,
// under ThreadSanitizer (`make tsan`), as a race.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tree_test_support.h"
#include "dme/mrvn_nodeinfo.h"
#include "dme/engine/mrvn_ddf.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_tnds.h"

using namespace treetest;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 30;

// A tree of about 150 to 400 nodes whose shape, names, values and
// properties all depend on `seed`; every fourth node has a policy.
dt_MT_TREE *buildTree(unsigned seed)
{
    unsigned state = seed * 2654435761u + 7;
    auto next = [&state](unsigned bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % bound;
    };
    dt_MT_TREE *tree = dt_MT_TREE_Init(seed % 2 == 0 ? "1.2" : "1.1");
    std::vector<dt_NODE *> interiors{tree->root};
    const int count = 150 + static_cast<int>(next(250));
    for (int k = 0; k < count; ++k) {
        dt_NODE *parent = interiors[next(static_cast<unsigned>(interiors.size()))];
        const std::string name = "t" + std::to_string(seed) + "n" + std::to_string(k);
        mrvn_NodeInfo *info = nullptr;
        const bool interior = next(3) == 0;
        if (interior) {
            info = makeInfo(nullptr, 0, MRVN_FORMAT_NODE, next(2) ? "Get=*&Replace=*" : nullptr, "urn:oma:mo:x");
        } else if (next(2) == 0) {
            std::string bytes(1 + next(40), '\0');
            for (char &c : bytes)
                c = static_cast<char>(next(256));
            info = makeInfo(bytes.data(), bytes.size(), MRVN_FORMAT_BIN);
        } else {
            const std::string text = "value " + std::to_string(seed * 1000 + k);
            info = makeInfo(text.c_str(), 0, MRVN_FORMAT_CHR, nullptr, "text/plain");
            info->title = strdup(name.c_str());
            info->tstamp = 1700000000u + seed * 100 + k;
            info->verNo = static_cast<uint16_t>(k);
            info->mask |= MRVN_NODE_TITLE | MRVN_NODE_TSTAMP | MRVN_NODE_VERNO;
        }
        dt_NODE *node = dt_NODE_AddNode(parent, name.c_str(), info);
        if (node == nullptr) {
            freeInfo(info);
            continue;
        }
        if (k % 4 == 0) {
            auto *policy = static_cast<mrvn_DFPolicy *>(calloc(1, sizeof(mrvn_DFPolicy)));
            policy->accessTypes = MRVN_CMD_GET | (k % 8 == 0 ? MRVN_CMD_REPLACE : MRVN_CMD_ADD);
            policy->occurrence = k % 3 == 0 ? MRVN_DF_OCC_ZERO_OR_N : MRVN_DF_OCC_ONE;
            policy->n = static_cast<int32_t>(seed + 1);
            policy->scope = MRVN_DF_SCOPE_PERMANENT;
            policy->description = strdup(name.c_str());
            node->policy = policy;
        }
        if (interior)
            interiors.push_back(node);
    }
    return tree;
}

// A document in another writer's form: names and values from its own
// string table (STR_T), split strings, and no page switch.
std::string tableDocument(unsigned seed)
{
    std::string table = std::string("-//OMA//DTD-DM-DDF 1.2//EN") + '\0';
    std::vector<uint32_t> offsets;
    for (int k = 0; k < 40; ++k) {
        offsets.push_back(static_cast<uint32_t>(table.size()));
        table += "s" + std::to_string(seed) + "x" + std::to_string(k) + '\0';
    }
    Wbxml body;
    body.open(DT_TNDS_TAG_MGMTTREE).text(DT_TNDS_TAG_VERDTD, "1.2");
    body.node(".").end();
    int open = 0;
    for (int k = 0; k < 40; ++k) {
        body.open(DT_TNDS_TAG_NODE).open(DT_TNDS_TAG_NODENAME).raw({0x83}).mb(offsets[k]).end();
        body.open(DT_TNDS_TAG_VALUE).str("v").raw({0x83}).mb(offsets[(k + seed) % 40]).end();
        ++open;
        // Every fifth node gets children, every other one is closed at once;
        // after a group of five all are closed again.
        int close = k % 5 == 4 ? open : k % 5 == 0 ? 0 : 1;
        for (; close > 0; --close, --open)
            body.end();
    }
    for (; open > 0; --open)
        body.end();
    body.end();
    Wbxml doc;
    doc.raw({0x02, 0x00, 0x00, 0x6A}).mb(static_cast<uint32_t>(table.size())).data(table).data(body.bytes);
    return doc.bytes;
}

// Everything one input gives, computed by the same calls on any thread.
struct Results {
    int32_t loadRc = -1;
    std::string loaded;     // describe() of the loaded tree
    std::string written;    // dt_TNDS_Serialize of the loaded tree
    std::string withDF;     // dt_TNDS_SerializeWithDF of the loaded tree
    std::string rewritten;  // the parsed document model written again

    bool operator==(const Results &o) const
    {
        return loadRc == o.loadRc && loaded == o.loaded && written == o.written && withDF == o.withDF &&
               rewritten == o.rewritten;
    }
};

std::string serializeWith(int32_t (*write)(dt_MT_TREE *, uint8_t **, uint32_t *), dt_MT_TREE *tree)
{
    uint8_t *buffer = nullptr;
    uint32_t length = 0;
    if (write(tree, &buffer, &length) != 0)
        return "failed";
    std::string bytes(reinterpret_cast<char *>(buffer), length);
    free(buffer);
    return bytes;
}

Results run(const std::string &bytes)
{
    Results r;
    TreePtr tree;
    r.loadRc = deserialize(bytes, tree.out());
    if (r.loadRc == 0) {
        r.loaded = describe(tree.get());
        r.written = serializeWith(dt_TNDS_Serialize, tree.get());
        r.withDF = serializeWith(dt_TNDS_SerializeWithDF, tree.get());
    }
    // The heap-built document model and the exported writer, measure then write.
    dt_TNDS_MgmtTree document{};
    const uint8_t *position = reinterpret_cast<const uint8_t *>(bytes.data());
    if (dt_TNDS_DoDeSer(&position, position + bytes.size(), &document) == 0 && dt_TNDS_Initialize() == 0) {
        uint32_t length = 0;
        if (dt_TNDS_Conv_TNDStoWBXML(&document, DT_TNDS_WRITE_ALL, nullptr, &length) == 0) {
            std::vector<uint8_t> buffer(length);
            if (dt_TNDS_Conv_TNDStoWBXML(&document, DT_TNDS_WRITE_ALL, buffer.data(), &length) == 0)
                r.rewritten.assign(buffer.begin(), buffer.end());
        }
    }
    dt_tnds_MgmtTree_FreeMem(&document);
    return r;
}

TEST(TndsThreads, EightThreadsLoadAndWriteDifferentTreesAsOneThreadDoes)
{
    // Two inputs per thread: an engine-written tree file and a document with
    // a string table of its own.
    std::vector<std::vector<std::string>> inputs(kThreads);
    std::vector<std::vector<Results>> expected(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        TreePtr tree(buildTree(static_cast<unsigned>(t)));
        std::string bytes;
        ASSERT_EQ(serialize(tree.get(), &bytes), 0);
        inputs[t] = {bytes, tableDocument(static_cast<unsigned>(t))};
        for (const std::string &input : inputs[t]) {
            expected[t].push_back(run(input));
            const Results &r = expected[t].back();
            ASSERT_EQ(r.loadRc, 0) << "thread " << t;
            ASSERT_FALSE(r.rewritten.empty()) << "thread " << t;
        }
        EXPECT_EQ(expected[t][0].written, bytes) << "an engine-written file is written back as it was";
    }
    for (int t = 1; t < kThreads; ++t)
        ASSERT_NE(expected[t][0].loaded, expected[0][0].loaded);

    std::atomic<int> waiting{kThreads};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Start together, so that the calls overlap.
            waiting.fetch_sub(1);
            while (waiting.load() > 0)
                std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                for (size_t i = 0; i < inputs[t].size(); ++i) {
                    if (!(run(inputs[t][i]) == expected[t][i]))
                        mismatches.fetch_add(1);
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
