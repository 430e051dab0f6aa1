#include "foundation/coroutine.h"

#include <cstdlib>

CoroutineContext* currentCoroutine = nullptr;

// The switches, cdecl, one argument (the context). SwitchIn stores or exchanges the
// callee-saved registers, parks the caller's stack pointer in the context, takes the
// coroutine's and jumps to the resume address. SwitchOut exchanges the registers back,
// records its return point as the resume address and returns from the caller's SwitchIn.
extern "C" void coroutineSwitchIn(CoroutineContext* context);
extern "C" void coroutineSwitchOut(CoroutineContext* context);

#ifdef _WIN32
#define KOVRA_ASM_FUNC(name) ".globl _" #name "\n_" #name ":\n"
#define KOVRA_ASM_END(name)
#else
#define KOVRA_ASM_FUNC(name) ".globl " #name "\n.type " #name ", @function\n" #name ":\n"
#define KOVRA_ASM_END(name) ".size " #name ", .-" #name "\n"
#endif

#define KOVRA_EXCHANGE_REGS                 \
    "    mov 8(%eax), %ecx\n"               \
    "    mov %ebx, 8(%eax)\n"               \
    "    mov %ecx, %ebx\n"                  \
    "    mov 12(%eax), %ecx\n"              \
    "    mov %esi, 12(%eax)\n"              \
    "    mov %ecx, %esi\n"                  \
    "    mov 16(%eax), %ecx\n"              \
    "    mov %edi, 16(%eax)\n"              \
    "    mov %ecx, %edi\n"                  \
    "    mov 20(%eax), %ecx\n"              \
    "    mov %ebp, 20(%eax)\n"              \
    "    mov %ecx, %ebp\n"

asm(".text\n"
    KOVRA_ASM_FUNC(coroutineSwitchIn)
    "    mov 4(%esp), %eax\n"
    "    cmpl $0, 24(%eax)\n"
    "    jne 1f\n"
    "    mov %ebx, 8(%eax)\n"
    "    mov %esi, 12(%eax)\n"
    "    mov %edi, 16(%eax)\n"
    "    mov %ebp, 20(%eax)\n"
    "    movl $1, 24(%eax)\n"
    "    jmp 2f\n"
    "1:\n"
    KOVRA_EXCHANGE_REGS
    "2:\n"
    "    mov 4(%eax), %ecx\n"
    "    mov %esp, 4(%eax)\n"
    "    mov %ecx, %esp\n"
    "    jmp *(%eax)\n"
    KOVRA_ASM_END(coroutineSwitchIn)
    KOVRA_ASM_FUNC(coroutineSwitchOut)
    "    mov 4(%esp), %eax\n"
    KOVRA_EXCHANGE_REGS
    "    pop %ecx\n"
    "    mov %ecx, (%eax)\n"
    "    mov 4(%eax), %edx\n"
    "    mov %esp, 4(%eax)\n"
    "    mov %edx, %esp\n"
    "    ret\n"
    KOVRA_ASM_END(coroutineSwitchOut));

namespace {

constexpr size_t kMinimumSize = 4096;
constexpr uintptr_t kStackTopGap = 64;

} // namespace

CoroutineContext* coroutineCreate(CoroutineEntry entry, void* argument, void* stackBlock, size_t size)
{
    size &= ~size_t(3);
    if (size < kMinimumSize)
        return nullptr;

    uint32_t allocated = 0;
    if (!stackBlock) {
        size = (size + 287) & ~size_t(255);
        stackBlock = std::malloc(size);
        if (!stackBlock)
            return nullptr;
        allocated = static_cast<uint32_t>(size);
    }

    // The entry starts as if called with its argument: a null return address with the
    // argument above it, 64 bytes below the end, lowered so that the argument sits on a
    // 16-byte boundary as the i386 ABI has it at a function's entry.
    const uintptr_t end = reinterpret_cast<uintptr_t>(stackBlock) + size;
    const uintptr_t sp = ((end - kStackTopGap + 4) & ~uintptr_t(15)) - 4;
    void** frame = reinterpret_cast<void**>(sp);
    frame[0] = nullptr;
    frame[1] = argument;

    // A caller's block may start anywhere; the context needs its words aligned. Blocks
    // allocated here are already aligned, so the context stays the block to free.
    CoroutineContext* context = reinterpret_cast<CoroutineContext*>(
        (reinterpret_cast<uintptr_t>(stackBlock) + alignof(CoroutineContext) - 1)
        & ~uintptr_t(alignof(CoroutineContext) - 1));
    context->resumeAddress = reinterpret_cast<void*>(entry);
    context->stackPointer = frame;
    for (uint32_t& reg : context->savedRegs)
        reg = 0;
    context->registersSaved = 0;
    context->allocatedSize = allocated;
    return context;
}

void coroutineEnter(CoroutineContext* context)
{
    currentCoroutine = context;
    coroutineSwitchIn(context);
}

void coroutineYield()
{
    coroutineSwitchOut(currentCoroutine);
}

void coroutineDelete(CoroutineContext* context)
{
    if (context && context->allocatedSize)
        std::free(context);
}
