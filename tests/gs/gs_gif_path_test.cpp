// The GIF tag walk that runs before data goes to the GS thread: where each path's packet is
// cut, the path-3 state and DMA registers, and the SIGNAL, FINISH and LABEL effects.
#include "gs_fixture.h"

namespace {

constexpr uint32_t kMadr = 0xA010;
constexpr uint32_t kQwc = 0xA020;

class GifPathTest : public GsTest {
protected:
    void SetUp() override
    {
        GsTest::SetUp();
        GsExportSet::clear();
    }

    // Quadwords written by the builders below.
    uint32_t* q(uint32_t index)
    {
        if (data_.size() < (index + 1) * 4)
            data_.resize((index + 1) * 4);
        return data_.data() + index * 4;
    }
    uint32_t walk(int path, uint32_t qwc)
    {
        q(qwc);
        return gifPathWalk(state_, path, reinterpret_cast<const uint8_t*>(data_.data()), qwc);
    }

    std::vector<uint32_t> data_;
    GifPathState state_ = {};
};

TEST_F(GifPathTest, EachPathCutsItsDataWhereItsRulesSay)
{
    // Two packets: PACKED 2 loops of 1 register with EOP, then IMAGE 2 with EOP.
    auto twoPackets = [&] {
        gifTag(q(0), 2, true, kGifFlgPacked, 1);
        gifTag(q(3), 2, true, kGifFlgImage, 0);
    };
    const struct {
        const char* name;
        int path;
        uint32_t qwc;
        uint32_t size;
        uint32_t path3State;
    } cases[] = {
        {"path 2 takes every packet", 1, 6, 6, 9},
        {"path 3 stops at the first EOP", 2, 6, 3, 2},
        {"path 1 stops at the first EOP", 0, 6, 3, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data_.clear();
        state_ = {};
        twoPackets();
        gifPath3State = 9;
        hwReg(kMadr) = 0x1000;
        hwImageWrite<uint16_t>(kQwc, 0x40);
        EXPECT_EQ(walk(c.path, c.qwc), c.size);
        EXPECT_EQ(state_.nloop(), 0u);
        EXPECT_EQ(gifPath3State, c.path3State);
        const uint32_t moved = c.path == 2 ? c.size : 0;
        EXPECT_EQ(hwReg(kMadr), 0x1000 + moved * 16);
        EXPECT_EQ(hwImageRead<uint16_t>(kQwc), 0x40 - moved);
    }

    // Path 3 data ending inside an IMAGE or PACKED packet: its state says which.
    for (uint32_t flg : {kGifFlgImage, kGifFlgPacked}) {
        data_.clear();
        state_ = {};
        gifTag(q(0), 8, true, flg, 1);
        EXPECT_EQ(walk(2, 3), 3u);
        EXPECT_EQ(state_.nloop(), 6u);
        EXPECT_EQ(gifPath3State, flg == kGifFlgImage ? 0u : 1u);
        // The next transfer goes on inside the same tag.
        EXPECT_EQ(walk(2, 6), 6u);
        EXPECT_EQ(state_.nloop(), 0u);
        EXPECT_EQ(gifPath3State, 2u);
    }
}

TEST_F(GifPathTest, Path1IsCutBeforeATagNeedingMoreThanGiven)
{
    const struct {
        uint32_t flg, nloop, nreg;
        uint32_t given; // quadwords after the second tag
        uint32_t size;
    } cases[] = {
        {kGifFlgPacked, 3, 2, 5, 2},  // needs 6 quadwords
        {kGifFlgPacked, 3, 2, 6, 9},  // enough
        {kGifFlgReglist, 3, 3, 4, 2}, // needs 9 doublewords
        {kGifFlgReglist, 3, 3, 5, 8},
        {kGifFlgPacked, 1, 0, 15, 2}, // NREG 0 means 16
        {kGifFlgPacked, 1, 0, 16, 19},
        {kGifFlgImage, 4, 0, 4, 7}, // IMAGE needs one quadword per loop
        {kGifFlgImage, 4, 0, 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flg << " " << c.nloop << " " << c.nreg << " " << c.given);
        data_.clear();
        state_ = {};
        gifTag(q(0), 1, false, kGifFlgPacked, 1);
        gifTag(q(2), c.nloop, true, c.flg, c.nreg);
        EXPECT_EQ(walk(0, 3 + c.given), c.size);
        EXPECT_EQ(state_.nloop(), 0u);
    }
}

TEST_F(GifPathTest, SignalFinishAndLabelActOnTheEeSideAtOnce)
{
    const struct {
        const char* name;
        uint8_t reg;
        uint32_t value, mask;
        uint32_t written, imr;
        uint32_t siglblid[2];
        uint32_t csr;
        bool raised;
    } cases[] = {
        {"SIGNAL masked to the low half, events off", 0x60, 0x12345678, 0x0000FFFF, 0, 0, {0xAAAA5678, 0xBBBBBBBB}, 0,
         false},
        {"SIGNAL enabled", 0x60, 0x1, 0xFFFFFFFF, 1, 0, {0x1, 0xBBBBBBBB}, 1, true},
        {"SIGNAL enabled but masked", 0x60, 0x1, 0xFFFFFFFF, 1, 0x100, {0x1, 0xBBBBBBBB}, 1, false},
        {"FINISH enabled", 0x61, 0, 0, 2, 0, {0xAAAAAAAA, 0xBBBBBBBB}, 2, true},
        {"FINISH off", 0x61, 0, 0, 1, 0, {0xAAAAAAAA, 0xBBBBBBBB}, 0, false},
        {"LABEL", 0x62, 0x00FF00FF, 0xFFFF0000, 3, 0, {0xAAAAAAAA, 0x00FFBBBB}, 0, false},
        {"another register", 0x63, 0x1, 0xFFFFFFFF, 3, 0, {0xAAAAAAAA, 0xBBBBBBBB}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t nreg : {1u, 10u}) {
            data_.clear();
            state_ = {};
            hwReg(kHwIntcStat) = 0;
            gsCsrWritten = c.written;
            gsRegCopy32(kGsImr) = c.imr;
            gsRegCopy32(kGsCsr) = 0;
            gsRegCopy32(kGsSiglblid) = 0xAAAAAAAA;
            gsRegCopy32(kGsSiglblid + 4) = 0xBBBBBBBB;
            // A+D in the last descriptor: with NREG 10 it comes from the upper word of REGS.
            const uint64_t regs = uint64_t(0xE) << (4 * (nreg - 1));
            gifTag(q(0), 1, true, kGifFlgPacked, nreg, regs);
            for (uint32_t r = 0; r + 1 < nreg; ++r)
                adWrite(q(1 + r), 0x1, 0xFFFFFFFF, 0x60); // not A+D: no event
            adWrite(q(nreg), c.value, c.mask, c.reg);
            EXPECT_EQ(walk(1, nreg + 1), nreg + 1);
            EXPECT_EQ(gsRegCopy32(kGsSiglblid), c.siglblid[0]) << nreg;
            EXPECT_EQ(gsRegCopy32(kGsSiglblid + 4), c.siglblid[1]) << nreg;
            EXPECT_EQ(gsRegCopy32(kGsCsr), c.csr) << nreg;
            EXPECT_EQ((hwReg(kHwIntcStat) & 1) != 0, c.raised) << nreg;
        }
    }

    // REGLIST data carries no events.
    data_.clear();
    state_ = {};
    gsCsrWritten = 1;
    gsRegCopy32(kGsCsr) = 0;
    gifTag(q(0), 2, true, kGifFlgReglist, 1, 0xE);
    adWrite(q(1), 0x1, 0xFFFFFFFF, 0x60);
    EXPECT_EQ(walk(1, 2), 2u);
    EXPECT_EQ(gsRegCopy32(kGsCsr), 0u);
}

// A REGLIST tag of an odd number of doublewords ends on padding: the next tag is the
// quadword after it.
TEST_F(GifPathTest, AnOddReglistIsPaddedToAQuadword)
{
    for (const uint32_t nloop : {3u, 4u}) {
        SCOPED_TRACE(nloop);
        data_.clear();
        state_ = {};
        gsCsrWritten = 2;
        gsRegCopy32(kGsCsr) = 0;
        gifTag(q(0), nloop, false, kGifFlgReglist, 1, 0x1);
        gifTag(q(3), 1, true, kGifFlgPacked, 1, 0xE);
        for (uint32_t w = 0; w < 8; ++w)
            data_[4 + w] = 0xFFFFFFFF; // data and, for three doublewords, the padding
        adWrite(q(4), 0, 0, 0x61); // FINISH
        EXPECT_EQ(walk(1, 5), 5u);
        EXPECT_EQ(state_.nloop(), 0u);
        EXPECT_EQ(gsRegCopy32(kGsCsr), 2u);
    }
}

} // namespace
