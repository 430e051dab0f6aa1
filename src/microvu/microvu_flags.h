// Flag instances of the microVU compiler. Status, MAC and clip each exist four times at run
// time (status in EBX, EBP, ESI, EDI; MAC and clip in the instance's arrays); every pair
// producing a flag writes the next instance and every reader takes the newest one visible
// at its cycle. The choice is made per block between the analysis and emission passes; a
// look-ahead over the code after the block says which flags a block end must leave in
// canonical order (instance i visible at the block's cycle count + i).
#pragma once

#include <cstdint>

#include "microvu/microvu_instance.h"

// Analysis (pass 0) of the flag reads and of FSSET, on the current pair.
void mvuMarkFlagProducer(MicroVuInstance& mVU, bool isMac);
void mvuAnalyzeStatusRead(MicroVuInstance& mVU, int it);
void mvuAnalyzeFsset(MicroVuInstance& mVU);
void mvuAnalyzeMacRead(MicroVuInstance& mVU, int is, int it);
void mvuAnalyzeClipRead(MicroVuInstance& mVU, int it);

// Between the passes: the instance of every read and write of the block's pairs.
void mvuSetFlags(MicroVuInstance& mVU, MicroFlagCycles& out);
void mvuFssetOptimize(MicroVuInstance& mVU);
// The instance whose cycle is the largest not above cycle (ties to the lowest index); 0
// when none qualifies. Negative entries hold nothing.
int mvuFindFlagInst(const int32_t cycles[4], int32_t cycle);
// out[i] = the instance visible at cycle + i; returns the number of runs (1-4).
int mvuSortFlagInsts(const int32_t cycles[4], int out[4], int32_t cycle);

// Look-ahead (pass 3 of the instruction entries) over the code that follows a block. The
// entries are reached through these two dispatchers; while one is unset, its half is read
// as doing nothing, so that a scan proves nothing and every flag counts as needed.
using MicroLookAheadEntry = void (*)(MicroVuInstance& mVU, int pass);
extern MicroLookAheadEntry mvuLookAheadUpper;
extern MicroLookAheadEntry mvuLookAheadLower;

void mvuScanFlagUse(MicroVuInstance& mVU, uint32_t byteAddress, int pairs);
void mvuBranchLookAhead(MicroVuInstance& mVU);
// A branch in pair n with the signed 11-bit offset of its lower word: the target's byte address.
uint32_t mvuBranchTargetAddress(const MicroVuInstance& mVU, uint32_t pairIndex, uint32_t lowerWord);

// Emission (pass 1). Status instance registers: 0 EBX, 1 EBP, 2 ESI, 3 EDI; any other
// number is reported and taken as 0.
int mvuStatusReg(int inst);
void mvuEmitCopyStatusInst(int dst, int inst);
void mvuEmitStatusToVu(int dst, int tmp, int inst);
void mvuEmitLoadMacInst(MicroVuInstance& mVU, int dst, int inst);
void mvuEmitStoreMacInst(MicroVuInstance& mVU, int src, int inst);
void mvuEmitLoadClipInst(MicroVuInstance& mVU, int dst, int inst);
void mvuEmitStoreClipInst(MicroVuInstance& mVU, int src, int inst);
void mvuEmitDivFlagMerge(MicroVuInstance& mVU);
void mvuEmitFlagSetup(MicroVuInstance& mVU, const MicroFlagCycles& cycles);

// Between the passes: when the block's end copies the instance of its last MAC write into
// all four and no flag read follows that write, the write itself stores all four and the
// end copies nothing. The plan holds for this block's emission.
void mvuPlanMacBroadcast(MicroVuInstance& mVU, const MicroFlagCycles& cycles);
void mvuClearMacBroadcast(MicroVuInstance& mVU);
// True when the MAC write of the pair being emitted stores all four instances.
bool mvuMacBroadcastHere(const MicroVuInstance& mVU);
