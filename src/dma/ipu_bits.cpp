/*
 * Pulls quadwords from the input FIFO into a ring of 16-byte slots and cuts reads out of it at the
 * bit position in g_BP. Reads go through ipuBitFill first, which loads quadwords and wraps the
 * position, so BP, FP and the cursor must stay in step. The decoder window sits on top:
 * ipuBitstreamInit loads it, winRefill tops it up after winSkip, and ipuBitstreamReturn hands
 * unread bits back so that direct reads resume where decoding stopped.
 */
#include "dma/ipu_bits.h"

#include <algorithm>
#include <cstring>

#include "dma/ipu.h"
#include "foundation/coroutine.h"

namespace {

// The quadword after the current one goes to cursor + 16; slot 64 is copied to slot 0 so
// that the quadword before the current one always stays in the buffer.
void advanceCursor()
{
    readbitsCursor += 16;
    if (readbitsCursor == _readbits + 64) {
        std::memcpy(_readbits, _readbits + 64, 16);
        readbitsCursor = _readbits;
    }
}

bool getBits(uint8_t* dest, int n, bool advance)
{
    if (ipuBitFill(&g_BP.BP, n) < n)
        return false;
    const uint8_t* p = readbitsCursor + (g_BP.BP >> 3);
    const int s = g_BP.BP & 7;
    // An unaligned read touches one byte more than n / 8, possibly in the next slot: at BP 100, 32
    // bits span bytes 12 to 16.
    if (s == 0)
        std::memcpy(dest, p, size_t(n / 8));
    else
        for (int k = 0; k < n / 8; ++k)
            dest[k] = uint8_t((p[k] << s) | (p[k + 1] >> (8 - s)));
    if (advance)
        g_BP.BP += n;
    return true;
}

// The waiting reads: each failed attempt leaves the coroutine until data may have come.
void waitBits(uint8_t* dest, int n)
{
    while (!getBits(dest, n, true))
        coroutineYield();
}

} // namespace

int ipuBitFill(int32_t* pos, int bits)
{
    if (g_BP.FP == 0) {
        if (!ipuInFifoRead(readbitsCursor + 16))
            return 0;
        advanceCursor();
        g_BP.FP = 1;
    } else if (g_BP.FP == 1 && *pos + bits >= 128) {
        // A failed prefetch is not an error; the bits left in the current quadword still count.
        if (ipuInFifoRead(readbitsCursor + 16))
            g_BP.FP = 2;
    }
    if (*pos >= 128) {
        // Without a next quadword the cursor stays and FP drops to 0, so a later call loads into
        // the slot ahead.
        if (g_BP.FP == 2)
            advanceCursor();
        g_BP.FP -= 1;
        *pos &= 0x7f;
    }
    return g_BP.FP >= 1 ? g_BP.FP * 128 - *pos : 0;
}

bool ipuGetBits32(void* dest, bool advance) { return getBits(static_cast<uint8_t*>(dest), 32, advance); }
bool ipuGetBits16(void* dest, bool advance) { return getBits(static_cast<uint8_t*>(dest), 16, advance); }
bool ipuGetBits8(void* dest, bool advance) { return getBits(static_cast<uint8_t*>(dest), 8, advance); }

int ipuGetBytes(uint8_t* dest, int bits, bool advance)
{
    if (ipuBitFill(&g_BP.BP, 8) < 8)
        return 0;
    int32_t b = g_BP.BP;
    uint8_t* const cursor = readbitsCursor;
    int produced = 0;
    if ((b & 7) == 0) {
        while (bits > 0) {
            if (ipuBitFill(&b, 8) < 8)
                break;
            const int n = std::min(bits, 128 - b);
            std::memcpy(dest + produced, readbitsCursor + b / 8, size_t(n / 8));
            produced += n / 8;
            b += n;
            bits -= n;
        }
    } else {
        int room = 0; // bits still free in the output byte
        while (bits > 0) {
            if (ipuBitFill(&b, 8) < 8)
                break;
            if (room == 0) {
                dest[produced] = 0;
                room = 8;
            }
            const int used = b & 7;
            // A piece may not cross an input byte, output byte or quadword. From bit 3, the first
            // output byte takes 5 bits, then 3.
            const int k = std::min({room, bits, 128 - b, 8 - used});
            const uint32_t v = (readbitsCursor[b >> 3] >> (8 - used - k)) & ((1u << k) - 1);
            dest[produced] = uint8_t(dest[produced] | v << (room - k));
            room -= k;
            bits -= k;
            b += k;
            if (room == 0)
                ++produced;
        }
    }
    if (advance)
        g_BP.BP = b;
    else
        readbitsCursor = cursor;
    return produced;
}

void ipuRewindQword()
{
    readbitsCursor = readbitsCursor == _readbits ? _readbits + 48 : readbitsCursor - 16;
    g_BP.FP = 2;
}

uint32_t ipuBigEndian32(const uint8_t* b)
{
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

uint32_t ipuBigEndian16(const uint8_t* b) { return uint32_t(b[0]) << 8 | b[1]; }

void ipuBitstreamInit(IpuDecoder& d)
{
    uint8_t bytes[4];
    // bitCount is the number of bits used minus 16, so the window holds 16 - bitCount unread bits.
    d.bitCount = -16;
    waitBits(bytes, 32);
    d.bitWindow = ipuBigEndian32(bytes);
}

void winRefill(IpuDecoder& d)
{
    if (d.bitCount <= 0)
        return;
    uint8_t bytes[2];
    waitBits(bytes, 16);
    // After skipping 20 bits, bitCount is 4 and 12 bits remain; the shift by 4 puts the new 16
    // directly below them.
    d.bitWindow |= ipuBigEndian16(bytes) << d.bitCount;
    d.bitCount -= 16;
}

void ipuBitstreamReturn(IpuDecoder& d)
{
    // Gives back the unread bits; a negative result lies in the previous quadword, so -4 becomes
    // 124 there.
    g_BP.BP += d.bitCount - 16;
    if (g_BP.BP < 0) {
        g_BP.BP += 128;
        ipuRewindQword();
    }
    ipuBitFill(&g_BP.BP, 0);
}

uint32_t winTop(const IpuDecoder& d, int n) { return d.bitWindow >> (32 - n); }

int32_t winTopSigned(const IpuDecoder& d, int n) { return int32_t(d.bitWindow) >> (32 - n); }

void winSkip(IpuDecoder& d, int n)
{
    // n must stay below 32, since a full-width shift is undefined.
    d.bitWindow <<= n;
    d.bitCount += n;
}
