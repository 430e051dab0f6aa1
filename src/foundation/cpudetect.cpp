/*
 * Fills hostCpu at start-up from three sources: CPUID gives identity, flag words and package
 * counts, the time-stamp counter timed against the performance counter gives the speed, and small
 * generated routines confirm or correct three SSE flags by being run. x86DetectCpu drives the
 * steps in order, because the timing needs hasTsc and the tests overwrite flags that CPUID set
 * before. The package counts travel through its local variables into the final core arithmetic.
 * savedThreadAffinity carries the old affinity from CpuDetect to cpuMeasureTicks, which gives it
 * back.
 */
#include "foundation/cpudetect.h"

#include <cpuid.h>
#include <x86intrin.h>

#include <cstring>

#include "foundation/console.h"
#include "foundation/cpuprobe.h"
#include "foundation/timing.h"
#include "foundation/hostmem.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/output.h"
#include "x86emit/simd.h"

HostCpuInfo hostCpu;

namespace {

// These values index the words array in setFeatureFlags, so both must keep the same order.
enum FlagWord { kEdx, kEcx, kExtEdx, kExtEcx };

struct FeatureBit {
    uint32_t HostCpuInfo::*field;
    FlagWord word;
    int bit;
};

// A new feature takes a uint32_t field and a row here; setFeatureFlags leaves a field without a
// row untouched.
constexpr FeatureBit kFeatureBits[] = {
    {&HostCpuInfo::hasFpu, kEdx, 0},       {&HostCpuInfo::hasVme, kEdx, 1},
    {&HostCpuInfo::hasDe, kEdx, 2},        {&HostCpuInfo::hasPse, kEdx, 3},
    {&HostCpuInfo::hasTsc, kEdx, 4},       {&HostCpuInfo::hasMsr, kEdx, 5},
    {&HostCpuInfo::hasPae, kEdx, 6},       {&HostCpuInfo::hasCx8, kEdx, 8},
    {&HostCpuInfo::hasApic, kEdx, 9},      {&HostCpuInfo::hasSep, kEdx, 11},
    {&HostCpuInfo::hasMtrr, kEdx, 12},     {&HostCpuInfo::hasPge, kEdx, 13},
    {&HostCpuInfo::hasMca, kEdx, 14},      {&HostCpuInfo::hasCmov, kEdx, 15},
    {&HostCpuInfo::hasPat, kEdx, 16},      {&HostCpuInfo::hasPse36, kEdx, 17},
    {&HostCpuInfo::hasPsn, kEdx, 18},      {&HostCpuInfo::hasClflush, kEdx, 19},
    {&HostCpuInfo::hasDs, kEdx, 21},       {&HostCpuInfo::hasAcpi, kEdx, 22},
    {&HostCpuInfo::hasMmx, kEdx, 23},      {&HostCpuInfo::hasFxsr, kEdx, 24},
    {&HostCpuInfo::hasSse, kEdx, 25},      {&HostCpuInfo::hasSse2, kEdx, 26},
    {&HostCpuInfo::hasSs, kEdx, 27},       {&HostCpuInfo::hasHtt, kEdx, 28},
    {&HostCpuInfo::hasTm, kEdx, 29},       {&HostCpuInfo::hasIa64, kEdx, 30},
    {&HostCpuInfo::hasSse3, kEcx, 0},      {&HostCpuInfo::hasSsse3, kEcx, 9},
    {&HostCpuInfo::hasSse41, kEcx, 19},    {&HostCpuInfo::hasSse42, kEcx, 20},
    {&HostCpuInfo::hasMmxExt, kExtEdx, 22}, {&HostCpuInfo::hasLongMode, kExtEdx, 29},
    {&HostCpuInfo::has3dnowExt, kExtEdx, 30}, {&HostCpuInfo::has3dnow, kExtEdx, 31},
    {&HostCpuInfo::hasSse4a, kExtEcx, 6},
};

constexpr const char* kProcessorTypeNames[4] = {"Standard OEM", "Overdrive", "Dual", "Reserved"};

// Affinity to give back once the clock has been timed; 0 while the thread is not pinned.
uint32_t savedThreadAffinity = 0;

// Each listed field becomes exactly 0 or 1: an EDX word of 0x10 shifted right by 4 and masked
// gives hasTsc = 1.
void setFeatureFlags(HostCpuInfo& info)
{
    const uint32_t words[4] = {info.x86Flags, info.x86FlagsEcx, info.x86EFlags, info.x86EFlagsEcx};
    for (const FeatureBit& f : kFeatureBits)
        info.*f.field = (words[f.word] >> f.bit) & 1;
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

void cpuidHost(uint32_t leaf, uint32_t subleaf, uint32_t regs[4])
{
    __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
}

void cpuReadIdentity(HostCpuInfo& info, CpuidReader cpuid, int& logicalPerPackage, int& coresPerPackage)
{
    // Clearing the whole array supplies the terminator for the strcmp calls below, since CPUID
    // delivers 12 characters without one.
    std::memset(info.vendorName, 0, sizeof info.vendorName);
    info.family = info.model = info.processorType = info.stepping = 0;
    info.x86Flags = info.x86EFlags = 0;

    uint32_t r[4];
    cpuid(0, 0, r);
    const uint32_t maxLeaf = r[0];
    // The vendor text is spread over EBX, EDX, ECX in that order, while r holds EBX, ECX, EDX;
    // hence the indices 1, 3, 2.
    std::memcpy(info.vendorName + 0, &r[1], 4);
    std::memcpy(info.vendorName + 4, &r[3], 4);
    std::memcpy(info.vendorName + 8, &r[2], 4);
    const bool intel = std::strcmp(info.vendorName, "GenuineIntel") == 0;
    const bool amd = std::strcmp(info.vendorName, "AuthenticAMD") == 0;

    logicalPerPackage = 0;
    coresPerPackage = 1;

    if (maxLeaf >= 1) {
        cpuid(1, 0, r);
        info.stepping = r[0] & 0xF;
        info.model = (r[0] >> 4) & 0xF;
        info.family = (r[0] >> 8) & 0xF;
        info.processorType = (r[0] >> 12) & 0x3;
        logicalPerPackage = static_cast<int>((r[1] >> 16) & 0xFF);
        info.x86Flags = r[3];
        info.x86FlagsEcx = r[2];
    }
    if (maxLeaf >= 4 && intel) {
        cpuid(4, 0, r);
        // The top six bits hold the count less one: EAX 0x0C000000 gives 3 + 1 = 4.
        coresPerPackage = static_cast<int>(r[0] >> 26) + 1;
    }

    cpuid(0x80000000, 0, r);
    const uint32_t maxExtLeaf = r[0];
    if (maxExtLeaf >= 0x80000001) {
        cpuid(0x80000001, 0, r);
        info.x86EFlags = r[3];
        info.x86EFlagsEcx = r[2];
    }
    if (maxExtLeaf >= 0x80000008 && amd) {
        cpuid(0x80000008, 0, r);
        // The low byte counts the cores beyond the first, so 7 added to the initial 1 gives 8.
        coresPerPackage += static_cast<int>(r[2] & 0xFF);
    }

    std::memset(info.x86PType, 0, sizeof info.x86PType);
    std::strcpy(info.x86PType, kProcessorTypeNames[info.processorType & 3]);

    std::memset(info.x86Family, 0, sizeof info.x86Family);
    // Three leaves of 16 bytes fill 48 of the 50 characters; the two cleared ones left over end
    // the text.
    for (uint32_t i = 0; i < 3; ++i) {
        cpuid(0x80000002 + i, 0, r);
        std::memcpy(info.x86Family + 16 * i, r, 16);
    }

    setFeatureFlags(info);
}

// Ticks divided by divisor must come out in MHz, so 1 ms goes with 1000 and 2 ms with 2000. At
// 10000000 Hz the interval is 10000 ticks, and a 3 GHz clock yields 3000000 / 1000 = 3000. At
// 3579545 Hz one millisecond would lose 0.545 of a tick to truncation; two milliseconds give 7159
// and lose only 0.09.
void cpuSpeedPlan(uint64_t frequency, uint64_t& interval, uint32_t& divisor)
{
    if (frequency % 1000 < 400) {
        interval = frequency / 1000;
        divisor = 1000;
    } else {
        interval = frequency / 500;
        divisor = 2000;
    }
}

bool CpuDetect()
{
    uint32_t processMask, systemMask;
    if (!cpuProbeAffinityMasks(&processMask, &systemMask) || processMask == 0)
        return false;
    // A number ANDed with its two's complement keeps the lowest set bit: 0x0C & 0xFFFFFFF4 = 0x04.
    // The zero mask was turned away above.
    const uint32_t first = processMask & (~processMask + 1);
    savedThreadAffinity = cpuProbeSetThreadAffinity(first);
    if (savedThreadAffinity == 0) {
        conPrintWarn("CpuDetect: SetThreadAffinityMask failed...\n\tSystem Affinity : 0x%08x\tProcess Affinity: "
                     "0x%08x\tAttempted Thread Affinity CPU: i",
                     0, systemMask, processMask);
        return false;
    }
    return true;
}

// Both counter readings should come from one processor, hence the pinning; if that fails the
// measurement still runs, and no affinity is restored afterwards.
uint64_t cpuMeasureTicks(uint64_t interval)
{
    if (!hostCpu.hasTsc)
        return 0;
    const bool pinned = CpuDetect();

    // Start on a counter edge.
    const uint64_t edge = hostTicks();
    uint64_t startCount;
    while ((startCount = hostTicks()) == edge) {
    }
    // The counter is read afresh right before the TSC. The loop below reads the pair in the same
    // order, so the gap between the two reads largely cancels out in the difference.
    startCount = hostTicks();
    const uint64_t startTsc = __rdtsc();
    uint64_t nowTsc;
    for (;;) {
        const uint64_t now = hostTicks();
        nowTsc = __rdtsc();
        if (now - startCount >= interval)
            break;
    }

    if (pinned) {
        cpuProbeRestoreThreadAffinity(savedThreadAffinity);
        savedThreadAffinity = 0;
    }
    return nowTsc - startTsc;
}

// Packages are logicalCores / perPackage, each with coresPerPackage cores: mask 0xFF with 8
// logical and 4 real cores per package gives 4 * (8 / 8) = 4. Capping perPackage at logicalCores
// keeps the quotient from becoming 0 when a package reports 16 but the mask shows 8; the floor of
// 1 prevents a division by zero.
void cpuCoreCounts(uint32_t systemMask, int logicalPerPackage, int coresPerPackage, int32_t& logicalCores,
                   int32_t& physicalCores)
{
    logicalCores = __builtin_popcount(systemMask);
    int perPackage = logicalPerPackage < logicalCores ? logicalPerPackage : logicalCores;
    if (perPackage < 1)
        perPackage = 1;
    physicalCores = coresPerPackage * (logicalCores / perPackage);
}

void hostCountCores(int logicalPerPackage, int coresPerPackage)
{
    // This count stands when the masks cannot be read.
    hostCpu.logicalCores = 1;
    uint32_t processMask, systemMask;
    if (!cpuProbeAffinityMasks(&processMask, &systemMask))
        return;
    cpuCoreCounts(systemMask, logicalPerPackage, coresPerPackage, hostCpu.logicalCores, hostCpu.physicalCores);
}

bool cpuTestRun(const void* code)
{
    return cpuProbeGuardedCall(reinterpret_cast<CpuProbeCode>(const_cast<void*>(code)));
}

// The three routines are emitted one after another into a single block, then called in turn; a
// result is false when its instruction faulted. They write only xmm0 and xmm1, which the usual x86
// calling conventions let a callee change.
bool cpuRunInstructionTests(bool results[3])
{
    constexpr size_t kBlockSize = 4096;
    uint8_t* block = static_cast<uint8_t*>(hostPagesMap(nullptr, kBlockSize));
    if (!block)
        return false;

    // The emitter has one shared output pointer. It must go back to its old place, or later code
    // would be written into this block after it is unmapped.
    uint8_t* const previous = emitGetOutPtr();
    emitSetOutPtr(block);

    // SSE3: MOVSLDUP xmm1, xmm0
    const uint8_t* sse3 = emitGetOutPtr();
    emitSimdOpcode(kSimdPrefixF3, 0x12);
    // The ModRM byte picks the register form, so there is no memory operand that could fault for a
    // reason other than a missing instruction.
    emitWrite8(0xC8);
    emitRET_legacy();

    // SSSE3: PABSW xmm0, xmm1
    const uint8_t* ssse3 = emitGetOutPtr();
    emitSimdOpcode(kSimdPrefix66, simdOpcode0F38(0x1D));
    emitWrite8(0xC1);
    emitRET_legacy();

    // SSE4.1: BLENDVPD xmm1, xmm0
    const uint8_t* sse41 = emitGetOutPtr();
    emitSimdOpcode(kSimdPrefix66, simdOpcode0F38(0x15));
    emitWrite8(0xC8);
    emitRET_legacy();

    emitSetOutPtr(previous);

    results[0] = cpuTestRun(sse3);
    results[1] = cpuTestRun(ssse3);
    results[2] = cpuTestRun(sse41);
    hostPagesUnmap(block, kBlockSize);
    return true;
}

// Must follow cpuReadIdentity, whose setFeatureFlags call would overwrite the corrected fields.
// The raw word x86FlagsEcx keeps what CPUID said.
void cpuApplyInstructionTests(HostCpuInfo& info, const bool results[3])
{
    struct Check {
        uint32_t HostCpuInfo::*field;
        const char* format;
    };
    static constexpr Check kChecks[3] = {
        {&HostCpuInfo::hasSse3, "SSE3 Detection Inconsistency: cpuid=%s, test_result=%s"},
        {&HostCpuInfo::hasSsse3, "SSSE3 Detection Inconsistency: cpuid=%s, test_result=%s"},
        {&HostCpuInfo::hasSse41, "SSE4 Detection Inconsistency: cpuid=%s, test_result=%s"},
    };
    for (int i = 0; i < 3; ++i) {
        const bool claimed = info.*kChecks[i].field != 0;
        if (claimed == results[i])
            continue;
        conPrintWarn(kChecks[i].format, 0, boolText(claimed), boolText(results[i]));
        info.*kChecks[i].field = results[i] ? 1 : 0;
    }
}

void x86DetectCpu()
{
    int logicalPerPackage, coresPerPackage;
    cpuReadIdentity(hostCpu, cpuidHost, logicalPerPackage, coresPerPackage);

    uint64_t interval;
    uint32_t divisor;
    hostTickRateInit();
    cpuSpeedPlan(hostTickRate(), interval, divisor);
    hostCpu.speedMhz = static_cast<uint32_t>(cpuMeasureTicks(interval) / divisor);

    bool results[3];
    // results is filled only when the tests ran, so it is not read otherwise.
    if (cpuRunInstructionTests(results))
        cpuApplyInstructionTests(hostCpu, results);
    else
        conPutWarn("Notice: Could not allocate memory for SSE3/4 detection.\n\tRelying on CPUID results. [this is not an error]");

    // The logical count from leaf 1 has meaning only with the HTT flag set; otherwise the package
    // counts as one.
    if (!hostCpu.hasHtt || logicalPerPackage == 0)
        logicalPerPackage = 1;
    hostCountCores(logicalPerPackage, coresPerPackage);
}
