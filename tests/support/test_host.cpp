#include "support/test_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "platform/android_standin.h"
#include "dme/dme_host.h"
#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_hal_bridge.h"
#include "dme/engine/mrvn_hal_dll.h"

namespace dmetest {

namespace {

// The host that the installed trampolines reach, and how many calls are
// inside it (the destructor waits for them).
std::mutex g_hostLock;
std::condition_variable g_hostIdle;
TestHost *g_host = nullptr;
int g_hostCalls = 0;

// One counter numbers both threads the host starts and foreign threads that call in, so their
// identifiers never collide.
std::atomic<uint64_t> g_nextThreadId{0x7e5700001000ull};
thread_local uint64_t tl_threadId = 0;

uint64_t selfId()
{
    // Zero means not yet named. A thread from startThread() has its number set before its entry
    // runs, so it never draws a second one here.
    if (tl_threadId == 0)
        tl_threadId = g_nextThreadId++;
    return tl_threadId;
}

std::string hex(uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIx64, value);
    return text;
}

// Writes one answer through the host protocol's pointers.
int32_t deliver(const HostAnswer &answer, void *out, int32_t *outLen)
{
    // The kind decides what is written and who provides the memory: String and Block allocate,
    // Buffer fills memory of the caller, None writes nothing. The answer's rc is returned in every
    // case, so a failure code can also accompany data.
    switch (answer.kind) {
    case HostAnswer::Kind::None:
        break;
    case HostAnswer::Kind::String:
        if (out) {
            char *text = static_cast<char *>(std::malloc(answer.bytes.size() + 1));
            std::memcpy(text, answer.bytes.c_str(), answer.bytes.size() + 1);
            *static_cast<char **>(out) = text;
        }
        break;
    case HostAnswer::Kind::Buffer: {
        int32_t length = static_cast<int32_t>(answer.bytes.size());
        // Here out points to the caller's buffer pointer, not to the buffer itself. With a 10-byte
        // value and *outLen of 4, four bytes are copied and *outLen becomes 10, which tells the
        // caller the size it needs. No terminator is added.
        if (out && outLen) {
            char *buffer = *static_cast<char **>(out);
            int32_t n = length < *outLen ? length : *outLen;
            if (buffer && n > 0)
                std::memcpy(buffer, answer.bytes.data(), static_cast<size_t>(n));
        }
        if (outLen)
            *outLen = length;
        break;
    }
    case HostAnswer::Kind::Block:
        if (out) {
            // The extra byte keeps the allocation size above zero for an empty block, since
            // malloc(0) may return null. It is not part of the length reported below.
            auto *block = static_cast<unsigned char *>(std::malloc(answer.bytes.size() + 1));
            std::memcpy(block, answer.bytes.data(), answer.bytes.size());
            *static_cast<unsigned char **>(out) = block;
        }
        if (outLen)
            *outLen = static_cast<int32_t>(answer.bytes.size());
        break;
    }
    return answer.rc;
}

} // namespace

/* ---- TestHost ------------------------------------------------------------- */

TestHost::TestHost()
{
    {
        // The host is registered before its table is installed, so a callback arriving at once
        // already finds it. The lock ends with this scope because enter() takes the same one.
        std::lock_guard<std::mutex> lock(g_hostLock);
        if (g_host) {
            ADD_FAILURE() << "only one dmetest::TestHost may exist at a time";
            std::abort();
        }
        g_host = this;
    }
    table_.request = &TestHost::requestEntry;
    table_.fileTransfer = &TestHost::fileTransferEntry;
    table_.ready = &TestHost::readyEntry;
    if (set_func_ptr(&table_) != MRVN_OK)
        ADD_FAILURE() << "set_func_ptr failed";
}

TestHost::~TestHost()
{
    // Comes first because threads still running may make requests, and these need g_host to be set
    // and g_hostLock to be free.
    joinThreads();
    std::unique_lock<std::mutex> lock(g_hostLock);
    // Clearing the pointer turns new callers away; the wait then lets those already inside finish.
    // It releases the lock while sleeping, so that leave() can count down.
    g_host = nullptr;
    g_hostIdle.wait(lock, [] { return g_hostCalls == 0; });
}

TestHost *TestHost::enter()
{
    // Reading the pointer and raising the count under one lock leaves the destructor no gap in
    // which it could see zero calls while a caller already holds the host. A null result is not
    // counted and must not be paired with leave().
    std::lock_guard<std::mutex> lock(g_hostLock);
    if (g_host)
        ++g_hostCalls;
    return g_host;
}

void TestHost::leave()
{
    std::lock_guard<std::mutex> lock(g_hostLock);
    if (--g_hostCalls == 0)
        g_hostIdle.notify_all();
}

int32_t TestHost::requestEntry(const char *category, const char *command, const void *data, int32_t dataLen,
                               void *out, int32_t *outLen)
{
    TestHost *host = enter();
    if (!host)
        return MRVN_ERR_NOT_INITIALIZED;
    int32_t rc = host->handle(category, command, data, dataLen, out, outLen);
    leave();
    return rc;
}

int32_t TestHost::fileTransferEntry(void *uri, void *correlator, void *data, void *reserved)
{
    TestHost *host = enter();
    if (!host)
        return MRVN_ERR_NOT_INITIALIZED;
    FileTransfer call{uri, correlator, data, reserved};
    {
        // The lock covers only the record. The test's onFileTransfer runs without it and may
        // therefore call members such as fileTransfers(), which lock the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(host->mutex_);
        host->fileTransfers_.push_back(call);
    }
    int32_t rc = host->onFileTransfer ? host->onFileTransfer(call) : MRVN_OK;
    leave();
    return rc;
}

int32_t TestHost::readyEntry(void *engine)
{
    TestHost *host = enter();
    if (!host)
        return MRVN_ERR_NOT_INITIALIZED;
    {
        std::lock_guard<std::mutex> lock(host->mutex_);
        host->readyCalls_.push_back(engine);
    }
    leave();
    return MRVN_OK;
}

int32_t TestHost::handle(const char *category, const char *command, const void *data, int32_t dataLen, void *out,
                         int32_t *outLen)
{
    HostRequest request;
    request.category = category ? category : "";
    request.command = command ? command : "";
    // Kept apart from the bytes because a null pointer and an empty datum both leave request.data
    // empty.
    request.dataNull = data == nullptr;
    if (data && dataLen > 0)
        request.data.assign(static_cast<const char *>(data), static_cast<size_t>(dataLen));
    request.hasOut = out != nullptr;
    request.outLenIn = outLen ? *outLen : -1;
    request.thread = selfId();

    HostAnswer answer;
    bool scripted = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before an answer is chosen, so a responder that looks at requests() already
        // sees the request it is answering.
        requests_.push_back(request);
        auto found = scripts_.find({request.category, request.command});
        // A script set with an empty list counts as no script, and the request falls through to
        // the responder.
        if (found != scripts_.end() && !found->second.answers.empty()) {
            Script &s = found->second;
            answer = s.answers[s.next];
            // Stops at the last answer, which then repeats: with answers A and B the requests get
            // A, B, B and so on.
            if (s.next + 1 < s.answers.size())
                ++s.next;
            scripted = true;
        }
    }
    // Evaluated left to right, outside the lock: the responder is asked only without a script, and
    // the built-ins only if it is unset or declines. When nobody answers, anything a declining
    // responder left in the answer is replaced by an empty success.
    if (!scripted && !(responder && responder(request, answer)) && !builtIn(request, data, answer))
        answer = HostAnswer::none();
    return deliver(answer, out, outLen);
}

bool TestHost::builtIn(const HostRequest &request, const void *data, HostAnswer &answer)
{
    if (request.category == "THREAD" && request.command == "create") {
        // The length comes from the recorded copy, so a zero or negative dataLen arrives as 0 and
        // is refused by startThread().
        uint64_t id = startThread(data, static_cast<int32_t>(request.data.size()));
        answer = id ? HostAnswer::string(hex(id)) : HostAnswer::failure(MRVN_ERR_INVALID_PARAM);
        return true;
    }
    if (request.category == "THREAD" && request.command == "self") {
        answer = HostAnswer::string(hex(selfId()));
        return true;
    }
    // For this command the category is the property's name, whatever it is; the two THREAD
    // commands were handled above.
    if (request.command == "get") {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = properties.find(request.category);
        answer = found != properties.end() ? HostAnswer::buffer(found->second)
                                           : HostAnswer::failure(missingPropertyResult);
        return true;
    }
    return false;
}

uint64_t TestHost::startThread(const void *data, int32_t dataLen)
{
    // The datum is two 8-byte pointers side by side, the entry at offset 0 and its argument at
    // offset 8. They are copied out with memcpy because the caller's bytes need not be aligned.
    if (!data || dataLen != 16)
        return 0;
    mrvn_ThreadEntry entry = nullptr;
    void *argument = nullptr;
    std::memcpy(&entry, data, sizeof entry);
    std::memcpy(&argument, static_cast<const char *>(data) + 8, sizeof argument);
    if (!entry)
        return 0;
    // Drawn here rather than by the new thread, since "create" must return the identifier possibly
    // before that thread has run.
    uint64_t id = g_nextThreadId++;
    // Held until the bookkeeping is complete: a request from the new thread blocks in handle()
    // until the thread is listed and counted.
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back([entry, argument, id] {
        tl_threadId = id;
        entry(argument);
    });
    ++threadsStarted_;
    return id;
}

void TestHost::joinThreads()
{
    // Repeats because a thread being joined may start others. Each pass moves the known threads
    // out under the lock and joins them without it, since their own requests need that mutex. It
    // ends when no thread but possibly the caller itself is left.
    for (;;) {
        std::vector<std::thread> batch;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = threads_.begin(); it != threads_.end();) {
                if (it->get_id() == std::this_thread::get_id()) {
                    ++it;  // a host thread cannot wait for itself
                } else {
                    batch.push_back(std::move(*it));
                    it = threads_.erase(it);
                }
            }
        }
        if (batch.empty())
            return;
        for (std::thread &t : batch)
            t.join();
    }
}

size_t TestHost::threadsStarted() const
{
    // Counts starts, so joining threads does not lower it.
    std::lock_guard<std::mutex> lock(mutex_);
    return threadsStarted_;
}

void TestHost::answer(const std::string &category, const std::string &command, HostAnswer answer)
{
    // A script of one answer never advances, so it serves every later request too.
    script(category, command, {std::move(answer)});
}

void TestHost::script(const std::string &category, const std::string &command, std::vector<HostAnswer> answers)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Script &s = scripts_[{category, command}];
    s.answers = std::move(answers);
    // A new script starts from its first answer, however far the replaced one had got.
    s.next = 0;
}

void TestHost::answerString(const std::string &category, const std::string &command, const std::string &text,
                            int32_t rc)
{
    answer(category, command, HostAnswer::string(text, rc));
}

void TestHost::answerBuffer(const std::string &category, const std::string &command, const std::string &value,
                            int32_t rc)
{
    answer(category, command, HostAnswer::buffer(value, rc));
}

void TestHost::answerBlock(const std::string &category, const std::string &command, const std::string &raw,
                           int32_t rc)
{
    answer(category, command, HostAnswer::block(raw, rc));
}

void TestHost::answerPending(const std::string &category, const std::string &command)
{
    answer(category, command, HostAnswer::pending());
}

void TestHost::answerFailure(const std::string &category, const std::string &command, int32_t rc)
{
    answer(category, command, HostAnswer::failure(rc));
}

void TestHost::forget(const std::string &category, const std::string &command)
{
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.erase({category, command});
}

void TestHost::setProperty(const std::string &name, const std::string &value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    properties[name] = value;
}

std::vector<HostRequest> TestHost::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<HostRequest> TestHost::requests(const std::string &category, const std::string &command) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<HostRequest> matching;
    for (const HostRequest &r : requests_)
        if (r.category == category && r.command == command)
            matching.push_back(r);
    return matching;
}

size_t TestHost::count(const std::string &category, const std::string &command) const
{
    return requests(category, command).size();
}

void TestHost::clearRequests()
{
    // Only the record is emptied; scripts keep their current position.
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

std::vector<TestHost::FileTransfer> TestHost::fileTransfers() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fileTransfers_;
}

std::vector<void *> TestHost::readyCalls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return readyCalls_;
}

/* ---- AndroidLogCapture ------------------------------------------------------ */

AndroidLogCapture::AndroidLogCapture()
{
    // The object itself is the hook's context, which is how the static hook() finds the instance
    // to append to.
    vex_android_log_set_hook(&AndroidLogCapture::hook, this);
}

AndroidLogCapture::~AndroidLogCapture()
{
    vex_android_log_set_hook(nullptr, nullptr);
}

void AndroidLogCapture::hook(void *context, int prio, const char *tag, const char *text)
{
    auto *self = static_cast<AndroidLogCapture *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back({prio, tag, text});
}

std::vector<LogLine> AndroidLogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool AndroidLogCapture::contains(const std::string &needle) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const LogLine &line : lines_)
        if (line.text.find(needle) != std::string::npos)
            return true;
    return false;
}

std::string AndroidLogCapture::all() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string joined;
    for (const LogLine &line : lines_)
        joined += line.text + "\n";
    return joined;
}

void AndroidLogCapture::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

/* ---- DeviceRoot ------------------------------------------------------------- */

DeviceRoot::DeviceRoot()
{
    // dir_ is a member and so already exists here. On destruction the order is reversed: the root
    // is reset in the destructor's body, before dir_ deletes the directory.
    if (vex_set_device_root(dir_.path().c_str()) != MRVN_OK)
        ADD_FAILURE() << "vex_set_device_root failed for " << dir_.path();
}

DeviceRoot::~DeviceRoot()
{
    (void)vex_set_device_root("");
}

std::string DeviceRoot::path(const std::string &devicePath) const
{
    // No separator is added, so devicePath must begin with a slash.
    return dir_.path() + devicePath;
}

void DeviceRoot::write(const std::string &devicePath, const std::string &content) const
{
    // Leading slashes are dropped because TempDir puts its own between directory and name:
    // "/data/a" is passed on as "data/a".
    dir_.write(devicePath.substr(devicePath.find_first_not_of('/')), content);
}

std::string DeviceRoot::read(const std::string &devicePath) const
{
    return dir_.read(devicePath.substr(devicePath.find_first_not_of('/')));
}

/* ---- TestLibrary: the extra library-table entries --------------------------- */

namespace {

constexpr size_t kMaxTestLibraries = 16;
std::mutex g_libraryLock;
mrvn_LibraryEntry g_libraries[kMaxTestLibraries];
// Table entries point to their names, so the text is kept in static storage that outlives the
// caller's string.
char g_libraryNames[kMaxTestLibraries][128];
size_t g_libraryCount = 0;

} // namespace

TestLibrary::TestLibrary(const std::string &name, int32_t handle, mrvn_PluginSymbolLookup lookup) : handle_(handle)
{
    std::lock_guard<std::mutex> lock(g_libraryLock);
    // A name may have at most 127 characters, which leaves room for the terminator in its 128-byte
    // slot.
    if (g_libraryCount == kMaxTestLibraries || name.size() >= sizeof g_libraryNames[0]) {
        ADD_FAILURE() << "cannot register test library " << name;
        handle_ = 0;
        return;
    }
    size_t i = g_libraryCount++;
    std::memcpy(g_libraryNames[i], name.c_str(), name.size() + 1);
    g_libraries[i] = {g_libraryNames[i], handle, lookup};
}

TestLibrary::~TestLibrary()
{
    std::lock_guard<std::mutex> lock(g_libraryLock);
    for (size_t i = 0; i < g_libraryCount; ++i) {
        if (g_libraries[i].handle != handle_)
            continue;
        // Closes the gap so that the used entries stay contiguous from index 0. The name text
        // moves too, and each entry is rebuilt to point to its new slot; copying the struct whole
        // would keep a pointer to the old slot, which a later registration may overwrite.
        for (size_t j = i + 1; j < g_libraryCount; ++j) {
            std::memcpy(g_libraryNames[j - 1], g_libraryNames[j], sizeof g_libraryNames[j]);
            g_libraries[j - 1] = {g_libraryNames[j - 1], g_libraries[j].handle, g_libraries[j].lookup};
        }
        --g_libraryCount;
        return;
    }
}

/* ---- FaultInjector ---------------------------------------------------------- */

namespace {

std::mutex g_faultLock;
FaultInjector *g_faults = nullptr;

} // namespace

FaultInjector::FaultInjector()
{
    std::lock_guard<std::mutex> lock(g_faultLock);
    if (g_faults)
        ADD_FAILURE() << "only one dmetest::FaultInjector may exist at a time";
    g_faults = this;
}

FaultInjector::~FaultInjector()
{
    std::lock_guard<std::mutex> lock(g_faultLock);
    // Clears the pointer only if it still refers to this object, so another registered injector
    // stays in place.
    if (g_faults == this)
        g_faults = nullptr;
}

void FaultInjector::failAt(mrvn_FaultSite site, uint64_t nth)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Turns the relative number into an absolute one: after 3 calls, nth = 2 plans call 5 to fail.
    // Passing 0 cancels the plan.
    plans_[site].failAt = nth ? plans_[site].calls + nth : 0;
}

void FaultInjector::failFrom(mrvn_FaultSite site, uint64_t nth)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted like failAt() but stored separately, so a site can have both plans at once.
    plans_[site].failFrom = nth ? plans_[site].calls + nth : 0;
}

uint64_t FaultInjector::calls(mrvn_FaultSite site) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return plans_[site].calls;
}

void FaultInjector::reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (Plan &p : plans_)
        p = Plan{};
}

bool FaultInjector::check(int32_t site)
{
    // The site arrives as a plain integer and indexes plans_, so values outside the enumeration
    // are turned away uncounted.
    if (site < 0 || site >= MRVN_FAULT_SITE_COUNT)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    Plan &p = plans_[site];
    // Counting first makes call numbers start at 1, so a failAt of 0 never matches. failFrom needs
    // its explicit test, because every call number is at least 0.
    uint64_t call = ++p.calls;
    return call == p.failAt || (p.failFrom != 0 && call >= p.failFrom);
}

} // namespace dmetest

/* ---- The seams' definitions (weak hidden references in the library) -------- */

extern "C" const mrvn_LibraryEntry *mrvn_testLibraryTable(size_t *count)
{
    std::lock_guard<std::mutex> lock(dmetest::g_libraryLock);
    *count = dmetest::g_libraryCount;
    // The array is static, so this address is the same on each call; only the first *count entries
    // are in use.
    return dmetest::g_libraries;
}

extern "C" int32_t mrvn_testFault(int32_t site)
{
    // Held through check(), so an injector's destructor on another thread waits until the call has
    // finished with it. Without an injector no operation is made to fail.
    std::lock_guard<std::mutex> lock(dmetest::g_faultLock);
    return dmetest::g_faults && dmetest::g_faults->check(site) ? 1 : 0;
}
