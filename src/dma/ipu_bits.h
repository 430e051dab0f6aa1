// The IPU bit reader: a bit position inside a look-ahead buffer of up to two quadwords
// taken from the input FIFO, reads of 8, 16 or 32 bits or a run of bytes, and the
// decoders' 32-bit bit window. Bits run from the most significant bit of each byte.
#pragma once

#include <cstdint>

struct IpuDecoder;

// Fills the look-ahead buffer for a read of bits at *pos; returns the bits available.
int ipuBitFill(int32_t* pos, int bits);

// The next 32/16/8 bits in stream byte order; false (dest unchanged) when fewer are there.
bool ipuGetBits32(void* dest, bool advance);
bool ipuGetBits16(void* dest, bool advance);
bool ipuGetBits8(void* dest, bool advance);
// Whole bytes produced of the bits wanted (a multiple of 8).
int ipuGetBytes(uint8_t* dest, int bits, bool advance);
void ipuRewindQword();

// Big-endian value of a 32-bit read, or of a 16-bit one.
uint32_t ipuBigEndian32(const uint8_t* bytes);
uint32_t ipuBigEndian16(const uint8_t* bytes);

// The decoder window. These three wait for data, so they run inside the decoder coroutine.
void ipuBitstreamInit(IpuDecoder& decoder);
void winRefill(IpuDecoder& decoder);
void ipuBitstreamReturn(IpuDecoder& decoder);

// The top n bits of the window (1 <= n <= 32), unsigned or sign-extended; winSkip drops n.
uint32_t winTop(const IpuDecoder& d, int n);
int32_t winTopSigned(const IpuDecoder& d, int n);
void winSkip(IpuDecoder& d, int n);
