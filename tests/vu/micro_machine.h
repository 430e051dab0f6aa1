// A machine for the micro-program and COP2 tests: the memories allocated and mapped as at
// start-up (a one-page BIOS), both VUs reset with idle pipelines on the interpreter, the EE
// interpreter active over an idle IOP, and micro programs written pair by pair.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "ee/hw_page.h"
#include "ee/interpreter.h"
#include "ee/memory.h"
#include "ee/registers.h"
#include "foundation/trace.h"
#include "settings/settings.h"
#include "support/idle_iop.h"
#include "support/vu_state.h"
#include "system/memory_setup.h"
#include "vu/vumicro.h"
#include "vu_encode.h"

// The memories allocated as at start-up and the EE memory map built, with a one-page BIOS
// and no recompiler chosen. The caller keeps the settings it wants back.
inline bool vuTestColdReset()
{
    if (!sysAllocMemory())
        return false;
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("kovra_vu_bios_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        std::filesystem::create_directories(d);
        std::ofstream(d / "vu-test.bin", std::ios::binary) << std::string(4096, '\0');
        return d;
    }();
    std::snprintf(emuSettings.folders.BiosDir, sizeof(emuSettings.folders.BiosDir), "%s", dir.string().c_str());
    std::snprintf(emuSettings.Bios, sizeof(emuSettings.Bios), "vu-test.bin");
    emuSettings.Options = 0;
    sysRecFailMask = 0;
    memColdReset();
    return true;
}

struct VuPair {
    uint32_t upper;
    uint32_t lower;
};

class MicroMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedSettings_ = emuSettings;
        savedLog_ = DevLogFlags;
        ASSERT_TRUE(vuTestColdReset());
        eeRegisterFileReset();
        eeActiveCpu = &eeInterpProvider;
        savedIop_ = iopActiveCpu;
        iopActiveCpu = &kIdleIop;
        eeInterpCycleAcc = 0;
        eeInterpProvider.resetState();
        vuMicroStateReset();
        vuSelectMicroProviders();
        for (VuUnitState* u : {&vu0State, vu1State})
            vuClearRunState(*u);
        vpuStat = 0;
        hwReg(kHwVif0Regs) = 0;
        hwReg(kHwVif1Stat) = 0;
        hwReg(kHwIntcStat) = 0;
        DevLogFlags = 0;
    }
    void TearDown() override
    {
        vpuStat = 0;
        emuSettings = savedSettings_;
        DevLogFlags = savedLog_;
        iopActiveCpu = savedIop_;
    }

    // Pairs from byte address at, lower word first.
    static void program(VuUnitState& u, std::initializer_list<VuPair> pairs, uint32_t at = 0)
    {
        for (const VuPair& p : pairs) {
            std::memcpy(u.microMem + at, &p.lower, 4);
            std::memcpy(u.microMem + at + 4, &p.upper, 4);
            at += 8;
        }
    }
    static void setVf(VuUnitState& u, int n, float x, float y, float z, float w)
    {
        u.vf[n].f[0] = x;
        u.vf[n].f[1] = y;
        u.vf[n].f[2] = z;
        u.vf[n].f[3] = w;
    }
    static uint32_t vif0Stat() { return hwReg(kHwVif0Regs); }
    static uint32_t vif1Stat() { return hwReg(kHwVif1Stat); }

private:
    EmuSettings savedSettings_;
    uint32_t savedLog_ = 0;
    const IopCpuProvider* savedIop_ = nullptr;
};
