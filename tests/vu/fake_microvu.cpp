/*
 * Records the calls made into the recompiler as text lines in one shared list, in call order and
 * with their arguments, so that a test can compare them; a run may also clear the unit's running
 * bit in vpuStat.
 */
#include "fake_microvu.h"

#include "foundation/simdstate.h"
#include "microvu/microvu.h"
#include "vu/vumicro.h"

FakeMicroVu fakeMicroVu;

namespace {

void record(const std::string& call) { fakeMicroVu.calls.push_back(call); }

} // namespace

void microVUInit(VuUnitState& unit, int vuIndex)
{
    record("init " + std::to_string(vuIndex) + (&unit == &vu0State ? " vu0" : &unit == vu1State ? " vu1" : " ?"));
}

void microVUClose(int vuIndex) { record("close " + std::to_string(vuIndex)); }
void microVUResetState(int vuIndex) { record("reset " + std::to_string(vuIndex)); }
void microVUInvalidateRange(int vuIndex) { record("invalidate " + std::to_string(vuIndex)); }

void microVURunProgram(uint32_t startPC, uint32_t cycles, int vuIndex)
{
    // The host XMM registers are saved around the run while recompiled EE code called in.
    record("run " + std::to_string(startPC) + " " + std::to_string(cycles) + " " + std::to_string(vuIndex) +
           " xmm" + std::to_string(g_globalXMMSaved));
    // VU0 runs on bit 0, VU1 on bit 8; with endProgram false the unit stays busy.
    if (fakeMicroVu.endProgram)
        vpuStat &= vuIndex == 0 ? ~0x1u : ~0x100u;
}
