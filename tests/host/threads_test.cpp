#include "foundation/threads.h"

#include "foundation/exceptions.h"
#include "foundation/timing.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Polls until the predicate holds or about five seconds have passed.
template <typename F>
bool eventually(F pred)
{
    for (int i = 0; i < 500; ++i) {
        if (pred())
            return true;
        hostSleepMs(10);
    }
    return pred();
}

class ReturnThread : public HostThread {
public:
    explicit ReturnThread(int code) : code(code) {}
    ~ReturnThread() override { abort(); }
    int threadBody() override { return code; }

private:
    int code;
};

// Waits on its own semaphore forever: only cancellation ends it.
class BlockedThread : public HostThread {
public:
    ~BlockedThread() override { abort(); }
    int threadBody() override
    {
        volatile int32_t* p = &started;
        atomicSwap(p, 1);
        for (;;)
            threadWake.await();
        return 1;
    }
    int32_t started = 0;
};

class AwaitThread : public HostThread {
public:
    AwaitThread(HostSemaphore& sema, int count) : sema(sema), count(count) {}
    ~AwaitThread() override { abort(); }
    int threadBody() override
    {
        for (int i = 0; i < count; ++i)
            sema.await();
        return count;
    }

private:
    HostSemaphore& sema;
    int count;
};

class LockThread : public HostThread {
public:
    explicit LockThread(HostMutex& m) : m(m) {}
    ~LockThread() override { abort(); }
    int threadBody() override
    {
        m.acquire();
        atomicSwap(&locked, 1);
        m.release();
        return 0;
    }
    volatile int32_t locked = 0;

private:
    HostMutex& m;
};

// Joins another thread, then records that the join returned.
class LockThreadJoiner : public HostThread {
public:
    LockThreadJoiner(HostThread& other, volatile int32_t& joined) : other(other), joined(joined) {}
    ~LockThreadJoiner() override { abort(); }
    int threadBody() override
    {
        other.join();
        atomicSwap(&joined, 1);
        return 0;
    }

private:
    HostThread& other;
    volatile int32_t& joined;
};

} // namespace

TEST(Atomics, ReturnTheOldValue)
{
    volatile int32_t v = 5;
    EXPECT_EQ(atomicIncrement(&v), 5);
    EXPECT_EQ(v, 6);
    EXPECT_EQ(atomicDecrement(&v), 6);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(atomicAdd(&v, -7), 5);
    EXPECT_EQ(v, -2);
    EXPECT_EQ(atomicSwap(&v, 3), -2);
    EXPECT_EQ(atomicCompareSwap(&v, 9, 4), 3);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(atomicCompareSwap(&v, 9, 3), 3);
    EXPECT_EQ(v, 9);
    volatile int i = 1;
    EXPECT_EQ(atomicSwapInt(&i, 2), 1);
    EXPECT_EQ(i, 2);
}

TEST(Atomics, CountsFromManyThreads)
{
    struct Adder : HostThread {
        volatile int32_t* v;
        ~Adder() override { abort(); }
        int threadBody() override
        {
            for (int i = 0; i < 100000; ++i)
                atomicIncrement(v);
            return 0;
        }
    };
    volatile int32_t v = 0;
    Adder a[4];
    for (Adder& t : a) {
        t.v = &v;
        t.launch();
    }
    EXPECT_TRUE(eventually([&] { return a[0].finished() && a[1].finished() && a[2].finished() && a[3].finished(); }));
    EXPECT_EQ(v, 400000);
}

TEST(HostThreadTest, ExitCodeOnlyOnceFinished)
{
    ReturnThread t(7);
    try {
        t.exitCode();
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Thread is still running. No return code is available.");
    }
    t.launch();
    ASSERT_TRUE(eventually([&] { return t.finished(); }));
    EXPECT_EQ(t.exitCode(), 7);
    // A finished thread may be launched again.
    t.launch();
    ASSERT_TRUE(eventually([&] { return t.finished(); }));
    EXPECT_EQ(t.exitCode(), 7);
}

// Each relaunch releases the finished thread; a leak runs out of address space for stacks
// after a few hundred.
TEST(HostThreadTest, RelaunchingAFinishedThreadReleasesIt)
{
    ReturnThread t(3);
    for (int i = 0; i < 1200; ++i) {
        ASSERT_NO_THROW(t.launch()) << "relaunch " << i;
        for (int spin = 0; spin < 1000000 && !t.finished(); ++spin)
            hostYield();
        ASSERT_TRUE(t.finished());
    }
    EXPECT_EQ(t.exitCode(), 3);
}

TEST(HostThreadTest, AbortCancelsABlockedThread)
{
    BlockedThread t;
    t.launch();
    ASSERT_TRUE(eventually([&] { return t.started == 1; }));
    t.abort();
    EXPECT_FALSE(t.finished());
    EXPECT_THROW(t.exitCode(), std::logic_error);
    // A second stop, and the destructor's, find nothing left to cancel.
    t.abort();
}

// Relaunching a running thread is refused (each attempt used to leak the running one's
// handle) and leaves it running; once stopped it launches again.
TEST(HostThreadTest, LaunchingARunningThreadIsRefused)
{
    BlockedThread t;
    t.launch();
    ASSERT_TRUE(eventually([&] { return t.started == 1; }));
    for (int i = 0; i < 1200; ++i)
        ASSERT_THROW(t.launch(), Exception::LogicError) << "relaunch " << i;
    EXPECT_FALSE(t.finished());
    t.abort();
    t.started = 0;
    t.launch();
    EXPECT_TRUE(eventually([&] { return t.started == 1; }));
}

TEST(HostThreadTest, DestroyingARunningThreadStopsIt)
{
    auto* t = new BlockedThread;
    t->launch();
    ASSERT_TRUE(eventually([&] { return t->started == 1; }));
    delete t;
}

// A join waits for a body that ends on its own: the body here ends only after the
// semaphore's posts, which come after the join has begun.
TEST(HostThreadTest, JoinWaitsForTheBodyToReturn)
{
    HostSemaphore sema;
    AwaitThread t(sema, 2);
    t.launch();
    volatile int32_t joined = 0;
    LockThreadJoiner joiner(t, joined);
    joiner.launch();
    hostSleepMs(50);
    EXPECT_EQ(joined, 0);
    EXPECT_FALSE(t.finished());
    sema.signalMany(2);
    ASSERT_TRUE(eventually([&] { return joined == 1; }));
    EXPECT_TRUE(t.finished());
    EXPECT_EQ(t.exitCode(), 2);
    joiner.join();
    // A second join finds nothing to wait for.
    t.join();
}

TEST(HostSemaphoreTest, SignalManyLetsAsManyThrough)
{
    HostSemaphore sema;
    AwaitThread t(sema, 3);
    t.launch();
    sema.signalMany(2);
    hostSleepMs(30);
    EXPECT_FALSE(t.finished());
    sema.signal();
    ASSERT_TRUE(eventually([&] { return t.finished(); }));
    EXPECT_EQ(t.exitCode(), 3);
    EXPECT_EQ(sema.value(), 0);

    sema.signalMany(3);
    EXPECT_EQ(sema.value(), 3);
    sema.reinit();
    EXPECT_EQ(sema.value(), 0);
    sema.signal();
    sema.await();
    EXPECT_EQ(sema.value(), 0);
}

TEST(HostMutexTest, RecursiveNeedsAsManyReleases)
{
    HostMutex m(true);
    m.acquire();
    m.acquire();
    LockThread t(m);
    t.launch();
    m.release();
    hostSleepMs(50);
    EXPECT_EQ(t.locked, 0);
    m.release();
    ASSERT_TRUE(eventually([&] { return t.finished(); }));
    EXPECT_EQ(t.locked, 1);
}

TEST(HostMutexTest, DefaultMutexExcludesOtherThreads)
{
    HostMutex m;
    m.acquire();
    LockThread t(m);
    t.launch();
    hostSleepMs(50);
    EXPECT_EQ(t.locked, 0);
    m.release();
    ASSERT_TRUE(eventually([&] { return t.finished(); }));
    EXPECT_EQ(t.locked, 1);
}
