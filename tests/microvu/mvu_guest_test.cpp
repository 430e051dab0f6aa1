// An EE guest program starts a VU0 program of well over one slice, with an M bit, through
// VCALLMS and reads it back through interlocked QMFC2 and CFC2: what it stores is the same
// on the interpreter, superVU and microVU.
#include <array>
#include <bit>
#include <cstring>

#include <xmmintrin.h>

#include "ee_vcallms.h"
#include "mvu_machine.h"
#include "supervu/supervu.h"
#include "vu/cop2.h"

namespace {

enum class Backend { Interpreter, SuperVu, MicroVu };

constexpr uint32_t kResultWords = 0x60 / 4;
using Results = std::array<uint32_t, kResultWords>;

class MvuGuest : public MvuMachine {
protected:
    void reserveBeforeMicroVu() override { SuperVUAlloc(0); }
    void TearDown() override
    {
        SuperVUFree(-1);
        MvuMachine::TearDown();
    }

    static Results play(Backend b, uint32_t postCount = 700)
    {
        uint32_t& o = emuSettings.Options;
        o &= ~(optVu0Rec | optVu0MicroVU);
        if (b != Backend::Interpreter)
            o |= optVu0Rec;
        if (b == Backend::MicroVu)
            o |= optVu0MicroVU;
        vuSelectMicroProviders();
        EXPECT_EQ(vu0ActiveProvider.runSlice == vu0RecProvider.runSlice, b != Backend::Interpreter);
        vu0ActiveProvider.resetState();
        vu0ActiveProvider.invalidateRange(0, 0x1000);
        VuUnitState& u = unit(0);
        vuClearRunState(u);
        std::memset(u.microMem, 0, 0x1000);
        for (int n = 1; n < 16; ++n)
            u.vi[n].u = 0;
        for (int n = 1; n < 32; ++n)
            u.vf[n] = {};
        vpuStat = 0;
        eeRegisterFileReset();
        eeInterpProvider.resetState();
        std::memset(memRam + 0x10000, 0, 0x100);
        std::memcpy(memRam + 0x00100000, guest_ee_vcallms, guest_ee_vcallms_size);
        std::memcpy(memRam + 0x00100008, &postCount, 4); // the second loop's count
        cpuRegs.pc = 0x00100000;
        Results r {};
        const uint32_t csr = _mm_getcsr();
        for (int i = 0; i < 1000 && r[0x5c / 4] == 0; ++i) {
            eeInterpProvider.runSlice();
            std::memcpy(r.data(), memRam + 0x10000, sizeof r);
        }
        _mm_setcsr(csr);
        EXPECT_EQ(r[0x5c / 4], 1u) << "the guest did not finish";
        return r;
    }
    static float f(const Results& r, uint32_t offset) { return std::bit_cast<float>(r[offset / 4]); }
};

// Offsets of every word the guest stores.
constexpr uint32_t kCompared[] = {0x00, 0x04, 0x08, 0x0c, 0x10, 0x14, 0x18, 0x1c, 0x20, 0x24,
                                  0x28, 0x2c, 0x30, 0x34, 0x38, 0x3c, 0x40, 0x44, 0x48, 0x4c, 0x50, 0x54, 0x58};

TEST_F(MvuGuest, VcallmsWithInterlockedReadsMatchesTheInterpreter)
{
    const Results want = play(Backend::Interpreter);
    // The interpreter's own values: its wait runs the program out, past the M bit.
    EXPECT_EQ(f(want, 0x00), 150.0f);
    EXPECT_EQ(f(want, 0x08), -37.5f);
    EXPECT_EQ(f(want, 0x0c), 600.0f);
    EXPECT_EQ(f(want, 0x10), 151.0f);
    EXPECT_EQ(want[0x20 / 4], 900u);
    EXPECT_EQ(want[0x24 / 4], 77u);
    EXPECT_EQ(want[0x28 / 4], 99u);
    EXPECT_EQ(want[0x2c / 4], 99u);
    EXPECT_EQ(f(want, 0x30), 75.5f);
    EXPECT_EQ(f(want, 0x3c), 1208.0f);
    EXPECT_EQ(want[0x40 / 4], 55u);
    EXPECT_EQ(want[0x44 / 4], 0u);
    EXPECT_EQ(want[0x50 / 4], 0x70u); // ended after the pair past the E bit
    EXPECT_EQ(want[0x54 / 4] & 1, 0u);
    EXPECT_EQ(want[0x58 / 4] & 1, 0u);
    for (Backend b : {Backend::SuperVu, Backend::MicroVu}) {
        SCOPED_TRACE(b == Backend::SuperVu ? "superVU" : "microVU");
        ASSERT_EQ(mvu(0).curProg, -1);
        const Results got = play(b);
        EXPECT_EQ(mvu(0).curProg >= 0, b == Backend::MicroVu) << "microVU ran the program";
        for (uint32_t at : kCompared)
            EXPECT_EQ(got[at / 4], want[at / 4]) << "result +0x" << std::hex << at;
    }
}

// With a loop of 12,000 cycles after the M bit, the wait of QMFC2 stops past the M bit and
// the wait of the CFC2 after it gives up, with VU0 still busy and VI07 unset. The reads
// further on depend on how far each back end got before that wait gave up.
TEST_F(MvuGuest, WaitsLeaveVu0BusyPastTheMBitLikeTheInterpreter)
{
    const Results want = play(Backend::Interpreter, 3000);
    ASSERT_EQ(want[0x58 / 4] & 1, 1u);
    for (Backend b : {Backend::SuperVu, Backend::MicroVu}) {
        SCOPED_TRACE(b == Backend::SuperVu ? "superVU" : "microVU");
        const Results got = play(b, 3000);
        EXPECT_EQ(got[0x58 / 4] & 1, want[0x58 / 4] & 1);
        EXPECT_EQ(got[0x28 / 4], want[0x28 / 4]);
    }
}

} // namespace
