// A machine with superVU allocated for both units and its program caches empty; the code
// areas are freed after the test.
#pragma once

#include <gtest/gtest.h>

#include "foundation/exceptions.h"
#include "settings/settings.h"
#include "supervu/supervu.h"
#include "vu/vu_rec_machine.h"

class SvuMachine : public VuRecMachine {
protected:
    void SetUp() override
    {
        VuRecMachine::SetUp();
        try {
            for (int vu = 0; vu < 2; ++vu) {
                SuperVUAlloc(vu);
                SuperVUClearAll(vu);
            }
        } catch (const Exception::BaseException& ex) {
            FAIL() << "superVU did not start: " << ex.message;
        }
        SuperVUClearAll(-1);
    }
    void TearDown() override
    {
        SuperVUFree(-1);
        VuRecMachine::TearDown();
    }
};

// The same with the game fixes cleared, as the differential runs both sides.
class SvuQuietMachine : public SvuMachine {
protected:
    void SetUp() override
    {
        SvuMachine::SetUp();
        emuSettings.GameFixes = 0;
    }
};
