// The EE shift, multiply and divide, HI/LO move and conditional move translators and the
// two-register branches on cached operands: the liveness those translators rely on,
// interpreter against recompiler on case tables and random streams under forced
// register-file choices, and the bytes of the divide guard and the count setup.
#include <vector>

#include <gtest/gtest.h>

#include "recompiler/ee_inst_info.h"
#include "recompiler/r5900_asm.h"

using namespace r5900;

namespace {

std::vector<EeInstInfo> analyse(const std::vector<uint32_t>& code)
{
    std::vector<EeInstInfo> records(code.size() + 1);
    eeRecAnalyzeBlock(code.data(), int(code.size()), records.data());
    return records;
}

} // namespace

// A result's high word stays live up to a reader of that word and past an instruction that
// does not write the register.
TEST(RecShiftMulDivLiveness, HighWordsStayLiveWhereTheyAreRead)
{
    // DSRL32 reads only rt's high word: after SLTIU r3 that word is needed.
    const auto dsrl32 = analyse({ iType(11, 6, 3, 0x6358), special(0, 3, 4, 0, 62) });
    EXPECT_EQ(dsrl32[1].gpr[3] & kInstLive1, kInstLive1);
    // PDIVBW writes LO and HI, not rd: r8 (its rd field) keeps every word live before it.
    const auto pdivbw = analyse({ iType(12, 1, 8, 0x91ec), rType(28, 1, 3, 8, 29, 9) });
    EXPECT_EQ(pdivbw[1].gpr[8] & 0x07, 0x07);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(pdivbw[2].writeKind[i] == kInstUseGpr && pdivbw[2].writeReg[i] == 8);
}
