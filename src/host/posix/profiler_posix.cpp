/*
 * Samples the instruction address of one thread and finds the loaded module an address belongs to.
 * Attaching makes the calling thread the target and installs the signal handler; each sample
 * signals that thread, whose handler stores the address and posts a semaphore the sampler waits
 * on. Detaching takes down both, so sampling belongs strictly between the two calls. Module
 * lookups walk the loaded objects and do not need the attachment.
 */
#include "foundation/profiler.h"

#include <cerrno>
#include <climits>
#include <link.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

// The sampler interrupts the emulation thread with a signal whose handler notes the
// interrupted instruction address.
pthread_t target;
sem_t sampleDone;
volatile uintptr_t sampledIp = 0;
struct sigaction previousAction;

void onSample(int, siginfo_t*, void* context)
{
    // sem_post may change errno, and the interrupted code could be about to read it.
    int savedErrno = errno;
    // Stored before the post, so that a sampler woken by it finds the address in place.
    sampledIp = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EIP]);
    sem_post(&sampleDone);
    errno = savedErrno;
}

struct ModuleQuery {
    uintptr_t address;
    bool found;
    uintptr_t start;
    uintptr_t end; // one past
    std::string path;
};

int findModule(dl_phdr_info* info, size_t, void* data)
{
    ModuleQuery* q = static_cast<ModuleQuery*>(data);
    uintptr_t lo = UINTPTR_MAX, hi = 0;
    bool inside = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        uintptr_t s = info->dlpi_addr + ph.p_vaddr;
        uintptr_t e = s + ph.p_memsz;
        lo = s < lo ? s : lo;
        hi = e > hi ? e : hi;
        // Membership is tested per segment, so an address in a gap between segments does not
        // match, although lo to hi spans the gaps.
        if (q->address >= s && q->address < e)
            inside = true;
    }
    if (!inside)
        return 0;
    q->found = true;
    q->start = lo;
    q->end = hi;
    if (info->dlpi_name && info->dlpi_name[0]) {
        q->path = info->dlpi_name;
    } else {
        // The program itself comes without a name.
        char buf[PATH_MAX];
        // readlink adds no terminator, so the string is built from the returned length.
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        q->path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    // A nonzero result stops the walk over the modules.
    return 1;
}

bool queryModule(uintptr_t address, ModuleQuery& q)
{
    q.address = address;
    q.found = false;
    dl_iterate_phdr(findModule, &q);
    return q.found && !q.path.empty();
}

} // namespace

bool profHostAttach()
{
    target = pthread_self();
    sem_init(&sampleDone, 0, 0);
    struct sigaction sa = {};
    sa.sa_sigaction = onSample;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    return sigaction(SIGPROF, &sa, &previousAction) == 0;
}

void profHostDetach()
{
    // A sample whose signal has not been taken yet would meet the default action, which
    // ends the process: ignoring the signal for a moment discards it.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPROF, &ignore, nullptr);
    sigaction(SIGPROF, &previousAction, nullptr);
    sem_destroy(&sampleDone);
}

// A normal thread cannot raise its priority on POSIX without privileges.
void profHostRaisePriority() {}

bool profHostSample(uintptr_t& ip)
{
    if (pthread_kill(target, SIGPROF) != 0)
        return false;
    timespec deadline;
    // sem_timedwait takes an absolute time on this clock. The limit is 100 ms: 950,000,000 ns
    // becomes 1,050,000,000, which carries into 50,000,000 ns of the next second.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += 100 * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    int rc;
    // An interrupted wait is not a timeout; the deadline is absolute, so trying again does not
    // move it.
    while ((rc = sem_timedwait(&sampleDone, &deadline)) != 0 && errno == EINTR) {
    }
    if (rc != 0)
        return false;
    ip = sampledIp;
    return true;
}

std::string profHostModulePath(uintptr_t address)
{
    ModuleQuery q;
    return queryModule(address, q) ? q.path : std::string();
}

bool profHostModuleRange(uintptr_t address, uintptr_t& start, uint32_t& size, std::string& path)
{
    ModuleQuery q;
    if (!queryModule(address, q))
        return false;
    start = q.start;
    size = static_cast<uint32_t>(q.end - q.start);
    path = q.path;
    return true;
}
