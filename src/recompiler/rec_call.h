// Calls from generated code into C++, and the boundary no C++ exception may cross.
//
// Generated code has no unwind tables, so nothing may unwind through it. A C++ callee of
// generated code that can throw (interpreter routines, memory handlers, the compilers
// behind the stubs) runs inside a guard thunk: the thunk calls it in a try block that
// catches everything, keeps the exception in recCallException, sets recCallPending and
// returns normally. The emitted code tests recCallPending right after the call; when it is
// set the code jumps to recCallPendingExit, a RET that runs at block depth (the stack then
// holds only the run loop's CALL of the dispatcher). The run loop finds the byte set,
// clears eeRecCodeActive and rethrows the kept exception to its caller. No longjmp.
//
// SIMD registers are caller-saved: the emitter frees the MMX and XMM caches and ends MMX
// use (EMMS) before every callee that is not on the leaf list, so the callee finds the
// x87 unit empty and may clobber any MMX or XMM register.
#pragma once

#include <cstdint>
#include <exception>

extern uint8_t recCallPending;
extern std::exception_ptr recCallException;
// The RET at block depth that pending exceptions leave through; set up with the stubs.
extern uint8_t* recCallPendingExit;

// Keeps the exception in flight (call from a catch block only).
void recCallKeepException();

template <auto Fn, typename... Args> void recGuarded(Args... args)
{
    try {
        Fn(args...);
    } catch (...) {
        recCallKeepException();
    }
}

// The thunk generated code enters for a routine without arguments.
void recGuardedCall(void (*fn)());

// True for callees known to leave every MMX and XMM register and the x87 state alone.
bool recCallIsLeaf(const void* fn);

// Frees the SIMD caches and emits EMMS when MMX is in use, unless the callee is a leaf.
void recEmitCallPrepareSimd(const void* fn);

// PUSH fn; CALL recGuardedCall; ADD ESP, 4; the pending test. Only at block depth.
void recEmitGuardedCall(void (*fn)());
// The same through a thunk made for one routine (recGuarded<fn>): CALL thunk; the test.
void recEmitGuardedCallVia(void (*fn)(), void (*thunk)());
// The test after a guarded call: CMP byte [recCallPending], 0; JNE recCallPendingExit.
void recEmitPendingTest();

// Calls with stack arguments (cdecl: pushed right to left, the caller pops). fn is what the
// CALL reaches: a routine that may throw must be given as its guard thunk (recGuarded<f>),
// since nothing may unwind through generated code. The arguments are pushed first, then the
// SIMD caches are freed (unless fn is a leaf), then CALL fn; ADD ESP, n; and, unless fn is a
// leaf, the pending test. Argument kinds, tested in this order on the kind word:
enum RecArgKind : uint32_t {
    kRecArgX86 = 0x4000, // x86 register in the low byte: PUSH r32
    kRecArgImm = 0x1000, // the value: PUSH imm32
    kRecArgGprLow = 0x2000, // low word of the EE GPR in the low byte: SUB ESP, 4 and a store
    kRecArgXmm = 0x8000, // XMM register (low 4 bits): SUB ESP, 4; MOVD/MOVSS [ESP], xmm
    kRecArgMmx = 0x0800, // MMX register (low 4 bits): SUB ESP, 4; MOVD [ESP], mm
    kRecArgEeConst = 0x0100, // EE constant GPR, number in bits 16-20: PUSH imm32 of its low word
    kRecArgIopConst = 0x0200, // IOP constant GPR, number in bits 16-20
    kRecArgMem = 0x0400, // the word at the address in value: PUSH dword [value]
    // none of these: x86 register in the low 4 bits
};
void recEmitCall1(const void* fn, uint32_t kind, uint32_t value);
void recEmitCall2(const void* fn, uint32_t kind1, uint32_t kind2, uint32_t value1, uint32_t value2);
