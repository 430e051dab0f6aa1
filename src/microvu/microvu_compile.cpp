// The compile loop. Stand-in: every instruction compiles to nothing. A block runs to the
// pair after an E bit (or over the whole micro memory), the I register is loaded from
// I-bit pairs and M-bit pairs mark the unit's run flags, then the program ends.
#include <cstring>

#include "foundation/console.h"
#include "microvu/microvu_internal.h"
#include "microvu/microvu_regalloc.h"
#include "settings/settings.h"
#include "vu/vumicro.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/output.h"

namespace {

constexpr uint32_t kBitI = 0x80000000;
constexpr uint32_t kBitE = 0x40000000;
constexpr uint32_t kBitM = 0x20000000;

uint32_t microWord(MicroVuInstance& mVU, uint32_t index)
{
    uint32_t word;
    std::memcpy(&word, mVU.regs->microMem + index * 4, 4);
    return word;
}

} // namespace

uint8_t* microVUCompile(MicroVuInstance& mVU, uint32_t startPC, const MicroPipeState* pState)
{
    uint8_t* const x86Start = emitGetOutPtr();
    const uint32_t endCount = pState->blockType != 0 ? 1 : mVU.microMemSize / 8;
    const uint32_t wrap = mVU.progSize - 1;
    mVU.iPC = startPC / 4;
    microVUSetupRange(mVU, int32_t(startPC), true);
    mVU.allocator->reset();
    mVU.startIPC = mVU.iPC;
    mVU.branch = 0;
    mVU.count = 0;
    mVU.cycles = 0;
    mVU.pFlip = 0;
    mVU.qFlip = 0;
    mVU.workBlock.pState = *pState;
    mVU.workBlock.x86Start = x86Start;
    mVU.curBlock = mVU.progs[mVU.curProg].block[startPC / 8]->add(mVU.workBlock);

    MicroPipeState& state = mVU.workBlock.pState;
    state.blockType = 0;
    state.viBackupReg = 0;
    state.flags = 0;
    state.needExactMatch = 0;
    mVU.flagHack = emuSettings.vuFlagHack;
    for (MicroViConst& v : mVU.viConst)
        v = {0, 0};
    mVU.viBackupActive = (state.viBackup >> 31) != 0 ? 1 : 0;
    mVU.viBackupValue = mVU.viBackupActive != 0 ? state.viBackup & 0xffff : 0;

    // Analysis: E 0 normal, 1 E bit seen, 2 in the E-bit delay slot.
    int e = 0;
    while (mVU.count < endCount) {
        mVU.iPC = (mVU.iPC + 1) & wrap;
        mVU.code = microWord(mVU, mVU.iPC);
        MicroInstInfo& info = mVU.info[mVU.iPC / 2];
        info = MicroInstInfo {};
        mVU.temps = MicroPairTemps {};
        mVU.cycles += 1;
        if ((mVU.code & kBitE) != 0 && state.blockType != 1) {
            info.eBit = 1;
            e = 1;
        }
        if ((mVU.code & kBitM) != 0)
            info.mBit = 1;
        if ((mVU.code & kBitI) != 0) {
            info.lowerNop = 1;
            info.iBit = 1;
        }
        info.qRead = mVU.qFlip;
        info.qWrite = 1 - mVU.qFlip;
        info.pRead = mVU.pFlip;
        info.pWrite = 1 - mVU.pFlip;
        if (e >= 2) {
            info.endsBlock = 1;
            mVU.count += 1;
            break;
        }
        if (e == 1)
            e = 2;
        mVU.iPC = (mVU.iPC + 1) & wrap;
        mVU.count += 1;
    }
    state.viBackup = mVU.viBackupActive != 0 ? 0x80000000u | mVU.viBackupValue : 0;

    // Emission.
    mVU.iPC = mVU.startIPC;
    microVUCheckCodeSpace(mVU);
    microVUEmitBlockPrologue(mVU);
    uint32_t x = 0;
    while (x < endCount) {
        microVUCheckCodeSpace(mVU);
        mVU.iPC = (mVU.iPC + 1) & wrap;
        const MicroInstInfo& info = mVU.info[mVU.iPC / 2];
        if (info.endsBlock != 0)
            x = 0xffff;
        if (info.mBit != 0)
            emitOR_m32_i32(mvuAddr(&mVU.regs->runFlags), 2);
        if (info.iBit != 0) {
            mVU.allocator->discardReg(33);
            uint32_t value = microWord(mVU, mVU.iPC - 1);
            if ((emuSettings.vuOptions & 1) != 0 && (value & 0x7fffffff) >= 0x7f800000) {
                conPrintInfo("microVU%d: Clamping I Reg", 0, mVU.index);
                value = (value & 0xff7fffff) | 0x7f7fffff;
            }
            emitMOV_m32_i32(mvuAddr(&mVU.regs->vi[kVuRegI]), int32_t(value));
        }
        mVU.iPC = (mVU.iPC + 1) & wrap;
        x += 1;
    }
    if (x == endCount && endCount != 1)
        conPrintErr("microVU%d: Possible infinite compiling loop!", 0, mVU.index);
    microVUCheckCodeSpace(mVU);
    microVUSetupRange(mVU, int32_t(mVU.iPC / 2 * 8) - 8, false);
    MicroFlagCycles none {};
    mvuEmitProgramEnd(mVU, none, 1);
    return x86Start;
}
