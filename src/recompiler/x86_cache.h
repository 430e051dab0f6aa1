// The compile-time cache of guest values in the eight x86 general registers: which value
// each register holds, whether it still equals its home, and which registers the
// instruction being compiled uses. Generated code holds the loads and write-backs only.
#pragma once

#include <cstdint>

// Mode bits shared with the MMX and XMM caches.
enum SlotMode : uint8_t {
    kModeRead = 0x01,
    kModeWrite = 0x02,
    kModeHalf = 0x04,
    kModeVfXy = 0x08,
    kModeVfXyz = 0x10,
    kModeNoEbp = 0x40, // allocation requests only
    kModeByteReg = 0x80, // allocation requests only: EAX..EBX
};

enum X86SlotKind : uint8_t {
    kX86Temp = 0,
    kX86Gpr = 1,
    kX86Vi = 2,
    kX86ViQ = 5,
    kX86ViP = 6,
    kX86QResult = 7,
    kX86PResult = 8,
    kX86IopGpr = 9,
    kX86JumpTarget = 10,
    kX86VuJumpTarget = 12,
    kX86Vu1 = 0x80, // with kX86Vi: the VU1 state
};

struct X86CacheSlot {
    uint8_t inUse;
    uint8_t reg;
    uint8_t mode;
    uint8_t needed;
    uint8_t kind;
    uint8_t pad;
    uint16_t counter;
};
static_assert(sizeof(X86CacheSlot) == 8);

extern X86CacheSlot x86Cache[8];
extern uint16_t x86CacheClock;
extern uint32_t x86NextFree;
// Home of the computed jump target of register jumps (kinds 10 and 12).
extern uint32_t recJumpTarget;

void x86CacheReset();
// A register (its old content written back and freed) or -1 when every candidate is needed.
int x86GetFreeReg(int mode);
// Throws Exception::LogicError when no register can be had: -1 never reaches an encoder.
int x86AllocReg(int wanted, int kind, int reg, int mode);
int x86FindCached(int kind, int reg, int mode);
void x86FreeSlot(int x86reg);
void x86FreeAll();
// how 0: write back and free; 1: write back the first match and keep it clean; 2: free
// without write-back.
void x86DropReg(int kind, int reg, int how);
void x86NeedReg(int kind, int reg);
void x86ClearNeeded();
uint32_t x86HomeAddress(int kind, int reg);
