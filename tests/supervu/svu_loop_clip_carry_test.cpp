// superVU: a CLIP in a loop's delay slot, carried round the loop into the next pass of the
// same block, lands before that pass's own CLIP where a stall on the way round moves the
// own CLIP's landing up.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace vuenc;

class SvuLoopClipCarry : public SvuQuietMachine {};

constexpr VuPair kEnd { kNopUpper | kE, kNopLower };
// CLIP.xyz vfs against vft.w.
constexpr uint32_t clip(uint32_t fs, uint32_t ft) { return upx(3, 7, 0xe, ft, fs); }

// A loop from pair 1 to the IBNE at pair 7, the block's own pairs, passes times round. Its
// first CLIP (+y) reads VF24, which the LQ.yw in the delay slot beside the second CLIP (+x)
// writes: round the loop the first CLIP waits for the load, and the EATAN after it for the
// EFU op of the pass before, so the first CLIP's write lands before the EATAN issues, where
// the compiled order has it three pairs later. The second CLIP's write from the pass before
// is carried in and lands first; each CLIP shifts the one before it, so the clip flag ends
// with both of every pass in order.
TEST_F(SvuLoopClipCarry, ACarriedClipLandsBeforeTheLoopsOwnClip)
{
    struct Case {
        uint32_t passes;
        uint32_t clip;
    };
    const Case cases[] = { { 1, 0x000101 }, { 2, 0x101101 }, { 3, 0x101101 } };
    for (int vu = 0; vu < 2; ++vu)
        for (const Case& c : cases) {
            SCOPED_TRACE("VU" + std::to_string(vu) + " passes " + std::to_string(c.passes));
            std::vector<VuPair> pairs(11, VuPair { kNopUpper, kNopLower });
            pairs[0] = { kNopUpper, lo(0x08, 0, 14, 0, c.passes) }; // IADDIU VI14 = passes
            pairs[2] = { clip(24, 16), kNopLower };
            pairs[3] = { kNopUpper, lox(1, 0x1d, 0xa, 0, 24) }; // EATANxz VF24
            pairs[5] = { kNopUpper, lo(0x09, 0, 14, 14, 1) }; // ISUBIU VI14 -= 1
            pairs[7] = { kNopUpper, lo(0x29, 0, 0, 14, uint32_t(-7) & 0x7ff) }; // IBNE VI14, VI0 to pair 1
            pairs[8] = { clip(15, 11), lo(0x00, 0x5, 24, 0, 10) }; // LQ.yw VF24 from qword 10
            pairs[9] = kEnd;
            VuDiffProgram p = vudiff::quietProgram(vu, pairs);
            for (int l = 0; l < 3; ++l)
                p.vf[24].f[l] = 0.5f;
            p.vf[24].f[1] = 2.0f;
            p.vf[16].f[3] = 1.0f;
            p.vf[15].f[0] = 2.0f;
            p.vf[11].f[3] = 1.0f;
            const float loaded[4] = { 0.0f, 2.0f, 0.0f, 1.0f };
            std::memcpy(p.data.data() + 16 * 10, loaded, sizeof loaded);
            VuDiffResult ref;
            const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
            EXPECT_EQ(ref.vi[kVuRegClip], c.clip);
            EXPECT_TRUE(d.empty()) << vudiff::joined(d);
        }
}

} // namespace
