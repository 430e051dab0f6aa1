/*
 * Tests processor detection at three levels: running small machine-code blocks under a fault
 * guard, decoding CPUID answers, and the full detection on the real host. Decoding is driven by
 * fakeCpuid, which answers from the shared fakeLeaves table, so each case clears and refills the
 * table before calling cpuReadIdentity. CodeBlock supplies executable memory for the guard tests.
 * The last test compares the filled hostCpu record with what the operating system reports.
 */
#include "foundation/cpudetect.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <array>
#include <csignal>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "foundation/console.h"
#include "foundation/cpuprobe.h"
#include "foundation/hostmem.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/output.h"

namespace {

// Generated code in an executable block of its own.
class CodeBlock {
public:
    // Also points the emitter at the new page. emitSetOutPtr is not tied to a block, so the block
    // made last receives the bytes; use one at a time.
    CodeBlock() : base(static_cast<uint8_t*>(hostPagesMap(nullptr, 4096))) { emitSetOutPtr(base); }
    ~CodeBlock() { hostPagesUnmap(base, 4096); }

    // Appends the code and returns its start address, so earlier sequences stay callable. There is
    // no bounds check: everything put in one block must fit in its 4096 bytes.
    const void* bytes(std::initializer_list<uint8_t> code)
    {
        const uint8_t* start = emitGetOutPtr();
        for (uint8_t b : code)
            emitWrite8(b);
        return start;
    }

    uint8_t* base;
};


// A processor made of a table of CPUID answers.
std::map<uint32_t, std::array<uint32_t, 4>> fakeLeaves;

void fakeCpuid(uint32_t leaf, uint32_t, uint32_t regs[4])
{
    // Registers come in the order eax, ebx, ecx, edx. A leaf missing from the table reads as four
    // zeros, and the subleaf is ignored.
    auto it = fakeLeaves.find(leaf);
    for (int i = 0; i < 4; ++i)
        regs[i] = it == fakeLeaves.end() ? 0 : it->second[i];
}

void setVendor(const char* vendor, uint32_t maxLeaf)
{
    uint32_t w[3];
    std::memcpy(w, vendor, 12);
    // CPUID returns the vendor text in ebx, edx, ecx, while the table is in register order, so the
    // second and third words swap places. The vendor must have at least 12 characters.
    fakeLeaves[0] = {maxLeaf, w[0], w[2], w[1]};
}

} // namespace

TEST(CpuProbe, FaultingCodeIsReportedAndGoodCodeRuns)
{
    CodeBlock block;
    ASSERT_NE(block.base, nullptr);
    const void* ret = block.bytes({0xC3});
    const void* ud2 = block.bytes({0x0F, 0x0B, 0xC3});
    // mov eax, [0]: an access violation.
    const void* nullRead = block.bytes({0xA1, 0, 0, 0, 0, 0xC3});
    // mov eax, 5; ret — the result register is free for the code to use.
    const void* clobber = block.bytes({0xB8, 5, 0, 0, 0, 0xBB, 7, 0, 0, 0, 0x33, 0xDB, 0xC3});

    EXPECT_TRUE(cpuTestRun(ret));
    EXPECT_FALSE(cpuTestRun(ud2));
    EXPECT_FALSE(cpuTestRun(ud2)) << "the guard must be ready again after a fault";
    EXPECT_FALSE(cpuTestRun(nullRead));
    EXPECT_TRUE(cpuTestRun(ret));
    // The block also loads 7 into ebx and then clears it, so ebx, which callees must preserve
    // under the x86 conventions, comes back changed and the run must still succeed.
    EXPECT_TRUE(cpuTestRun(clobber));
}

#ifndef _WIN32
TEST(CpuProbe, GuardGivesBackTheFaultHandlersItFound)
{
    struct sigaction mine = {}, seen = {};
    mine.sa_handler = [](int) {};
    sigemptyset(&mine.sa_mask);
    struct sigaction original;
    // A recognisable SIGSEGV handler goes in first, so the check can tell "restored" from "reset
    // to default". The previous one is kept in original and put back at the end.
    sigaction(SIGSEGV, &mine, &original);

    CodeBlock block;
    // No ret is needed, because the first instruction faults.
    EXPECT_FALSE(cpuTestRun(block.bytes({0x0F, 0x0B})));
    sigaction(SIGSEGV, nullptr, &seen);
    EXPECT_EQ(seen.sa_handler, mine.sa_handler);
    // Expecting SIG_DFL relies on nothing else in the process having installed a SIGILL handler
    // before this test.
    sigaction(SIGILL, nullptr, &seen);
    EXPECT_EQ(seen.sa_handler, SIG_DFL);

    sigaction(SIGSEGV, &original, nullptr);
}
#endif

TEST(CpuProbe, InstructionTestsAgreeWithThisProcessorsCpuid)
{
    uint32_t r[4];
    cpuidHost(1, 0, r);
    bool results[3];
    ASSERT_TRUE(cpuRunInstructionTests(results));
    // In leaf 1, ecx bit 0 reports SSE3, bit 9 SSSE3 and bit 19 SSE4.1, the same order as the
    // results array.
    EXPECT_EQ(results[0], (r[2] & 1) != 0);
    EXPECT_EQ(results[1], ((r[2] >> 9) & 1) != 0);
    EXPECT_EQ(results[2], ((r[2] >> 19) & 1) != 0);
}

TEST(CpuDetect, ProbeThatFaultsTurnsTheFeatureOffWithOneWarning)
{
    HostCpuInfo info = {};
    info.hasSse3 = 1;
    info.hasSsse3 = 1;
    info.hasSse41 = 0;
    // Only the first entry contradicts its flag. Agreement stays silent both for present (SSSE3)
    // and for absent (SSE4.1).
    const bool results[3] = {false, true, false};
    LogCapture log;
    cpuApplyInstructionTests(info, results);
    EXPECT_EQ(info.hasSse3, 0u);
    EXPECT_EQ(info.hasSsse3, 1u);
    EXPECT_EQ(info.hasSse41, 0u);
    EXPECT_EQ(log.text(), "SSE3 Detection Inconsistency: cpuid=true, test_result=false\n");

    // The test result wins in the other direction too: flags that start at 0 are switched on, each
    // with its own warning.
    info = {};
    const bool allPass[3] = {true, true, true};
    LogCapture log2;
    cpuApplyInstructionTests(info, allPass);
    EXPECT_EQ(info.hasSse3 + info.hasSsse3 + info.hasSse41, 3u);
    EXPECT_EQ(log2.text(), "SSE3 Detection Inconsistency: cpuid=false, test_result=true\n"
                           "SSSE3 Detection Inconsistency: cpuid=false, test_result=true\n"
                           "SSE4 Detection Inconsistency: cpuid=false, test_result=true\n");
}

TEST(CpuDetect, IdentityFromCpuidLeaves)
{
    struct Case {
        const char* vendor;
        uint32_t maxLeaf;
        uint32_t leaf4Eax;
        uint32_t maxExtLeaf;
        uint32_t ext8Ecx;
        int expectedCores;
    };
    // Core counts are stored minus one. Intel takes them from leaf 4, bits 26 and up: 3 gives 4.
    // AMD takes them from ecx of leaf 0x80000008: 7 gives 8. If the highest supported leaf is too
    // low, or the vendor is neither, the answer is 1 even though the table holds data.
    const Case cases[] = {
        {"GenuineIntel", 4, 3u << 26, 0x80000008, 7, 4},
        {"GenuineIntel", 3, 3u << 26, 0x80000008, 7, 1},
        {"AuthenticAMD", 4, 3u << 26, 0x80000008, 7, 8},
        {"AuthenticAMD", 4, 0, 0x80000007, 7, 1},
        {"CentaurHauls", 4, 3u << 26, 0x80000008, 7, 1},
    };
    for (const Case& c : cases) {
        fakeLeaves.clear();
        setVendor(c.vendor, c.maxLeaf);
        // family 6, model 0xA, type 3, stepping 5, 16 logical per package.
        fakeLeaves[1] = {0x36A5 | 0xF0000, 16u << 16, (1u << 0) | (1u << 19), (1u << 23) | (1u << 28)};
        fakeLeaves[4] = {c.leaf4Eax, 0, 0, 0};
        fakeLeaves[0x80000000] = {c.maxExtLeaf, 0, 0, 0};
        fakeLeaves[0x80000001] = {0, 0, 1u << 6, 1u << 31};
        fakeLeaves[0x80000008] = {0, 0, c.ext8Ecx, 0};
        // Text is packed low byte first, and the zero word ends it, giving the "Kota KX Done"
        // expected below.
        fakeLeaves[0x80000002] = {0x61746F4B, 0x20584B20, 0x656E6F44, 0x00000000};

        HostCpuInfo info;
        // Fills the record with non-zero rubbish, so an expected 0 such as hasSse proves that the
        // field was written.
        std::memset(&info, 0x55, sizeof info);
        int logical = -1, cores = -1;
        cpuReadIdentity(info, fakeCpuid, logical, cores);
        SCOPED_TRACE(c.vendor);
        EXPECT_STREQ(info.vendorName, c.vendor);
        EXPECT_EQ(cores, c.expectedCores);
        EXPECT_EQ(logical, 16);
        EXPECT_EQ(info.family, 6u);
        // The signature 0x36A5 splits into type 3, family 6, model 0xA and stepping 5. The added
        // 0xF0000 sets the extended model bits, which must not leak into model.
        EXPECT_EQ(info.model, 0xAu);
        EXPECT_EQ(info.stepping, 5u);
        EXPECT_EQ(info.processorType, 3u);
        EXPECT_STREQ(info.x86PType, "Reserved");
        EXPECT_STREQ(info.x86Family, "Kota KX Done");
        EXPECT_EQ(info.hasMmx, 1u);
        EXPECT_EQ(info.hasHtt, 1u);
        EXPECT_EQ(info.hasSse, 0u);
        EXPECT_EQ(info.hasSse3, 1u);
        EXPECT_EQ(info.hasSse41, 1u);
        EXPECT_EQ(info.hasSsse3, 0u);
        const bool ext = c.maxExtLeaf >= 0x80000001;
        EXPECT_EQ(info.has3dnow, ext ? 1u : 0u);
        EXPECT_EQ(info.hasSse4a, ext ? 1u : 0u);
        EXPECT_EQ(info.hasMmxExt, 0u);
    }
}

TEST(CpuDetect, ProcessorTypeNames)
{
    const char* names[4] = {"Standard OEM", "Overdrive", "Dual", "Reserved"};
    // The type is the two-bit field at bit 12, so these four values cover its whole range.
    for (uint32_t type = 0; type < 4; ++type) {
        fakeLeaves.clear();
        setVendor("GenuineIntel", 1);
        fakeLeaves[1] = {type << 12, 0, 0, 0};
        HostCpuInfo info = {};
        int logical, cores;
        cpuReadIdentity(info, fakeCpuid, logical, cores);
        EXPECT_STREQ(info.x86PType, names[type]);
    }
}

TEST(CpuDetect, SpeedIntervalFollowsTheCounterFrequency)
{
    struct Case {
        uint64_t frequency, interval;
        uint32_t divisor;
    };
    // The two slowest counters get frequency / 500, about 2 ms, with divisor 2000; the others get
    // frequency / 1000, about 1 ms, with 1000. Either pair turns a cycle count into MHz. Division
    // rounds down: 2400 / 500 gives 4.
    for (Case c : {Case{3579545, 7159, 2000}, Case{10000000, 10000, 1000}, Case{1000000000, 1000000, 1000},
                   Case{14318180, 14318, 1000}, Case{2400, 4, 2000}}) {
        uint64_t interval;
        uint32_t divisor;
        cpuSpeedPlan(c.frequency, interval, divisor);
        EXPECT_EQ(interval, c.interval) << c.frequency;
        EXPECT_EQ(divisor, c.divisor) << c.frequency;
    }
}

TEST(CpuDetect, CoreCountsFromTheSystemMask)
{
    struct Case {
        uint32_t mask;
        int logicalPerPackage, coresPerPackage;
        int32_t logical, physical;
    };
    // Logical is the number of set mask bits. Physical is packages times cores per package: 0xFF
    // with 2 and 4 gives 8 / 2 * 4 = 16. With 0xF and 16 per package the division gives 0, yet one
    // package must be counted, hence 2.
    for (Case c : {Case{0xFF, 1, 1, 8, 8}, Case{0xFF, 2, 4, 8, 16}, Case{0xF, 16, 2, 4, 2}, Case{0x1, 1, 1, 1, 1},
                   Case{0xFFFFFFFF, 2, 1, 32, 16}}) {
        int32_t logical = 0, physical = 0;
        cpuCoreCounts(c.mask, c.logicalPerPackage, c.coresPerPackage, logical, physical);
        EXPECT_EQ(logical, c.logical) << std::hex << c.mask;
        EXPECT_EQ(physical, c.physical) << std::hex << c.mask;
    }
}

TEST(CpuDetect, HostDetectionFillsTheRecord)
{
    LogCapture log;
    x86DetectCpu();
    EXPECT_EQ(log.text(), "") << "a consistent processor prints no warning";
    EXPECT_TRUE(hostCpu.hasMmx && hostCpu.hasSse && hostCpu.hasSse2);
    EXPECT_GE(hostCpu.logicalCores, 1);
    EXPECT_GE(hostCpu.physicalCores, 1);
    EXPECT_EQ(std::strlen(hostCpu.vendorName), 12u);
    if (hostCpu.hasTsc) {
        EXPECT_GT(hostCpu.speedMhz, 50u);
    }

    uint32_t processMask, systemMask;
    ASSERT_TRUE(cpuProbeAffinityMasks(&processMask, &systemMask));
    // The count follows the system mask, not the process mask, so pinning the process to fewer
    // processors does not lower it.
    EXPECT_EQ(hostCpu.logicalCores, __builtin_popcount(systemMask));

#ifdef __linux__
    std::ifstream cpuinfo("/proc/cpuinfo");
    ASSERT_TRUE(cpuinfo.is_open());
    std::string line, vendor;
    std::set<std::string> flags;
    while (std::getline(cpuinfo, line)) {
        // Takes the first processor's entry only; the + 2 steps over the colon and the blank after
        // it.
        if (line.rfind("vendor_id", 0) == 0 && vendor.empty())
            vendor = line.substr(line.find(':') + 2);
        if (line.rfind("flags", 0) == 0 && flags.empty()) {
            std::istringstream words(line.substr(line.find(':') + 1));
            for (std::string w; words >> w;)
                flags.insert(w);
        }
    }
    EXPECT_EQ(vendor, hostCpu.vendorName);
    const std::pair<const char*, uint32_t> named[] = {
        {"fpu", hostCpu.hasFpu},         {"vme", hostCpu.hasVme},     {"de", hostCpu.hasDe},
        {"pse", hostCpu.hasPse},         {"tsc", hostCpu.hasTsc},     {"msr", hostCpu.hasMsr},
        {"pae", hostCpu.hasPae},         {"cx8", hostCpu.hasCx8},     {"apic", hostCpu.hasApic},
        {"sep", hostCpu.hasSep},         {"mtrr", hostCpu.hasMtrr},   {"pge", hostCpu.hasPge},
        {"mca", hostCpu.hasMca},         {"cmov", hostCpu.hasCmov},   {"pat", hostCpu.hasPat},
        {"pse36", hostCpu.hasPse36},     {"pn", hostCpu.hasPsn},      {"clflush", hostCpu.hasClflush},
        {"dts", hostCpu.hasDs},          {"acpi", hostCpu.hasAcpi},   {"mmx", hostCpu.hasMmx},
        {"fxsr", hostCpu.hasFxsr},       {"sse", hostCpu.hasSse},     {"sse2", hostCpu.hasSse2},
        {"ss", hostCpu.hasSs},           {"ht", hostCpu.hasHtt},      {"tm", hostCpu.hasTm},
        {"ia64", hostCpu.hasIa64},       {"pni", hostCpu.hasSse3},    {"ssse3", hostCpu.hasSsse3},
        {"sse4_1", hostCpu.hasSse41},    {"sse4_2", hostCpu.hasSse42}, {"mmxext", hostCpu.hasMmxExt},
        {"lm", hostCpu.hasLongMode},     {"3dnowext", hostCpu.has3dnowExt}, {"3dnow", hostCpu.has3dnow},
        {"sse4a", hostCpu.hasSse4a},
    };
    // Compares both ways, so a missing flag fails as well as an extra one. Names are matched as
    // whole words through the set: "sse2" does not count as "sse".
    for (const auto& [name, value] : named)
        EXPECT_EQ(flags.count(name) != 0, value != 0) << name;
#endif
}
