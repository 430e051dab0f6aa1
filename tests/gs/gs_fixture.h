// Shared pieces of the GS link tests: the EE memory block (the hardware page holds INTC and
// the GIF DMA registers), a saved and restored set of GS export pointers so that tests can
// bind their own routines, GIF tag builders and bounded waits.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/hw_page.h"
#include "ee/memory.h"
#include "ee/vtlb.h"
#include "foundation/timing.h"
#include "gs/frame_skip.h"
#include "gs/gif_path.h"
#include "gs/gs_link.h"
#include "gs/gs_thread.h"
#include "plugin_host/plugins.h"
#include "settings/settings.h"
#include "system/lifecycle.h"

inline void gsTestMemory()
{
    static bool done = [] {
        vtlbReserveBuffer();
        memAlloc();
        return true;
    }();
    (void)done;
}

// Every GS export pointer, as a block to save and put back.
struct GsExportSet {
#define GS_TEST_FIELD(name, need, result, params) name##Fn name;
    PS2E_GS_EXPORTS(GS_TEST_FIELD)
#undef GS_TEST_FIELD

    static GsExportSet current()
    {
        GsExportSet s;
#define GS_TEST_SAVE(name, need, result, params) s.name = ::name;
        PS2E_GS_EXPORTS(GS_TEST_SAVE)
#undef GS_TEST_SAVE
        return s;
    }
    void install() const
    {
#define GS_TEST_LOAD(name, need, result, params) ::name = name;
        PS2E_GS_EXPORTS(GS_TEST_LOAD)
#undef GS_TEST_LOAD
    }
    static void clear()
    {
#define GS_TEST_CLEAR(name, need, result, params) ::name = nullptr;
        PS2E_GS_EXPORTS(GS_TEST_CLEAR)
#undef GS_TEST_CLEAR
    }
};

// A GIF tag: NLOOP, EOP, FLG, NREG and the 64-bit REGS.
inline void gifTag(uint32_t* q, uint32_t nloop, bool eop, uint32_t flg, uint32_t nreg, uint64_t regs = 0)
{
    q[0] = nloop | (eop ? 0x8000u : 0);
    q[1] = (flg << 26) | (nreg << 28);
    q[2] = uint32_t(regs);
    q[3] = uint32_t(regs >> 32);
}

// A PACKED A+D quadword: data in the low doubleword, register number in byte 8.
inline void adWrite(uint32_t* q, uint32_t lo, uint32_t hi, uint8_t reg)
{
    q[0] = lo;
    q[1] = hi;
    q[2] = reg;
    q[3] = 0;
}

// Spins with yields until done() holds or about five seconds passed; false on the timeout.
inline bool waitUntil(const std::function<bool()>& done)
{
    const uint64_t deadline = hostTicks() + hostTickRate() * 5;
    while (!done()) {
        if (hostTicks() > deadline)
            return false;
        hostYield();
    }
    return true;
}

// A bounded wait that passes only when the state never came: yields a fixed number of times.
inline bool staysFalse(const std::function<bool()>& happened)
{
    for (int i = 0; i < 2000; ++i) {
        if (happened())
            return false;
        hostYield();
    }
    return true;
}

// Base of the GS tests: the GS exports, settings and GS link state come back after each test.
class GsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gsTestMemory();
        savedExports_ = GsExportSet::current();
        savedSettings_ = emuSettings;
        savedPad1_ = PAD1update;
        savedPad2_ = PAD2update;
        PAD1update = nullptr;
        PAD2update = nullptr;
        std::memset(gsRegisterCopy, 0, sizeof gsRegisterCopy);
        std::memset(memHw, 0, 0x10000);
        gsCsrWritten = 0;
        gifPath3State = 0;
        gsRecordState = 0;
        frameSkipLocked = false;
        frameSkipCycleLeft = 0;
        frameSkipSkipLeft = 0;
        frameSkipJustEnded = false;
    }

    void TearDown() override
    {
        gsClose();
        if (gsRingThread) {
            delete gsRingThread;
            gsRingThread = nullptr;
        }
        gsOpened = false;
        savedExports_.install();
        emuSettings = savedSettings_;
        PAD1update = savedPad1_;
        PAD2update = savedPad2_;
        frameSkipClock = hostTicks;
        gsReplayPollKeys = sysPollPadKeys;
        gsRecordState = 0;
        gsRecordStream = nullptr;
    }

    GsExportSet savedExports_;
    EmuSettings savedSettings_;
    PADupdateFn savedPad1_;
    PADupdateFn savedPad2_;
};
