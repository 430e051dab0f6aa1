// VIF0 and VIF1: their guest register blocks in the hardware page, their decoding state,
// the row/column copies and mask tables of the unpack, the guest's register writes, the
// resets and the "VIFdma" savestate section. The event-slot routines, channel starts and
// FIFO transfers are declared here too.
#pragma once

#include <cstddef>
#include <cstdint>

class StateArchive;

// One register: the first word of a 16-byte slot.
struct VifSlot {
    uint32_t v;
    uint32_t pad[3];
};

struct VifCycle {
    uint8_t cl; // cycle length
    uint8_t wl; // write length
    uint8_t pad[14];
};

struct VifRegisterBlock {
    VifSlot stat;
    VifSlot fbrst;
    VifSlot err;
    VifSlot mark;
    VifCycle cycle;
    VifSlot mode;
    VifSlot num;
    VifSlot mask;
    VifSlot code;
    VifSlot itops;
    VifSlot base;
    VifSlot ofst;
    VifSlot tops;
    VifSlot itop;
    VifSlot top;
    VifSlot mskpath3; // VIF1: path-3 mask set by MSKPATH3
    VifSlot r[4];
    VifSlot c[4];
    uint32_t offset; // element position 0-3 inside the vector an unpack stopped in
    uint32_t reserved;
};
static_assert(sizeof(VifRegisterBlock) == 0x188);
static_assert(offsetof(VifRegisterBlock, cycle) == 0x40 && offsetof(VifRegisterBlock, code) == 0x80);
static_assert(offsetof(VifRegisterBlock, mskpath3) == 0xf0 && offsetof(VifRegisterBlock, r) == 0x100);
static_assert(offsetof(VifRegisterBlock, c) == 0x140 && offsetof(VifRegisterBlock, offset) == 0x180);

// STAT bits.
inline constexpr uint32_t kVifStatVps = 0x3;
inline constexpr uint32_t kVifStatVew = 0x4;
inline constexpr uint32_t kVifStatVgw = 0x8;
inline constexpr uint32_t kVifStatMrk = 0x40;
inline constexpr uint32_t kVifStatDbf = 0x80;
inline constexpr uint32_t kVifStatVss = 0x100;
inline constexpr uint32_t kVifStatVfs = 0x200;
inline constexpr uint32_t kVifStatVis = 0x400;
inline constexpr uint32_t kVifStatInt = 0x800;
inline constexpr uint32_t kVifStatEr1 = 0x2000;
inline constexpr uint32_t kVifStatFdr = 0x800000;
inline constexpr uint32_t kVifStatFqc = 0x1f000000;

// The decoding state of one unit; saved raw, so the layout is fixed.
struct VifUnitState {
    uint32_t addr; // VU data/micro byte address; element index during STROW/STCOL
    uint32_t size; // words the current command still expects
    uint32_t unpackCmd;
    uint32_t reserved0;
    uint32_t cmd; // CMD bits 0-6, bit 7 the i-bit; 0 none
    uint32_t irq;
    uint32_t cl; // vectors written in the current write cycle
    uint32_t reserved1;
    uint8_t usn;
    uint8_t done;
    uint8_t stalled;
    uint8_t stallOnTag;
    uint8_t irqOffset;
    uint8_t reserved2[7];
    uint32_t packetSize; // words left in the block being fed
    uint8_t mfifoFlags;
    uint8_t dmaMode;
    uint8_t reserved3[2];
};
static_assert(sizeof(VifUnitState) == 52);
static_assert(offsetof(VifUnitState, cl) == 24 && offsetof(VifUnitState, usn) == 32);
static_assert(offsetof(VifUnitState, irqOffset) == 36 && offsetof(VifUnitState, packetSize) == 44);
static_assert(offsetof(VifUnitState, mfifoFlags) == 48 && offsetof(VifUnitState, dmaMode) == 49);

extern VifUnitState vif0Unit;
extern VifUnitState vif1Unit;

// One row of the expanded MASK: data-select, row-select, column-select, write-enable, each
// four 32-bit lanes of all ones or all zeros.
struct alignas(16) VifMaskRow {
    uint32_t d[4];
    uint32_t r[4];
    uint32_t c[4];
    uint32_t w[4];
};
struct alignas(16) VifMaskTable {
    VifMaskRow row[4];
};
static_assert(sizeof(VifMaskTable) == 256);

struct alignas(16) VifVector {
    uint32_t u[4];
};

// What the vector unpack routines use in place of R0-R3 and C0-C3; guest writes to those
// registers land only here.
extern VifVector vifRowCopy0, vifRowCopy1;
extern VifVector vifColCopy0, vifColCopy1;
extern VifMaskTable vifMaskTable0, vifMaskTable1;
// Flag i: mask rows 0..i hold a write-protect field.
extern uint32_t vifMaskProtect0[4], vifMaskProtect1[4];
// Entry b: one of the four fields of mask byte b is 3.
extern uint8_t vifProtectByteTable[256];
// EE cycles the current VIF work has cost.
extern int32_t vifCycleDebt;

// The register blocks inside the hardware page.
VifRegisterBlock& vif0Regs();
VifRegisterBlock& vif1Regs();

void vif0Interrupt();
void vif1Interrupt();
void vifMFIFOEvent();

void dmaVIF0();
void dmaVIF1();
// SPR0's hand-off of the qwords it added to the MFIFO ring VIF1 drains.
void mfifoVIF1transfer(int qwc);

// Feeds words through the VIF's command and data processing.
int VIF0transfer(uint32_t* data, int words, int flag);
int VIF1transfer(uint32_t* data, int words, int flag);

// The continuation steps of a VIF0 chain, run by FBRST.STC.
void vif0ChainTag();
void VIF0chain();

// 32-bit register writes: VIF0 0x10003800-0x10003BFF, VIF1 0x10003C00-0x10003FFF.
void vif0RegWrite32(uint32_t address, uint32_t value);
void vif1RegWrite32(uint32_t address, uint32_t value);

void vif0HwInit();
void vif1HwInit();
void vifInitNop();
void vif0ResetState();
void vif1ResetState();

// The "VIFdma" section: vif0DmaFreeze writes the tag and VIF0's part, vif1DmaFreeze VIF1's.
void vif0DmaFreeze(StateArchive& archive);
void vif1DmaFreeze(StateArchive& archive);
