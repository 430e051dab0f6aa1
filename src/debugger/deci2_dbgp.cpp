/*
 * Answers debugger requests that read and write registers and memory, exchange breakpoint tables,
 * and stop or start the emulated machine. deci2HandleDbgp copies the request into the reply and
 * takes the step lock; runCommand then dispatches on the type byte, and the handlers patch that
 * copy in place, so bytes they leave alone go back as they came. Where a request can be refused,
 * that is decided before any machine state changes. The lock is released before the reply is sent,
 * and the run semaphore is signalled last. deci2SendStopReport stands apart and sends a packet of
 * its own.
 */
#include "debugger/deci2_dbgp.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "ee/registers.h"
#include "ee/vtlb.h"
#include "foundation/timing.h"
#include "iop/memory.h"
#include "iop/registers.h"
#include "vu/vumicro.h"

namespace {

// The configuration records GETCONF answers: the EE with its vector units, and the IOP.
const uint32_t kEeConfig[17] = {
    3, 0, 0x230, 0, 0x41F, 1, 7, 32, 32, 1, 255, 255, 31, 0x400, 2, 0x80020C70, 0x100,
};
const uint32_t kIopConfig[17] = {
    3, 0, 0x130, 0, 0xF, 1, 5, 62, 32, 1, 0, 0, 7, 0x200, 1, 0x0001E670, 0x100,
};

enum DbgpType : uint8_t {
    kTypeGetConf = 0,
    kTypeTwo = 2,
    kTypeGetReg = 4,
    kTypePutReg = 6,
    kTypeRdMem = 8,
    kTypeWrMem = 10,
    kTypeGetBrkpt = 16,
    kTypePutBrkpt = 18,
    kTypeBreak = 20,
    kTypeContinue = 22,
    kTypeRun = 24,
};

// The request as received: nothing outside its own length is read, a field out there
// reads as 0.
struct Request {
    const uint8_t* bytes;
    uint32_t length;

    uint8_t u8(uint32_t at) const { return at < length ? bytes[at] : 0; }
    // Built from u8, so a field that straddles the end keeps its bytes inside the packet: with
    // length 18, u32(16) yields bytes 16 and 17 and zeros above them.
    uint32_t u32(uint32_t at) const
    {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | u8(at + uint32_t(i));
        return v;
    }
    uint64_t u64(uint32_t at) const { return uint64_t(u32(at)) | (uint64_t(u32(at + 4)) << 32); }
    // Takes 64 bits so that sums made from request fields, such as 36 + 4 * argc, reach the
    // comparison without wrapping.
    bool holds(uint64_t end) const { return end <= length; }
};

struct Command {
    std::string text;
    uint8_t* reply;
    // The run thread starts once the reply is out, so that a stop report never comes
    // before the answer to the request that started the run.
    bool startRun = false;

    // Appends to the log text; one call adds at most 511 characters, the rest is cut.
    void say(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        char line[512];
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(line, sizeof line, fmt, args);
        va_end(args);
        text += line;
    }
    // Sets the result byte only. The reply keeps whatever length it has, so a handler that wants
    // another one calls setLength itself.
    void fail(uint8_t result, const char* what)
    {
        reply[12] = result;
        text += what;
    }
    void setLength(uint32_t n) { deci2Put16(reply, uint16_t(n)); }
};

const char* unitName(uint16_t unit)
{
    return unit == 0 ? "CPU" : unit == 1 ? "VU0" : "VU1";
}

// Where a register entry points: a register of the given width, a kind without
// registers, a kind nobody knows, or a number past the end of its kind.
enum class RegKind { Register, None, Unknown, OutOfRange };

// ptr and width mean something only for RegKind::Register. ptr then points into the live machine
// state, so access needs the step lock.
struct RegSlot {
    RegKind kind = RegKind::Unknown;
    uint8_t* ptr = nullptr;
    uint32_t width = 0;
};

// Maps a request's kind and number to EE state. Widths differ by kind, from 4 to 16 bytes, and the
// caller copies exactly that many.
RegSlot eeRegister(uint8_t kind, uint8_t n)
{
    auto reg = [](void* p, uint32_t w) { return RegSlot{RegKind::Register, static_cast<uint8_t*>(p), w}; };
    const bool in32 = n < 32;
    switch (kind) {
    case 0:
        return in32 ? reg(&cpuRegs.GPR[n], 16) : RegSlot{RegKind::OutOfRange};
    case 1:
        switch (n) {
        case 0: return reg(&cpuRegs.HI.UD[0], 8);
        case 1: return reg(&cpuRegs.LO.UD[0], 8);
        case 2: return reg(&cpuRegs.HI.UD[1], 8);
        case 3: return reg(&cpuRegs.LO.UD[1], 8);
        case 4: return reg(&cpuRegs.sa, 4);
        default: return RegSlot{RegKind::OutOfRange};
        }
    case 2:
        return in32 ? reg(&cpuRegs.CP0[n], 4) : RegSlot{RegKind::OutOfRange};
    // Known kinds without registers: registerAccess neither copies anything for them nor counts
    // them as unknown.
    case 3:
    case 4:
        return RegSlot{RegKind::None};
    case 5:
        return in32 ? reg(&cop1Regs.FPR[n], 4) : RegSlot{RegKind::OutOfRange};
    case 6:
        return in32 ? reg(&cop1Regs.FCR[n], 4) : RegSlot{RegKind::OutOfRange};
    case 7:
        return in32 ? reg(&vu0State.vf[n], 16) : RegSlot{RegKind::OutOfRange};
    case 8:
        return in32 ? reg(&vu0State.vi[n].u, 4) : RegSlot{RegKind::OutOfRange};
    case 9:
        return in32 ? reg(&vu1State->vf[n], 16) : RegSlot{RegKind::OutOfRange};
    case 10:
        return in32 ? reg(&vu1State->vi[n].u, 4) : RegSlot{RegKind::OutOfRange};
    default:
        return RegSlot{RegKind::Unknown};
    }
}

// The kind numbers are not the EE's: kind 2 is the general registers here but CP0 there. Kinds 0,
// 4 and 5 are Unknown on this side, so a read counts them.
RegSlot iopRegister(uint8_t kind, uint8_t n)
{
    auto reg = [](uint32_t* p) { return RegSlot{RegKind::Register, reinterpret_cast<uint8_t*>(p), 4}; };
    const bool in32 = n < 32;
    switch (kind) {
    case 1:
        // Unlike the EE's, number 0 is LO.
        if (n == 0)
            return reg(&iopCpuState.GPR[33]);
        if (n == 1)
            return reg(&iopCpuState.GPR[32]);
        return RegSlot{RegKind::OutOfRange};
    case 2:
        return in32 ? reg(&iopCpuState.GPR[n]) : RegSlot{RegKind::OutOfRange};
    case 3:
        return in32 ? reg(&iopCpuState.CP0[n]) : RegSlot{RegKind::OutOfRange};
    case 6:
        return in32 ? reg(&iopCpuState.CP2D[n]) : RegSlot{RegKind::OutOfRange};
    case 7:
        return in32 ? reg(&iopCpuState.CP2C[n]) : RegSlot{RegKind::OutOfRange};
    default:
        return RegSlot{RegKind::Unknown};
    }
}

// EPC stands for the pc: a read takes the pc first, a write moves the pc after.
bool isEpc(bool iop, uint8_t kind, uint8_t n)
{
    // CP0 is kind 3 on the IOP and kind 2 on the EE.
    return n == 14 && kind == (iop ? 3 : 2);
}

// Entries start at 16 and hold the kind at +0, the number at +1 and the value at +4. The reply
// uses the same layout, so a read fills in the values where the request left room for them.
void registerAccess(const Request& rq, Command& cmd, bool iop, bool write)
{
    const uint8_t count = rq.u8(13);
    const uint32_t entrySize = iop ? 8 : 20;
    cmd.say("%s/%s count=%d kind[0]=%d number[0]=%d", unitName(deci2Get16(rq.bytes + 8)),
        write ? "PUTREG" : "GETREG", count, rq.u8(16), rq.u8(17));
    if (write)
        cmd.say(" value=%016" PRIX64 "_%016" PRIX64, rq.u64(28), rq.u64(20));

    auto slotOf = [&](uint32_t i) {
        const uint32_t at = 16 + i * entrySize;
        return iop ? iopRegister(rq.u8(at), rq.u8(at + 1)) : eeRegister(rq.u8(at), rq.u8(at + 1));
    };
    // A first pass over all entries, so that a refused PUTREG has changed no register. Two EE
    // entries need 16 + 2 * 20 = 56 bytes. Only a short packet or OutOfRange refuses; None and
    // Unknown pass.
    bool refused = !rq.holds(16 + uint64_t(count) * entrySize);
    for (uint32_t i = 0; i < count && !refused; ++i)
        refused = slotOf(i).kind == RegKind::OutOfRange;
    if (refused) {
        cmd.fail(kDbgpErrorAddress, " ADDRESS ERROR");
        return;
    }

    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = 16 + i * entrySize;
        const uint8_t kind = rq.u8(at), n = rq.u8(at + 1);
        const RegSlot slot = slotOf(i);
        if (slot.kind == RegKind::Register) {
            if (write) {
                // Only the register's width is taken: a 4-byte register uses the first 4 bytes of
                // the 16-byte EE value.
                std::memcpy(slot.ptr, rq.bytes + at + 4, slot.width);
                if (isEpc(iop, kind, n)) {
                    if (iop)
                        iopCpuState.pc = iopCpuState.CP0[14];
                    else
                        cpuRegs.pc = cpuRegs.CP0[cop0EPC];
                }
            } else {
                // Reading EPC also changes the guest: CP0's EPC is overwritten with the current pc
                // before it is copied out.
                if (isEpc(iop, kind, n)) {
                    if (iop)
                        iopCpuState.CP0[14] = iopCpuState.pc;
                    else
                        cpuRegs.CP0[cop0EPC] = cpuRegs.pc;
                }
                std::memcpy(cmd.reply + at + 4, slot.ptr, slot.width);
            }
        } else if (slot.kind == RegKind::Unknown && !write) {
            // An unknown kind counts itself into entry 0's value.
            uint8_t* value = cmd.reply + 20;
            // The count is added to what entry 0 already holds, be it the request's bytes or a
            // register read earlier in this loop. The IOP's value has 32 bits; on the EE the low
            // 64 bits are used.
            if (iop) {
                deci2Put32(value, deci2Get32(value) + 1);
            } else {
                uint64_t v;
                std::memcpy(&v, value, 8);
                ++v;
                std::memcpy(value, &v, 8);
            }
        }
    }
}

// One stretch of host memory that a guest range maps to.
struct Span {
    uint8_t* host;
    uint32_t size;
};

// The host stretches of a guest range, page by page; false (and nothing to copy) when a
// page of it has no host memory. Ranges are at most 64 KB long.
bool eeMainSpans(uint32_t address, uint32_t length, bool refuseHighRam, std::vector<Span>& spans)
{
    // Drops the top three address bits, so 0x80001000 and 0x00001000 reach the same memory.
    const uint32_t phys = address & 0x1fffffff;
    const bool scratch = (address >> 28) == 0x7;
    // memoryAccess asks for this refusal on reads only; its writes and runProgram may go to these
    // addresses.
    auto refused
        = [&](uint64_t p) { return refuseHighRam && !scratch && p >= 0x02000000 && p <= 0x08000000; };
    uint64_t at = phys;
    const uint64_t end = uint64_t(phys) + length;
    // Tests before it counts, so even an empty range needs host memory at its address.
    do {
        // A later page can fail after earlier ones were pushed; callers must not use spans when
        // the result is false.
        if (at >= 0x20000000 || refused(at))
            return false;
        auto* host = static_cast<uint8_t*>(vtlbPhysToHost(uint32_t(at)));
        if (host == nullptr)
            return false;
        // Cuts at 4 KB boundaries: physical 0x1FF0 with length 0x20 gives 0x10 bytes up to 0x2000,
        // then 0x10 bytes from there.
        const uint64_t pageEnd = (at | 0xfff) + 1;
        const uint32_t n = uint32_t(std::min(pageEnd, end) - at);
        if (n != 0)
            spans.push_back({host, n});
        at += n;
    } while (at < end);
    return true;
}

bool iopSpans(uint32_t address, uint32_t length, std::vector<Span>& spans)
{
    // The loop below does not run for length 0, so this is what refuses an empty range at an
    // unmapped address.
    if (iopHostAddress(address) == nullptr)
        return false;
    uint32_t done = 0;
    while (done < length) {
        const uint32_t at = address + done;
        const size_t span = iopHostSpan(at);
        // Without this exit a zero span would leave done unchanged and the loop would never end.
        if (span == 0)
            return false;
        const uint32_t n = uint32_t(std::min<size_t>(span, length - done));
        spans.push_back({iopHostAddress(at), n});
        done += n;
    }
    return true;
}

// The unit a VU space request names: VU0 for unit 1, VU1 for any other.
VuUnitState& vuOf(uint16_t unit)
{
    return unit == 1 ? vu0State : *vu1State;
}

// Checks alignment, then packet bounds, then the mapping, and copies only after all three, so a
// refused write leaves guest memory as it was. Data sit at the same offset in a write's request
// and a read's reply.
void memoryAccess(const Request& rq, Command& cmd, bool iop, bool write)
{
    const uint16_t unit = deci2Get16(rq.bytes + 8);
    const uint8_t space = rq.u8(16), align = rq.u8(17);
    const uint32_t address = rq.u32(20), length = rq.u32(24);
    cmd.say("%s/%s %08X/%X", unitName(unit), write ? "WRMEM" : "RDMEM", address, length);

    // The data lie at 28 rounded up to the access size.
    const uint64_t mask = align >= 32 ? 0xffffffffull : (1ull << align) - 1;
    // With align 2 the access size is 4 and the data stay at 28; with align 4 it is 16 and they
    // move to 32. The cap at 17 keeps the shift and dataAt in range, yet still puts the data at
    // 131072, past the largest packet, so such a request is refused.
    const uint64_t accessSize = 1ull << std::min<uint8_t>(align, 17);
    const uint32_t dataAt = uint32_t((28 + accessSize - 1) & ~(accessSize - 1));
    const uint64_t dataEnd = uint64_t(dataAt) + length;

    // Only marks the log line; the word is written below like any other.
    if (write && length == 4 && rq.holds(uint64_t(dataAt) + 4) && rq.u32(dataAt) == 0x0000000D)
        cmd.text += " BREAKPOINT";
    // One test covers both values: align 2, address 0x1002 and length 4 give 0x1006 & 3 = 2, an
    // error. The reply keeps the request's length here.
    if (((address | length) & mask) != 0) {
        cmd.fail(kDbgpErrorAlign, " ALIGN ERROR");
        return;
    }

    // Reply lengths: an IOP error echoes the request's; an EE read answers D + length, a
    // write 28.
    const uint32_t readErrorLength = dataEnd <= kDeci2MaxPacket ? uint32_t(dataEnd) : rq.length;
    const uint32_t errorLength = iop ? rq.length : write ? 28 : readErrorLength;
    const uint32_t goodLength = write ? 28 : uint32_t(dataEnd);
    auto refuse = [&] {
        cmd.fail(kDbgpErrorAddress, " ADDRESS ERROR");
        cmd.setLength(errorLength);
    };
    // A write must carry its data, while a read needs room for them in the reply: with data at 28,
    // at most 65507 bytes.
    if (!rq.holds(28) || dataEnd > (write ? rq.length : kDeci2MaxPacket)) {
        refuse();
        return;
    }

    std::vector<Span> spans;
    bool mapped = true;
    uint32_t vuOffset = 0;
    VuUnitState* vu = nullptr;
    if (iop) {
        mapped = iopSpans(address, length, spans);
    } else if (space == 0) {
        mapped = eeMainSpans(address, length, !write, spans);
    } else if (space == 1 || space == 2) {
        // The start address wraps at the unit's memory size, which must be a power of two for the
        // mask, but a range that runs past the end is refused, not wrapped.
        vu = &vuOf(unit);
        const uint32_t size = unit == 1 ? kVu0MemSize : kVu1MemSize;
        vuOffset = address & (size - 1);
        mapped = uint64_t(vuOffset) + length <= size;
        if (mapped && length != 0)
            spans.push_back({(space == 1 ? vu->microMem : vu->dataMem) + vuOffset, length});
    }
    if (!mapped) {
        refuse();
        return;
    }

    // A recompiled microprogram must not outlive the words it was made from.
    if (write && space == 1 && vu != nullptr && length != 0) {
        // The unit test must agree with vuOf, or the wrong unit's code is dropped. The range is an
        // offset into micro memory, not the guest address.
        const VuCpuProvider& provider = unit == 1 ? vu0ActiveProvider : vu1ActiveProvider;
        if (provider.invalidateRange != nullptr)
            provider.invalidateRange(vuOffset, length);
    }
    // The packet's data are contiguous though the host stretches need not be; the span sizes add
    // up to length, so at ends at dataEnd.
    uint32_t at = dataAt;
    for (const Span& s : spans) {
        if (write)
            std::memcpy(s.host, rq.bytes + at, s.size);
        else
            std::memcpy(cmd.reply + at, s.host, s.size);
        at += s.size;
    }
    cmd.setLength(goodLength);
}

// Lets other users of the step lock go on during the wait. The caller must hold the lock, and
// machine state read before the call may have changed after it.
void lockedSleep(uint32_t ms)
{
    remoteDebugState.stepLock.release();
    hostSleepMs(ms);
    remoteDebugState.stepLock.acquire();
}

// Copies the argument bytes back to back to EE address 0 and sets pc, EPC and gp. With argc 2 and
// lengths 5 and 3, the bytes start at 36 + 8 = 44, total 8, and the packet must hold 52 bytes. A
// refusal returns before the run state is touched.
void runProgram(const Request& rq, Command& cmd)
{
    const uint32_t entry = rq.u32(16), gp = rq.u32(20), argc = rq.u32(32);
    cmd.say("%s/RUN code=%d count=%d entry=0x%08X gp=0x%08X argc=%d", unitName(deci2Get16(rq.bytes + 8)),
        rq.u8(11), rq.u8(13), entry, gp, int(argc));
    cmd.setLength(16);

    // The argument lengths, then their bytes, all inside the packet and inside EE RAM.
    const uint64_t bytesAt = 36 + 4 * uint64_t(argc);
    uint64_t total = 0;
    // Checking the length table first bounds argc by the packet, so the loop below cannot run on a
    // huge count.
    bool fits = rq.holds(36) && rq.holds(bytesAt);
    for (uint32_t i = 0; fits && i < argc; ++i)
        total += rq.u32(36 + 4 * i);
    std::vector<Span> spans;
    // The order matters: once the packet is known to hold total, the cast to 32 bits loses
    // nothing.
    fits = fits && rq.holds(bytesAt + total) && eeMainSpans(0, uint32_t(total), false, spans);
    if (!fits) {
        cmd.fail(kDbgpErrorAddress, " ADDRESS ERROR");
        return;
    }

    // Stopped first, so that the run thread takes no step at the new pc before the run.
    atomicSwap(&remoteDebugState.runState, 0);
    cpuRegs.pc = entry;
    cpuRegs.CP0[cop0EPC] = entry;
    cpuRegs.GPR[28].UL[0] = gp;
    uint32_t at = uint32_t(bytesAt);
    for (const Span& s : spans) {
        std::memcpy(s.host, rq.bytes + at, s.size);
        at += s.size;
    }
    // The reply waits for this too, as it is sent only after the handler returns. The step
    // settings follow once the lock is held again.
    lockedSleep(1000);
    remoteDebugState.stepCount = 0;
    remoteDebugState.stepMode = kRemoteStepRun;
    cmd.startRun = true;
}

// Reads header bytes directly, which relies on deci2HandleDbgp having checked for 16 bytes. For
// the IOP, BREAK, CONTINUE and RUN are logged and answered but change no run state.
void runCommand(const Request& rq, Command& cmd, bool iop)
{
    RemoteDebugState& st = remoteDebugState;
    const uint16_t unit = deci2Get16(rq.bytes + 8);
    const uint8_t type = rq.bytes[10], code = rq.bytes[11], count = rq.bytes[13];
    const char* u = unitName(unit);
    switch (type) {
    case kTypeGetConf:
        cmd.say("%s/GETCONF", u);
        if (iop)
            std::memcpy(cmd.reply + 16, kIopConfig, sizeof kIopConfig);
        else if (unit <= 2)
            std::memcpy(cmd.reply + 16, kEeConfig, sizeof kEeConfig);
        break;
    case kTypeTwo:
        cmd.say("%s/2", u);
        break;
    case kTypeGetReg:
        registerAccess(rq, cmd, iop, false);
        break;
    case kTypePutReg:
        registerAccess(rq, cmd, iop, true);
        break;
    case kTypeRdMem:
        memoryAccess(rq, cmd, iop, false);
        break;
    case kTypeWrMem:
        memoryAccess(rq, cmd, iop, true);
        break;
    case kTypeGetBrkpt: {
        cmd.say("%s/GETBRKPT count=%d", u, count);
        const RemoteBreakpointTable& t = iop ? st.iopBreakpoints : st.eeBreakpoints;
        // The clamp bounds the copy whatever the table's count says. Three entries make a reply of
        // 16 + 3 * 8 = 40 bytes.
        const int32_t n = std::clamp(t.count, 0, kRemoteBreakpointMax);
        cmd.reply[13] = uint8_t(n);
        std::memcpy(cmd.reply + 16, t.entries, 8 * size_t(n));
        cmd.setLength(16 + 8 * uint32_t(n));
        break;
    }
    case kTypePutBrkpt: {
        cmd.say("%s/PUTBRKPT count=%d", u, count);
        // Set before the checks, so a refusal is 16 bytes long as well.
        cmd.setLength(16);
        if (count > kRemoteBreakpointMax) {
            cmd.fail(kDbgpErrorAlign, "TOO MANY");
            break;
        }
        if (!rq.holds(16 + 8 * uint32_t(count))) {
            cmd.fail(kDbgpErrorAddress, " ADDRESS ERROR");
            break;
        }
        // The new list replaces the old one as a whole; a count of 0 clears it.
        RemoteBreakpointTable& t = iop ? st.iopBreakpoints : st.eeBreakpoints;
        std::memcpy(t.entries, rq.bytes + 16, 8 * size_t(count));
        t.count = count;
        cmd.reply[13] = 0;
        break;
    }
    case kTypeBreak:
        cmd.say("%s/BREAK count=%d", u, count);
        if (!iop) {
            // The swap stops the EE and in the same step tells whether it was running, which
            // selects the result.
            const int32_t was = atomicSwap(&st.runState, 0);
            cmd.reply[12] = was != 0 ? kDbgpBreakRunning : kDbgpBreakStopped;
            cmd.reply[11] = 0xff;
            lockedSleep(50);
        }
        break;
    case kTypeContinue:
        cmd.say("%s/CONTINUE code=%s count=%d", u, code == 0 ? "CONT" : code == 1 ? "STEP" : "NEXT", count);
        if (!iop) {
            // Stopped first, so that the step count and mode are not replaced under a run in
            // progress.
            atomicSwap(&st.runState, 0);
            lockedSleep(100);
            st.stepCount = count;
            st.stepMode = code;
            cmd.startRun = true;
        }
        break;
    case kTypeRun:
        if (iop)
            cmd.say("%s/RUN code=%d count=%d entry=0x%08X gp=0x%08X argc=%d", u, code, count, rq.u32(16),
                rq.u32(20), int(rq.u32(32)));
        else
            runProgram(rq, cmd);
        cmd.setLength(16);
        break;
    default:
        cmd.say("type=0x%02X code=%d count=%d [unknown]", type, code, count);
        break;
    }
}

} // namespace

uint8_t* iopHostAddress(uint32_t address)
{
    return iopPhysToHost(address);
}

void deci2SwapNodes(uint8_t* packet)
{
    std::swap(packet[6], packet[7]);
}

// Both buffers must have kRemoteDebugBufferSize bytes, as the whole size is copied whatever the
// packet's length. A malformed packet leaves reply and status untouched.
void deci2HandleDbgp(const uint8_t* request, uint8_t* reply, char* logText, RemoteDebugStatusTexts& status)
{
    const Request rq{request, deci2Get16(request)};
    if (rq.length < kDbgpHeaderSize) {
        std::snprintf(logText, 1024, "[DBGP %c->%c/%04X] malformed: shorter than the DBGP header", request[6],
            request[7], rq.length);
        return;
    }

    // The reply echoes the request; past its length the receive buffer is zero.
    std::memcpy(reply, request, kRemoteDebugBufferSize);
    reply[10] = uint8_t(request[10] + 1);
    reply[12] = 0;
    deci2SwapNodes(reply);

    Command cmd{std::string(), reply, false};
    RemoteDebugState& st = remoteDebugState;
    // Held through the command and the status texts below, so these show the state the command
    // left. lockedSleep relies on this acquire.
    st.stepLock.acquire();
    // The node comes from the request, since the reply's letters are already swapped.
    runCommand(rq, cmd, request[7] == kDeci2NodeIop);
    std::snprintf(
        logText, 1024, "[DBGP %c->%c/%04X] %s", request[6], request[7], rq.length, cmd.text.c_str());
    std::snprintf(status.eePc, sizeof status.eePc, "%08X", cpuRegs.pc);
    std::snprintf(status.iopPc, sizeof status.iopPc, "%08X", iopCpuState.pc);
    std::snprintf(status.eeCycle, sizeof status.eeCycle, "%d", int(cpuRegs.cycle));
    std::snprintf(status.iopCycle, sizeof status.iopCycle, "%d", int(iopCpuState.cycle));
    st.stepLock.release();
    remoteDebugSend(reply);
    if (cmd.startRun && st.runSemaphore != nullptr)
        st.runSemaphore->signal();
}

// The type 0x15 equals kTypeBreak + 1, the number a BREAK reply carries. The packet is one static
// buffer, so calls must not overlap.
void deci2SendStopReport(uint8_t node, uint16_t unit, uint8_t code, uint8_t result, uint8_t count)
{
    static uint8_t packet[16];
    deci2Put16(packet, 16);
    deci2Put16(packet + 2, 0);
    deci2Put16(packet + 4, node == kDeci2NodeEe ? kDeci2ProtoEeDbgp : kDeci2ProtoIopDbgp);
    packet[6] = node;
    packet[7] = kDeci2NodeHost;
    deci2Put16(packet + 8, unit);
    packet[10] = kDbgpStopReportType;
    packet[11] = code;
    packet[12] = result;
    packet[13] = count;
    deci2Put16(packet + 14, 0);
    remoteDebugSend(packet);
}
