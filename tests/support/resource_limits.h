// Process limits that make host writes and allocations fail on purpose (POSIX only).
#pragma once

#ifndef _WIN32
#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

// A limit on the resource while the object lives; the previous limit comes back after.
class ResourceCap {
public:
    ResourceCap(int resource, rlim_t limit) : resource_(resource)
    {
        getrlimit(resource_, &saved_);
        struct rlimit cap = saved_;
        cap.rlim_cur = limit;
        applied_ = setrlimit(resource_, &cap) == 0;
    }
    ~ResourceCap() { setrlimit(resource_, &saved_); }
    ResourceCap(const ResourceCap&) = delete;
    ResourceCap& operator=(const ResourceCap&) = delete;

    bool applied() const { return applied_; }

private:
    int resource_;
    struct rlimit saved_;
    bool applied_ = false;
};

// Writes past the size fail with EFBIG instead of raising SIGXFSZ.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes) : signal_(signal(SIGXFSZ, SIG_IGN)), cap_(RLIMIT_FSIZE, bytes) {}
    ~FileSizeCap() = default;

    bool applied() const { return cap_.applied(); }

private:
    struct SignalRestore {
        explicit SignalRestore(void (*previous)(int)) : previous(previous) {}
        ~SignalRestore() { signal(SIGXFSZ, previous); }
        void (*previous)(int);
    } signal_;
    ResourceCap cap_;
};

// Leaves the process little more address space than it uses, so that a huge allocation
// fails instead of passing unnoticed on a lazily committing host.
inline rlim_t addressSpaceInUse()
{
    unsigned long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}
#endif
