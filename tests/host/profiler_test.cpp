#include "foundation/profiler.h"

#include "foundation/hostmem.h"
#include "foundation/threads.h"
#include "foundation/timing.h"
#include "support/log_capture.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#include <pthread.h>
#endif

namespace {

int __attribute__((noinline)) profiledFunction(int x)
{
    return x * 3 + 1;
}

const char* exeName()
{
#ifdef _WIN32
    return "test_host.exe";
#else
    return "test_host";
#endif
}

uintptr_t codeAddress()
{
    return reinterpret_cast<uintptr_t>(&profiledFunction);
}

} // namespace

TEST(Profiler, FirstRegistrationWinsAndCountsAreReported)
{
    static char first[256], second[256];
    profAddSource("EERec", first, sizeof first);
    profAddSource("EERec", second, sizeof second);
    profAddSource("IOPRec", second + 128, 16);
    for (int i = 0; i < 3; ++i)
        profCountSample(reinterpret_cast<uintptr_t>(first) + 255);
    profCountSample(reinterpret_cast<uintptr_t>(second) + 130);
    profCountSample(reinterpret_cast<uintptr_t>(second) + 144); // past IOPRec: the module's
    profCountSample(reinterpret_cast<uintptr_t>(first) + 256);  // past EERec as well
    std::string text = profReportText(6);
    EXPECT_EQ(text.substr(0, text.find("\n|") + 2), "|EERec: 50 IOPRec: 16.6667  Total 66.6667\n|") << text;
    // The counts start again, and the module records are gone.
    EXPECT_EQ(profReportText(3), "|EERec: 0 IOPRec: 0  Total 0\n|");
    profDropSource("EERec");
    profDropSource("IOPRec");
    profDropSource("IOPRec");
    EXPECT_EQ(profReportText(3), "| Total 0\n|");
}

TEST(Profiler, PercentagesRoundToNearestUnderTheEeMxcsr)
{
    static char range[16];
    profAddSource("EERec", range, sizeof range);
    for (int i = 0; i < 14; ++i)
        profCountSample(reinterpret_cast<uintptr_t>(range));
    // Round toward zero and flush to zero, as the emulation thread runs.
    uint32_t saved, eeImage = 0xFFC0;
    asm volatile("stmxcsr %0" : "=m"(saved));
    asm volatile("ldmxcsr %0" : : "m"(eeImage));
    std::string text = profReportText(27);
    uint32_t after;
    asm volatile("stmxcsr %0" : "=m"(after));
    asm volatile("ldmxcsr %0" : : "m"(saved));
    profDropSource("EERec");
    // 1400 / 27 is 51.85185...; truncation would print 51.8518.
    EXPECT_EQ(text, "|EERec: 51.8519  Total 51.8519\n|");
    EXPECT_EQ(after, eeImage);
}

TEST(Profiler, ModulesAreNamedAndSortedByHits)
{
    profCountSample(codeAddress());
    profCountSample(codeAddress());
    profCountSample(0); // nothing is loaded at address 0
    std::string text = profReportText(3);
    std::string name = exeName();
    EXPECT_EQ(text, "| Total 0\n|" + name + ": 66.6667 [Unknown]: 33.3333 ") << text;
}

TEST(Profiler, ASourceHidesItsModule)
{
    profAddSourceFromAddress("Mine", reinterpret_cast<void*>(codeAddress()));
    profAddSourceFromAddress(nullptr, reinterpret_cast<void*>(codeAddress()));
    profCountSample(codeAddress());
    std::string text = profReportText(1);
    // The named registration covers the whole program, so the unnamed one of the same
    // module is listed but never counted, and no module record appears.
    EXPECT_EQ(text, std::string("|Mine: 100 ") + exeName() + ": 0  Total 100\n|") << text;
    profDropSource("Mine");
    profDropSource(exeName());
    EXPECT_EQ(profReportText(1), "| Total 0\n|");
}

// The first report comes with the 502nd pass, over the 501 samples counted before it.
TEST(Profiler, FirstReportAfterFiveHundredAndOneSamples)
{
    static char range[64];
    profAddSource("Counted", range, sizeof range);
    LogCapture log;
    uint32_t samples = 0;
    for (int i = 0; i < 501; ++i)
        profSampleStep(samples, i % 3 != 0, reinterpret_cast<uintptr_t>(range));
    EXPECT_EQ(samples, 501u);
    EXPECT_EQ(log.text().find("Sampling Profiler Results"), std::string::npos);
    profSampleStep(samples, false, 0);
    EXPECT_EQ(samples, 1u);
    // 334 of the 501 passes sampled the range.
    EXPECT_NE(log.text().find("+Sampling Profiler Results-\n|Counted: 66.6667  Total 66.6667\n|"),
              std::string::npos)
        << log.text();
    profDropSource("Counted");
}

namespace {

// Runs generated code inside a registered range until told to stop, as an emulation
// thread runs its code cache, with the profiler started on it.
class BusyThread : public HostThread {
public:
    explicit BusyThread(unsigned char* code) : code(code) {}
    ~BusyThread() override { abort(); }
    int threadBody() override
    {
        profStart();
        reinterpret_cast<void (*)()>(code)();
        profStop();
        return 0;
    }

private:
    unsigned char* code;
};

} // namespace

TEST(Profiler, ReportsTheBusyRangeOnTop)
{
    LogCapture log;
    unsigned char* code = static_cast<unsigned char*>(hostPagesMap(nullptr, 4096));
    ASSERT_NE(code, nullptr);
    volatile uint32_t* stop = reinterpret_cast<volatile uint32_t*>(code + 0x100);
    *stop = 0;
    // spin: mov eax, [stop]; test eax, eax; jz spin; ret
    uint32_t stopAddr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stop));
    unsigned char loop[] = {0xA1, 0, 0, 0, 0, 0x85, 0xC0, 0x74, 0xF7, 0xC3};
    memcpy(loop + 1, &stopAddr, 4);
    memcpy(code, loop, sizeof loop);
    profAddSource("Busy", code, 0x100);

    BusyThread t(code);
    t.launch();
    std::string text;
    for (int i = 0; i < 3000 && text.find("\n+>\n") == std::string::npos; ++i) {
        hostSleepMs(10);
        text = log.text();
    }
    *stop = 1;
    for (int i = 0; i < 500 && !t.finished(); ++i)
        hostSleepMs(10);
    ASSERT_TRUE(t.finished());
    EXPECT_FALSE(profIsRunning());
    profDropSource("Busy");
    hostPagesUnmap(code, 4096);

    const std::string head = "+Sampling Profiler Results-\n|Busy: ";
    size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos) << text;
    double busy = atof(text.c_str() + at + head.size());
    EXPECT_GT(busy, 50.0) << text;
}

TEST(Profiler, SetRunningStartsPausesAndStops)
{
    profSetRunning(false);
    EXPECT_FALSE(profIsRunning());
    profSetRunning(true);
    EXPECT_TRUE(profIsRunning());
    profStart(); // already running: nothing
    profSetRunning(false);
    EXPECT_TRUE(profIsRunning());
    hostSleepMs(20);
    profSetRunning(true);
    hostSleepMs(20);
    profSetRunning(false);
    // Stopping wakes a paused sampler and waits for it.
    profStop();
    EXPECT_FALSE(profIsRunning());
    profStop();
    EXPECT_FALSE(profIsRunning());
}

#ifndef _WIN32
TEST(Profiler, SampleSignalStillPendingAtStopIsDiscarded)
{
    sigset_t prof, old;
    sigemptyset(&prof);
    sigaddset(&prof, SIGPROF);
    pthread_sigmask(SIG_BLOCK, &prof, &old);
    ASSERT_TRUE(profHostAttach());
    // The emulation thread has not taken the sampler's last signal yet.
    pthread_kill(pthread_self(), SIGPROF);
    profHostDetach();
    sigset_t pending;
    sigpending(&pending);
    const bool stillPending = sigismember(&pending, SIGPROF) == 1;
    if (stillPending) {
        // Drop it here rather than let the default action end the test run.
        signal(SIGPROF, SIG_IGN);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        signal(SIGPROF, SIG_DFL);
    } else {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    EXPECT_FALSE(stillPending);
}
#endif
