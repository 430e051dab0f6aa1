// The inverse DCT on the largest coefficients a stream can give (the coefficient loop
// saturates to -2048..2047, the DC predictor wraps at 16 bits): the row pass's products must
// stay defined. The outputs wrap as the 16-bit stores make them; what matters here is that
// the sanitizer build (UBSAN_OPTIONS=halt_on_error=1) finds no signed overflow.
#include "dma/ipu_decoder.h"
#include "ipu_machine.h"

namespace {

class IpuIdctRange : public IpuMachine {};

TEST_F(IpuIdctRange, SaturatedOddCoefficientsOfARow)
{
    // Stored order c0 c2 c4 c6 c1 c3 c5 c7: the odd half at its extremes, both signs.
    const int16_t rows[][8] = {
        {0, 0, 0, 0, 2047, -2048, -2048, -2048},
        {0, 0, 0, 0, -2048, 2047, 2047, 2047},
        {32767, 2047, 2047, 2047, 2047, -2048, -2048, -2048},
        {-32768, -2048, 2047, -2048, -2048, 2047, 2047, 2047},
    };
    for (const auto& row : rows) {
        for (int r = 0; r < 8; ++r) {
            int16_t block[64] = {};
            std::memcpy(block + 8 * r, row, sizeof(row));
            uint8_t bytes[64];
            ipuIdctToU8(block, bytes, 8);
            for (int16_t c : block)
                ASSERT_EQ(c, 0) << "the block is cleared";
            std::memcpy(block + 8 * r, row, sizeof(row));
            int16_t samples[64];
            ipuIdctToS16(63, block, samples, 8);
            for (int16_t c : block)
                ASSERT_EQ(c, 0) << "the block is cleared";
        }
    }
}

} // namespace
