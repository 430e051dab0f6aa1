#include "foundation/pagefault.h"

#include <signal.h>

namespace {

struct sigaction previousAction;

void onSegv(int sig, siginfo_t* info, void* context)
{
    if (pageFaultDispatch(reinterpret_cast<uintptr_t>(info->si_addr)))
        return;
    // Not ours: hand it to whoever was there before.
    if (previousAction.sa_flags & SA_SIGINFO) {
        if (previousAction.sa_sigaction) {
            previousAction.sa_sigaction(sig, info, context);
            return;
        }
    } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(sig);
        return;
    }
    // Default action: the faulting instruction runs again and takes it.
    signal(SIGSEGV, SIG_DFL);
}

} // namespace

void pageFaultHostInstall()
{
    struct sigaction sa = {};
    sa.sa_sigaction = onSegv;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &previousAction);
}

void pageFaultHostRemove()
{
    sigaction(SIGSEGV, &previousAction, nullptr);
}
