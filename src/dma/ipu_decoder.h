// IPU decoding: the IDEC, BDEC, VDEC and FDEC bodies with the macroblock-layer readers
// (ipu_decoder), the coefficient blocks (ipu_blocks), the integer inverse DCT (ipu_idct)
// and the colour conversion with CSC and PACK (ipu_color). The command layer is in ipu.
#pragma once

#include <cstdint>

struct IpuDecoder;

// Inverse DCT of a block in the permuted coefficient order; both clear the block.
void ipuIdctToU8(int16_t* block, uint8_t* dest, int stride);
// last: the final scan index of a non-intra block (129: only position 0 was coded).
void ipuIdctToS16(int last, int16_t* block, int16_t* dest, int stride);
using IpuIdctU8 = void (*)(int16_t*, uint8_t*, int);
using IpuIdctS16 = void (*)(int, int16_t*, int16_t*, int);
extern IpuIdctU8 ipuIdctU8Slot;
extern IpuIdctS16 ipuIdctS16Slot;
// Index -384..639 clamped to 0..255.
extern uint8_t ipuClip[1024];

// The 8-bit macroblock (ipuMb8) to the RGB32 block (ipuRgb32), alpha left arbitrary.
void ipuYuvToRgb32();
// Conversion then the SETTH thresholds; the buffers are the IPU's own.
void ipuCscMacroblock(const uint8_t* mb8, uint8_t* rgb32);
void ipuThresholdPass(uint8_t* rgb32);
void ipuRgb32To16(const uint8_t* rgb32, uint8_t* rgb16, int dither);
void ipuRgb32ToIndx4(const uint8_t* rgb32, uint8_t* indx4);
void ipuMb8ToMb16(const uint8_t* mb8, int16_t* mb16);
void ipuDumpTga(const uint8_t* rgb32);

// One block of a macroblock, reading the decoder window (waits inside the coroutine).
void ipuSliceIntraDct(IpuDecoder& d, int cc, uint8_t* dest, int stride);
void ipuSliceNonIntraDct(IpuDecoder& d, int16_t* dest, int stride);

// Macroblock-layer readers on the decoder window.
int ipuGetMacroblockModes(IpuDecoder& d);
int ipuGetQuantizerScale(IpuDecoder& d);
int ipuGetCodedBlockPattern(IpuDecoder& d);
int ipuGetMotionDelta(IpuDecoder& d, int fCode);
int ipuGetDmv(IpuDecoder& d);
int ipuGetMbai(IpuDecoder& d);
void ipuCheckStartCode();

// The coroutine entries; done points at ipuDecodeDone.
void ipuIdecBody(void* done);
void ipuBdecBody(void* done);
