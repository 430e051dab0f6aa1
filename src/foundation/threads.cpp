#include "foundation/threads.h"

#include "foundation/exceptions.h"

#include <cerrno>
#include <stdexcept>

HostSemaphore::HostSemaphore()
{
    sem_init(&sema, 0, 0);
}

HostSemaphore::~HostSemaphore()
{
    sem_destroy(&sema);
}

void HostSemaphore::reinit()
{
    sem_destroy(&sema);
    sem_init(&sema, 0, 0);
}

void HostSemaphore::signal()
{
    sem_post(&sema);
}

void HostSemaphore::signalMany(int count)
{
    // No batch post on every host: the posts are simply issued back to back.
    for (int i = 0; i < count; ++i)
        sem_post(&sema);
}

void HostSemaphore::await()
{
    // Signal handlers (the profiler's sampling signal) may interrupt the wait.
    while (sem_wait(&sema) != 0 && errno == EINTR) {
    }
}

int HostSemaphore::value()
{
    int v = 0;
    sem_getvalue(&sema, &v);
    return v;
}

HostMutex::HostMutex() : HostMutex(false) {}

HostMutex::HostMutex(bool recursive)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    if (recursive)
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

HostMutex::~HostMutex()
{
    pthread_mutex_destroy(&mutex);
}

void HostMutex::acquire()
{
    pthread_mutex_lock(&mutex);
}

void HostMutex::release()
{
    pthread_mutex_unlock(&mutex);
}

HostThread::HostThread() : threadHandle(), threadExitCode(0), threadFinished(false) {}

HostThread::~HostThread()
{
    stopThread();
}

void HostThread::launch()
{
    // A second thread on one object would leave the first one's handle unjoined for good.
    if (threadLaunched && !threadFinished)
        throw Exception::InvalidOperation("Thread is already running.");
    // A thread whose body returned still holds its stack until it is joined.
    if (threadLaunched && threadFinished) {
        pthread_join(threadHandle, nullptr);
        threadLaunched = false;
    }
    threadFinished = false;
    if (pthread_create(&threadHandle, nullptr, hostThreadTrampoline, this) != 0)
        throw Exception::ThreadCreationError("Thread could not be created.");
    threadLaunched = true;
}

void HostThread::abort()
{
    if (threadLaunched && !threadFinished)
        stopThread();
}

void HostThread::join()
{
    if (!threadLaunched)
        return;
    threadLaunched = false;
    pthread_join(threadHandle, nullptr);
}

void HostThread::stopThread()
{
    if (!threadLaunched)
        return;
    threadLaunched = false;
    if (threadFinished) {
        // The body is done and the thread ends on its own: nothing to wait for, but
        // its resources must not linger.
        pthread_detach(threadHandle);
        return;
    }
    pthread_cancel(threadHandle);
    pthread_join(threadHandle, nullptr);
}

int HostThread::exitCode() const
{
    if (!threadFinished)
        throw std::logic_error("Thread is still running. No return code is available.");
    return threadExitCode;
}

void* hostThreadTrampoline(void* self)
{
    HostThread* t = static_cast<HostThread*>(self);
    t->threadExitCode = t->threadBody();
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    t->threadFinished = true;
    return nullptr;
}
