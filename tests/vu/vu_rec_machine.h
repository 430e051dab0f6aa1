// A micro machine for the VU recompilers: the EE's MXCSR image taken from the thread and the
// VUs' set to what the recompilers' reserve starts them with, both put back after the test.
#pragma once

#include <cstdint>

#include <xmmintrin.h>

#include "ee/memory.h"
#include "foundation/simdstate.h"
#include "vu/micro_machine.h"

inline constexpr uint32_t kVuRecVuMxcsr = 0x9fc0;

class VuRecMachine : public MicroMachine {
protected:
    // A sum over every 64th byte of EE RAM, to show a run wrote nothing there.
    static uint64_t eeRamSum()
    {
        uint64_t sum = 0;
        for (uint32_t k = 0; k < 0x100000; k += 64)
            sum = sum * 31 + memRam[k];
        return sum;
    }
    void SetUp() override
    {
        MicroMachine::SetUp();
        savedMxcsr_[0] = activeEeMxcsr;
        savedMxcsr_[1] = activeVuMxcsr;
        activeEeMxcsr = _mm_getcsr();
        activeVuMxcsr = kVuRecVuMxcsr;
    }
    void TearDown() override
    {
        activeEeMxcsr = savedMxcsr_[0];
        activeVuMxcsr = savedMxcsr_[1];
        MicroMachine::TearDown();
    }

private:
    uint32_t savedMxcsr_[2] = {};
};
