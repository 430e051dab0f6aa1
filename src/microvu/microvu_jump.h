// A forward short jump: the opcode and a placeholder byte now, the displacement once the
// target is reached.
#pragma once

#include <cstdint>

#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "x86emit/output.h"

class MicroShortJump {
public:
    // cc: a condition nibble, or -1 for JMP.
    explicit MicroShortJump(int cc)
    {
        emitWrite8(cc < 0 ? 0xeb : uint8_t(0x70 | cc));
        emitINT3Fill(1);
        after_ = emitGetOutPtr();
    }
    // Makes the jump land on the current position. A distance that does not fit would jump
    // elsewhere: it is reported and refused.
    void land()
    {
        const int32_t distance = int32_t(emitGetOutPtr() - after_);
        if (!fitsInt8(distance)) {
            conPrintErr("Emitter Error: Invalid short jump displacement = 0x%x", 0, unsigned(distance));
            throw Exception::LogicError("microVU: a short jump does not reach its target");
        }
        after_[-1] = uint8_t(int8_t(distance));
    }

private:
    uint8_t* after_;
};
