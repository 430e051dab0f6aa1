/*
 * Raises EE faults on two separate paths. cpuException and cpuTlbMiss rewrite the guest's COP0
 * state, point pc at its handler and return normally, so a caller has to carry on from the new pc.
 * The R5900Exception classes are host exceptions that take a copy of the registers up to whoever
 * catches them; the overflow helpers use this path. Outside the level 2 reset case, the guest
 * entries have Status.EXL set before they call eeHwIrqCheck, which holds interrupts off until the
 * handler allows them.
 */
#include "ee/exceptions.h"

#include <cstring>

#include "ee/events.h"
#include "foundation/console.h"
#include "foundation/format.h"

namespace R5900Exception {

// The live register file keeps no delay-slot word of its own: the branch state is
// branchPending, so the copy records that in its delaySlot word for inDelaySlot.
BaseExcept::BaseExcept(const std::string& text) : Exception::Ps2Generic("(EE) " + text)
{
    std::memcpy(&cpuState, &cpuRegs, sizeof(cpuState));
    cpuState.delaySlot = cpuRegs.branchPending != 0 ? 1 : 0;
}

// The destructor is pure virtual, yet it needs this body because the derived destructors call it.
BaseExcept::~BaseExcept() = default;

static const char* accessName(bool store) { return store ? "store" : "load"; }

AddressError::AddressError(uint32_t address, bool store)
    : BaseExcept(strFromFormat("Address error, addr=0x%x [%s]", address, accessName(store))),
      isStore(store ? 1 : 0), faultAddress(address)
{
}
AddressError::~AddressError() = default;

Trap::Trap() : BaseExcept("Trap"), trapCode(0) {}
Trap::Trap(uint16_t code) : BaseExcept("Trap"), trapCode(code) {}
Trap::~Trap() = default;

Overflow::Overflow() : BaseExcept("Overflow") {}
Overflow::~Overflow() = default;

TLBMiss::TLBMiss(uint32_t address, bool store)
    : BaseExcept(strFromFormat("Tlb Miss, addr=0x%x [%s]", address, accessName(store))),
      isStore(store ? 1 : 0), faultAddress(address)
{
}
TLBMiss::~TLBMiss() = default;

BusError::BusError(uint32_t address, bool store)
    : BaseExcept(strFromFormat("Bus Error, addr=0x%x [%s]", address, accessName(store))),
      isStore(store ? 1 : 0), faultAddress(address)
{
}
BusError::~BusError() = default;

} // namespace R5900Exception

uint8_t cpuAccessFaulted;
uint8_t cpuReadForStore;

void cpuException(uint32_t code, uint32_t branchDelay)
{
    uint32_t& status = cpuRegs.CP0[cop0Status];
    uint32_t& cause = cpuRegs.CP0[cop0Cause];
    // Cause takes only the low 16 bits: kCauseTimer, 0x808000, is stored as 0x8000.
    cause = code & 0xffff;
    cpuRegs.branchPending = 0;

    bool levelTwo = (status & kStatusERL) != 0;
    bool bootstrap;
    uint32_t offset;
    if (levelTwo) {
        conPutErr("*KOVRA* FIX ME: Level 2 cpuException");
        bootstrap = (status & kStatusDEV) != 0;
        uint32_t kind = code & 0x38000;
        // Kinds 0 and 0x8000 restart at 0xbfc00000 and leave EPC and EXL alone.
        if (kind <= 0x8000) {
            cpuRegs.pc = 0xbfc00000;
            conPutWarn("Reset request");
            eeHwIrqCheck();
            return;
        }
        if (kind == 0x10000) {
            offset = 0x80;
        } else if (kind == 0x18000) {
            offset = 0x100;
        } else {
            conPrintErr("Unknown Level 2 Exception!! Cause %x", 0, code);
            offset = 0x180;
        }
    } else {
        bootstrap = (status & kStatusBEV) != 0;
        uint32_t excCode = code & 0x7c;
        // The TLB causes 8 and 12 use offset 0. A zero code field, as in kCauseIntc or kCauseDmac,
        // means an interrupt and uses 0x200; the rest share 0x180.
        if (excCode == 8 || excCode == 12)
            offset = 0x000;
        else if (excCode == 0)
            offset = 0x200;
        else
            offset = 0x180;
    }

    if ((status & kStatusEXL) == 0) {
        status |= kStatusEXL;
        if (branchDelay != 0) {
            conPutWarn("branch delay!!");
            cause |= 0x80000000;
            cpuRegs.CP0[cop0EPC] = cpuRegs.pc - 4;
        } else {
            cause &= ~0x80000000u;
            cpuRegs.CP0[cop0EPC] = cpuRegs.pc;
        }
    } else {
        // An exception inside a handler keeps the first EPC, so the outer return address survives,
        // and it uses offset 0x180 whatever the cause.
        offset = 0x180;
        if (levelTwo)
            conPrintWarn("cpuException: Status.EXL = 1 cause %x", 0, code);
    }

    // A DMAC interrupt goes to 0x80000200 with BEV clear and to 0xbfc00400 with BEV set.
    cpuRegs.pc = (bootstrap ? 0xbfc00200 : 0x80000000) + offset;
    eeHwIrqCheck();
}

void cpuTlbMiss(uint32_t address, uint32_t branchDelay, uint32_t code)
{
    uint32_t* cp0 = cpuRegs.CP0;
    conPrintErr("cpuTlbMiss pc:%x, cycl:%x, addr: %x, status=%x, code=%x", 0, cpuRegs.pc,
                cpuRegs.cycle, address, cp0[cop0Status], code);
    if (branchDelay != 0)
        conPutWarn("branch delay!!");

    // Address bits 13 to 31 land in Context bits 4 to 22: 0x00402010 gives 0x2010. EntryHi takes
    // 0x00402000 and keeps its own low 13 bits.
    cp0[cop0Context] = (cp0[cop0Context] & ~0x7ffff0u) | ((address >> 9) & 0x7ffff0);
    cp0[cop0EntryHi] = (address & ~0x1fffu) | (cp0[cop0EntryHi] & 0x1fff);
    cp0[cop0Cause] = code;
    cp0[cop0BadVAddr] = address;

    // pc is past the faulting instruction; in a delay slot the handler returns to the branch,
    // and the branch's target must not overwrite the vector.
    bool exl = (cp0[cop0Status] & kStatusEXL) != 0;
    if (!exl) {
        if (branchDelay != 0) {
            cp0[cop0Cause] |= 0x80000000;
            // With the branch at 0x1000 and its slot at 0x1004, pc is 0x1008 here. cpuException
            // subtracts only 4, as its pc has not moved past the slot.
            cp0[cop0EPC] = cpuRegs.pc - 8;
        } else {
            cp0[cop0EPC] = cpuRegs.pc - 4;
        }
    }
    cpuRegs.branchPending = 0;
    cpuAccessFaulted = 1;
    cpuRegs.pc = exl ? 0x80000180 : 0x80000000;
    cp0[cop0Status] |= kStatusEXL;
    eeHwIrqCheck();
}

void cpuTlbMissLoad(uint32_t address, uint32_t branchDelay)
{
    cpuTlbMiss(address, branchDelay, cpuReadForStore != 0 ? kCauseTlbStore : kCauseTlbLoad);
}
void cpuTlbMissStore(uint32_t address, uint32_t branchDelay) { cpuTlbMiss(address, branchDelay, kCauseTlbStore); }

uint64_t addOverflow32(uint32_t a, uint32_t b)
{
    int64_t sum = int64_t(int32_t(a)) + int64_t(int32_t(b));
    // The sum does not fit 32 bits when bits 31 and 32 differ: 0x7fffffff + 1 sets bit 31 alone
    // and throws.
    if (((uint64_t(sum) >> 31) & 1) != ((uint64_t(sum) >> 32) & 1))
        throw R5900Exception::Overflow();
    return uint64_t(sum);
}

uint64_t addOverflow64(uint64_t a, uint64_t b)
{
    uint64_t sum = a + b;
    // Overflow needs two operands of equal sign and a sum of the other sign.
    if ((~(a ^ b) & (a ^ sum)) >> 63)
        throw R5900Exception::Overflow();
    return sum;
}
