// A VIF1 DMA chain that uploads a transform program with MPG, feeds it with UNPACK and starts
// it with MSCAL, run on the interpreter, superVU and microVU: VU1 data memory and the kicked
// GIF packets are the same on each, with the GS thread off and on; an upload of changed code
// runs the new program.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cstring>
#include <vector>

#include "foundation/simdstate.h"
#include "gs/gs_fake.h"
#include "microvu/microvu.h"
#include "supervu/supervu.h"
#include "vif_dma_machine.h"
#include "vu/vu_encode.h"

namespace {

using namespace vuenc;

constexpr uint32_t kChain = 0x00010000;
constexpr uint32_t kVif1ChainStart = 0x105;

enum class Backend { Interpreter, SuperVu, MicroVu };

// VF1 = the vertex at qword 11; Q = 1 / w by DIV; P = 1 / |xyz| by ERLENG; the vertex
// times Q plus P (MFP) back to qword 11, the vertex sum with the offset vertex at 20 to
// qword 12; then XGKICK of the packet at qword 10. op is the upper word of the sum.
std::vector<uint32_t> transformProgram(uint32_t sumOp)
{
    const std::pair<uint32_t, uint32_t> ps[] = {
        {kNopUpper, lo(0x00, 0xf, 1, 0, 11)}, // LQ VF1, 11(VI0)
        {kNopUpper, lo(0x00, 0xf, 2, 0, 20)}, // LQ VF2, 20(VI0)
        {kNopUpper, kNopLower},
        {kNopUpper, kNopLower},
        {kNopUpper, kNopLower},
        {kNopUpper, lox(0, 0x0e, comps(3, 3), 1, 0)}, // DIV Q, VF0w, VF1w
        {kNopUpper, lox(3, 0x1c, 0xe, 0, 1)}, // ERLENG P, VF1
        {sumOp, lox(3, 0x0e, 0, 0, 0)}, // VF4 = VF1 op VF2 | WAITQ
        {up(0x1c, 0xf, 0, 1, 3), lox(3, 0x1e, 0, 0, 0)}, // MULq VF3, VF1, Q | WAITP
        {kNopUpper, lox(0, 0x19, 0xf, 5, 0)}, // MFP VF5
        {kNopUpper, kNopLower},
        {kNopUpper, kNopLower},
        {kNopUpper, kNopLower},
        {up(0x28, 0xf, 5, 3, 3), kNopLower}, // ADD VF3, VF3, VF5
        {kNopUpper, kNopLower},
        {kNopUpper, kNopLower},
        {kNopUpper, kNopLower},
        {kNopUpper, lo(0x01, 0xf, 0, 3, 11)}, // SQ VF3, 11(VI0)
        {kNopUpper, lo(0x01, 0xf, 0, 4, 12)}, // SQ VF4, 12(VI0)
        {kNopUpper, lo(0x08, 0, 1, 0, 10)}, // IADDIU VI1, VI0, 10
        {kNopUpper, lox(0, 0x1b, 0, 0, 1)}, // XGKICK VI1
        {kNopUpper | kE, kNopLower},
        {kNopUpper, kNopLower},
    };
    std::vector<uint32_t> words;
    for (const auto& [upper, lower] : ps) {
        words.push_back(lower);
        words.push_back(upper);
    }
    return words;
}

struct Result {
    std::vector<uint8_t> data;
    std::vector<std::vector<uint8_t>> kicks;
};

class VifMicroVu : public VifDmaMachine {
protected:
    void SetUp() override
    {
        VifDmaMachine::SetUp();
        savedMxcsr_[0] = activeEeMxcsr;
        savedMxcsr_[1] = activeVuMxcsr;
        activeEeMxcsr = _mm_getcsr();
        activeVuMxcsr = 0x9fc0;
        SuperVUAlloc(1);
        microVUInit(*vu1State, 1);
    }
    void TearDown() override
    {
        closeGsThread();
        microVUClose(1);
        SuperVUFree(-1);
        activeEeMxcsr = savedMxcsr_[0];
        activeVuMxcsr = savedMxcsr_[1];
        VifDmaMachine::TearDown();
    }

    static void select(Backend b)
    {
        uint32_t& o = emuSettings.Options;
        o &= ~(optVu1Rec | optVu1MicroVU);
        if (b != Backend::Interpreter)
            o |= optVu1Rec;
        if (b == Backend::MicroVu)
            o |= optVu1MicroVU;
        vuSelectMicroProviders();
    }

    // MPG at 0, then per call the packet (GIF tag, then a vertex UNPACK at 11 and the offset
    // vertex at 20, the vertex scaled by the call's number) and MSCAL 0; the chain runs to its
    // end, and with the GS thread on until the thread has handed every packet over.
    Result runChain(const std::vector<uint32_t>& prog, int calls = 1)
    {
        std::vector<uint32_t> w = {0, 0, vifCode(0x01, 0, 4 | 4 << 8), vifCode(0x4a, uint32_t(prog.size() / 2), 0)};
        w.insert(w.end(), prog.begin(), prog.end());
        while (w.size() % 4)
            w.push_back(0);
        const uint32_t gifTag[4] = {0x8002, 1u << 28, 0x5, 0};
        for (int call = 0; call < calls; ++call) {
            const float k = float(1 + call);
            const uint32_t data[] = {0, 0, 0, vifCode(0x6c, 3, 10), gifTag[0], gifTag[1], gifTag[2], gifTag[3],
                                     floatBits(3 * k), floatBits(-4 * k), floatBits(12 * k), floatBits(2), 0, 0, 0, 0,
                                     0, 0, 0, vifCode(0x6c, 1, 20), floatBits(0.5f), floatBits(1.5f),
                                     floatBits(2.5f), floatBits(3.5f), 0, 0, vifCode(0x14, 0, 0), vifCode(0x10)};
            w.insert(w.end(), std::begin(data), std::end(data));
        }
        const uint32_t qwc = uint32_t(w.size() / 4);
        putRamTag(kChain, 7, qwc, 0, false);
        putWords(kChain + 16, w);
        gsVif = {};
        std::memset(vu1Data(), 0, 0x4000);
        const uint32_t csr = _mm_getcsr();
        program(kDmaVif1, 0, 0, kChain, kVif1ChainStart);
        runEvents();
        _mm_setcsr(csr);
        if (gsRingThread != nullptr)
            gsRingThread->waitIdle();
        EXPECT_EQ(vpuStat & 0x100, 0u);
        Result r;
        r.data.assign(vu1Data(), vu1Data() + 0x4000);
        r.kicks = gsVif.path1;
        return r;
    }

    // The GS thread on, behind a plugin double whose path 1 is the recording one.
    void openGsThread()
    {
        savedExports_ = GsExportSet::current();
        fakeGsBind(fakeGs_);
        GSgifTransfer1 = recordPath1;
        emuSettings.Options |= optMtgs;
        ASSERT_EQ(gsOpen(), 0);
        ASSERT_NE(gsRingThread, nullptr);
        gsOn_ = true;
    }
    void closeGsThread()
    {
        if (!gsOn_)
            return;
        fakeGsUnbind(savedExports_);
        GSgifTransfer1 = recordPath1;
        emuSettings.Options &= ~optMtgs;
        gsOn_ = false;
    }

    GsExportSet savedExports_ {};
    FakeGs fakeGs_;
    bool gsOn_ = false;
    uint32_t savedMxcsr_[2] = {};
};

TEST_F(VifMicroVu, ChainRunsTheSameOnEveryBackEndAndAReuploadRunsTheNewCode)
{
    const std::vector<uint32_t> add = transformProgram(up(0x28, 0xf, 2, 1, 4)); // ADD VF4, VF1, VF2
    const std::vector<uint32_t> sub = transformProgram(up(0x2c, 0xf, 2, 1, 4)); // SUB VF4, VF1, VF2
    Result want[2];
    select(Backend::Interpreter);
    want[0] = runChain(add);
    want[1] = runChain(sub);
    ASSERT_EQ(want[0].kicks.size(), 1u);
    ASSERT_NE(want[0].data, want[1].data);
    // The vertex times 1/w plus 1/|xyz| (1/13): 1.5 + 1/13, ...
    float x;
    std::memcpy(&x, want[0].data.data() + 11 * 16, 4);
    EXPECT_NEAR(x, 1.5f + 1.0f / 13.0f, 1e-6f);
    for (Backend b : {Backend::SuperVu, Backend::MicroVu}) {
        SCOPED_TRACE(b == Backend::SuperVu ? "superVU" : "microVU");
        select(b);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            const Result a = runChain(add);
            EXPECT_EQ(a.data, want[0].data);
            EXPECT_EQ(a.kicks, want[0].kicks);
            // The same address, other code: the VIF's MPG invalidates what was compiled.
            const Result s = runChain(sub);
            EXPECT_EQ(s.data, want[1].data);
            EXPECT_EQ(s.kicks, want[1].kicks);
        }
    }
}

// Three calls of the program through the GS thread's ring: on every back end the plugin gets
// the packets of the direct interpreter run, in the order they were kicked.
TEST_F(VifMicroVu, ChainThroughTheGsThreadHandsThePacketsOverInOrder)
{
    const std::vector<uint32_t> add = transformProgram(up(0x28, 0xf, 2, 1, 4));
    const std::vector<uint32_t> sub = transformProgram(up(0x2c, 0xf, 2, 1, 4));
    select(Backend::Interpreter);
    const Result want[2] = {runChain(add, 3), runChain(sub, 3)};
    ASSERT_EQ(want[0].kicks.size(), 3u);
    EXPECT_NE(want[0].kicks[0], want[0].kicks[1]);
    EXPECT_NE(want[0].kicks[1], want[0].kicks[2]);
    openGsThread();
    for (Backend b : {Backend::Interpreter, Backend::SuperVu, Backend::MicroVu}) {
        SCOPED_TRACE(b == Backend::Interpreter ? "interpreter" : b == Backend::SuperVu ? "superVU" : "microVU");
        select(b);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            for (int k = 0; k < 2; ++k) {
                const uint32_t before = gsRingThread->writePos();
                const Result r = runChain(k == 0 ? add : sub, 3);
                EXPECT_NE(gsRingThread->writePos(), before) << "the packets went through the ring";
                EXPECT_EQ(r.data, want[k].data);
                EXPECT_EQ(r.kicks, want[k].kicks);
            }
        }
    }
}

} // namespace
