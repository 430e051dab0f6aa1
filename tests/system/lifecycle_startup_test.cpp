// Start-up services: the host report, the recompilers' fallback and the reservation at a
// preferred address.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/console.h"
#include "foundation/cpudetect.h"
#include "foundation/format.h"
#include "foundation/hostmem.h"
#include "settings/settings.h"
#include "supervu/supervu.h"
#include "support/log_capture.h"
#include "system/lifecycle.h"
#include "vu/vumicro.h"

namespace {

std::vector<std::string> boxes;
void captureBox(const char* text, const char*)
{
    boxes.push_back(text);
}

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(LifecycleStartup, HostReportPrintsOnceWithTheBuildDateAndPcOffsets)
{
    sysReportDone = false;
    captureLogBegin();
    sysReportHost();
    sysReportHost();
    const std::string out = captureLogEnd();
    EXPECT_EQ(countOf(out, "KOVRA (beta) - compiled on "), 1u) << out;
    EXPECT_EQ(out.rfind("KOVRA (beta) - compiled on " __DATE__ "\n", 0), 0u) << out;
    EXPECT_NE(out.find("Savestate version: 8b410001\nEE pc offset: 0x2a8, IOP pc offset: 0x208\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("x86Init:\n\tCPU vendor name =  "), std::string::npos) << out;
    EXPECT_NE(out.find("Features:\n\t"), std::string::npos) << out;
    EXPECT_NE(out.find("Detected SSE2\n"), std::string::npos) << out;
}

TEST(LifecycleStartup, EveryRecompilerThatCannotStartFallsBackOnItsOwn)
{
    const uint8_t savedMask = sysRecFailMask;
    sysRecFailMask = 0;
    // superVU and microVU start whatever the microVU options say.
    const uint32_t savedOptions = emuSettings.Options;
    emuSettings.Options |= optVu0MicroVU | optVu1MicroVU;
    // A host without SSE2 cannot run the EE recompiler.
    x86DetectCpu();
    const uint32_t savedSse2 = hostCpu.hasSse2;
    hostCpu.hasSse2 = 0;
    boxes.clear();
    showMsgBoxHook = captureBox;
    sysAllocRecompilers();
    showMsgBoxHook = nullptr;
    EXPECT_EQ(sysRecFailMask, 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0],
        "The EE/IOP recompiler failed to initialize with the following error:\n\n"
        "Processor doesn't support SSE2\n\n"
        "The EE/IOP interpreter will be used instead (slow!).");

    // The bits never clear: a second start-up keeps them.
    showMsgBoxHook = captureBox;
    sysAllocRecompilers();
    showMsgBoxHook = nullptr;
    EXPECT_EQ(sysRecFailMask, 1);
    sysRecFailMask = savedMask;
    hostCpu.hasSse2 = savedSse2;
    emuSettings.Options = savedOptions;
    vu0RecRelease();
    vu1RecRelease();
    SuperVUFree(-1);
}

TEST(LifecycleStartup, ReservationRetriesOnceAnywhere)
{
    constexpr uint32_t kSize = 0x10000;

    // Anywhere and unbounded: the first block is taken, quietly.
    captureLogBegin();
    void* first = sysAllocAtAddress(0, kSize, 0, "test block");
    std::string out = captureLogEnd();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(out, "");

    // The preferred address is taken: one warning, then a block elsewhere.
    const uint32_t taken = uint32_t(reinterpret_cast<uintptr_t>(first));
    captureLogBegin();
    void* second = sysAllocAtAddress(taken, kSize, 0, "test block");
    out = captureLogEnd();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(out, strFromFormat("First try failed allocating test block at address 0x%x\n", taken));

    // No block can end below the bound: the warning, the error, and no third try.
    captureLogBegin();
    void* none = sysAllocAtAddress(0, kSize, 0x1000, "test block");
    out = captureLogEnd();
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(countOf(out, "First try failed allocating test block at address 0x0\n"), 1u) << out;
    EXPECT_EQ(countOf(out, "Fatal Error:\n\tSecond try failed allocating test block, block ptr 0x"), 1u)
        << out;
    EXPECT_NE(out.find(" does not meet required criteria.\n"), std::string::npos) << out;

    hostPagesUnmap(second, kSize);
    hostPagesUnmap(first, kSize);
}
