/*
 * Writes x86 jumps and calls at emitOutPtr and fills in displacements that were unknown when a
 * jump was written. A jump to a known target picks its form at once. For a forward jump the caller
 * either keeps the returned slot and patches it when emitOutPtr stands at the target, or uses
 * X86ForwardJump, which reserves the long form and settles the size later.
 */
#include "x86emit/jumps.h"

#include <cstring>

#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "x86emit/output.h"

namespace {

constexpr const char* kJump8Range = "j8 greater than 0x7f!!";

// Bytes a short jump saves over the long form.
int shortSaving(int cc)
{
    return cc == kJumpAlways ? 3 : 4;
}

// Subtracts unsigned and narrows to 32 bits, so a backward target comes out negative: to 0x100
// from 0x110 is -16.
int32_t distance(const void* to, const void* from)
{
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from));
}

// Copies bytes because a slot follows the opcode directly and need not be aligned to 4.
void storeSlot32(uint32_t* slot, int32_t value)
{
    std::memcpy(slot, &value, 4);
}

// The displacement that lands a short jump of slot on the position, or the report and a
// LogicError when it does not fit.
int32_t checkedJump8(const uint8_t* slot)
{
    // The slot is the jump's last byte, hence the -1: slot 0x101 and position 0x110 give 14. A
    // position at or before the slot wraps to a huge unsigned value, so one comparison rejects
    // both directions.
    const uint32_t d = static_cast<uint32_t>(distance(emitOutPtr, slot) - 1);
    if (d > 0x7F) {
        conPutErr(kJump8Range);
        throw Exception::LogicError(kJump8Range);
    }
    return static_cast<int32_t>(d);
}

void emitNops(int count)
{
    for (int i = 0; i < count; ++i)
        emitWrite8(0x90);
}

} // namespace

uint8_t* emitJump8(int cc, int8_t displacement)
{
    emitWrite8(cc == kJumpAlways ? 0xEB : static_cast<uint8_t>(0x70 + cc));
    uint8_t* slot = emitOutPtr;
    emitWrite8(static_cast<uint8_t>(displacement));
    return slot;
}

uint32_t* emitJump32(int cc, int32_t displacement)
{
    if (cc == kJumpAlways)
        emitWrite8(0xE9);
    else {
        emitWrite8(0x0F);
        emitWrite8(static_cast<uint8_t>(0x80 + cc));
    }
    uint32_t* slot = reinterpret_cast<uint32_t*>(emitOutPtr);
    emitWrite32(static_cast<uint32_t>(displacement));
    return slot;
}

void emitJumpToEx(int cc, const void* target, bool compaction)
{
    int32_t d = distance(target, emitOutPtr) - 2;
    if (compaction)
        d -= shortSaving(cc);
    if (fitsInt8(d)) {
        emitJump8(cc, static_cast<int8_t>(d));
        return;
    }
    // The word is filled in afterwards, when emitOutPtr marks the end of the jump for both the 5
    // and the 6 byte form.
    uint32_t* slot = emitJump32(cc, 0);
    storeSlot32(slot, distance(target, emitOutPtr));
}

void emitJumpTo(int cc, const void* target)
{
    emitJumpToEx(cc, target, false);
}

void emitJMP_ri(const X86MemOperand& operand)
{
    emitWrite8(0xFF);
    emitSibOperand(4, operand);
}

void emitCALL_r32(const X86Register32& reg)
{
    emitWrite8(0xFF);
    emitModRMDirect(2, reg);
}

uint8_t* emitJMP_rel8(int8_t displacement)
{
    return emitJump8(kJumpAlways, displacement);
}

uint32_t* emitJMP_rel32(int32_t displacement)
{
    return emitJump32(kJumpAlways, displacement);
}

// Takes the whole opcode byte, such as 0x74 for JE, where emitJump8 takes the condition 4.
uint8_t* emitJccByOpcode_rel8(uint8_t opcode, int8_t displacement)
{
    emitWrite8(opcode);
    uint8_t* slot = emitOutPtr;
    emitWrite8(static_cast<uint8_t>(displacement));
    return slot;
}

uint32_t* emitJccByOpcode_rel32(uint8_t opcode, int32_t displacement)
{
    emitWrite8(0x0F);
    emitWrite8(opcode);
    uint32_t* slot = reinterpret_cast<uint32_t*>(emitOutPtr);
    emitWrite32(static_cast<uint32_t>(displacement));
    return slot;
}

void emitCALL_rel32(const void* target)
{
    emitWrite8(0xE8);
    emitWrite32(static_cast<uint32_t>(distance(target, emitOutPtr + 4)));
}

void emitCALL_r32_legacy(int reg)
{
    emitCALL_r32(X86Register32::fromNumber(reg));
}

void emitJMP_r32(int reg)
{
    emitWrite8(0xFF);
    emitModRMDirect(4, X86Register32::fromNumber(reg));
}

void emitCALL_m32(uint32_t address)
{
    emitWrite8(0xFF);
    emitModRMAbs(2, address);
}

void emitJMP_m32(uint32_t address)
{
    emitWrite8(0xFF);
    emitModRMAbs(4, address);
}

void patchJump8(uint8_t* slot)
{
    *slot = static_cast<uint8_t>(checkedJump8(slot));
}

void patchJump8Aligned(uint8_t* slot)
{
    const int32_t d = checkedJump8(slot);
    const int32_t m = static_cast<int32_t>(reinterpret_cast<uintptr_t>(emitOutPtr) & 15);
    // Pads only from 5 to 15 bytes past a boundary, with 11 down to 1 NOPs. For m = 8, d = 100
    // stores 108 after 8 NOPs, while d = 120 would need 128 and stays unpadded.
    if (m <= 4 || d + 16 - m > 127) {
        *slot = static_cast<uint8_t>(d);
        return;
    }
    emitNops(16 - m);
    *slot = static_cast<uint8_t>(d + 16 - m);
}

void patchJump32(uint32_t* slot)
{
    storeSlot32(slot, distance(emitOutPtr, slot) - 4);
}

void patchJump32Aligned(uint32_t* slot)
{
    // The outer mask turns 16 into 0, so an aligned position gets no NOPs.
    emitNops(static_cast<int>((16 - (reinterpret_cast<uintptr_t>(emitOutPtr) & 15)) & 15));
    patchJump32(slot);
}

X86ForwardJump::X86ForwardJump(int cc)
    : start(emitOutPtr)
    , cc(cc)
{
    emitINT3Fill(longSize());
}

X86ForwardJump::~X86ForwardJump()
{
    patchToHere();
}

void X86ForwardJump::patchToHere()
{
    if (!start)
        return;
    uint8_t* const target = emitOutPtr;
    uint8_t* const end = start + longSize();
    const int saved = shortSaving(cc);

    emitOutPtr = start;
    // 2 + saved equals longSize(), so d counts the bytes written after the reserved room: a JMP
    // followed by 100 bytes has target - start = 105 and d = 100.
    const int32_t d = distance(target, start) - 2 - saved;
    if (fitsInt8(d)) {
        emitJump8(cc, static_cast<int8_t>(d));
        // The code after the reserved room moves down onto the end of the short jump.
        std::memmove(emitOutPtr, end, static_cast<size_t>(target - end));
        emitOutPtr = target - saved;
    } else {
        uint32_t* slot = emitJump32(cc, 0);
        storeSlot32(slot, distance(target, end));
        emitOutPtr = target;
    }
    // Keeps the destructor from writing the jump again after an explicit call.
    start = nullptr;
}
