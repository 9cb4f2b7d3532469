// An engine log in a TempDir for tests that check what the platform layer
// writes to the engine log (and what it keeps out of it).
#ifndef DME_TEST_ENGINE_LOG_FIXTURE_H
#define DME_TEST_ENGINE_LOG_FIXTURE_H

#include <string>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_log_engine.h"
#include "engine/mrvn_engine_context.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace dmetest {

class EngineLog {
public:
    EngineLog() { rc_ = mrvn_LogInit(&engine_, dir_.path().c_str()); }
    ~EngineLog()
    {
        if (rc_ == MRVN_OK)
            (void)mrvn_LogClose(&engine_);
    }
    EngineLog(const EngineLog &) = delete;
    EngineLog &operator=(const EngineLog &) = delete;

    int32_t initResult() const { return rc_; }
    // Everything logged so far.
    std::string text() const { return dir_.read("dme_log.txt"); }

private:
    DeviceRoot root_;  // debug.conf is looked up below it, not in the real /data
    TempDir dir_;
    mrvn_EngineContext engine_{};
    int32_t rc_;
};

} // namespace dmetest

#endif
