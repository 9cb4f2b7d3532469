// A fixture for engine initialisation over a copy of the default device
// tree in a TempDir, with a scripted host answering the device facts.
#ifndef DME_TEST_ENGINE_FIXTURE_H
#define DME_TEST_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "dme/engine/mrvn_dmtree_engine.h"
#include "dme/engine/mrvn_log_engine.h"
#include "dme/mrvn_dme.h"
#include "dme/mrvn_dmtree.h"
#include "dme/mrvn_result.h"
#include "engine/mrvn_engine_context.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace enginetest {

using dmetest::slurp;

// Members are public so that table rows can arrange a case.
class EngineTest : public ::testing::Test {
public:
    void SetUp() override
    {
        for (const char *name : {"mgmtree.tre", "mgmtree.dfp"}) {
            std::string bytes = slurp(std::string(DME_DEFAULT_TREE_DIR) + "/" + name);
            ASSERT_FALSE(bytes.empty()) << name << " was not built";
            dir.write(name, bytes);
        }
        host.properties["MANUFACTURER"] = "Acme";
        host.properties["MODEL"] = "Rocket 3";
        host.properties["IMEI"] = "356938035643809";
        params.dataDir = dataDir.c_str();
    }
    void TearDown() override { EXPECT_EQ(mrvn_dme_finalize(&engine), MRVN_OK); }

    // Changes the stored tree before the engine starts, through a tree of
    // its own that writes the files when released.
    void editTree(const std::function<void(mrvn_DMTreeContext *)> &edit)
    {
        mrvn_EngineContext scratch{};
        mrvn_DMTreeContext *tree = mrvn_DMTreeGlobalInit(&scratch, dir.path().c_str(), nullptr, "mgmtree");
        ASSERT_NE(tree, nullptr);
        edit(tree);
        ASSERT_EQ(mrvn_DMTreeGlobalRelease(tree), MRVN_OK);
    }
    void setNode(const char *uri, const char *value)
    {
        editTree([&](mrvn_DMTreeContext *tree) { ASSERT_EQ(mrvn_WriteCharNode(tree, 0, uri, value), MRVN_OK) << uri; });
    }
    void deleteNode(const char *uri)
    {
        editTree([&](mrvn_DMTreeContext *tree) { ASSERT_EQ(mrvn_DeleteNode(tree, 0, uri), MRVN_OK) << uri; });
    }

    // A node's text in the running engine ("<unreadable>" when it fails).
    std::string value(const char *uri)
    {
        char *text = nullptr;
        std::string out = "<unreadable>";
        if (mrvn_ReadChrNode(mrvn_mtree_getContext(engine), 0, uri, &text) == MRVN_OK)
            out = text != nullptr ? text : "";
        free(text);
        return out;
    }

    int32_t start() { return vex_dme_initialize(&params, &engine); }

    dmetest::TestHost host;
    dmetest::ScopedProperties properties;
    dmetest::AndroidLogCapture androidLog;
    dmetest::TempDir dir;
    std::string dataDir = dir.path();
    mrvn_InitParams params{};
    mrvn_EngineContext *engine = nullptr;
};

} // namespace enginetest

#endif
