// EE guest exceptions: the COP0 exception entry that hands control to the guest's handler,
// and the host exception classes that abandon the current run of the EE.
#pragma once

#include <cstdint>
#include <string>

#include "ee/registers.h"
#include "foundation/exceptions.h"

namespace R5900Exception {

// Carries a copy of the register file as it stood when the fault was raised.
class BaseExcept : public Exception::Ps2Generic {
public:
    explicit BaseExcept(const std::string& text);
    BaseExcept(const BaseExcept&) = default;
    ~BaseExcept() override = 0;

    uint32_t savedPc() const override { return cpuState.pc; }
    bool inDelaySlot() const override { return cpuState.delaySlot != 0; }

    EeRegisterFile cpuState;
};

class AddressError : public BaseExcept {
public:
    AddressError(uint32_t address, bool store);
    AddressError(const AddressError&) = default;
    ~AddressError() override;

    uint8_t isStore;
    uint32_t faultAddress;
};

class Trap : public BaseExcept {
public:
    Trap();
    explicit Trap(uint16_t code);
    Trap(const Trap&) = default;
    ~Trap() override;

    uint16_t trapCode;
};

class Overflow : public BaseExcept {
public:
    Overflow();
    Overflow(const Overflow&) = default;
    ~Overflow() override;
};

class TLBMiss : public BaseExcept {
public:
    TLBMiss(uint32_t address, bool store);
    TLBMiss(const TLBMiss&) = default;
    ~TLBMiss() override;

    uint8_t isStore;
    uint32_t faultAddress;
};

class BusError : public BaseExcept {
public:
    BusError(uint32_t address, bool store);
    BusError(const BusError&) = default;
    ~BusError() override;

    uint8_t isStore;
    uint32_t faultAddress;
};

} // namespace R5900Exception

// Cause codes of cpuException.
enum : uint32_t {
    kCauseSyscall = 0x20,
    kCauseBreak = 0x24,
    kCauseIntc = 0x400,
    kCauseDmac = 0x800,
    kCauseTimer = 0x808000,
    kCauseTlbLoad = 8,
    kCauseTlbStore = 12,
};

// Enters the guest's exception handler. cpuRegs.pc must already hold the resume address.
void cpuException(uint32_t code, uint32_t branchDelay);

// Entered from inside a load or store (pc is past it). Sets cpuAccessFaulted, which loads
// and merging stores clear before a read through the handlers and test after it: a read that
// raised the guest's exception writes no register and no memory.
void cpuTlbMiss(uint32_t address, uint32_t branchDelay, uint32_t code);
extern uint8_t cpuAccessFaulted;
// 1 while a merging store (SWL, SWR, SDL, SDR) reads the word it merges into: a miss on
// that read is the store's miss.
extern uint8_t cpuReadForStore;
void cpuTlbMissLoad(uint32_t address, uint32_t branchDelay);
void cpuTlbMissStore(uint32_t address, uint32_t branchDelay);

// Overflow tests of the trapping adds; both return the (sign-extended) sum.
uint64_t addOverflow32(uint32_t a, uint32_t b);
uint64_t addOverflow64(uint64_t a, uint64_t b);
