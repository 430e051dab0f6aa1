// A PACK waiting for its input when the state was saved: a file whose macroblock byte or
// output quadword position lies below the block converts the macroblock as one saved with
// both positions at its start.
#include <climits>
#include <cstring>
#include <vector>

#include "foundation/state_archive.h"
#include "ipu_machine.h"

namespace {

class IpuStatePositions : public IpuMachine {
protected:
    // File offset of g_nCmdPos in the section, past its tag.
    static constexpr int kCmdPosAt = 12 + int(sizeof fifo_input) + 8 + int(sizeof fifo_output) + int(sizeof g_BP) +
                                     64 + 64 + int(sizeof vqclut) + int(sizeof s_thresh) + 4 + int(sizeof g_decoder) +
                                     128;

    // PACK of one RGB32 macroblock to INDX4, saved before its input came, loaded with
    // the position word at (offset into g_nCmdPos) set to value, then fed the macroblock;
    // the eight quadwords that come out.
    static std::vector<uint8_t> packAfterLoad(int word, int32_t value)
    {
        ipuRegWrite32(0x10002000, 0x80000001);
        EXPECT_TRUE(busy());
        SafeArray<uint8_t> file("ipu");
        {
            StateArchiveMemWriter writer(file);
            ipuFreeze(writer);
        }
        std::memcpy(file.block + 3 + kCmdPosAt + 4 * word, &value, 4);
        {
            StateArchiveMemReader reader(file);
            ipuFreeze(reader);
        }
        std::vector<uint8_t> rgb32(1024);
        for (size_t i = 0; i < rgb32.size(); ++i)
            rgb32[i] = uint8_t(i * 37 + (i >> 4));
        for (int q = 0; q < 64; q += 8) {
            feedFifo(std::vector<uint8_t>(rgb32.begin() + q * 16, rgb32.begin() + q * 16 + 128));
            ipuRegRead32(0x10002010);
        }
        EXPECT_FALSE(busy());
        std::vector<uint8_t> out(8 * 16);
        for (int q = 0; q < 8; ++q)
            ipuOutFifoRead(out.data() + q * 16);
        return out;
    }
};

// Before the positions were brought back into range, the input went to bytes before the
// RGB32 block and the output came from bytes before the INDX4 block.
TEST_F(IpuStatePositions, PositionsBelowTheBlockStartAtItsBeginning)
{
    const std::vector<uint8_t> expected = packAfterLoad(0, 0);
    const struct {
        int word;
        int32_t value;
    } cases[] = {{0, -64}, {0, INT_MIN}, {1, -4}, {1, INT_MIN}};
    for (const auto& c : cases) {
        ipuHwReset();
        EXPECT_EQ(packAfterLoad(c.word, c.value), expected) << c.word << " " << c.value;
    }
}

} // namespace
