/*
 * Carries out guest register writes, resets and savestates for both VIF units. A write arrives at
 * vif0RegWrite32 or vif1RegWrite32, is reduced to an offset in the unit's window, and goes to the
 * FBRST code, to the writes both units share, or to a logged store in the hardware page. The FBRST
 * and reset code is written once and takes what differs between the units from a VifUnitDesc. In a
 * savestate vif0DmaFreeze has to come before vif1DmaFreeze, because only it writes the section tag
 * and the shared cycle debt.
 */
#include "dma/vif.h"

#include <cstring>

#include "dma/vif_unpack.h"
#include "ee/dmac.h"
#include "ee/events.h"
#include "ee/hw_page.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/state_archive.h"
#include "foundation/trace.h"
#include "vu/vumicro.h"

VifUnitState vif0Unit;
VifUnitState vif1Unit;

VifVector vifRowCopy0, vifRowCopy1;
VifVector vifColCopy0, vifColCopy1;
VifMaskTable vifMaskTable0, vifMaskTable1;
uint32_t vifMaskProtect0[4], vifMaskProtect1[4];
uint8_t vifProtectByteTable[256];
int32_t vifCycleDebt;

VifRegisterBlock& vif0Regs() { return *reinterpret_cast<VifRegisterBlock*>(memHw + kHwVif0Regs); }
VifRegisterBlock& vif1Regs() { return *reinterpret_cast<VifRegisterBlock*>(memHw + kHwVif1Regs); }

namespace {

// Register offsets inside a unit's 1 KB window.
constexpr uint32_t kRegStat = 0x00;
constexpr uint32_t kRegFbrst = 0x10;
constexpr uint32_t kRegErr = 0x20;
constexpr uint32_t kRegMark = 0x30;
constexpr uint32_t kRegMode = 0x50;
constexpr uint32_t kRegR0 = 0x100;
constexpr uint32_t kRegR3 = 0x130;
constexpr uint32_t kRegC0 = 0x140;
constexpr uint32_t kRegC3 = 0x170;

constexpr uint32_t kFbrstRst = 0x1;
constexpr uint32_t kFbrstFbk = 0x2;
constexpr uint32_t kFbrstStp = 0x4;
constexpr uint32_t kFbrstStc = 0x8;

// STC resumes a unit only if one of these was set when the write came.
constexpr uint32_t kStatStops = kVifStatVss | kVifStatVfs | kVifStatVis;

bool traceOn() { return DevLogFlags & traceMask(kTraceVif); }

void cancelEvent(int slot) { cpuRegs.pendingEvents &= ~(1u << slot); }

void vif0CancelEvents() { cancelEvent(kEventVif0); }

// VIF1's work can be waiting in either of two slots, its own or the MFIFO one, so both are
// dropped.
void vif1CancelEvents()
{
    cancelEvent(kEventVif1);
    cancelEvent(kEventVifMfifo);
}

void clearFifoWindow(uint32_t offset) { std::memset(memHw + offset, 0, 16); }

// The differences between the units that the shared FBRST code needs.
struct VifUnitDesc {
    int number;
    VifUnitState& unit;
    VifRegisterBlock& (*regs)();
    int channel;
    uint32_t fifo;
    uint32_t statAfterReset;
    void (*cancelEvents)();
    bool stopCancels; // STP cancels the events too
    void (*resetExtra)(VifRegisterBlock&);
    void (*resume)();
};

// Lifting the PATH3 mask has to wake the GIF: if its channel is started, an event four cycles on
// lets it look at the cleared mask.
void vif1ResetExtra(VifRegisterBlock& regs)
{
    if (regs.mskpath3.v) {
        regs.mskpath3.v = 0;
        hwReg(kHwGifStat) &= ~2u;
        if (dmaChannel(kDmaGif).chcr & kChcrStr)
            eeScheduleEvent(kEventGif, 4);
    }
    vif1Unit.mfifoFlags = 0;
}

void vif0Resume()
{
    // Zeroed first so that the event below is delayed only by what this chain step costs.
    // stallOnTag tells whether the stall came in the words of a DMA tag or in the data after it.
    vifCycleDebt = 0;
    if (vif0Unit.stallOnTag)
        vif0ChainTag();
    else
        VIF0chain();
    dmaChannel(kDmaVif0).chcr |= kChcrStr;
    eeScheduleEvent(kEventVif0, vifCycleDebt);
}

void vif1Resume()
{
    vifCycleDebt = 0;
    // With the MFIFO drained into VIF1 (CTRL bits 2-3 equal to 2) the work goes on in the MFIFO
    // slot. Nothing is decoded here; the event comes after two cycles for each quadword left, so
    // QWC 16 gives 32 cycles.
    const bool mfifoToVif = ((hwReg(kHwDmacCtrl) >> 2) & 3) == 2;
    DmaChannelRegs& ch = dmaChannel(kDmaVif1);
    eeScheduleEvent(mfifoToVif ? kEventVifMfifo : kEventVif1, int32_t(2 * (ch.qwc & 0xffff)));
    ch.chcr |= kChcrStr;
}

// The STAT masks drop VPS, the stop bits and INT. VIF0's also drops bits 24-27; VIF1's drops FDR
// and all of FQC.
const VifUnitDesc vif0Desc{0, vif0Unit, vif0Regs, kDmaVif0, kHwVif0Fifo, 0xf0fff0fc, vif0CancelEvents, false,
                           nullptr, vif0Resume};
const VifUnitDesc vif1Desc{1, vif1Unit, vif1Regs, kDmaVif1, kHwVif1Fifo, 0xe07ff0fc, vif1CancelEvents, true,
                           vif1ResetExtra, vif1Resume};

// The bits are handled in the order RST, FBK, STP, STC, so one write can combine them. With 0xc,
// STP sets VSS and stalled, then STC finds both, clears VSS and resumes the unit.
void fbrstWrite(const VifUnitDesc& d, uint32_t value)
{
    if (traceOn())
        traceVif("VIF%d_FBRST write32 0x%8.8x", d.number, value);
    VifRegisterBlock& regs = d.regs();
    uint32_t& stat = regs.stat.v;
    if (value & kFbrstRst) {
        std::memset(&d.unit, 0, sizeof d.unit);
        dmaChannel(d.channel).qwc = 0;
        d.cancelEvents();
        clearFifoWindow(d.fifo);
        // Has to follow the memset, which zeroes done with the rest of the unit.
        d.unit.done = 1;
        regs.err.v = 0;
        if (d.resetExtra)
            d.resetExtra(regs);
        stat &= d.statAfterReset;
    }
    if (value & kFbrstFbk) {
        d.cancelEvents();
        stat = (stat | kVifStatVfs) & ~kVifStatVps;
        d.unit.stalled = 1;
        conPrintLine("vif%d force break", 0, d.number);
    }
    if (value & kFbrstStp) {
        stat = (stat | kVifStatVss) & ~kVifStatVps;
        d.unit.stalled = 1;
        if (d.stopCancels)
            d.cancelEvents();
    }
    if (value & kFbrstStc) {
        // Read before the next line clears bits 8-13, which hold the stop bits along with INT and
        // ER1.
        const bool wasStopped = stat & kStatStops;
        stat &= ~0x3f00u;
        if (wasStopped && d.unit.stalled)
            d.resume();
    }
}

// ERR, MARK and the R/C copies, common to both units; false for an address that is none.
bool commonWrite(int number, VifRegisterBlock& regs, VifVector& row, VifVector& col, uint32_t offset,
                 uint32_t value)
{
    if (offset == kRegErr) {
        if (traceOn())
            traceVif("VIF%d_ERR write32 0x%8.8x", number, value);
        regs.err.v = value;
    } else if (offset == kRegMark) {
        if (traceOn())
            traceVif("VIF%d_MARK write32 0x%8.8x", number, value);
        // The MARK command sets MRK; a guest write to MARK takes it back.
        regs.stat.v &= ~kVifStatMrk;
        regs.mark.v = value;
    } else if (offset >= kRegR0 && offset <= kRegR3) {
        // Registers lie 16 bytes apart, so bits 4-5 are the index: offset 0x120 gives 2.
        row.u[(offset >> 4) & 3] = value;
    } else if (offset >= kRegC0 && offset <= kRegC3) {
        col.u[(offset >> 4) & 3] = value;
    } else {
        return false;
    }
    return true;
}

void unknownWrite(int number, uint32_t address, uint32_t value)
{
    conPrintLine("Unknown Vif%d write to %x", 0, number, address);
    hwImageWrite<uint32_t>(address, value);
}

void vif1StatWrite(uint32_t value)
{
    if (traceOn())
        traceVif("VIF1_STAT write32 0x%8.8x", value);
    uint32_t& stat = vif1Regs().stat.v;
    // Only a message: the direction changes even while a stop or INT bit is set.
    if (((stat ^ value) & kVifStatFdr) && (stat & 0xf00))
        conPrintLine("changing dir when vif1 fifo stalled", 0);
    // FDR is the one bit taken from the guest's value; the others keep their state.
    stat = (stat & ~kVifStatFdr) | (value & kVifStatFdr);
    if (stat & kVifStatFdr) {
        stat |= 1u << 24;
    } else {
        // Runs on each write with FDR clear, whether or not the direction changed: what is left of
        // the transfer is dropped and the unit is neither stalled nor busy.
        dmaChannel(kDmaVif1).qwc = 0;
        vif1Unit.stalled = 0;
        vif1Unit.done = 1;
        stat &= ~kVifStatFqc;
    }
}

void resetState(const VifUnitDesc& d, VifMaskTable& table, uint32_t protect[4], uint32_t fqcMask)
{
    std::memset(&d.unit, 0, sizeof d.unit);
    VifRegisterBlock& regs = d.regs();
    std::memset(&regs, 0, sizeof regs);
    // The last argument is the previous mask. Passing the complement of the new one makes every
    // byte differ from it.
    vifMaskSetup(table, protect, 0, 0xffffffff);
    clearFifoWindow(d.fifo);
    regs.stat.v &= ~kVifStatVps;
    if (d.stopCancels)
        d.cancelEvents();
    d.unit.done = 1;
    regs.stat.v &= fqcMask;
}

// A STROW or STCOL in progress has written addr of the four registers and has size words
// to come; the data phase indexes the registers by addr and counts on it reaching 4. An
// UNPACK in progress keeps its VU memory address wrapped into the unit's memory, and a
// vector split over blocks is finished at that address as it stands.
bool unitIsSound(const VifUnitState& unit, uint32_t memSize)
{
    const uint32_t cmd = unit.cmd & 0x7f;
    if ((cmd & 0x60) == 0x60)
        return unit.addr < memSize;
    if (cmd != 0x30 && cmd != 0x31)
        return true;
    // A fresh STROW has addr 0 and size 4; after one word it has 1 and 3. With addr 4, rowColData
    // would take no words and the loop in vifTransfer would not end; with 5, its 4 - addr would
    // wrap to a huge count.
    return unit.addr < 4 && unit.size == 4 - unit.addr;
}

void freezeUnit(StateArchive& archive, VifUnitState& unit, uint32_t memSize, uint32_t protect[4],
                VifMaskTable& table, VifVector& row, VifVector& col)
{
    if (archive.isWriting()) {
        archive.freezeBytes(&unit, sizeof unit);
    } else {
        // Loaded into a local first, so a rejected state leaves the live unit as it was.
        VifUnitState loaded;
        archive.freezeBytes(&loaded, sizeof loaded);
        if (!unitIsSound(loaded, memSize))
            throw Exception::BadSavedState("VIFdma", "Savestate data is corrupted or incomplete");
        unit = loaded;
    }
    archive.freezeBytes(protect, 16);
    archive.freezeBytes(&table, sizeof table);
    archive.freezeBytes(&row, sizeof row);
    archive.freezeBytes(&col, sizeof col);
}

} // namespace

void vif0RegWrite32(uint32_t address, uint32_t value)
{
    const uint32_t offset = (address - 0x10003800) & 0x3ff;
    if (offset == kRegFbrst) {
        fbrstWrite(vif0Desc, value);
        return;
    }
    if (!commonWrite(0, vif0Regs(), vifRowCopy0, vifColCopy0, offset, value))
        unknownWrite(0, address, value);
}

void vif1RegWrite32(uint32_t address, uint32_t value)
{
    const uint32_t offset = (address - 0x10003c00) & 0x3ff;
    // STAT and MODE are handled for VIF1 only; on VIF0 the same offsets end in unknownWrite.
    if (offset == kRegStat)
        vif1StatWrite(value);
    else if (offset == kRegFbrst)
        fbrstWrite(vif1Desc, value);
    else if (offset == kRegMode)
        vif1Regs().mode.v = value;
    else if (!commonWrite(1, vif1Regs(), vifRowCopy1, vifColCopy1, offset, value))
        unknownWrite(1, address, value);
}

void vif0HwInit()
{
    // Fields are bit pairs at even positions: 0x0c gives 1, while 0x06 gives 0 because its two set
    // bits belong to different fields.
    for (int b = 0; b < 256; ++b)
        vifProtectByteTable[b] =
            (b & 0x03) == 0x03 || (b & 0x0c) == 0x0c || (b & 0x30) == 0x30 || (b & 0xc0) == 0xc0;
    vifMaskSetup(vifMaskTable0, vifMaskProtect0, 0, 0xffffffff);
}

void vif1HwInit() { vifMaskSetup(vifMaskTable1, vifMaskProtect1, 0, 0xffffffff); }

void vifInitNop() {}

void vif0ResetState() { resetState(vif0Desc, vifMaskTable0, vifMaskProtect0, 0xf0ffffff); }
void vif1ResetState() { resetState(vif1Desc, vifMaskTable1, vifMaskProtect1, 0xe0ffffff); }

void vif0DmaFreeze(StateArchive& archive)
{
    archive.freezeSection("VIFdma");
    archive.freezeBytes(&vifCycleDebt, sizeof vifCycleDebt);
    freezeUnit(archive, vif0Unit, kVu0MemSize, vifMaskProtect0, vifMaskTable0, vifRowCopy0, vifColCopy0);
}

void vif1DmaFreeze(StateArchive& archive)
{
    freezeUnit(archive, vif1Unit, kVu1MemSize, vifMaskProtect1, vifMaskTable1, vifRowCopy1, vifColCopy1);
}
