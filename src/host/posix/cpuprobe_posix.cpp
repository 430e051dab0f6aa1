/*
 * Runs a probe routine under temporary fault handlers, so that a faulting instruction gives false
 * instead of ending the process, and reads, pins and restores processor affinity. The guarded call
 * publishes a jump target for its own thread, and the shared handler either jumps back there or
 * passes the signal on. A pin stores the thread's full processor set, which one later restore puts
 * back.
 */
#include "foundation/cpuprobe.h"

#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace {

// Faults that an instruction the processor lacks, or a bad probe, can raise.
constexpr int kFaultSignals[] = {SIGILL, SIGSEGV, SIGBUS, SIGFPE};
constexpr int kFaultCount = sizeof kFaultSignals / sizeof kFaultSignals[0];

struct sigaction previousActions[kFaultCount];
// Per thread, so a fault on another thread during a probe finds null here and goes to the earlier
// handler instead of jumping onto this stack.
thread_local sigjmp_buf* probeJump = nullptr;

// The full affinity that the last pin replaced (the masks handed out cover 32 processors).
cpu_set_t savedAffinity;
bool affinitySaved = false;

void onProbeFault(int sig, siginfo_t* info, void* context)
{
    if (probeJump)
        siglongjmp(*probeJump, 1);
    // Not a probe's fault: hand it to whoever handled it before.
    for (int i = 0; i < kFaultCount; ++i) {
        if (kFaultSignals[i] != sig)
            continue;
        const struct sigaction& old = previousActions[i];
        if (old.sa_flags & SA_SIGINFO) {
            if (old.sa_sigaction) {
                old.sa_sigaction(sig, info, context);
                return;
            }
        } else if (old.sa_handler == SIG_IGN) {
            return;
        } else if (old.sa_handler != SIG_DFL) {
            old.sa_handler(sig);
            return;
        }
        // The signal stays blocked while its handler runs, so the raised one is taken after the
        // return, by the default action just put back.
        sigaction(sig, &old, nullptr);
        raise(sig);
        return;
    }
}

uint32_t lowMask(const cpu_set_t& set)
{
    uint32_t mask = 0;
    for (int cpu = 0; cpu < 32; ++cpu)
        if (CPU_ISSET(cpu, &set))
            mask |= 1u << cpu;
    return mask;
}

} // namespace

bool cpuProbeGuardedCall(CpuProbeCode code)
{
    struct sigaction action = {};
    action.sa_sigaction = onProbeFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kFaultCount; ++i)
        sigaction(kFaultSignals[i], &action, &previousActions[i]);

    sigjmp_buf env;
    volatile bool returned = false;
    // The nonzero argument saves the signal mask: the jump leaves the handler without returning,
    // so the faulting signal would otherwise stay blocked.
    if (sigsetjmp(env, 1) == 0) {
        probeJump = &env;
        code();
        returned = true;
    }
    probeJump = nullptr;

    for (int i = 0; i < kFaultCount; ++i)
        sigaction(kFaultSignals[i], &previousActions[i], nullptr);
    return returned;
}

bool cpuProbeAffinityMasks(uint32_t* processMask, uint32_t* systemMask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return false;
    // With 4 processors online the system mask is (1 << 4) - 1 = 0xF; from 32 on a constant is
    // used, because shifting a 32-bit value by 32 is undefined.
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online < 1)
        return false;
    *processMask = lowMask(set);
    *systemMask = online >= 32 ? 0xFFFFFFFFu : (1u << online) - 1;
    return true;
}

uint32_t cpuProbeSetThreadAffinity(uint32_t mask)
{
    cpu_set_t previous;
    CPU_ZERO(&previous);
    if (pthread_getaffinity_np(pthread_self(), sizeof previous, &previous) != 0)
        return 0;
    cpu_set_t wanted;
    CPU_ZERO(&wanted);
    for (int cpu = 0; cpu < 32; ++cpu)
        if (mask & (1u << cpu))
            CPU_SET(cpu, &wanted);
    if (pthread_setaffinity_np(pthread_self(), sizeof wanted, &wanted) != 0)
        return 0;
    savedAffinity = previous;
    affinitySaved = true;
    uint32_t low = lowMask(previous);
    // Zero means failure, so a thread allowed only on processors above 31 reports all ones
    // instead.
    return low ? low : 0xFFFFFFFFu;
}

void cpuProbeRestoreThreadAffinity(uint32_t)
{
    if (!affinitySaved)
        return;
    pthread_setaffinity_np(pthread_self(), sizeof savedAffinity, &savedAffinity);
    affinitySaved = false;
}


