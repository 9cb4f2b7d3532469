// Recursive mutexes, condition variables, semaphores and host threads.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <pthread.h>
#include <thread>

#include "dme/mrvn_result.h"
#include "dme/engine/mrvn_hal_thread.h"
#include "platform/mrvn_hal_guard.h"
#include "support/test_host.h"

namespace {

// Whether another thread could take the mutex right now.
bool lockableElsewhere(mrvn_Mutex *mutex)
{
    bool taken = false;
    std::thread other([&] {
        if (pthread_mutex_trylock(mutex) == 0) {
            taken = true;
            pthread_mutex_unlock(mutex);
        }
    });
    other.join();
    return taken;
}

TEST(Mutex, IsRecursiveAndReleasedOnlyByTheLastUnlock)
{
    mrvn_Mutex mutex;
    ASSERT_EQ(mrvn_HALMutexInit(&mutex), 0);
    EXPECT_EQ(mrvn_HALMutexLock(&mutex), 0);
    EXPECT_EQ(mrvn_HALMutexLock(&mutex), 0);  // a plain mutex would deadlock here
    EXPECT_EQ(mrvn_HALMutexUnlock(&mutex), 0);
    EXPECT_FALSE(lockableElsewhere(&mutex));
    EXPECT_EQ(mrvn_HALMutexUnlock(&mutex), 0);
    EXPECT_TRUE(lockableElsewhere(&mutex));
    EXPECT_EQ(mrvn_HALMutexDestroy(&mutex), 0);
}

// Every scoped lock of the engine is this guard; a nested guard on the same
// thread must release only its own hold, and a null mutex means no lock.
TEST(MutexGuard, HoldsTheMutexForItsScopeOnly)
{
    mrvn_Mutex mutex;
    ASSERT_EQ(mrvn_HALMutexInit(&mutex), 0);
    {
        dme::platform::MutexGuard outer(&mutex);
        EXPECT_FALSE(lockableElsewhere(&mutex));
        {
            dme::platform::MutexGuard inner(&mutex);
            EXPECT_FALSE(lockableElsewhere(&mutex));
        }
        EXPECT_FALSE(lockableElsewhere(&mutex)) << "the inner guard gave up the outer one's hold";
    }
    EXPECT_TRUE(lockableElsewhere(&mutex));
    {
        dme::platform::MutexGuard none(nullptr);
        EXPECT_TRUE(lockableElsewhere(&mutex));
    }
    EXPECT_EQ(mrvn_HALMutexDestroy(&mutex), 0);
}

TEST(CondVar, WaitReturnsAfterSignalAndBroadcast)
{
    mrvn_Mutex mutex;
    mrvn_CondVar condition;
    ASSERT_EQ(mrvn_HALMutexInit(&mutex), 0);
    ASSERT_EQ(mrvn_HALCondVarInit(&condition), 0);
    int stage = 0;
    int woken = 0;
    auto waiter = [&] {
        mrvn_HALMutexLock(&mutex);
        while (stage == 0)
            mrvn_HALCondVarWait(&condition, &mutex);
        ++woken;
        mrvn_HALMutexUnlock(&mutex);
    };
    std::thread a(waiter), b(waiter);
    mrvn_HALMutexLock(&mutex);
    stage = 1;
    EXPECT_EQ(mrvn_HALCondVarSignal(&condition), 0);
    EXPECT_EQ(mrvn_HALCondVarBroadcast(&condition), 0);
    mrvn_HALMutexUnlock(&mutex);
    a.join();
    b.join();
    EXPECT_EQ(woken, 2);
    EXPECT_EQ(mrvn_HALCondVarDestroy(&condition), 0);
    EXPECT_EQ(mrvn_HALMutexDestroy(&mutex), 0);
}

TEST(Semaphore, CountsWaitsAndPosts)
{
    mrvn_Semaphore semaphore;
    ASSERT_EQ(mrvn_HALSemaphoreInit(&semaphore, 2), 0);
    int value = -1;
    EXPECT_EQ(mrvn_HALSemaphoreGetValue(&semaphore, &value), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(mrvn_HALSemaphoreWait(&semaphore), 0);
    EXPECT_EQ(mrvn_HALSemaphoreWait(&semaphore), 0);
    EXPECT_EQ(mrvn_HALSemaphoreGetValue(&semaphore, &value), 0);
    EXPECT_EQ(value, 0);
    // A waiter on the empty semaphore is released by one post.
    std::thread waiter([&] { EXPECT_EQ(mrvn_HALSemaphoreWait(&semaphore), 0); });
    EXPECT_EQ(mrvn_HALSemaphorePost(&semaphore), 0);
    waiter.join();
    EXPECT_EQ(mrvn_HALSemaphoreGetValue(&semaphore, &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(mrvn_HALSemaphoreDestroy(&semaphore), 0);
}

TEST(Sleep, WaitsAtLeastTheGivenMilliseconds)
{
    // A lower bound only: the sleep may last longer on a loaded machine.
    for (uint32_t ms : {0u, 1u, 25u}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(mrvn_HALSleep(ms), 0);
        const auto slept = std::chrono::steady_clock::now() - start;
        EXPECT_GE(slept, std::chrono::milliseconds(ms)) << ms << " ms";
    }
}

/* ---- Threads started through the host ------------------------------------------ */

struct Fanout {
    mrvn_Mutex mutex;
    int runs = 0;
    uint64_t ids[8] = {};
    uint64_t selves[8] = {};
};

struct Job {
    Fanout *fanout;
    int index;
};

int32_t runJob(void *argument)
{
    Job *job = static_cast<Job *>(argument);
    uint64_t self = mrvn_HALThreadSelf();
    mrvn_HALMutexLock(&job->fanout->mutex);
    job->fanout->runs++;
    job->fanout->selves[job->index] = self;
    mrvn_HALMutexUnlock(&job->fanout->mutex);
    return 0;
}

TEST(HostThreadsMany, EachRunsOnceUnderItsOwnIdentifier)
{
    dmetest::TestHost host;
    Fanout fanout;
    ASSERT_EQ(mrvn_HALMutexInit(&fanout.mutex), 0);
    Job jobs[8];
    for (int i = 0; i < 8; ++i) {
        jobs[i] = {&fanout, i};
        mrvn_HALMutexLock(&fanout.mutex);  // ids are stored before the thread reports
        ASSERT_EQ(mrvn_HALThreadCreate(&fanout.ids[i], runJob, &jobs[i]), MRVN_OK);
        mrvn_HALMutexUnlock(&fanout.mutex);
    }
    host.joinThreads();
    EXPECT_EQ(fanout.runs, 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(fanout.selves[i], fanout.ids[i]) << i;
        for (int j = 0; j < i; ++j)
            EXPECT_NE(fanout.ids[i], fanout.ids[j]);
    }
    EXPECT_EQ(host.threadsStarted(), 8u);
    mrvn_HALMutexDestroy(&fanout.mutex);
}

} // namespace
