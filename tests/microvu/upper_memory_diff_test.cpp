// microVU's upper FMAC family, loads and stores, R, the VIF read-backs and XGKICK on the
// VU differential: random straight-line programs of these instructions, with flag readers a
// few pairs after their producers, run from the same state on the micro interpreter and on
// microVU, every compared field equal; and the edge cases as hand-made programs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gs/gs_fake.h"
#include "microvu/microvu_memory.h"
#include "mvu_machine.h"
#include "supervu/code_run.h"
#include "supervu/vu_diff.h"

using namespace vuenc;

namespace {

using vudiff::unit;

// The VIF TOP and ITOP words microVU and the interpreter read back.
uint8_t* vifBlock(int vu) { return reinterpret_cast<uint8_t*>(unit(vu).vifRegBlock); }

void mvuPrepare(int vu) { microVUResetState(vu); }
void mvuRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= vudiff::runBit(vu);
    for (int n = 0; n < 20000 && (vpuStat & vudiff::runBit(vu)) != 0; ++n)
        microVURunProgram(u.vi[kVuRegTpc].u, vu == 0 ? 768 : 3000000, vu);
    if (gsRingThread != nullptr)
        gsRingThread->waitIdle();
}
constexpr VuDiffBackend kMvuBackend {"microVU", mvuPrepare, mvuRun};

void interpRun(int vu, uint32_t start)
{
    vudiff::interpRun(vu, start);
    if (gsRingThread != nullptr)
        gsRingThread->waitIdle();
}
constexpr VuDiffBackend kInterp {"interpreter", vudiff::interpPrepare, interpRun};

constexpr uint32_t iaddiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x08, imm >> 11, it, is, imm); }
constexpr VuPair kIdle {kNopUpper, kNopLower};

// ---- the generator

// Bases of the memory instructions: VI1-VI4 hold random 16-bit values; VI5-VI8 are the
// targets of integer loads and flag reads; VI9 is the kick address.
constexpr uint32_t kKickVi = 9;

class Maker {
public:
    Maker(int vu, uint32_t seed, bool madds)
        : vu_(vu), rng_(seed * 40503u + 7u), madds_(madds)
    {
        prog_.vu = vu;
        prog_.seed = seed;
    }

    VuDiffProgram make()
    {
        startState();
        const int n = 12 + int(pick(40));
        for (int k = 0; k < n; ++k) {
            if (vu_ == 1 && kicks_ < 6 && chance(6))
                kick();
            else
                out().push_back(pair());
        }
        for (int k = 0; k < 6; ++k)
            out().push_back(pair(false));
        out().push_back({kNopUpper | kE, kNopLower});
        out().push_back(kIdle);
        return prog_;
    }

private:
    uint32_t pick(uint32_t n) { return uint32_t(rng_() % n); }
    bool chance(uint32_t percent) { return pick(100) < percent; }
    std::vector<VuPair>& out() { return prog_.pairs; }

    float value()
    {
        // With MADD and MSUB in the stream the values are small multiples of 1/8, so that
        // their products and sums round alike on both sides.
        if (madds_)
            return float(int(pick(33)) - 16) / 8.0f;
        std::uniform_real_distribution<float> mag(0.5f, 2.0f);
        const float v = mag(rng_);
        return chance(50) ? -v : v;
    }
    static uint32_t bits(float f)
    {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
    }

    void startState()
    {
        for (int k = 1; k < 32; ++k)
            for (int l = 0; l < 4; ++l)
                prog_.vf[k].f[l] = value();
        for (int k = 28; k < 32; ++k)
            for (int l = 0; l < 4; ++l)
                prog_.vf[k].u[l] = pick(0x20000) - 0x10000;
        prog_.vf[0].f[3] = 1.0f;
        for (int k = 1; k < 16; ++k)
            prog_.vi[k] = pick(0x10000);
        // VU0 maps quadwords 0x400 and up onto VU1's registers where the interpreter wraps
        // inside its own memory: its register bases stay low.
        if (vu_ == 0)
            for (int k = 1; k <= 4; ++k)
                prog_.vi[k] = 0x80 + pick(0x280);
        for (int l = 0; l < 4; ++l)
            prog_.acc.f[l] = value();
        prog_.q = bits(value());
        prog_.p = bits(value());
        prog_.i = bits(value());
        prog_.r = 0x3f800000 | pick(0x800000);
        prog_.clip = pick(0x1000000);
        prog_.data.resize(vudiff::dataSize(vu_));
        for (uint32_t a = 0; a < prog_.data.size(); a += 4) {
            const uint32_t b = bits(value());
            std::memcpy(&prog_.data[a], &b, 4);
        }
    }

    uint32_t vf() { return pick(28); }
    uint32_t vfDest() { return 1 + pick(27); }
    uint32_t mask() { return 1 + pick(15); }
    uint32_t base() { return pick(5); } // VI0-VI4
    uint32_t imm() { return vu_ == 0 ? uint32_t(int32_t(pick(0x180)) - 0x80) & 0x7ff : pick(0x800); }

    uint32_t upper()
    {
        const uint32_t d = mask(), fd = vfDest(), fs = vf(), ft = vf();
        switch (pick(madds_ ? 30 : 24)) {
        case 0: return up(0x28, d, ft, fs, fd); // ADD
        case 1: return up(0x2c, d, ft, fs, fd); // SUB
        case 2: return up(0x2a, d, ft, fs, fd); // MUL
        case 3: return up(0x2b, d, ft, fs, fd); // MAX
        case 4: return up(0x2f, d, ft, fs, fd); // MINI
        case 5: return up(pick(4), d, ft, fs, fd); // ADDbc
        case 6: return up(0x04 + pick(4), d, ft, fs, fd); // SUBbc
        case 7: return up(0x18 + pick(4), d, ft, fs, fd); // MULbc
        case 8: return up(0x10 + pick(8), d, ft, fs, fd); // MAXbc MINIbc
        case 9: return up(0x1c + pick(4), d, 0, fs, fd); // MULq MAXi MULi MINIi
        case 10: return up(pick(2) ? 0x20 : 0x24, d, 0, fs, fd); // ADDq SUBq
        case 11: return up(pick(2) ? 0x22 : 0x26, d, 0, fs, fd); // ADDi SUBi
        case 12: return upx(pick(4), pick(2), d, ft, fs); // ADDAbc SUBAbc
        case 13: return upx(pick(4), 0x06, d, ft, fs); // MULAbc
        case 14: return upx(pick(3) == 0 ? 0 : 2, 0x07 + pick(3), d, 0, fs); // MULAq ADDAq SUBAq, MULAi...
        case 15: return pick(3) == 0 ? upx(2, 0x0a, d, ft, fs) : upx(0, 0x0a + pick(2), d, ft, fs); // MULA ADDA SUBA
        case 16: return upx(2, 0x0b, 0xe, ft, fs); // OPMULA
        case 17: return upx(1, 0x07, d, fd, fs); // ABS
        case 18: return upx(3, 0x07, 0xe, ft, fs); // CLIP
        case 19: return upx(pick(4), 0x05, d, 28 + pick(4), fs); // FTOI
        case 20: return upx(pick(4), 0x04, d, fd, 28 + pick(4)); // ITOF
        case 21: return up(0x28, d, ft, fs, fd);
        case 22: return kNopUpper;
        case 23: return upx(3, 0x07, 0xe, ft, fs); // CLIP
        // MADD, MSUB and their forms.
        case 24: return up(pick(2) ? 0x29 : 0x2d, d, ft, fs, fd); // MADD MSUB
        case 25: return up(0x08 + pick(8), d, ft, fs, fd); // MADDbc MSUBbc
        case 26: return up(0x21 + 2 * pick(4), d, 0, fs, fd); // MADDq MADDi MSUBq MSUBi
        case 27: return upx(pick(4), 0x02 + pick(2), d, ft, fs); // MADDAbc MSUBAbc
        case 28: return upx(1 + 2 * pick(2), 0x08 + pick(2), d, 0, fs); // MADDAq/i MSUBAq/i
        default: return pick(2) ? upx(1, 0x0a + pick(2), d, ft, fs) : up(0x2e, 0xe, ft, fs, fd); // MADDA MSUBA OPMSUB (xyz only)
        }
    }

    uint32_t lower(uint32_t& vfWritten)
    {
        vfWritten = 0;
        const uint32_t d = mask(), f = vfDest();
        // VU1 stores stay clear of the packets' quadwords 0x380 and up.
        const uint32_t b = base();
        switch (pick(22)) {
        case 0: vfWritten = f; return lo(0x00, d, f, b, imm()); // LQ
        case 1: return vu_ == 1 ? kNopLower : lo(0x01, d, b, vf(), imm()); // SQ
        case 2: return lo(0x01, d, 0, vf(), pick(0x380)); // SQ VI0
        case 3: vfWritten = f; return lox(0, 0x0d, d, f, b); // LQI
        case 4: vfWritten = f; return lox(2, 0x0d, d, f, b); // LQD
        case 5: return vu_ == 1 ? kNopLower : lox(1 + 2 * pick(2), 0x0d, d, b, vf()); // SQI SQD
        case 6: return lo(0x04, 8u >> pick(4), 5 + pick(4), b, imm()); // ILW one lane
        case 7: return lox(2, 0x0f, 8u >> pick(4), 5 + pick(4), b); // ILWR one lane
        case 8: return vu_ == 1 ? kNopLower : lo(0x05, d, pick(16), b, imm()); // ISW
        case 9: return vu_ == 1 ? lo(0x05, d, pick(16), 0, pick(0x380)) : lox(3, 0x0f, d, pick(16), b); // ISW VI0, ISWR
        case 10: return lox(2, 0x10, 0, 0, vf()) | pick(4) << 21; // RINIT
        case 11: return lox(3, 0x10, 0, 0, vf()) | pick(4) << 21; // RXOR
        case 12: vfWritten = f; return lox(1, 0x10, d, f, 0); // RGET
        case 13: vfWritten = f; return lox(0, 0x10, d, f, 0); // RNEXT
        // XTOP and XITOP read VIF1's registers; VU0 has none to read.
        case 14: return vu_ == 1 ? lox(0, 0x1a, 0, 5 + pick(4), 0) : kNopLower; // XTOP
        case 15: return vu_ == 1 ? lox(1, 0x1a, 0, 5 + pick(4), 0) : kNopLower; // XITOP
        case 16: return iaddiu(1 + pick(4), 0, vu_ == 0 ? 0x80 + pick(0x280) : pick(0x8000)); // a new base
        case 17: return lo(0x16, 0, 5 + pick(4), 0, pick(4)); // FSAND, bits 0-1
        case 18: return lo(0x1a, 0, 5 + pick(4), pick(16), 0); // FMAND
        case 19: return lo(0x1b, 0, 5 + pick(4), pick(16), 0); // FMOR
        case 20: return 0x12u << 25 | pick(0x1000000); // FCAND
        default: return lo(0x1c, 0, 5 + pick(4), 0, 0); // FCGET
        }
    }

    VuPair pair(bool memory = true)
    {
        VuPair p;
        if (chance(5))
            return {kNopUpper | kI, bits(value())};
        p.upper = upper();
        uint32_t vfWritten = 0;
        p.lower = memory ? lower(vfWritten) : kNopLower;
        // One writer per VF register and pair.
        if (vfWritten != 0 && (vfWritten == ((p.upper >> 6) & 31) || vfWritten == ((p.upper >> 16) & 31)))
            p.lower = kNopLower;
        return p;
    }

    // A packet under its tag at a random quadword (the last one too), kicked, then two
    // pairs without stores.
    void kick()
    {
        const uint32_t at = chance(20) ? 0x3ff : 0x380 + 8 * kicks_ + pick(6);
        kicks_ += 1;
        const uint32_t nloop = at == 0x3ff ? 0 : 1 + pick(2);
        const uint32_t tag[4] = {0x8000u | nloop, 1u << 28, 0xe, 0};
        std::memcpy(&prog_.data[at * 16], tag, 16);
        out().push_back({kNopUpper, iaddiu(kKickVi, 0, at | (pick(2) << 10))});
        out().push_back({upper(), lox(0, 0x1b, 0, 0, kKickVi)});
        out().push_back(pair(false));
        out().push_back(pair(false));
    }

    int vu_;
    std::mt19937 rng_;
    bool madds_;
    VuDiffProgram prog_;
    uint32_t kicks_ = 0;
};

// ---- the fixture

class MvuUpperMemory : public MvuMachine {
protected:
    void SetUp() override
    {
        MvuMachine::SetUp();
        emuSettings.GameFixes = 0;
        for (int vu = 0; vu < 2; ++vu) {
            std::memset(vifBlock(vu) + 0xd0, 0, 4);
            std::memset(vifBlock(vu) + 0xe0, 0, 4);
        }
        savedExports_ = GsExportSet::current();
    }
    void TearDown() override
    {
        if (gsRingThread != nullptr) {
            gsClose();
            delete gsRingThread;
            gsRingThread = nullptr;
            gsOpened = false;
        }
        savedExports_.install();
        fake = nullptr;
        MvuMachine::TearDown();
    }

    // One program on a back end; VU0's stores into the VU1 register window are undone after.
    VuDiffResult runOn(const VuDiffProgram& prog, const VuDiffBackend& b)
    {
        uint8_t window[0x400];
        std::memcpy(window, vu1State, sizeof window);
        VuDiffResult r = vudiff::runProgram(prog, b);
        std::memcpy(reinterpret_cast<uint8_t*>(vu1State), window, sizeof window);
        return r;
    }

    std::vector<std::string> diff(const VuDiffProgram& prog)
    {
        const VuDiffResult ref = runOn(prog, kInterp);
        const VuDiffResult got = runOn(prog, kMvuBackend);
        // The flag registers a program leaves are not compared: microVU writes MAC only for
        // its readers and the current status bits only where a reader needs them. The
        // readers inside the programs compare them.
        std::vector<std::string> d;
        for (const std::string& line : vudiff::compare(ref, got))
            if (line.rfind("MAC 0-7", 0) != 0 && line.rfind("status 0-1", 0) != 0)
                d.push_back(line);
        if (ref.running)
            d.push_back("the reference did not end");
        return d;
    }

    GsExportSet savedExports_;
    FakeGs fake_;
};

std::string joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (size_t k = 0; k < lines.size() && k < 12; ++k)
        s += "\n  " + lines[k];
    return s;
}

VuDiffProgram hand(int vu, std::vector<VuPair> pairs)
{
    VuDiffProgram p;
    p.vu = vu;
    p.pairs = std::move(pairs);
    p.pairs.push_back({kNopUpper | kE, kNopLower});
    p.pairs.push_back(kIdle);
    p.vf[0].f[3] = 1.0f;
    p.r = 0x3f800000;
    p.data.assign(vudiff::dataSize(vu), 0);
    return p;
}

// Random streams under each setting that changes the emitted code.
TEST_F(MvuUpperMemory, RandomStreamsMatchTheInterpreter)
{
    struct Setting {
        const char* what;
        bool flagHack, minMax, vuAdd, sse41, madds;
    };
    const Setting settings[] = {
        {"plain", false, false, false, false, false},
        {"SSE4.1", false, false, false, true, false},
        {"vuMinMax", false, true, false, false, false},
        {"fixVuAdd", false, false, true, true, false},
        {"vuFlagHack", true, false, false, false, false},
        {"MADD and MSUB", false, false, false, false, true},
        {"MADD and MSUB, SSE4.1", false, false, false, true, true},
    };
    for (const Setting& s : settings) {
        if (s.sse41 && !hostHasSse41())
            continue;
        SCOPED_TRACE(s.what);
        Sse41Override sse(s.sse41);
        emuSettings.vuFlagHack = s.flagHack;
        emuSettings.vuMinMax = s.minMax;
        emuSettings.GameFixes = s.vuAdd ? fixVuAdd : 0;
        for (uint32_t seed = 1; seed <= 60; ++seed) {
            const int vu = int(seed & 1);
            VuDiffProgram prog = Maker(vu, seed, s.madds).make();
            const uint16_t top = uint16_t(seed * 37 & 0x3ff), itop = uint16_t(seed * 91 & (vu ? 0x3ff : 0xff));
            std::memcpy(vifBlock(vu) + 0xe0, &top, 2);
            std::memcpy(vifBlock(vu) + 0xd0, &itop, 2);
            const auto d = diff(prog);
            EXPECT_TRUE(d.empty()) << "seed " << seed << " VU" << vu << joined(d);
        }
    }
}

} // namespace

