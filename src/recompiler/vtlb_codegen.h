// The memory-access code generator of recompiled EE code: the inline lookup through
// vtlbVirtMap with the direct host access, the ten shared stubs that call a handler page's
// handlers, and the constant-address forms that do the lookup while compiling.
//
// Register use of a generated access: the guest address in ECX; a store's value in EDX (DL,
// DX) or, for 64 and 128 bits, the address of the source in EDX; a load's result in EAX or,
// for 64 and 128 bits, written to the address held in EDX. EAX, EBX, ECX and EDX are
// clobbered (the caller frees them from the x86 cache first); ESI, EDI, EBP and every MMX and
// XMM register survive, so guest values stay cached across the access.
//
// A handler call saves the whole x87/MMX/XMM state (FXSAVE on a stack of save areas that
// nests), empties the x87 stack for the C++ handler and restores the state afterwards. The
// handler runs with cpuRegs.pc past the access and, in a delay slot, branchPending 1, as in
// the interpreter. When it raises a guest exception (cpuAccessFaulted) or throws, the access
// does not return to the block: the stub leaves through the site's fault path, which writes
// back the block's caches and constants as they stood at the access and enters the
// dispatcher (or the pending-exception exit).
#pragma once

#include <cstdint>

// The stubs of (size index s 0-4 for 8..128 bits, mode m 0 read, 1 write) sit at
// (s + 5m) * 64 in this page; the rest of the page is INT3.
inline constexpr uint32_t kVtlbStubSpacing = 64;
extern uint8_t* vtlbStubBuffer;
// Depth of the handler-call save stack (FXSAVE areas in use).
uint32_t vtlbSimdSaveDepth();

// 16-byte sink of 64- and 128-bit loads into GPR 0 (and LQC2 into VF0).
struct alignas(16) RecQword {
    uint64_t d[2];
};
extern RecQword recDummyQword;

void vtlbEmitDynRead(int bits);
void vtlbEmitDynReadExt(int bits, bool signExtend);
void vtlbEmitDynWrite(int bits);
void vtlbEmitConstRead(int bits, bool signExtend, uint32_t address);
void vtlbEmitConstRead64(int bits, uint32_t address);
void vtlbEmitConstWrite(int bits, uint32_t address);
// 8- and 16-byte copies between two registers' addresses (x86 register numbers).
void vtlbEmitCopy64(int dstReg, int srcReg);
void vtlbEmitCopy128(int dstReg, int srcReg);

// TEST CL, mask and a jump to a path that runs the instruction's interpreter routine (its
// guard thunk), which raises the address error of a misaligned address, with every cache
// and constant written back as they stand here.
void vtlbEmitAlignCheck(uint32_t mask, void (*thunk)());

// Emits the fault paths of the block's handler calls; the block compiler calls it once the
// block's own code is complete.
void vtlbEmitFaultPaths();
// Forgets the fault paths of a block whose compile was abandoned.
void vtlbDropFaultPaths();
