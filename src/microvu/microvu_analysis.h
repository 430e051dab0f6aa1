// The analysis pass of the microVU compiler: per instruction pair, which VF components and
// VI registers its halves read and write, how long it stalls, which Q and P instances it
// uses, and the ordering decisions of the emission pass. A cycle model of the pipelines
// (the working block's pipeline state) is advanced pair by pair and becomes the key of the
// next block.
#pragma once

#include <cstdint>

#include "microvu/microvu_instance.h"

// Instruction fields of the word being analysed.
inline int mvuFieldFt(uint32_t code) { return int((code >> 16) & 31); }
inline int mvuFieldFs(uint32_t code) { return int((code >> 11) & 31); }
inline int mvuFieldFd(uint32_t code) { return int((code >> 6) & 31); }
inline int mvuFieldIt(uint32_t code) { return int((code >> 16) & 15); }
inline int mvuFieldIs(uint32_t code) { return int((code >> 11) & 15); }
inline int mvuFieldId(uint32_t code) { return int((code >> 6) & 15); }
// The xyzw mask: x = 8, y = 4, z = 2, w = 1.
inline int mvuFieldMask(uint32_t code) { return int((code >> 21) & 15); }
inline int mvuFieldBc(uint32_t code) { return int(code & 3); }
inline int mvuFieldFsf(uint32_t code) { return int((code >> 21) & 3); }
inline int mvuFieldFtf(uint32_t code) { return int((code >> 23) & 3); }

// Latencies of the model.
inline constexpr int kMvuVfLatency = 4;
inline constexpr int kMvuViLatency = 1;
inline constexpr int kMvuViLoadLatency = 4;

// The record of the pair iPC is in.
inline MicroInstInfo& mvuCurInfo(MicroVuInstance& mVU) { return mVU.info[(mVU.iPC / 2) & (kMicroPairsMax - 1)]; }
// A word of the unit's micro memory by word index (wrapped).
uint32_t mvuMicroWord(const MicroVuInstance& mVU, uint32_t wordIndex);

enum MicroSide : int { kMicroUpperSide, kMicroLowerSide };

// Primitives. Register 0 (VF0, VI0) is never recorded.
void readVf(MicroVuInstance& mVU, MicroVfAccess& slot, int n, int mask);
void readVfComponent(MicroVuInstance& mVU, MicroVfAccess& slot, int n, int c);
void writeVf(MicroVuInstance& mVU, MicroSide side, int n, int mask);
void readVi(MicroVuInstance& mVU, MicroViAccess& slot, int n);
void writeVi(MicroVuInstance& mVU, int n, int latency);

// Analysis routines by instruction class; register fields and the mask come from code
// where no argument names them.
enum MicroFmacKind : int { kFmacVector = 1, kFmacBroadcast = 2, kFmacI = 3, kFmacQ = 4 };
void mvuAnalyzeFmac(MicroVuInstance& mVU, int kind, bool toAccumulator, bool noFlagUpdate);
void mvuAnalyzeFmacVector(MicroVuInstance& mVU, int fd, int fs, int ft);
void mvuAnalyzeFmacBroadcast(MicroVuInstance& mVU, int fd, int fs, int ft);
void mvuAnalyzeFmacUnary(MicroVuInstance& mVU, int fs, int ft);
void mvuAnalyzeClip(MicroVuInstance& mVU, int fs, int ft);
void mvuAnalyzeIalu3(MicroVuInstance& mVU, int id, int is, int it);
void mvuAnalyzeIalu2(MicroVuInstance& mVU, int is, int it);
void mvuAnalyzeIaddi(MicroVuInstance& mVU, int is, int it, int32_t imm);
void mvuAnalyzeMr32(MicroVuInstance& mVU, int fs, int ft);
void mvuAnalyzeMove(MicroVuInstance& mVU, int fs, int ft);
void mvuAnalyzeMfp(MicroVuInstance& mVU, int ft);
void mvuAnalyzeFdiv(MicroVuInstance& mVU, int fs, int fsf, int ft, int ftf, int latency);
void mvuAnalyzeEfuScalar(MicroVuInstance& mVU, int fs, int fsf, int latency);
void mvuAnalyzeEfuVector(MicroVuInstance& mVU, int fs, int latency);
void mvuAnalyzeLoad(MicroVuInstance& mVU, int ft, int is, bool postIncDec);
void mvuAnalyzeStore(MicroVuInstance& mVU, int fs, int it, bool postIncDec);
void mvuAnalyzeRandomInit(MicroVuInstance& mVU, int fs, int fsf);
void mvuAnalyzeRandomGet(MicroVuInstance& mVU, int ft, bool isRget);
void mvuAnalyzeXgkick(MicroVuInstance& mVU, int is, int latency);

// The model: a pair begins (control-bit lines, record and temporaries cleared), the clock
// advances, the pair commits its stall and writes, and the end state drops what lands
// in the next cycle anyway.
void mvuBeginPair(MicroVuInstance& mVU);
void mvuAdvanceCycles(MicroVuInstance& mVU, int n);
void mvuCommitPair(MicroVuInstance& mVU);
void mvuDropUnitLatency(MicroVuInstance& mVU);

// Q and P in xmm7: Q instances in lanes 0 and 1, P instances in lanes 2 and 3.
void mvuEmitGetP(MicroVuInstance& mVU, int dst);
void mvuEmitGetLane(int dst, int lane);
void mvuEmitSetQ(int src, int qInst);
