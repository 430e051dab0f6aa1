/*
 * Decodes the word stream fed to VIF0 and VIF1 and carries out its commands. vifTransfer
 * alternates between two phases: with cmd zero the next word is a VIFcode for the command phase,
 * otherwise the words go to the data phase until the command has had its size. Progress is kept in
 * VifUnitState, so a command may be split over blocks at a word boundary. Interrupts, a wait for
 * the GIF and a deferred PATH3 mask end the loop early, and irqOffset records how far into a
 * quadword it stopped. The cost in cycles is added up in vifCycleDebt.
 */
#include "dma/vif_commands.h"

#include <algorithm>
#include <cstring>

#include "dma/dma_translate.h"
#include "dma/gif.h"
#include "dma/vif.h"
#include "dma/vif_unpack.h"
#include "ee/dmac.h"
#include "ee/events.h"
#include "ee/hw_page.h"
#include "foundation/console.h"
#include "foundation/simdstate.h"
#include "foundation/trace.h"
#include "gs/gs_link.h"
#include "vu/vumicro.h"

// The first words of a DIRECT quadword whose rest is in a later block. Between calls
// vifDirectWords is 0 to 3, as reaching 4 sends the quadword and sets it back to 0.
uint32_t vifDirectBuffer[4];
uint32_t vifDirectWords;
// Bit 0 is the new mask value; 0x10 marks one put off because the VIF1 channel was running.
uint8_t vifPendingMskPath3;

namespace {

// Set bits in ERR switch a reaction off: MII the i-bit interrupt, ME1 the error for an unknown
// code.
constexpr uint32_t kErrMii = 0x1;
constexpr uint32_t kErrMe1 = 0x4;

bool traceOn() { return DevLogFlags & traceMask(kTraceVif); }

template <int N>
VifUnitState& unitOf()
{
    return N == 0 ? vif0Unit : vif1Unit;
}
template <int N>
VifRegisterBlock& regsOf()
{
    return N == 0 ? vif0Regs() : vif1Regs();
}

// The phases used here are 0 for idle, 1 for a command waiting for more data, 2 for decoding and 3
// for moving data.
void setVps(VifRegisterBlock& regs, uint32_t vps) { regs.stat.v = (regs.stat.v & ~kVifStatVps) | vps; }

uint32_t immediate(const VifRegisterBlock& regs) { return regs.code.v & 0xffff; }
uint32_t codeNum(const VifRegisterBlock& regs) { return (regs.code.v >> 16) & 0xff; }

bool gifRunning() { return dmaChannel(kDmaGif).chcr & kChcrStr; }

// ---- Vector-unit waits -----------------------------------------------------------------

void waitVu0()
{
    const uint32_t before = vu0State.cycle;
    vu0CompleteProgram();
    // Two EE cycles for each VU cycle: a program that ran 100 more cycles adds 200.
    vifCycleDebt += int32_t(2 * (vu0State.cycle - before));
}

// As long as the program runs; only the run's stop request ends the wait sooner.
void waitVu1()
{
    const uint32_t before = vu1State->cycle;
    vu1WaitForProgram();
    vifCycleDebt += int32_t(2 * (vu1State->cycle - before));
}

template <int N>
void waitVu()
{
    if constexpr (N == 0)
        waitVu0();
    else
        waitVu1();
}

// ---- Command phase -----------------------------------------------------------------------

template <int N>
void unknownCommand(VifUnitState& vif, VifRegisterBlock& regs)
{
    if (!(regs.err.v & kErrMe1)) {
        conPrintLine(N == 0 ? "UNKNOWN VifCmd: %x" : "UNKNOWN VifCmd: %x\n", 0, vif.cmd);
        regs.stat.v |= kVifStatEr1;
        // A nonzero irq keeps vifTransfer from decoding another code and makes it end in a stall.
        ++vif.irq;
    }
    // VIF0 keeps the i-bit for the test in vifTransfer. For codes above lastCommand the caller
    // clears cmd on both units.
    vif.cmd = N == 0 ? (vif.cmd & 0x80) : 0;
}

void mskPath3Command(VifUnitState& vif, VifRegisterBlock& regs)
{
    const uint8_t value = (immediate(regs) >> 15) & 1;
    if (dmaChannel(kDmaVif1).chcr & kChcrStr) {
        // The mask is not changed under a running channel. The value is parked, and stalled makes
        // vifTransfer leave its loop and return -2.
        vifPendingMskPath3 = 0x10 | value;
        vif.cmd = 0;
        vif.stalled = 1;
    } else {
        vifPendingMskPath3 = value;
        vifApplyMskPath3();
    }
}

void flushaCommand(VifRegisterBlock& regs)
{
    waitVu1();
    // A running GIF channel has to be waited for, except when gifPath3State is 2 and the mask is
    // set. VGW ends the loop in vifTransfer, and the event gives the GIF a turn.
    if (gifRunning() && !(gifPath3State == 2 && regs.mskpath3.v != 0)) {
        regs.stat.v |= kVifStatVgw;
        eeScheduleEvent(kEventGif, 4);
    }
}

template <int N>
void unpackSetup(VifUnitState& vif, VifRegisterBlock& regs)
{
    const uint32_t cl = regs.cycle.cl, wl = regs.cycle.wl;
    // The code is dropped with no size set, so the next word is decoded as a VIFcode.
    if (wl == 0 && cl > 0) {
        conPrintLine(N == 0 ? "Vif0 CL %d, WL %d" : "Vif1 CL %d, WL %d", 0, int(cl), 0);
        vif.cmd &= 0x80;
        return;
    }
    if constexpr (N == 0)
        waitVu0();
    const uint32_t imm = immediate(regs);
    // The immediate counts quadwords, and the masks wrap the address into VU memory. Bit 15 adds
    // TOPS on VIF1: immediate 0x8010 with TOPS 0x3f8 gives 0x8408, masked to 8, so byte address
    // 0x80.
    if constexpr (N == 0)
        vif.addr = 16 * (imm & 0xff);
    else
        vif.addr = 16 * (((imm & 0x8000) ? imm + regs.tops.v : imm) & 0x3ff);
    vif.usn = (imm >> 14) & 1;
    // A NUM of 0 stands for 256.
    const uint32_t num = codeNum(regs) ? codeNum(regs) : 256;
    regs.num.v = num;
    const uint32_t vb = vifUnpackTypes[vif.cmd & 0xf].vectorBytes;
    // When WL is above CL, only CL vectors of each WL written come from the stream. CL 2, WL 4 and
    // NUM 10 read 2 * 2 + min(2, 2) = 6 vectors; at 3 bytes each, the 18 bytes round up to 5
    // words.
    const uint32_t n = wl <= cl ? num : (num / wl) * cl + std::min(num % wl, cl);
    vif.size = (n * vb + 3) / 4;
    vif.cl = 0;
    vif.unpackCmd = vif.cmd;
    regs.offset = 0;
}

// The command-phase entry of the code in CODE; false for a CMD the unit does not know.
template <int N>
bool commandPhase(VifUnitState& vif, VifRegisterBlock& regs)
{
    // Codes without data leave the switch by break, which reduces cmd to its i-bit. Codes with
    // data set size in words and return at once with cmd intact, so that the following words go to
    // the data phase.
    const uint32_t imm = immediate(regs);
    switch (vif.cmd & 0x7f) {
    case 0x00: break;
    case 0x01:
        regs.cycle.cl = imm & 0xff;
        regs.cycle.wl = (imm >> 8) & 0xff;
        break;
    case 0x02:
        if (N == 0)
            return false;
        // A new offset restarts double buffering: DBF is cleared and TOPS goes back to BASE.
        regs.ofst.v = imm & 0x3ff;
        regs.stat.v &= ~kVifStatDbf;
        regs.tops.v = regs.base.v;
        break;
    case 0x03:
        if (N == 0)
            return false;
        regs.base.v = imm & 0x3ff;
        break;
    case 0x04: regs.itops.v = imm & 0x3ff; break;
    case 0x05: regs.mode.v = imm & 3; break;
    case 0x06:
        if (N == 0)
            return false;
        mskPath3Command(vif, regs);
        break;
    case 0x07:
        regs.mark.v = imm;
        regs.stat.v |= kVifStatMrk;
        break;
    case 0x10: waitVu<N>(); break;
    case 0x11:
        if (N == 0)
            return false;
        waitVu1();
        break;
    case 0x13:
        if (N == 0)
            return false;
        flushaCommand(regs);
        break;
    case 0x14:
    // The immediate counts 8-byte instructions; 0x17 passes -1 in place of a start address.
    case 0x15: vifExecMicro(N, int32_t(8 * imm)); break;
    case 0x17: vifExecMicro(N, -1); break;
    case 0x20: vif.size = 1; return true;
    case 0x30:
    case 0x31:
        vif.addr = 0;
        vif.size = 4;
        return true;
    case 0x4a: {
        // VIF0 lets a running microprogram end before its code is replaced.
        if constexpr (N == 0)
            waitVu0();
        vif.addr = 8 * (imm & (N == 0 ? 0x1ff : 0x7ff));
        const uint32_t num = codeNum(regs) ? codeNum(regs) : 256;
        // Each instruction is two words, so NUM 0 loads 256 of them from 512 words.
        vif.size = 2 * num;
        return true;
    }
    case 0x50:
    case 0x51:
        if (N == 0)
            return false;
        // The immediate counts quadwords, and 0 stands for 65536.
        vif.size = 4 * (imm ? imm : 0x10000);
        return true;
    default: return false;
    }
    vif.cmd &= 0x80;
    return true;
}

// ---- Data phase --------------------------------------------------------------------------

template <int N>
int stmaskData(VifUnitState& vif, VifRegisterBlock& regs, const uint32_t* data)
{
    // Has to come before MASK is updated, as it takes both the new and the previous value.
    if constexpr (N == 0)
        vifMaskSetup(vifMaskTable0, vifMaskProtect0, data[0], regs.mask.v);
    else
        vifMaskSetup(vifMaskTable1, vifMaskProtect1, data[0], regs.mask.v);
    regs.mask.v = data[0];
    if (traceOn())
        traceVif("STMASK == %x", data[0]);
    vif.size = 0;
    vif.cmd = 0;
    return 1;
}

template <int N>
int rowColData(VifUnitState& vif, VifRegisterBlock& regs, const uint32_t* data)
{
    const bool row = (vif.cmd & 0x7f) == 0x30;
    VifSlot* dest = row ? regs.r : regs.c;
    VifVector& copy = row ? (N == 0 ? vifRowCopy0 : vifRowCopy1) : (N == 0 ? vifColCopy0 : vifColCopy1);
    // While the command lasts, addr plus size is 4. A block with two words left moves addr to 2
    // and size to 2, and the next block fills the other registers.
    const uint32_t n = std::min<uint32_t>(vif.packetSize, 4 - vif.addr);
    for (uint32_t i = 0; i < n; ++i) {
        dest[vif.addr + i].v = data[i];
        copy.u[vif.addr + i] = data[i];
    }
    vif.addr += n;
    vif.size -= n;
    if (vif.size == 0)
        vif.cmd = 0;
    return int(n);
}

// Only the bytes inside micro memory are compared and copied; the rest is dropped.
template <int N>
int mpgData(VifUnitState& vif, const uint32_t* data)
{
    constexpr uint32_t memSize = N == 0 ? kVu0MemSize : kVu1MemSize;
    uint8_t* micro = vuMemBlock + (N == 0 ? kVu0MicroOffset : kVu1MicroOffset);
    const bool split = vif.packetSize < vif.size;
    const uint32_t n = split ? vif.packetSize : vif.size;
    if (vif.addr + 4 * n > memSize) {
        if (split)
            conPutWarn(N == 0 ? "Vif0 MPG Split Overflow" : "Vif1 MPG Split Overflow");
        else
            conPutWarn(N == 0 ? "Vif0 MPG Overflow" : "Vif1 MPG Overflow");
    }
    // With addr 8 bytes before the end and 4 words to come, 8 bytes are stored. All 4 words still
    // count as used, so the stream stays in step.
    const uint32_t inside = vif.addr < memSize ? std::min(4 * n, memSize - vif.addr) : 0;
    // Uploading the same program again changes nothing and so does not invalidate the provider's
    // range.
    if (inside != 0 && std::memcmp(micro + vif.addr, data, inside) != 0) {
        (N == 0 ? vu0ActiveProvider : vu1ActiveProvider).invalidateRange(vif.addr, inside);
        std::memcpy(micro + vif.addr, data, inside);
    }
    if (split) {
        vif.size -= n;
        vif.addr += 4 * n;
    } else {
        vif.size = 0;
        vif.cmd = 0;
    }
    return int(n);
}

void sendPath2(const void* data, uint32_t qwords)
{
    stashHostRegs(true);
    gsPath2Transfer(data, qwords);
    stashHostRegs(false);
}

// A quadword split over blocks goes to the GS only once all its words are there; whole
// quadwords go straight from the block, and the words of a last partial quadword wait in
// the buffer.
int directData(VifUnitState& vif, VifRegisterBlock& regs, const uint32_t* data)
{
    uint32_t& gifStat = hwReg(kHwGifStat);
    // DIRECTHL has to wait while an unmasked PATH3 is in this state. No words are used and cmd
    // stays, so the same data is offered again; VGW ends the loop, which would otherwise spin on
    // the zero.
    if ((vif.cmd & 0x7f) == 0x51 && gifRunning() && regs.mskpath3.v == 0 && gifPath3State == 0) {
        regs.stat.v |= kVifStatVgw;
        return 0;
    }
    gifStat |= 0xa00;
    if (vifDirectWords > 0) {
        // At most one quadword is completed per call. With 1 word waiting and 7 in the block, 3
        // are taken and sent with it, and the next pass sends the other 4 straight from the block.
        const uint32_t take = std::min({vif.packetSize, 4 - vifDirectWords, vif.size});
        std::memcpy(vifDirectBuffer + vifDirectWords, data, 4 * take);
        vifDirectWords += take;
        vif.size -= take;
        if (vifDirectWords == 4) {
            vifDirectWords = 0;
            sendPath2(vifDirectBuffer, 1);
        }
        if (vif.size == 0)
            vif.cmd = 0;
        return int(take);
    }
    uint32_t n;
    if (vif.packetSize < vif.size) {
        if (vif.packetSize < 4) {
            std::memcpy(vifDirectBuffer, data, 4 * vif.packetSize);
            vifDirectWords = vif.packetSize;
            vif.size -= vif.packetSize;
            return int(vif.packetSize);
        }
        // Of 10 words 8 go out now; the next pass finds 2 and puts them in the buffer.
        n = vif.packetSize & ~3u;
        vif.size -= n;
    } else {
        // A multiple of 4 here: size starts as one, and the buffer is empty at this point.
        n = vif.size;
        vif.size = 0;
        vif.cmd = 0;
        gifStat &= ~0xa00u;
    }
    sendPath2(data, n / 4);
    return int(n);
}

template <int N>
int dataPhase(VifUnitState& vif, VifRegisterBlock& regs, uint32_t* data)
{
    const uint32_t cmd = vif.cmd & 0x7f;
    if (cmd >= 0x60)
        return N == 0 ? vif0UnpackData(data) : vif1UnpackData(data);
    switch (cmd) {
    case 0x20: return stmaskData<N>(vif, regs, data);
    case 0x30:
    case 0x31: return rowColData<N>(vif, regs, data);
    case 0x4a: return mpgData<N>(vif, data);
    case 0x50:
    case 0x51:
        if (N == 1)
            return directData(vif, regs, data);
        break;
    default: break;
    }
    // No words are used and cmd is cleared, so the loop decodes the same word as a VIFcode.
    conPrintLine(N == 0 ? "VIF0 Shouldnt go here CMD = %x" : "Shouldnt go here CMD = %x", 0, regs.code.v);
    vif.cmd = 0;
    return 0;
}

template <int N>
void advanceChannel(uint32_t quadwords)
{
    DmaChannelRegs& ch = dmaChannel(N == 0 ? kDmaVif0 : kDmaVif1);
    ch.madr += 16 * quadwords;
    dmaSetQwc(ch, dmaQwc(ch) - quadwords);
}

// After a block of a VIF1 transfer: the MFIFO block flag goes when the channel's data is used up.
void vif1ClearBlockFlag(VifUnitState& vif, int tagFlag)
{
    if (dmaQwc(dmaChannel(kDmaVif1)) == 0 && (vif.irqOffset == 0 || tagFlag == 1))
        vif.mfifoFlags &= ~1u;
}

template <int N>
int vifTransfer(uint32_t* data, int words, int tagFlag)
{
    constexpr uint32_t lastCommand = N == 0 ? 0x4a : 0x51;
    VifUnitState& vif = unitOf<N>();
    VifRegisterBlock& regs = regsOf<N>();
    // Read before stalled is cleared below: after a stall, the words already used of the quadword
    // it stopped in are counted again.
    const uint32_t entryOffset = vif.stalled ? vif.irqOffset : 0;
    if (traceOn())
        traceVif(N == 0 ? "VIF0transfer: size %x (vif0.cmd %x)" : "VIF1transfer: size %x (vif1.cmd %x)", words,
                 vif.cmd);
    vif.packetSize = uint32_t(words);
    vif.stalled = 0;
    vif.stallOnTag = 0;
    if constexpr (N == 1)
        vif.irqOffset = 0;

    while (vif.packetSize > 0 && !(N == 1 && (regs.stat.v & kVifStatVgw))) {
        if (vif.cmd != 0) {
            setVps(regs, 3);
            const int used = dataPhase<N>(vif, regs, data);
            vif.packetSize -= uint32_t(used);
            data += used;
            if (vif.cmd == 0)
                setVps(regs, 0);
            continue;
        }
        if (vif.size != 0) {
            if constexpr (N == 0)
                conPrintLine("no vif0 cmd but tag size is left last cmd read %x", 0, regs.code.v);
            else
                conPrintErr("no vif1 cmd but tag size is left last cmd read %x", 0, regs.code.v);
        }
        // Tested only between commands, so a code with an i-bit still gets its data before the
        // unit stops.
        if (vif.irq != 0)
            break;
        vif.cmd = data[0] >> 24;
        regs.code.v = data[0];
        setVps(regs, 2);
        if ((vif.cmd & 0x60) == 0x60) {
            unpackSetup<N>(vif, regs);
        } else {
            if (traceOn())
                traceVif("VIFtransfer: cmd %x, num %x, imm %x, size %x", vif.cmd, codeNum(regs), immediate(regs),
                         vif.size);
            if ((vif.cmd & 0x7f) > lastCommand) {
                unknownCommand<N>(vif, regs);
                vif.cmd = 0;
            } else if (!commandPhase<N>(vif, regs)) {
                unknownCommand<N>(vif, regs);
            }
        }
        --vif.packetSize;
        ++data;
        if (vif.cmd & 0x80) {
            vif.cmd &= 0x7f;
            if (!(regs.err.v & kErrMii)) {
                if (traceOn())
                    traceVif("Interrupt on VIFcmd: %x (INTC_MASK = %x)", vif.cmd, hwReg(kHwIntcMask));
                ++vif.irq;
                // packetSize no longer counts the code itself. If the command's data fits in what
                // is left, the stall will fall inside the tag's words.
                if (tagFlag == 1 && vif.size <= vif.packetSize)
                    vif.stallOnTag = 1;
                // With data still to come the loop goes on, and the interrupt takes effect once
                // the command is finished.
                if (vif.size == 0)
                    break;
            }
        }
        if constexpr (N == 1) {
            if (vif.cmd == 0)
                regs.stat.v &= ~2u;
            if ((regs.stat.v & kVifStatVgw) || vif.stalled == 1)
                break;
        }
    }

    // A block of 8 words stopped after 6 gives 6: one quadword is counted and irqOffset becomes 2.
    // Resumed with the other 2 words, it gives 2 + 2 = 4, the second whole quadword.
    const uint32_t consumed = entryOffset + uint32_t(words) - vif.packetSize;
    vifCycleDebt += int32_t(2 * (consumed / 4));
    // VIF1 can also stop for the GIF or a deferred mask, so it notes the offset on every exit;
    // VIF0 does so only for an interrupt stall.
    if constexpr (N == 1)
        vif.irqOffset = uint8_t(consumed % 4);

    if (vif.irq != 0 && (N == 0 ? vif.size == 0 : vif.cmd == 0)) {
        vif.stalled = 1;
        // MARK with an i-bit stalls the unit without showing VIS.
        if (((regs.code.v >> 24) & 0x7f) != 0x07)
            regs.stat.v |= kVifStatVis;
        if constexpr (N == 0)
            vif.irqOffset = uint8_t(consumed % 4);
        // The words of a tag are not part of the channel's block, so MADR and QWC move only for
        // data.
        if (tagFlag == 0)
            advanceChannel<N>(consumed / 4);
        if constexpr (N == 1) {
            vif1ClearBlockFlag(vif, tagFlag);
            if (dmaQwc(dmaChannel(kDmaVif1)) == 0 && vif.irqOffset == 0)
                vif.mfifoFlags = 0;
        }
        return -2;
    }

    setVps(regs, vif.cmd != 0 ? 1 : 0);
    if (tagFlag == 0)
        advanceChannel<N>(consumed / 4);
    if constexpr (N == 1) {
        // A wait for the GIF counts as a stall, so the next call takes up irqOffset again.
        if (regs.stat.v & kVifStatVgw)
            vif.stalled = 1;
        vif1ClearBlockFlag(vif, tagFlag);
        return vif.stalled == 1 ? -2 : 0;
    }
    return 0;
}

} // namespace

// A result of -2 means that the unit stalled. VIF1 returns it also for a GIF wait or a deferred
// mask.
int VIF0transfer(uint32_t* data, int words, int flag) { return vifTransfer<0>(data, words, flag); }
int VIF1transfer(uint32_t* data, int words, int flag) { return vifTransfer<1>(data, words, flag); }

void vifExecMicro(int unit, int32_t startAddress)
{
    VifRegisterBlock& regs = unit == 0 ? vif0Regs() : vif1Regs();
    // The running program has to end first, because ITOP and TOP below are replaced with the
    // values for the next one.
    if (unit == 0)
        waitVu0();
    else
        waitVu1();
    if (regs.itops.v > (unit == 0 ? 0xffu : 0x3ffu))
        conPrintLine("VIF%d ITOP overrun! %x", 0, unit, regs.itops.v);
    regs.itop.v = regs.itops.v;
    if (unit == 0) {
        vu0ExecMicro(uint32_t(startAddress));
        return;
    }
    regs.top.v = regs.tops.v & 0x3ff;
    // TOP takes the current buffer and TOPS moves to the other. With BASE 0x100, OFST 0x80 and DBF
    // clear, the first run gets TOP 0x100 and leaves TOPS at 0x180; the second gets 0x180 and sets
    // TOPS back to 0x100.
    if (regs.stat.v & kVifStatDbf) {
        regs.tops.v = regs.base.v;
        regs.stat.v &= ~kVifStatDbf;
    } else {
        regs.tops.v = regs.base.v + regs.ofst.v;
        regs.stat.v |= kVifStatDbf;
    }
    vu1ExecMicro(uint32_t(startAddress));
}

// Puts the parked value into effect. Lifting the mask also schedules the GIF, so that PATH3 can go
// on; setting it needs no event.
void vifApplyMskPath3()
{
    VifRegisterBlock& regs = vif1Regs();
    regs.mskpath3.v = vifPendingMskPath3 & 1;
    if (regs.mskpath3.v) {
        hwReg(kHwGifStat) |= 2;
    } else {
        gifPath3State = 1;
        hwReg(kHwGifStat) &= ~2u;
        eeScheduleEvent(kEventGif, 4);
    }
    // Clears the 0x10 mark along with the value, so nothing is left pending.
    vifPendingMskPath3 = 0;
}
