// Random words through every entry point, with random register contents: every word gives a
// line, within its buffer. Run it under the sanitizers to catch overruns.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "debugger/ee_disasm.h"
#include "debugger/ee_value_disasm.h"
#include "debugger/iop_disasm.h"
#include "debugger/symbol_map.h"
#include "debugger/vu_disasm.h"
#include "ee/cpu_provider.h"
#include "ee/registers.h"
#include "iop/registers.h"
#include "settings/settings.h"
#include "vu/vumicro.h"

namespace {

TEST(DisasmSweep, RandomWordsThroughEveryEntryPoint)
{
    const EeRegisterFile savedEe = cpuRegs;
    const Cop1RegisterFile savedFpu = cop1Regs;
    const IopCpuState savedIop = iopCpuState;
    VuUnitState savedVu0;
    std::memcpy(static_cast<void*>(&savedVu0), &vu0State, sizeof savedVu0);
    VuUnitState* savedVu1 = vu1State;
    const uint32_t savedOptions = emuSettings.Options;

    // The seed is fixed, so each run draws the same sequence and a word that fails once fails
    // again.
    std::mt19937 rng(0x44);
    auto fill = [&](void* p, size_t bytes) {
        auto* w = static_cast<uint32_t*>(p);
        for (size_t i = 0; i < bytes / 4; ++i)
            w[i] = rng();
    };
    // One fill runs from GPR on through HI, LO and CP0, so these members must stay adjacent with
    // GPR first. The loop sets pc and code for each word.
    fill(cpuRegs.GPR, sizeof cpuRegs.GPR + sizeof cpuRegs.HI + sizeof cpuRegs.LO + sizeof cpuRegs.CP0);
    fill(&cop1Regs, sizeof cop1Regs);
    fill(iopCpuState.GPR, sizeof iopCpuState.GPR + sizeof iopCpuState.CP0);
    VuUnitState vu1{};
    // The byte count is q's offset from the start of the struct, so the fill stops just before q
    // only while vf is the first member.
    fill(vu0State.vf, offsetof(VuUnitState, q));
    fill(vu1.vf, offsetof(VuUnitState, q));
    vu1State = &vu1;
    symbolMapClear();
    // Names of 40 characters exceed the 32 that readers take, so an address that resolves brings
    // in a name of full length.
    for (uint32_t a = 0; a < 256; ++a)
        symbolMapAdd(rng() & ~3u, std::string(40, char('a' + a % 26)).c_str());

    constexpr int kWords = 1 << 20;
    std::string plain, value;
    for (int i = 0; i < kWords; ++i) {
        const uint32_t word = rng(), pc = rng() & ~3u;
        eeDisassemble(plain, word, pc);
        cpuRegs.code = word;
        cpuRegs.pc = pc;
        eeDisassembleCurrent(value);
        // The limits are prefix lengths: "00100000:" with a tab is 10 characters, "(40885800) " is
        // 11 and the two hex words of an IOP line take 19. Passing means that text follows the
        // prefix.
        ASSERT_GT(plain.size(), 10u) << std::hex << word;
        ASSERT_GT(value.size(), 11u) << std::hex << word;
        ASSERT_GT(std::strlen(iopDisassemble(word, pc)), 19u);
        ASSERT_GT(std::strlen(iopDisassemblePlain(word, pc)), 10u);
        ASSERT_LE(std::strlen(vu0DisasmUpper(word, pc)), size_t(kVu0DisasmLineMax));
        ASSERT_LE(std::strlen(vu0DisasmLower(word, pc)), size_t(kVu0DisasmLineMax));
        // Even rounds run VU1 without its recompiler option and odd rounds with it, so both line
        // forms meet random words.
        emuSettings.Options = (i & 1) ? optVu1Rec : 0;
        ASSERT_LE(std::strlen(vu1DisasmUpper(word, pc)), size_t(kVu1DisasmLineMax));
        ASSERT_LE(std::strlen(vu1DisasmLower(word, pc)), size_t(kVu1DisasmLineMax));
    }
    symbolMapClear();
    cpuRegs = savedEe;
    cop1Regs = savedFpu;
    iopCpuState = savedIop;
    std::memcpy(static_cast<void*>(&vu0State), &savedVu0, sizeof savedVu0);
    // vu1State points at the local vu1 until here and must leave it before the test returns.
    vu1State = savedVu1;
    emuSettings.Options = savedOptions;
}

} // namespace
