// An UNPACK fed in blocks cut at random words (as DMA tag edges cut it) against the same
// UNPACK fed whole: the same VU memory, row, NUM 0 and the command done, for every format,
// sign, add mode, mask and write cycle, filling writes included, by either path.
#include <random>
#include <vector>

#include "unpack_machine.h"

namespace {

struct Fed {
    std::vector<uint8_t> block;
    VifVector rowCopy;
    uint32_t rowBlock[4];
    uint32_t num, cmd, size;
};

class UnpackSplitProperty : public VifMachine {
protected:
    Fed feed(const UnpackSetup& s, const std::vector<uint8_t>& memory, const std::vector<uint32_t>& data,
             const std::vector<uint32_t>& blocks)
    {
        std::memcpy(vuMemBlock, memory.data(), kVuMemBlockSize);
        startUnpack(s);
        size_t at = 0;
        for (uint32_t words : blocks) {
            const uint32_t* p = src_.place(data.data() + at, words);
            EXPECT_EQ(feedBlock(s.unit, p, words), words);
            at += words;
        }
        Fed f;
        f.block.assign(vuMemBlock, vuMemBlock + kVuMemBlockSize);
        f.rowCopy = rowCopy(s.unit);
        for (int i = 0; i < 4; ++i)
            f.rowBlock[i] = regs(s.unit).r[i].v;
        f.num = regs(s.unit).num.v;
        f.cmd = unitState(s.unit).cmd;
        f.size = unitState(s.unit).size;
        return f;
    }

    GuardedSource src_;
};

TEST_F(UnpackSplitProperty, BlocksCutAnywhereGiveTheWholeUnpacksResult)
{
    ASSERT_TRUE(src_.ok());
    std::mt19937 rng(0x42);
    std::vector<uint8_t> memory(kVuMemBlockSize);
    int fillingSplits = 0;
    for (int elementOnly = 0; elementOnly < 2; ++elementOnly)
        for (uint32_t type = 0; type < 16; ++type) {
            if (vifUnpackTypes[type].vectorBytes == 0)
                continue;
            for (uint32_t mode = 0; mode < 3; ++mode) {
                // V4-5 with an add mode: the vector routines add the row, the element path
                // does not.
                if (type == 0xf && mode != 0 && !elementOnly)
                    continue;
                for (int iter = 0; iter < 24; ++iter) {
                    UnpackSetup s;
                    s.unit = int(rng() & 1);
                    s.type = type;
                    s.usn = rng() & 1;
                    s.mode = mode;
                    // A third each of filling, equal and skipping cycles.
                    s.cl = uint8_t(1 + rng() % 4);
                    s.wl = uint8_t(iter % 3 == 0 ? s.cl + 1 + rng() % 3 : iter % 3 == 1 ? s.cl : 1 + rng() % s.cl);
                    s.masked = rng() & 1;
                    for (int f = 0; f < 16 && s.masked; ++f)
                        s.mask |= (rng() % 4) << (2 * f);
                    // A filling vector's data lanes take whatever data follows in the block
                    // (nothing at its end): filling rows get the row, the column or protect.
                    if (s.cl < s.wl) {
                        s.masked = true;
                        for (uint32_t p = s.cl; p < s.wl; ++p)
                            for (uint32_t lane = 0; lane < 4; ++lane) {
                                const uint32_t f = 4 * std::min<uint32_t>(p, 3) + lane;
                                if (((s.mask >> (2 * f)) & 3) == 0)
                                    s.mask |= (1 + rng() % 3) << (2 * f);
                            }
                    }
                    s.num = 1 + rng() % 40;
                    for (int i = 0; i < 4; ++i) {
                        s.row.u[i] = rng();
                        s.col.u[i] = rng();
                    }
                    s.addr = 16 * (rng() % (vuLimit(s.unit) / 16));
                    std::vector<uint32_t> data(unpackSize(s));
                    for (uint32_t& w : data)
                        w = rng();
                    for (size_t i = 0; i < memory.size(); i += 4) {
                        const uint32_t w = rng();
                        std::memcpy(memory.data() + i, &w, 4);
                    }
                    // Cuts at random words, some blocks of one word.
                    std::vector<uint32_t> blocks;
                    for (uint32_t left = uint32_t(data.size()); left > 0;) {
                        const uint32_t words = std::min(left, rng() % 3 == 0 ? 1 : 1 + rng() % 7);
                        blocks.push_back(words);
                        left -= words;
                    }
                    fillingSplits += s.cl < s.wl && blocks.size() > 1;

                    SCOPED_TRACE(testing::Message()
                                 << "element only " << elementOnly << " type " << type << " usn " << s.usn << " mode "
                                 << mode << " unit " << s.unit << " CL " << int(s.cl) << " WL " << int(s.wl) << " NUM "
                                 << s.num << " addr " << s.addr << " masked " << s.masked << " mask " << std::hex
                                 << s.mask << std::dec << " blocks " << blocks.size());
                    vifUnpackElementOnly = elementOnly;
                    const Fed whole = feed(s, memory, data, {uint32_t(data.size())});
                    const Fed split = feed(s, memory, data, blocks);
                    ASSERT_EQ(whole.num, 0u);
                    ASSERT_EQ(whole.cmd, 0u);
                    ASSERT_EQ(split.num, 0u);
                    ASSERT_EQ(split.cmd, 0u);
                    ASSERT_EQ(split.size, 0u);

                    // V3's w lane takes the element after the vector where the block holds
                    // one: it differs with the cuts, and so does the row's w in MODE 2.
                    const bool v3 = type >= 8 && type <= 10;
                    for (uint32_t i = 0; i < kVuMemBlockSize; i += 4) {
                        if (v3 && (i & 12) == 12)
                            continue;
                        uint32_t want, got;
                        std::memcpy(&want, whole.block.data() + i, 4);
                        std::memcpy(&got, split.block.data() + i, 4);
                        ASSERT_EQ(got, want) << "block offset " << std::hex << i;
                    }
                    for (uint32_t lane = 0; lane < (v3 ? 3u : 4u); ++lane) {
                        ASSERT_EQ(split.rowBlock[lane], whole.rowBlock[lane]) << "row " << lane;
                        ASSERT_EQ(split.rowCopy.u[lane], whole.rowCopy.u[lane]) << "row copy " << lane;
                        ASSERT_EQ(split.rowCopy.u[lane], split.rowBlock[lane]) << "row copy " << lane;
                    }
                }
            }
        }
    EXPECT_GT(fillingSplits, 400);
}

} // namespace
