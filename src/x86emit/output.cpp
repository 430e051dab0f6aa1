/*
 * Keeps each thread's write position and moves it without any bounds check.
 */
#include "x86emit/output.h"

thread_local uint8_t* emitOutPtr = nullptr;
thread_local int32_t xmmRegDataType[8] = {};

uint8_t* emitSetOutPtr(uint8_t* ptr)
{
    emitOutPtr = ptr;
    return ptr;
}

void emitSetOutPtr_legacy(uint8_t* ptr)
{
    emitOutPtr = ptr;
}

uint8_t* emitGetOutPtr()
{
    return emitOutPtr;
}

void emitAlignOutPtr(uint32_t n)
{
    uintptr_t pos = reinterpret_cast<uintptr_t>(emitOutPtr);
    // Adding n - 1 and then clearing the low bits rounds up: with n = 16, 0x1001 becomes 0x1010
    // and 0x1000 stays.
    emitOutPtr = reinterpret_cast<uint8_t*>((pos + n - 1) & ~static_cast<uintptr_t>(n - 1));
}

void emitAlignOutPtr_legacy(uint32_t n)
{
    emitAlignOutPtr(n);
}

void emitINT3Fill(int count)
{
    for (int i = 0; i < count; ++i)
        emitWrite8(0xCC);
}
