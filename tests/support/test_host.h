// The scripted test host and the platform test seams.
//
// dmetest::TestHost is an in-process host for the engine: it installs its
// callback table with set_func_ptr(), records every host request and answers
// from a per-test script.  Typical use:
//
//     dmetest::TestHost host;
//     host.answerString("HTTP", "SENDREQUEST", "0");
//     host.answerBlock("HTTP", "GETRESPONSEBODY", std::string("\0<SyncML/>", 10));
//     host.properties["MODEL"] = "x";          // answered for "MODEL"/"get"
//     ... run engine code ...
//     EXPECT_EQ(host.requests("HTTP", "SETMETHOD")[0].data, "MRVN_HTTP_METHOD_POST");
//
// How a request is answered, first match wins:
//   1. the script for (category, command): answer()/script() and the
//      answerString/Buffer/Block/Pending/Failure shorthands;
//   2. the `responder` function, when set and it returns true;
//   3. built-in behaviour: "THREAD"/"create" starts a real thread that runs
//      the entry once, "THREAD"/"self" names the calling thread (the same
//      hexadecimal identifier inside the thread as "create" returned), a
//      "get" of a name in `properties` gives a buffer answer and of any other
//      name `missingPropertyResult`; everything else returns 0 with no answer.
// Threads started by the host are joined by joinThreads() and at the latest
// by the destructor.  Only one TestHost may exist at a time.  All member
// functions are thread safe, except that `properties`, `responder` and the
// slot members are to be set before engine threads run (or use setProperty).
//
// Test seams of the platform layer (see src/platform/mrvn_hal_testhooks.h):
// the library refers to two hidden weak functions that only this support
// library defines, so they exist in test programs and never in libdme.so.
//   - dmetest::TestLibrary binds an extra library name and handle to a
//     plugin symbol lookup for mrvn_HALDllOpenLibrary/GetSymbol, so binder
//     and plugin framework tests can mount plugins of their own.
//   - dmetest::FaultInjector makes chosen platform file operations fail
//     (open, read, write, flush/sync, rename, directory sync), e.g. every
//     Nth call in turn.
// Beside them: dmetest::AndroidLogCapture records Android-log stand-in lines,
// dmetest::DeviceRoot maps fixed device paths into a TempDir, and
// dmetest::ScopedProperties gives a test a clean system property table.
#ifndef DME_TEST_HOST_H
#define DME_TEST_HOST_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dme/dme_host.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_hal_dll.h"
#include "platform/mrvn_hal_testhooks.h"
#include "support/temp_dir.h"

namespace dmetest {

// One request as the host received it.
struct HostRequest {
    std::string category;
    std::string command;
    std::string data;          // the datum bytes; empty when none
    bool dataNull = true;      // the data pointer was null
    bool hasOut = false;       // an answer pointer was given
    int32_t outLenIn = -1;     // *outLen on entry; -1 when no length pointer
    uint64_t thread = 0;       // the requesting thread, as "self" names it
};

// One scripted answer.
struct HostAnswer {
    enum class Kind { None, String, Buffer, Block };
    Kind kind = Kind::None;
    int32_t rc = MRVN_OK;      // the request function's return value
    std::string bytes;         // text, buffer value or whole block

    static HostAnswer none(int32_t rc = MRVN_OK) { return {Kind::None, rc, {}}; }
    // A malloc'd text stored behind `out`.
    static HostAnswer string(std::string text, int32_t rc = MRVN_OK) { return {Kind::String, rc, std::move(text)}; }
    // Property buffer answer: at most the capacity is written, the full
    // value length is reported.
    static HostAnswer buffer(std::string value, int32_t rc = MRVN_OK) { return {Kind::Buffer, rc, std::move(value)}; }
    // A malloc'd block behind `out` and its length behind `outLen`, exactly
    // as given (an empty block is an allocation of length 0).
    static HostAnswer block(std::string raw, int32_t rc = MRVN_OK) { return {Kind::Block, rc, std::move(raw)}; }
    // A GETRESPONSEBODY block: the result byte, then the body.
    static HostAnswer body(uint8_t result, const std::string &body, int32_t rc = MRVN_OK)
    {
        return block(std::string(1, static_cast<char>(result)) + body, rc);
    }
    static HostAnswer pending() { return none(MRVN_PENDING); }
    static HostAnswer failure(int32_t rc) { return none(rc); }
};

class TestHost {
public:
    TestHost();
    ~TestHost();
    TestHost(const TestHost &) = delete;
    TestHost &operator=(const TestHost &) = delete;

    // The standing answer for (category, command), replacing its script.
    void answer(const std::string &category, const std::string &command, HostAnswer answer);
    // A sequence of answers, one per request; the last one then stands.
    void script(const std::string &category, const std::string &command, std::vector<HostAnswer> answers);
    void answerString(const std::string &category, const std::string &command, const std::string &text,
                      int32_t rc = MRVN_OK);
    void answerBuffer(const std::string &category, const std::string &command, const std::string &value,
                      int32_t rc = MRVN_OK);
    void answerBlock(const std::string &category, const std::string &command, const std::string &raw,
                     int32_t rc = MRVN_OK);
    void answerPending(const std::string &category, const std::string &command);
    void answerFailure(const std::string &category, const std::string &command, int32_t rc);
    // Drops the script of (category, command): built-in behaviour again.
    void forget(const std::string &category, const std::string &command);

    // Values answered for "<name>"/"get" when no script matches.
    std::map<std::string, std::string> properties;
    // Thread-safe form of properties[name] = value.
    void setProperty(const std::string &name, const std::string &value);
    int32_t missingPropertyResult = MRVN_ERR_NOT_FOUND;

    // Called (outside the host's lock, possibly on several threads at once)
    // for requests without a script; return true after filling `answer`.
    std::function<bool(const HostRequest &request, HostAnswer &answer)> responder;

    // Every request so far, in arrival order; or those of one kind.
    std::vector<HostRequest> requests() const;
    std::vector<HostRequest> requests(const std::string &category, const std::string &command) const;
    size_t count(const std::string &category, const std::string &command) const;
    void clearRequests();

    // Waits for every thread the host started, also those started meanwhile.
    void joinThreads();
    size_t threadsStarted() const;

    // Slot 1: the file transfer function's calls and result.
    struct FileTransfer {
        void *uri, *correlator, *data, *reserved;
    };
    std::function<int32_t(const FileTransfer &)> onFileTransfer;  // default: returns 0
    std::vector<FileTransfer> fileTransfers() const;
    // Slot 2: the engines the ready notification was called with.
    std::vector<void *> readyCalls() const;

    // The table this host installed.
    const mrvn_HostCallbacks &table() const { return table_; }

private:
    struct Script {
        std::vector<HostAnswer> answers;
        size_t next = 0;
    };

    static int32_t requestEntry(const char *category, const char *command, const void *data, int32_t dataLen,
                                void *out, int32_t *outLen);
    static int32_t fileTransferEntry(void *uri, void *correlator, void *data, void *reserved);
    static int32_t readyEntry(void *engine);
    static TestHost *enter();
    static void leave();

    int32_t handle(const char *category, const char *command, const void *data, int32_t dataLen, void *out,
                   int32_t *outLen);
    bool builtIn(const HostRequest &request, const void *data, HostAnswer &answer);
    uint64_t startThread(const void *data, int32_t dataLen);

    mutable std::mutex mutex_;
    mrvn_HostCallbacks table_{};
    std::map<std::pair<std::string, std::string>, Script> scripts_;
    std::vector<HostRequest> requests_;
    std::vector<std::thread> threads_;
    size_t threadsStarted_ = 0;
    std::vector<FileTransfer> fileTransfers_;
    std::vector<void *> readyCalls_;
};

// A captured line of the Android log stand-in.
struct LogLine {
    int prio;
    std::string tag;
    std::string text;
};

// Records the Android-log stand-in's lines (instead of stderr) while alive.
class AndroidLogCapture {
public:
    AndroidLogCapture();
    ~AndroidLogCapture();
    AndroidLogCapture(const AndroidLogCapture &) = delete;
    AndroidLogCapture &operator=(const AndroidLogCapture &) = delete;

    std::vector<LogLine> lines() const;
    // True when some line's text contains `needle`.
    bool contains(const std::string &needle) const;
    // Every text, each followed by "\n".
    std::string all() const;
    void clear();

private:
    static void hook(void *context, int prio, const char *tag, const char *text);
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

// A device root in a fresh TempDir while alive (the root is "" afterwards).
class DeviceRoot {
public:
    DeviceRoot();
    ~DeviceRoot();
    DeviceRoot(const DeviceRoot &) = delete;
    DeviceRoot &operator=(const DeviceRoot &) = delete;

    const std::string &root() const { return dir_.path(); }
    // Where a fixed device path ("/data/...") lives: root() + devicePath.
    std::string path(const std::string &devicePath) const;
    // Writes a device file, creating its directories.
    void write(const std::string &devicePath, const std::string &content) const;
    std::string read(const std::string &devicePath) const;

private:
    TempDir dir_;
};

// An empty system property table while alive, and cleared again afterwards.
class ScopedProperties {
public:
    ScopedProperties() { vex_property_clear(); }
    ~ScopedProperties() { vex_property_clear(); }
    ScopedProperties(const ScopedProperties &) = delete;
    ScopedProperties &operator=(const ScopedProperties &) = delete;
    // Sets one property; returns the result of vex_property_set.
    int32_t set(const char *key, const char *value) { return vex_property_set(key, value); }
};

// Binds `name` to `handle` and `lookup` in the library table while alive.
// Register before engine threads use the table.  At most 16 at a time.
class TestLibrary {
public:
    TestLibrary(const std::string &name, int32_t handle, mrvn_PluginSymbolLookup lookup);
    ~TestLibrary();
    TestLibrary(const TestLibrary &) = delete;
    TestLibrary &operator=(const TestLibrary &) = delete;

private:
    int32_t handle_;
};

// Makes platform file operations fail on purpose while alive (the sites of
// mrvn_FaultSite).  Counts every
// call of every site from construction (or reset()) on.  One at a time.
class FaultInjector {
public:
    FaultInjector();
    ~FaultInjector();
    FaultInjector(const FaultInjector &) = delete;
    FaultInjector &operator=(const FaultInjector &) = delete;

    // The nth call (1-based, counted from now) at `site` fails, once.
    void failAt(mrvn_FaultSite site, uint64_t nth);
    // Every call at `site` from the nth (counted from now) on fails.
    void failFrom(mrvn_FaultSite site, uint64_t nth);
    // Calls seen at `site` since construction or reset(); failed ones included.
    uint64_t calls(mrvn_FaultSite site) const;
    // Forgets counts and planned failures.
    void reset();

    // Called by the platform seam; true when this call is to fail.
    bool check(int32_t site);

private:
    struct Plan {
        uint64_t calls = 0;
        uint64_t failAt = 0;     // absolute call number, 0: none
        uint64_t failFrom = 0;   // absolute call number, 0: none
    };
    mutable std::mutex mutex_;
    Plan plans_[MRVN_FAULT_SITE_COUNT];
};

} // namespace dmetest

#endif
