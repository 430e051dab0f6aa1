// A machine with both microVU instances started, as the VU recompilers' reserve starts them,
// and helpers to run programs through them and to read what they print.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/exceptions.h"
#include "microvu/microvu.h"
#include "microvu/microvu_internal.h"
#include "support/log_capture.h"
#include "vu/vu_rec_machine.h"

class MvuMachine : public VuRecMachine {
protected:
    void SetUp() override
    {
        VuRecMachine::SetUp();
        reserveBeforeMicroVu();
        if (HasFatalFailure())
            return;
        try {
            for (int vu = 0; vu < 2; ++vu)
                microVUInit(unit(vu), vu);
        } catch (const Exception::BaseException& ex) {
            FAIL() << "microVU did not start: " << ex.message;
        }
    }
    void TearDown() override
    {
        microVUClose(0);
        microVUClose(1);
        VuRecMachine::TearDown();
    }

    // What a machine starts before microVU. The VU recompilers' reserve takes superVU's fixed
    // area first: VU1's microVU cache, placed anywhere when its own address is taken (as under
    // Wine), may otherwise cover it.
    virtual void reserveBeforeMicroVu() {}

    static VuUnitState& unit(int vu) { return vu == 0 ? vu0State : *vu1State; }
    static MicroVuInstance& mvu(int vu) { return microVUInstance(vu); }
    static uint32_t runBit(int vu) { return vu == 0 ? 0x1u : 0x100u; }
    static uint32_t memSize(int vu) { return vu == 0 ? 0x1000u : 0x4000u; }

    // Every pair of the unit's micro memory set to p.
    static void fill(int vu, VuPair p)
    {
        for (uint32_t at = 0; at < memSize(vu); at += 8)
            program(unit(vu), {p}, at);
    }
    // One run from startPC with the unit marked busy.
    static void run(int vu, uint32_t startPC, uint32_t cycles)
    {
        vpuStat |= runBit(vu);
        microVURunProgram(startPC, cycles, vu);
    }
};
