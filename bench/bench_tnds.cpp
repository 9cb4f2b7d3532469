// TNDS codec throughput: writing and reading trees of 1,000, 10,000 and
// 100,000 nodes, beside libwbxml decoding the very same bytes.
//
// Two shapes: "balanced" (every interior node has 8 children) and "wide"
// (a tenth of all nodes are siblings under one parent, the rest balanced):
// reading time per node should stay about the same as the tree grows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libwbxml_reference.h"

#include "dme/mrvn_nodeinfo.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_tnds.h"
#include "platform/android_standin.h"

namespace {

// Builds synthetic management trees, writes them as TNDS and times the codec on them. buildTree
// sets the shape and total, leafInfo gives each new node varied properties, and makeInterior turns
// a leaf into a parent before it gets children. Serialising is timed on one tree kept for the
// whole run. The reading benchmarks, libwbxml's included, take their bytes from serialized() once,
// before timing, so they decode the same input for the same arguments.
void dropLogLine(void *, int, const char *, const char *) {}

mrvn_NodeInfo *leafInfo(int i)
{
    auto *info = static_cast<mrvn_NodeInfo *>(calloc(1, sizeof(mrvn_NodeInfo)));
    char text[32];
    int length = std::snprintf(text, sizeof text, "value-%d", i);
    // Every 16th value is binary and 24 bytes long: for i = 16 that is "value-16" followed by 16
    // filler bytes. Other values are exactly as long as their text.
    bool opaque = i % 16 == 0;
    size_t size = opaque ? 24 : static_cast<size_t>(length);
    info->value = static_cast<uint8_t *>(malloc(size + 1));
    std::memset(info->value, 0xA5, size);
    std::memcpy(info->value, text, static_cast<size_t>(length) < size ? static_cast<size_t>(length) : size);
    info->value[size] = 0;
    // Only binary values record a length; text leaves it at 0 and relies on the terminator written
    // above.
    info->size = opaque ? size : 0;
    info->format = opaque ? MRVN_FORMAT_BIN : MRVN_FORMAT_CHR;
    info->mask = MRVN_NODE_VALUE | MRVN_NODE_SIZE | MRVN_NODE_FORMAT;
    if (i % 4 == 0) {
        info->type = strdup("text/plain");
        info->mask |= MRVN_NODE_TYPE;
    }
    if (i % 10 == 0) {
        info->acl = strdup("Get=*&Replace=*");
        info->mask |= MRVN_NODE_ACL;
    }
    return info;
}

void makeInterior(dt_NODE *node)
{
    mrvn_NodeInfo *info = node->info;
    // addBalanced calls this again for each child of the same parent, so calls after the first
    // must do nothing.
    if (info->format == MRVN_FORMAT_NODE)
        return;
    if ((info->mask & MRVN_NODE_VALUE) != 0)
        free(info->value);
    info->value = nullptr;
    info->size = 0;
    // Clearing the bits along with the pointer keeps the node from claiming a value it no longer
    // has; type and ACL stay.
    info->mask &= ~(MRVN_NODE_VALUE | MRVN_NODE_SIZE);
    info->format = MRVN_FORMAT_NODE;
}

// `count` nodes below `top` (not counted), each interior node with 8 children.
void addBalanced(dt_NODE *top, int count, int &serial)
{
    std::vector<dt_NODE *> nodes{top};
    char name[24];
    for (int i = 0; i < count; ++i) {
        // Nodes are listed in creation order with top at index 0, so children 0 to 7 go under top
        // and 8 to 15 under the first node added. i / 8 never exceeds i, so the parent already
        // exists.
        dt_NODE *parent = nodes[static_cast<size_t>(i) / 8];
        makeInterior(parent);
        std::snprintf(name, sizeof name, "node%d", serial);
        nodes.push_back(dt_NODE_AddNode(parent, name, leafInfo(serial)));
        ++serial;
    }
}

dt_MT_TREE *buildTree(int nodes, bool wide)
{
    dt_MT_TREE *tree = dt_MT_TREE_Init("1.2");
    int serial = 0;
    int rest = nodes - 1; // the root counts
    if (wide) {
        dt_NODE *parent = dt_NODE_AddNode(tree->root, "Wide", leafInfo(serial++));
        makeInterior(parent);
        int siblings = nodes / 10;
        char name[24];
        for (int i = 0; i < siblings; ++i) {
            std::snprintf(name, sizeof name, "s%d", i);
            dt_NODE_AddNode(parent, name, leafInfo(serial++));
        }
        // Takes off the siblings and their parent. For 1,000 nodes, 999 - 101 = 898 remain: Deep
        // itself and 897 below it. With the root and the 101 wide nodes that makes 1,000 again.
        rest -= siblings + 1;
    }
    dt_NODE *deep = dt_NODE_AddNode(tree->root, "Deep", leafInfo(serial++));
    addBalanced(deep, rest - 1, serial);
    return tree;
}

std::string serialized(int nodes, bool wide)
{
    dt_MT_TREE *tree = buildTree(nodes, wide);
    uint8_t *buffer = nullptr;
    uint32_t length = 0;
    if (dt_TNDS_Serialize(tree, &buffer, &length) != 0)
        std::abort();
    std::string bytes(reinterpret_cast<char *>(buffer), length);
    free(buffer);
    dt_MT_TREE_Destroy(tree);
    return bytes;
}

void report(benchmark::State &state, size_t bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    // The library multiplies this by the iterations and divides by the elapsed time: 1,000 nodes
    // at 2 ms per pass show as 500,000 nodes/s.
    state.counters["nodes/s"] =
        benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_TndsSerialize(benchmark::State &state)
{
    vex_android_log_set_hook(dropLogLine, nullptr);
    dt_MT_TREE *tree = buildTree(static_cast<int>(state.range(0)), state.range(1) != 0);
    // Outlives the loop so that report can use the size of the last write.
    uint32_t length = 0;
    for (auto _ : state) {
        uint8_t *buffer = nullptr;
        if (dt_TNDS_Serialize(tree, &buffer, &length) != 0)
            state.SkipWithError("serialise failed");
        benchmark::DoNotOptimize(buffer);
        free(buffer);
    }
    report(state, length);
    dt_MT_TREE_Destroy(tree);
}

void BM_TndsDeserialize(benchmark::State &state)
{
    vex_android_log_set_hook(dropLogLine, nullptr);
    const std::string bytes = serialized(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        dt_MT_TREE *tree = nullptr;
        if (dt_TNDS_DeSerialize(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                                &tree) != 0)
            state.SkipWithError("deserialise failed");
        // Destroying the tree is inside the loop, so the figure covers both building and freeing
        // it.
        dt_MT_TREE_Destroy(tree);
    }
    report(state, bytes.size());
}

// libwbxml's own decoding of the engine's bytes into its document tree.
void BM_LibwbxmlTreeFromWbxml(benchmark::State &state)
{
    std::string bytes = serialized(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state)
        if (!benchref::libwbxmlTree(bytes))
            state.SkipWithError("libwbxml parse failed");
    report(state, bytes.size());
}

// libwbxml's decoding of the same bytes into XML text.
void BM_LibwbxmlConvToXml(benchmark::State &state)
{
    std::string bytes = serialized(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state)
        if (!benchref::libwbxmlToXml(bytes))
            state.SkipWithError("libwbxml conversion failed");
    report(state, bytes.size());
}

void sizes(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"nodes", "wide"});
    // range(0) is the node count and range(1) the shape; the two loops register six runs per
    // benchmark.
    for (int wide : {0, 1})
        for (int nodes : {1000, 10000, 100000})
            b->Args({nodes, wide});
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_TndsSerialize)->Apply(sizes);
BENCHMARK(BM_TndsDeserialize)->Apply(sizes);
BENCHMARK(BM_LibwbxmlTreeFromWbxml)->Apply(sizes);
BENCHMARK(BM_LibwbxmlConvToXml)->Apply(sizes);

BENCHMARK_MAIN();
