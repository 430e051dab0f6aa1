// What every DMA unit shares: guest addresses made host pointers with the DMA error
// report, blocks cut to the host memory behind them, the loading of a source-chain tag
// into the channel registers, and the CHCR and tag field readers.
#pragma once

#include <cstdint>

#include "ee/dmac.h"

// DMAC registers the units read besides DMAC_CTRL, DMAC_STAT, DMAC_RBSR and DMAC_RBOR.
inline constexpr uint32_t kHwDmacSqwc = 0xe030;
inline constexpr uint32_t kHwDmacStadr = 0xe060;

// Host pointer of the quadword at a DMA address: the scratchpad for bit 31 or a top nibble
// of 7, otherwise the physical page behind A & 0x1FFFFFF0. Null after the DMA error line.
uint8_t* dmaTranslateAddress(uint32_t address);
// The same; a failure also sets DMAC_STAT bits 15 and n and clears the channel's STR.
uint8_t* dmaTranslateAddressOrFault(uint32_t address, DmaChannelRegs& regs, int n);
// IOP RAM at the address modulo 2 MB; no check.
uint8_t* iopMemPointer(uint32_t address);

// Quadwords of host memory from p to the end of the region that holds p (EE RAM, a ROM,
// a VU data memory, IOP RAM or the scratchpad); 0 for a pointer into none of them.
uint32_t dmaHostRegionQwc(const uint8_t* p);

// The part of a block of qwc quadwords at a DMA address that one copy may move.
struct DmaRun {
    uint8_t* host;   // null: the address itself cannot be translated
    uint32_t qwc;    // quadwords of this run
    bool cut;        // the rest of the block lies past a region end and cannot be moved
};

// A scratchpad run ends at the scratchpad's end and the block goes on at offset 0 (the next
// run's address is address + run.qwc * 16). Any other run ends at its host region's end;
// when that cuts the block, the DMA error is printed for the first quadword past it. With
// reportNull clear an untranslatable start gives a null run without the DMA error.
DmaRun dmaTranslateRun(uint32_t address, uint32_t qwc, bool reportNull = true);

// Where a block walk ended: quadwords taken, and whether it stopped at memory that cannot
// be translated (the DMA error has been printed).
struct DmaWalk {
    uint32_t taken;
    bool failed;
};

// Hands a block run by run to take(host, qwords), which returns the quadwords it took; a
// run taken only in part ends the walk.
template <typename Take>
DmaWalk dmaWalkBlock(uint32_t address, uint32_t qwc, Take&& take, bool reportNull = true)
{
    DmaWalk walk = {0, false};
    while (walk.taken < qwc) {
        const DmaRun run = dmaTranslateRun(address + walk.taken * 16, qwc - walk.taken, reportNull);
        if (run.host == nullptr) {
            walk.failed = true;
            break;
        }
        const uint32_t took = take(run.host, run.qwc);
        walk.taken += took;
        if (took < run.qwc)
            break;
        if (run.cut) {
            walk.failed = true;
            break;
        }
    }
    return walk;
}

// CHCR fields.
inline uint32_t chcrDir(uint32_t chcr) { return chcr & 1; }
inline uint32_t chcrMod(uint32_t chcr) { return (chcr >> 2) & 3; }
inline uint32_t chcrAsp(uint32_t chcr) { return (chcr >> 4) & 3; }
inline uint32_t chcrTte(uint32_t chcr) { return (chcr >> 6) & 1; }
inline uint32_t chcrTie(uint32_t chcr) { return (chcr >> 7) & 1; }
inline uint32_t chcrStr(uint32_t chcr) { return (chcr >> 8) & 1; }
inline void chcrSetStr(uint32_t& chcr) { chcr |= kChcrStr; }
inline void chcrClearStr(uint32_t& chcr) { chcr &= ~kChcrStr; }

// Tag fields, from the tag or from its word 0.
inline uint32_t dmaTagId(uint32_t word0) { return (word0 >> 28) & 7; }
inline uint32_t dmaTagId(const DmaTag* tag) { return dmaTagId(tag->word0); }
inline uint32_t dmaTagIrq(uint32_t word0) { return word0 >> 31; }
inline uint32_t dmaTagIrq(const DmaTag* tag) { return dmaTagIrq(tag->word0); }

// QWC is a 16-bit register.
inline uint32_t dmaQwc(const DmaChannelRegs& regs) { return regs.qwc & 0xffff; }
inline void dmaSetQwc(DmaChannelRegs& regs, uint32_t qwc) { regs.qwc = (regs.qwc & 0xffff0000) | (qwc & 0xffff); }

inline void dmaTagSetChcr(const DmaTag* tag, DmaChannelRegs& regs)
{
    regs.chcr = (regs.chcr & 0xffff) | (tag->word0 & 0xffff0000);
}
inline void dmaTagSetQwc(const DmaTag* tag, DmaChannelRegs& regs) { dmaSetQwc(regs, tag->word0); }
inline void dmaTagLoad(const DmaTag* tag, DmaChannelRegs& regs)
{
    dmaTagSetChcr(tag, regs);
    dmaTagSetQwc(tag, regs);
}
// A null tag prints "<name> BUSERR", sets DMAC_STAT bit 15 and leaves the registers alone.
bool dmaTagLoadChecked(const DmaTag* tag, DmaChannelRegs& regs, const char* name);

inline const DmaTag* dmaTagAt(const uint8_t* host) { return reinterpret_cast<const DmaTag*>(host); }

// DMAC_STAT bit 15, set without re-testing the DMAC line.
inline void dmaSetBusError() { hwReg(kHwDmacStat) |= 0x8000; }
