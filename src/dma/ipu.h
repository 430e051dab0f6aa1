// IPU: the MPEG-2 macroblock decoder's state, its registers at 0x10002000-0x1000203F, the
// command dispatcher with its pending commands, the input and output FIFOs, the resets and
// the "IPU" savestate section. The bit reader is in ipu_bits, the code tables in
// ipu_tables and the two DMA channels in ipu_dma.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dma/ipu_dma.h"
#include "foundation/coroutine.h"

class StateArchive;

// Register words in the hardware page.
inline constexpr uint32_t kIpuCmd = 0x2000;
inline constexpr uint32_t kIpuCmdBusy = 0x2004;
inline constexpr uint32_t kIpuCtrl = 0x2010;
inline constexpr uint32_t kIpuBp = 0x2020;
inline constexpr uint32_t kIpuTop = 0x2030;
inline constexpr uint32_t kIpuTopBusy = 0x2034;

// IPU_CTRL bits.
inline constexpr uint32_t kIpuCtrlIfc = 0x0000000f;
inline constexpr uint32_t kIpuCtrlOfc = 0x000000f0;
inline constexpr uint32_t kIpuCtrlCbp = 0x00003f00;
inline constexpr uint32_t kIpuCtrlEcd = 0x00004000;
inline constexpr uint32_t kIpuCtrlScd = 0x00008000;
inline constexpr uint32_t kIpuCtrlIdp = 0x00030000;
inline constexpr uint32_t kIpuCtrlAs = 0x00100000;
inline constexpr uint32_t kIpuCtrlIvf = 0x00200000;
inline constexpr uint32_t kIpuCtrlQst = 0x00400000;
inline constexpr uint32_t kIpuCtrlMp1 = 0x00800000;
inline constexpr uint32_t kIpuCtrlPct = 0x07000000;
inline constexpr uint32_t kIpuCtrlRst = 0x40000000;
inline constexpr uint32_t kIpuCtrlBusy = 0x80000000;

inline constexpr uint32_t kIpuBusyWord = 0x80000000;

enum IpuCommand : int {
    kIpuBclr = 0, kIpuIdec = 1, kIpuBdec = 2, kIpuVdec = 3, kIpuFdec = 4, kIpuSetiq = 5,
    kIpuSetvq = 6, kIpuCsc = 7, kIpuPack = 8, kIpuSetth = 9,
};

// BP: bit position in the current quadword; IFC: quadwords in the input FIFO; FP:
// quadwords in the look-ahead buffer; one spare byte, only ever cleared.
struct IpuBitPosition {
    int32_t BP;
    uint16_t IFC;
    uint8_t FP;
    uint8_t spare;
};
static_assert(sizeof(IpuBitPosition) == 8);

// The decoder record, saved raw: its pointers are 32-bit host values on this target.
struct IpuDecoder {
    int16_t coefficients[64];
    uint32_t bitWindow;
    int32_t bitCount;
    uint32_t spare0;
    uint8_t* mb8;
    int16_t* mb16;
    uint8_t* rgb32;
    uint8_t* rgb16;
    int32_t stride;
    int16_t dcPred[3];
    uint16_t dcPad;
    int32_t quantScale;
    uint32_t spare1;
    uint8_t* intraQuantMatrix;
    uint8_t* nonIntraQuantMatrix;
    int32_t codingType;
    int32_t intraDcPrecision;
    int32_t pictureStructure;
    int32_t framePredFrameDct;
    uint32_t spare2;
    int32_t quantScaleType;
    int32_t intraVlcFormat;
    uint32_t spare3;
    int32_t signBias;
    int32_t dither;
    int32_t outputRgb16;
    int32_t macroblockCount;
    int32_t macroblockModes;
    int32_t dcReset;
    int32_t codedBlockPattern;
    const uint8_t* scan;
    uint32_t spare4;
    int32_t mpeg1;
};
static_assert(sizeof(IpuDecoder) == 256 && offsetof(IpuDecoder, mb8) == 0x8c &&
                  offsetof(IpuDecoder, dcPred) == 0xa0 && offsetof(IpuDecoder, intraQuantMatrix) == 0xb0 &&
                  offsetof(IpuDecoder, scan) == 0xf4 && offsetof(IpuDecoder, mpeg1) == 0xfc,
              "the decoder record is saved in this layout");

inline constexpr int kIpuFifoWords = 32;

extern uint32_t fifo_input[kIpuFifoWords];
extern int32_t FIreadpos, FIwritepos;
extern uint32_t fifo_output[kIpuFifoWords];
extern int32_t FOreadpos, FOwritepos;
extern IpuBitPosition g_BP;
extern uint8_t _readbits[80];
extern uint8_t* readbitsCursor;
extern uint8_t iq[64], niq[64];
extern uint16_t vqclut[16];
extern uint8_t s_thresh[2];
extern uint32_t coded_block_pattern;
extern IpuDecoder g_decoder;
extern int32_t g_nCmdPos[2];
extern int32_t g_nCmdIndex;
extern int32_t ipuCurCmd;
extern CoroutineContext* ipuCoroutine;
extern int32_t ipuDecodeDone;
extern const uint8_t* ipuOutPendingData;
extern int32_t ipuOutPendingQwc;
extern uint8_t ipuTablesReady;
extern uint8_t ipuCoroutineStack[65536];

// Macroblock buffers: 8-bit and 16-bit macroblocks (Y 256, Cb 64, Cr 64), RGB32, RGB16 and
// INDX4 blocks.
extern uint8_t ipuMb8[384];
extern int16_t ipuMb16[384];
extern uint8_t ipuRgb32[1024];
extern uint8_t ipuRgb16[512];
extern uint8_t ipuIndx4[128];

// The register words in the page image.
uint32_t& ipuReg(uint32_t offset);
inline uint32_t ipuCtrlOfc() { return (ipuReg(kIpuCtrl) & kIpuCtrlOfc) >> 4; }

void ipuHwInit();
void ipuHwReset();
void ipuShutdown();
void ipuResetState();
void ipuDecoderPointersInit();

uint32_t ipuRegRead32(uint32_t address);
uint64_t ipuRegRead64(uint32_t address);
void ipuRegWrite32(uint32_t address, uint32_t value);
void ipuRegWrite64(uint32_t address, uint32_t low, uint32_t high);

void ipuCommandWrite(uint32_t value);
void ipuContinuePending();

// Takes min(8 - IFC, qwords) quadwords; returns how many.
int ipuInFifoWrite(const void* data, int qwords);
// One quadword (16 bytes) or false; pulls IPU1 DMA when the FIFO is empty.
bool ipuInFifoRead(void* dest);
// Returns the quadwords accepted; drains into IPU0 DMA before and after.
int ipuOutFifoWrite(const void* data, int qwords);
// One quadword when OFC > 0, else dest is left as it is.
void ipuOutFifoRead(void* dest);
void ipuOutFifoReadN(void* dest, int n);

void ipuFreeze(StateArchive& archive);
void ipuDumpState();

// The decoding commands and the one-time tables (their bodies live with the decoders).
void ipuCmdIdec(uint32_t command);
void ipuCmdBdec(uint32_t command);
bool ipuCmdVdec(uint32_t command);
bool ipuCmdFdec();
bool ipuCmdCsc(uint32_t command);
bool ipuCmdPack(uint32_t command);
void ipuTablesInit();
void ipuEnsureTables();
