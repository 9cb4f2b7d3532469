// Crash safety of tree commits: a child process commits generation after
// generation and is killed with SIGKILL at random moments.  After every
// kill the tree file must load and hold the last generation the child had
// recorded as committed, or the one after it.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_mt_node.h"
#include "dme/engine/mrvn_mt_tree.h"
#include "dme/engine/mrvn_treestore.h"
#include "store_fixture.h"
#include "support/child_pipe.h"
#include "support/temp_dir.h"

namespace {

using dmetest::readAll;
using dmetest::report;

constexpr int kRounds = 200;
constexpr int kPayloadLeaves = 100;
constexpr int32_t kChildFailed = -1;
constexpr int32_t kStrayTemp = -2;

int32_t generationIn(dt_MT_TREE *tree)
{
    dt_NODE *node = nullptr;
    if (!tree || dt_MT_TREE_FindNode(tree, "./Gen", &node) != 0 || !node->info || !node->info->value)
        return -100;
    return static_cast<int32_t>(std::strtol(reinterpret_cast<char *>(node->info->value), nullptr, 10));
}


// The child: commit, check, record; forever (until killed).
[[noreturn]] void commitForever(const std::string &dataDir, int fd)
{
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0)
        ::dup2(devnull, STDERR_FILENO);
    storetest::Context context(dataDir);
    if (context.initResult() != MRVN_OK) {
        report(fd, kChildFailed);
        ::_exit(1);
    }
    const std::string treeFile = dataDir + "/mgmtree.tre";
    int32_t generation = generationIn(context.mainTree());
    for (;;) {
        ++generation;
        const std::string text = std::to_string(generation);
        const std::string payload = "./P/n" + std::to_string(generation % kPayloadLeaves);
        if (storetest::replaceLeaf(context.get(), "./Gen", text) != MRVN_OK ||
            storetest::replaceLeaf(context.get(), payload, text + std::string(40, 'p')) != MRVN_OK ||
            mrvn_TreeStoreSync(context.get()) != MRVN_OK) {
            report(fd, kChildFailed);
            ::_exit(1);
        }
        if (::access((treeFile + ".tmp").c_str(), F_OK) == 0) {
            report(fd, kStrayTemp);
            ::_exit(1);
        }
        report(fd, generation);
    }
}


TEST(StoreCrash, EveryKillLeavesTheLastCommittedGenerationOrTheNext)
{
    dmetest::TempDir dir;
    std::vector<storetest::Node> nodes = {storetest::leaf("./Gen", "0"), storetest::interior("./P")};
    for (int i = 0; i < kPayloadLeaves; ++i)
        nodes.push_back(storetest::leaf("./P/n" + std::to_string(i), std::string(40, 'p')));
    storetest::writeStore(dir, nodes);
    const std::string treeFile = dir.file("mgmtree.tre");

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause(0, 3000);  // microseconds after the first commit
    SCOPED_TRACE("seed " + std::to_string(seed));

    int32_t committed = 0;  // the generation the file must at least hold
    int killedMidway = 0;
    for (int round = 0; round < kRounds; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            commitForever(dir.path(), fds[1]);
        }
        ::close(fds[1]);
        // Let the child commit once, then kill it somewhere in its loop.
        int32_t first = 0;
        ssize_t got = ::read(fds[0], &first, sizeof first);
        ::usleep(static_cast<useconds_t>(pause(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        std::vector<int32_t> recorded = readAll(fds[0]);
        ::close(fds[0]);
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof first)) << "round " << round;
        recorded.insert(recorded.begin(), first);
        for (int32_t value : recorded) {
            ASSERT_NE(value, kChildFailed) << "a commit failed in round " << round;
            ASSERT_NE(value, kStrayTemp) << "a .tmp file stayed behind a commit in round " << round;
        }
        const int32_t last = recorded.back();
        ASSERT_GT(last, committed) << "round " << round;

        dt_MT_TREE *tree = mrvn_TreeStoreWbxmlFile2WbxmlTree(treeFile.c_str());
        ASSERT_NE(tree, nullptr) << "the tree file does not load after round " << round;
        const int32_t inFile = generationIn(tree);
        dt_MT_TREE_Destroy(tree);
        ASSERT_TRUE(inFile == last || inFile == last + 1)
            << "round " << round << ": file holds " << inFile << ", last recorded " << last;
        killedMidway += inFile == last + 1;
        committed = inFile;
    }
    // Informative only: how often the kill fell between rename and record.
    RecordProperty("killed_between_commit_and_record", killedMidway);
}

} // namespace
