#include "foundation/cpuprobe.h"

#include <windows.h>

// cdecl: calls code with the callee-saved registers pushed and the stack pointer recorded
// in *espSlot. A fault handler that resumes at cpuProbeRecovery with that stack pointer
// makes the call return 0; a normal return gives 1.
extern "C" int cpuProbeGuardedRun(CpuProbeCode code, volatile uint32_t* espSlot);
extern "C" char cpuProbeRecovery[];

asm(".text\n"
    ".globl _cpuProbeGuardedRun\n"
    "_cpuProbeGuardedRun:\n"
    "    push %ebp\n"
    "    push %ebx\n"
    "    push %esi\n"
    "    push %edi\n"
    "    mov 20(%esp), %eax\n"
    "    mov 24(%esp), %ecx\n"
    "    mov %esp, (%ecx)\n"
    "    call *%eax\n"
    "    mov $1, %eax\n"
    "    jmp 1f\n"
    ".globl _cpuProbeRecovery\n"
    "_cpuProbeRecovery:\n"
    "    xor %eax, %eax\n"
    "1:\n"
    "    pop %edi\n"
    "    pop %esi\n"
    "    pop %ebx\n"
    "    pop %ebp\n"
    "    ret\n");

namespace {

// Stack pointer of the guarded call running on this thread, 0 when none.
thread_local volatile uint32_t probeEsp = 0;

bool isProcessorFault(DWORD code)
{
    switch (code) {
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
        return true;
    default:
        // Software exceptions (C++ throws, thread cancellation) are not ours.
        return false;
    }
}

LONG CALLBACK onProbeFault(EXCEPTION_POINTERS* info)
{
    const uint32_t esp = probeEsp;
    if (!esp || !isProcessorFault(info->ExceptionRecord->ExceptionCode))
        return EXCEPTION_CONTINUE_SEARCH;
    probeEsp = 0;
    info->ContextRecord->Esp = esp;
    info->ContextRecord->Eip = reinterpret_cast<DWORD>(cpuProbeRecovery);
    info->ContextRecord->EFlags &= ~0x400u; // direction flag clear, as the ABI expects
    return EXCEPTION_CONTINUE_EXECUTION;
}


} // namespace

bool cpuProbeGuardedCall(CpuProbeCode code)
{
    PVOID handler = AddVectoredExceptionHandler(1, onProbeFault);
    if (!handler)
        return false;
    const int returned = cpuProbeGuardedRun(code, &probeEsp);
    probeEsp = 0;
    RemoveVectoredExceptionHandler(handler);
    return returned != 0;
}

bool cpuProbeAffinityMasks(uint32_t* processMask, uint32_t* systemMask)
{
    DWORD_PTR process, system;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        return false;
    *processMask = static_cast<uint32_t>(process);
    *systemMask = static_cast<uint32_t>(system);
    return true;
}

uint32_t cpuProbeSetThreadAffinity(uint32_t mask)
{
    return static_cast<uint32_t>(SetThreadAffinityMask(GetCurrentThread(), mask));
}

void cpuProbeRestoreThreadAffinity(uint32_t previous)
{
    if (previous)
        SetThreadAffinityMask(GetCurrentThread(), previous);
}


