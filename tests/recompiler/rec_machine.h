// The differential machine: the EE test machine with RAM mirrors below 2 GB, a logging
// device page, and one program run twice from the same state, once interpreted and once
// recompiled, with everything both runs must agree on captured for comparison.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "ee/ee_machine.h"
#include "ee/events.h"
#include "ee/exceptions.h"
#include "ee/interpreter.h"
#include "ee/ram_protect.h"
#include "ee/registers.h"
#include "ee/vtlb.h"
#include "foundation/cpudetect.h"
#include "foundation/simdstate.h"
#include "recompiler/ee_rec.h"
#include "recompiler/r5900_asm.h"
#include "settings/settings.h"
#include "vu/vumicro.h"

namespace recdiff {

inline constexpr uint32_t kCodeBase = 0x00100000;
inline constexpr uint32_t kDataBase = 0x00180000; // RAM the programs load and store
inline constexpr uint32_t kDevicePage = 0x70000000; // the logging device, virtual
inline constexpr uint32_t kDevicePhys = 0x17000000;
inline constexpr uint32_t kComparedRam = 0x00400000;

struct DeviceAccess {
    uint8_t write;
    uint8_t width; // bytes
    uint32_t address;
    uint64_t low;
    uint64_t high;
    bool operator==(const DeviceAccess&) const = default;
};

inline std::vector<DeviceAccess> deviceLog;

// What a read of the device answers: derived from the address and the width only.
inline uint64_t deviceValue(uint32_t addr, int width)
{
    uint64_t v = (uint64_t(addr) * 0x9e3779b97f4a7c15ull) ^ (uint64_t(width) << 56);
    return v ^ (v >> 29);
}

template <int Width> inline uint64_t deviceRead(uint32_t addr)
{
    const uint64_t v = deviceValue(addr, Width);
    deviceLog.push_back({ 0, uint8_t(Width), addr, v, 0 });
    return v;
}

inline uint8_t devR8(uint32_t a)
{
    return uint8_t(deviceRead<1>(a));
}
inline uint16_t devR16(uint32_t a)
{
    return uint16_t(deviceRead<2>(a));
}
inline uint32_t devR32(uint32_t a)
{
    return uint32_t(deviceRead<4>(a));
}
inline void devR64(uint32_t a, uint64_t* d)
{
    *d = deviceRead<8>(a);
}
inline void devR128(uint32_t a, uint64_t* d)
{
    d[0] = deviceValue(a, 16);
    d[1] = deviceValue(a + 8, 16);
    deviceLog.push_back({ 0, 16, a, d[0], d[1] });
}
inline void devW8(uint32_t a, uint8_t v)
{
    deviceLog.push_back({ 1, 1, a, v, 0 });
}
inline void devW16(uint32_t a, uint16_t v)
{
    deviceLog.push_back({ 1, 2, a, v, 0 });
}
inline void devW32(uint32_t a, uint32_t v)
{
    deviceLog.push_back({ 1, 4, a, v, 0 });
}
inline void devW64(uint32_t a, const uint64_t* v)
{
    deviceLog.push_back({ 1, 8, a, v[0], 0 });
}
inline void devW128(uint32_t a, const uint64_t* v)
{
    deviceLog.push_back({ 1, 16, a, v[0], v[1] });
}

// Everything a run is compared on; never cycles, Count or the performance counters.
struct RunResult {
    Gpr128 gpr[32];
    Gpr128 hi, lo;
    uint32_t sa;
    uint32_t cp0[32];
    Cop1RegisterFile fpu;
    uint32_t vf[32][4]; // VU0's VF registers (LQC2 and SQC2)
    uint32_t pc;
    uint32_t branchPending, slotTarget;
    int pauses = 0; // slice ends between two links of a chain of branches in slots
    std::vector<uint8_t> ram;
    std::vector<DeviceAccess> log;
    std::string fault; // class and message of a thrown guest fault
    uint32_t faultPc = 0;
    bool finished = false;
    uint8_t x87Tags = 0; // abridged FXSAVE tag byte: 0 when every x87 register is empty
    uint8_t mmxSaved = 0, xmmSaved = 0;
};

inline uint8_t x87TagByte()
{
    alignas(16) uint8_t area[512];
    asm volatile("fxsave %0" : "=m"(area));
    return area[4];
}

// Builds the machine once: RAM and its mirrors, the device page, the fault filter and the
// recompiler's memory.
inline void machineSetup()
{
    static bool done = false;
    eeTestReset();
    vtlbMapVirtToPhys(0x20000000, 0, kTestRamSize);
    vtlbMapVirtToPhys(0x30000000, 0, kTestRamSize);
    // A mapping of RAM the recompiler has no slots for, as a TLB entry would make one.
    vtlbMapVirtToPhys(0x40000000, 0, kTestRamSize);
    // A page beyond the physical space: accesses raise bus errors.
    vtlbMapVirtToPhys(0x50000000, 0x20000000, 0x1000);
    static int deviceId = -1;
    if (!done) {
        x86DetectCpu();
        emuSettings.sseMXCSR = emuSettings.sseVUMXCSR = kMxcsrDefault;
        mmapFaultFilterInstall();
        eeRecReserve();
        done = true;
    }
    deviceId
        = vtlbAddHandlerSet(devR8, devR16, devR32, devR64, devR128, devW8, devW16, devW32, devW64, devW128);
    vtlbMapHandlerRange(deviceId, kDevicePhys, 0x1000);
    vtlbMapVirtToPhys(kDevicePage, kDevicePhys, 0x1000);
}

// The state a run starts from.
struct StartState {
    Gpr128 gpr[32] {};
    Gpr128 hi {}, lo {};
    uint32_t sa = 0;
    uint32_t fpr[32] {};
    uint32_t fcr31 = 0;
    std::vector<uint32_t> code;
    uint32_t codeBase = kCodeBase;
    uint32_t stopPc = 0; // the BEQ of the final loop
    uint32_t checkEvery = 64; // cycles to the next event check of a recompiled slice
    std::vector<std::pair<uint32_t, uint32_t>> data; // extra words: address, value
    int64_t status = -1; // COP0 Status when not negative, else the reset value
    bool seedVf = false; // VU0's VF1-31 start from fixed values (programs with LQC2)
};

inline void loadStart(const StartState& s)
{
    machineSetup();
    deviceLog.clear();
    for (uint32_t i = 0; i < 0x1000; ++i)
        vtlbWrite32(kDataBase + 4 * i, 0x01000193u * (i + 1) ^ 0x811c9dc5u);
    for (const auto& [a, v] : s.data)
        vtlbWrite32(a, v);
    uint32_t at = s.codeBase;
    for (uint32_t w : s.code) {
        vtlbWrite32(at, w);
        at += 4;
    }
    std::memcpy(cpuRegs.GPR, s.gpr, sizeof(cpuRegs.GPR));
    cpuRegs.GPR[0] = {};
    cpuRegs.HI = s.hi;
    cpuRegs.LO = s.lo;
    cpuRegs.sa = s.sa;
    if (s.seedVf)
        for (uint32_t v = 1; v < 32; ++v)
            for (uint32_t w = 0; w < 4; ++w)
                vu0State.vf[v].u[w] = 0x3f800000u + (v << 8) + w;
    std::memcpy(cop1Regs.FPR, s.fpr, sizeof(cop1Regs.FPR));
    cop1Regs.FCR[31] = s.fcr31;
    cpuRegs.pc = s.codeBase;
    if (s.status >= 0)
        cpuRegs.CP0[cop0Status] = uint32_t(s.status);
    // Count starts at 0 with Compare: a program that enables the timer interrupt takes it at
    // its first event check in both runs.
    cop0CountSyncCycle = cpuRegs.cycle;
    // Dual issue on, as the boot ROM leaves Config: cycles count once.
    cpuRegs.CP0[cop0Config] |= 1u << 18;
}

inline RunResult capture()
{
    RunResult r;
    std::memcpy(r.gpr, cpuRegs.GPR, sizeof(r.gpr));
    r.hi = cpuRegs.HI;
    r.lo = cpuRegs.LO;
    r.sa = cpuRegs.sa;
    std::memcpy(r.cp0, cpuRegs.CP0, sizeof(r.cp0));
    r.cp0[cop0Count] = 0;
    r.fpu = cop1Regs;
    for (int v = 0; v < 32; ++v)
        std::memcpy(r.vf[v], vu0State.vf[v].u, 16);
    r.pc = cpuRegs.pc;
    r.branchPending = cpuRegs.branchPending;
    r.slotTarget = cpuRegs.slotTarget;
    r.ram.assign(memRam, memRam + kComparedRam);
    r.log = deviceLog;
    r.x87Tags = x87TagByte();
    r.mmxSaved = g_globalMMXSaved;
    r.xmmSaved = g_globalXMMSaved;
    return r;
}

inline void noteFault(RunResult& r, const R5900Exception::BaseExcept& ex)
{
    r.fault
        = std::string(typeid(ex).name()) + ": " + ex.message + (ex.inDelaySlot() ? " (in a delay slot)" : "");
    r.faultPc = ex.cpuState.pc;
}

inline constexpr uint32_t kChainPaused = 2; // branchPending between two links

// Makes a back end the active one. The interpreter's reset would drop a paused chain, so a
// switch to it mid-run keeps the state as it is.
inline void useBackEnd(bool recompiled, bool atStart)
{
    if (recompiled) {
        eeActiveCpu = &eeRecProvider;
        eeRecResetState();
    } else {
        eeActiveCpu = &eeInterpProvider;
        if (atStart)
            eeInterpProvider.resetState();
    }
}

// Runs slices to the stop loop. With switchAfter > 0 the other back end takes over once a
// chain of branches in slots has paused that many times at a slice end.
inline RunResult runOn(const StartState& s, bool recompiled, int switchAfter = 0, int maxSlices = 200000)
{
    loadStart(s);
    useBackEnd(recompiled, true);
    RunResult r;
    int pauses = 0;
    try {
        for (int i = 0; i < maxSlices && cpuRegs.pc != s.stopPc; ++i) {
            // Both back ends check for events at the next check cycle, which a due COP0 timer
            // brings forward as a Count, Compare or Status write would.
            eeNextCheckCycle = cpuRegs.cycle + s.checkEvery;
            cop0TimerSchedule();
            if (recompiled)
                eeRecRunSlice();
            else
                eeInterpProvider.runSlice();
            if (cpuRegs.branchPending == kChainPaused && ++pauses == switchAfter) {
                recompiled = !recompiled;
                useBackEnd(recompiled, false);
            }
        }
    } catch (const R5900Exception::BaseExcept& ex) {
        r = capture();
        noteFault(r, ex);
        r.pauses = pauses;
        return r;
    }
    r = capture();
    r.finished = cpuRegs.pc == s.stopPc;
    r.pauses = pauses;
    return r;
}

// Slices of one back end to the stop loop with no COP0 timer scheduling, for runs that map
// devices of their own after loadStart; a thrown guest fault reaches the caller.
inline void runSlicesToStop(const StartState& s, bool recompiled, int maxSlices)
{
    for (int i = 0; i < maxSlices && cpuRegs.pc != s.stopPc; ++i) {
        eeNextCheckCycle = cpuRegs.cycle + s.checkEvery;
        if (recompiled)
            eeRecRunSlice();
        else
            eeInterpProvider.runSlice();
    }
}

// A program at kCodeBase followed by the stop loop, GPR 1 to lastSeeded holding distinct
// 128-bit values.
inline StartState seededProgram(std::vector<uint32_t> words, int lastSeeded)
{
    StartState s;
    for (int r = 1; r <= lastSeeded; ++r) {
        s.gpr[r].UD[0] = 0x0123456789abcdefull * uint64_t(r);
        s.gpr[r].UD[1] = ~s.gpr[r].UD[0];
    }
    s.code = std::move(words);
    s.stopPc = kCodeBase + 4u * uint32_t(s.code.size());
    s.code.push_back(r5900::kStopLoop);
    s.code.push_back(r5900::NOP);
    return s;
}

inline RunResult runInterpreted(const StartState& s, int maxSlices = 200000)
{
    return runOn(s, false, 0, maxSlices);
}

inline RunResult runRecompiled(const StartState& s, int maxSlices = 200000)
{
    return runOn(s, true, 0, maxSlices);
}

// The first difference between two runs, or an empty text.
inline std::string firstDifference(const RunResult& a, const RunResult& b)
{
    char buf[160];
    if (a.fault != b.fault)
        return "fault: interpreter '" + a.fault + "', recompiler '" + b.fault + "'";
    if (a.faultPc != b.faultPc) {
        snprintf(buf, sizeof buf, "fault pc %08x vs %08x", a.faultPc, b.faultPc);
        return buf;
    }
    if (a.finished != b.finished)
        return a.finished ? "recompiled run did not reach the end" : "interpreted run did not reach the end";
    for (int i = 0; i < 32; ++i)
        for (int w = 0; w < 4; ++w)
            if (a.gpr[i].UL[w] != b.gpr[i].UL[w]) {
                snprintf(
                    buf, sizeof buf, "GPR %d word %d: %08x vs %08x", i, w, a.gpr[i].UL[w], b.gpr[i].UL[w]);
                return buf;
            }
    if (std::memcmp(&a.hi, &b.hi, 16) != 0 || std::memcmp(&a.lo, &b.lo, 16) != 0)
        return "HI/LO";
    if (a.sa != b.sa)
        return "SA";
    for (int i = 0; i < 32; ++i)
        if (a.cp0[i] != b.cp0[i]) {
            snprintf(buf, sizeof buf, "COP0 %d: %08x vs %08x", i, a.cp0[i], b.cp0[i]);
            return buf;
        }
    if (std::memcmp(&a.fpu, &b.fpu, sizeof(a.fpu)) != 0)
        return "COP1 registers";
    if (std::memcmp(a.vf, b.vf, sizeof(a.vf)) != 0)
        return "VU0 VF registers";
    if (a.pc != b.pc) {
        snprintf(buf, sizeof buf, "pc %08x vs %08x", a.pc, b.pc);
        return buf;
    }
    if (a.branchPending != b.branchPending || a.slotTarget != b.slotTarget) {
        snprintf(buf, sizeof buf, "branchPending %u slotTarget %08x vs %u %08x", a.branchPending,
            a.slotTarget, b.branchPending, b.slotTarget);
        return buf;
    }
    for (size_t i = 0; i < a.ram.size(); ++i)
        if (a.ram[i] != b.ram[i]) {
            snprintf(buf, sizeof buf, "RAM at %08zx: %02x vs %02x", i, a.ram[i], b.ram[i]);
            return buf;
        }
    if (a.log != b.log) {
        snprintf(buf, sizeof buf, "device log: %zu vs %zu accesses", a.log.size(), b.log.size());
        return buf;
    }
    if (b.x87Tags != 0)
        return "x87 registers not empty after the recompiled run";
    if (b.mmxSaved != 0 || b.xmmSaved != 0)
        return "MMX/XMM save counters not zero after the recompiled run";
    return {};
}

} // namespace recdiff
