// A join whose first wait for the EFU is timed at run time, with a later divider or EFU op,
// or a wait for one, among the pairs its flag writes in flight land in: the writes land by
// the first wait's outcome there too, the later op waiting as that outcome leaves its unit.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vuenc;

using vudiff::joined;
using vudiff::kSvuBackend;

class SvuWaitStretchUnits : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr uint32_t kWaitp = 0x800007bfu;
constexpr uint32_t kWaitq = 0x800003bfu;
constexpr uint32_t kErcpr = 0x806037beu; // ERCPR P = 1 / VF6.w
constexpr uint32_t kDiv = 0x806c33bcu; // DIV Q = VF6.w / VF12.x
constexpr uint32_t kRsqrt = 0x81e633beu; // RSQRT Q = VF6.w / sqrt(VF6.w)

// ERCPR at cycle 5 (P at 17); IBLTZ at pair 11 to pair 17, the join. Taken, the join starts
// at 13 and its first EFU wait (pair 19) lasts till 17: the MULA's y sign (landing at 17)
// reaches the FMAND. Falling through, the join starts at 17, nothing waits and the FMAND at
// 20 reads the MAC from before the MULA. The pair after the FMAND is an op of the divider or
// the EFU, or a wait for one: after an ERCPR at pair 19 a WAITP waits for it on both ways.
TEST_F(SvuWaitStretchUnits, WritesLandByTheFirstWaitsOutcomeBeforeALaterUnitOp)
{
    struct Case {
        const char* name;
        uint32_t first;
        uint32_t later;
        uint32_t before = kNopLower; // at pair 10
    };
    const Case cases[] = {
        { "ERCPR, WAITP for it", kErcpr, kWaitp },
        { "WAITP, ERCPR", kWaitp, kErcpr },
        { "WAITP, DIV", kWaitp, kDiv },
        { "WAITP, WAITQ", kWaitp, kWaitq },
        { "ERCPR, WAITQ", kErcpr, kWaitq },
        { "RSQRT, WAITP, WAITQ", kWaitp, kWaitq, kRsqrt },
        { "RSQRT, ERCPR, WAITQ", kErcpr, kWaitq, kRsqrt },
        { "DIV, WAITP, WAITQ", kWaitp, kWaitq, kDiv },
    };
    for (const Case& c : cases)
        for (const bool taken : { false, true })
            for (int vu = 0; vu < 2; ++vu) {
                SCOPED_TRACE(std::string(c.name) + (taken ? ", taken" : ", fall-through") + " VU" + std::to_string(vu));
                std::vector<VuPair> pairs(24, kIdle);
                pairs[5] = { kNopUpper, kErcpr };
                pairs[10] = { kNopUpper, c.before };
                pairs[11] = { kNopUpper, 0x58001805u }; // IBLTZ VI3 to pair 17
                pairs[17] = { 0x01cc32beu, kNopLower }; // MULA.xyz ACC = VF6 * VF12
                pairs[19] = { kNopUpper, c.first };
                pairs[20] = { kNopUpper, 0x34070800u }; // FMAND VI7 = MAC & VI1
                pairs[21] = { kNopUpper, c.later };
                pairs[22] = { kNopUpper | kE, kNopLower };
                VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
                prog.vi[1] = 0xff;
                prog.vi[3] = taken ? 0xffff : 0x87;
                prog.vf[6] = VuVector { .f = { 1.0f, -1.0f, 1.0f, 2.0f } };
                prog.vf[12] = VuVector { .f = { 1.0f, 1.0f, 1.0f, 1.0f } };
                const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
                EXPECT_EQ(ref.vi[7], taken ? 0x40u : 0x0u);
                const VuDiffResult got = vudiff::runProgram(prog, kSvuBackend);
                const std::vector<std::string> d = vudiff::compare(ref, got);
                EXPECT_TRUE(d.empty()) << joined(d);
            }
}


// Two loops round a join (pair 63) whose parents are the IBEZ's block (taken, never run here)
// and the pairs after it with a MULy. The join is compiled for the taken way, where its
// WAITP waits for the ERCPR at pair 51; on the fall-through it does not wait, and the MULy's
// MAC write, placed by that way's cycles after the WAITP, lands as the FMOR issues, before
// the SUB's. The wait is timed at run time and the join's writes land by its outcome.
TEST_F(SvuWaitStretchUnits, AParentsWriteLandsByTheWaitOfItsWayIn)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        std::vector<VuPair> pairs(76, kIdle);
        pairs[36] = { kNopUpper, 0x100e0002u }; // IADDIU VI14 = 2
        pairs[41] = { kNopUpper, 0x802123fcu }; // MTIR VI1 = VF4.y
        pairs[44] = { kNopUpper, 0x5a002804u }; // IBGTZ VI5 to pair 49
        pairs[49] = { kNopUpper, 0x100f0003u }; // IADDIU VI15 = 3
        pairs[51] = { kNopUpper, 0x8000cfbeu }; // ERCPR P = 1 / VF25.x
        pairs[57] = { kNopUpper, 0x5e000805u }; // IBEZ VI1 to pair 63
        pairs[61] = { 0x01956cd9u, kNopLower }; // MULy.xy VF19 = VF13 * VF21.y: x sign
        pairs[63] = { 0x00c54becu, kNopLower }; // SUB.yz VF15 = VF9 - VF5: z sign
        pairs[64] = { kNopUpper, kWaitp };
        pairs[65] = { kNopUpper, 0x36055800u }; // FMOR VI5 = MAC | VI11
        pairs[66] = { kNopUpper, 0x120f7801u }; // ISUBIU VI15 -= 1
        pairs[68] = { kNopUpper, 0x5a007fedu }; // IBGTZ VI15 to pair 50
        pairs[70] = { kNopUpper, 0x120e7001u }; // ISUBIU VI14 -= 1
        pairs[72] = { kNopUpper, 0x520077dcu }; // IBNE VI14, VI0 to pair 37
        pairs[74] = { kNopUpper | kE, kNopLower };
        VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
        prog.vi[5] = 0x83c1;
        prog.vi[11] = 5;
        prog.vf[4] = VuVector { .f = { 1.0f, -0x1.a107b8p-1f, 1.0f, 1.0f } }; // y bits 0xbf5083dc
        prog.vf[5] = VuVector { .f = { 1.0f, 0.75f, 1.25f, 1.0f } };
        prog.vf[9] = VuVector { .f = { 1.0f, 1.25f, 0.75f, 1.0f } };
        prog.vf[13] = VuVector { .f = { -0.75f, 1.0f, 1.0f, 1.0f } };
        prog.vf[21] = VuVector { .f = { 1.0f, 1.25f, 1.0f, 1.0f } };
        prog.vf[25] = VuVector { .f = { 1.25f, 1.0f, 1.0f, 1.0f } };
        const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
        EXPECT_EQ(ref.vi[5], 0x85u);
        const std::vector<std::string> d = vudiff::compare(ref, vudiff::runProgram(prog, kSvuBackend));
        EXPECT_TRUE(d.empty()) << joined(d);
    }
}

} // namespace
