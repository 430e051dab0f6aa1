// A minimal stackful coroutine: create, enter, yield, delete; one current at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct CoroutineContext {
    void* resumeAddress;      // entry at first, then the return point of the last yield
    void* stackPointer;       // the coroutine's while suspended, the entering caller's while it runs
    uint32_t savedRegs[4];    // EBX, ESI, EDI, EBP, exchanged at every switch
    uint32_t registersSaved;  // set by the first entry
    uint32_t allocatedSize;   // block size when coroutineCreate allocated it, else 0
};
static_assert(sizeof(CoroutineContext) == 32 && offsetof(CoroutineContext, registersSaved) == 24,
              "the switch routine addresses the context by offset");

// Called with its argument; it must never return, only yield.
using CoroutineEntry = void (*)(void* argument);

// The coroutine running or entered last.
extern CoroutineContext* currentCoroutine;

// size is rounded down to a multiple of 4; below 4096 the result is null. Without a stack
// block one of (size + 287) rounded down to a multiple of 256 bytes is allocated (null when
// it cannot be had). The context sits at the start of the block, the stack at its end.
CoroutineContext* coroutineCreate(CoroutineEntry entry, void* argument, void* stackBlock, size_t size);

// Runs the coroutine until it yields.
void coroutineEnter(CoroutineContext* context);

// From inside currentCoroutine: back to the caller of coroutineEnter.
void coroutineYield();

// Frees the block when coroutineCreate allocated it.
void coroutineDelete(CoroutineContext* context);
