// Threads, semaphores, mutexes and interlocked integer operations over POSIX threads.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

// A process-private counting semaphore, created with the count 0.
class HostSemaphore {
public:
    HostSemaphore();
    ~HostSemaphore();
    HostSemaphore(const HostSemaphore&) = delete;
    HostSemaphore& operator=(const HostSemaphore&) = delete;

    // Destroys and creates the semaphore again, dropping pending posts.
    void reinit();
    void signal();
    void signalMany(int count);
    void await();
    int value();

private:
    sem_t sema;
};

class HostMutex {
public:
    HostMutex();
    explicit HostMutex(bool recursive);
    ~HostMutex();
    HostMutex(const HostMutex&) = delete;
    HostMutex& operator=(const HostMutex&) = delete;

    void acquire();
    void release();

private:
    pthread_mutex_t mutex;
};

void* hostThreadTrampoline(void* self);

// Base of a thread object; the subclass supplies the body. Stopping a running thread
// is deferred cancellation followed by a join.
class HostThread {
public:
    HostThread();
    virtual ~HostThread();
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

    // Starts the body on a new thread; Exception::InvalidOperation while one still runs.
    virtual void launch();
    virtual void abort();
    virtual int threadBody() = 0;
    // Waits for the body to return on its own and releases the thread.
    void join();

    // The body's result once it returned; std::logic_error while the thread may run.
    int exitCode() const;
    bool finished() const { return threadFinished; }

protected:
    pthread_t threadHandle;
    volatile int32_t threadExitCode;
    volatile bool threadFinished;
    HostSemaphore threadWake;

private:
    friend void* hostThreadTrampoline(void* self);
    // Cancels and joins a running thread; releases the handle of a finished one.
    void stopThread();

    bool threadLaunched = false;
};

// Interlocked operations on aligned 32-bit variables: one locked instruction each,
// fully ordered, returning the value held before.
inline int32_t atomicSwap(volatile int32_t* var, int32_t value)
{
    return __atomic_exchange_n(var, value, __ATOMIC_SEQ_CST);
}

inline int32_t atomicCompareSwap(volatile int32_t* var, int32_t newValue, int32_t comparand)
{
    __atomic_compare_exchange_n(var, &comparand, newValue, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

inline int32_t atomicAdd(volatile int32_t* var, int32_t amount)
{
    return __atomic_fetch_add(var, amount, __ATOMIC_SEQ_CST);
}

inline int32_t atomicIncrement(volatile int32_t* var)
{
    return atomicAdd(var, 1);
}

inline int32_t atomicDecrement(volatile int32_t* var)
{
    return atomicAdd(var, -1);
}

inline int atomicSwapInt(volatile int* var, int value)
{
    return __atomic_exchange_n(var, value, __ATOMIC_SEQ_CST);
}
