/*
 * Decodes MPEG macroblocks for the IDEC, BDEC, VDEC and FDEC commands. IDEC and BDEC set up
 * g_decoder from the command and IPU_CTRL and then start a coroutine, whose body yields while
 * input or output space is lacking and sets its done flag last. VDEC and FDEC run without a
 * coroutine and return false while the 32 bits they need are not there. The readers work on the
 * decoder's bit window; the coroutine bodies must hand it back through finishDecode before
 * ipuCheckStartCode, which works on g_BP again.
 */
#include "dma/ipu_decoder.h"

#include <cstring>

#include "dma/ipu.h"
#include "dma/ipu_bits.h"
#include "dma/ipu_tables.h"
#include "ee/registers.h"
#include "foundation/exceptions.h"
#include "foundation/trace.h"

namespace {

int32_t ipuBdecTraceNum;

inline bool ipuTrace() { return (DevLogFlags & traceMask(kTraceIpu)) != 0; }
inline uint32_t& ctrl() { return ipuReg(kIpuCtrl); }

// The coroutine never returns: after its last yield it is never entered again.
[[noreturn]] void coroutineExit()
{
    for (;;)
        coroutineYield();
}

// The mask matters: IDEC and BDEC pass command >> 16 with higher command bits still in it. On the
// linear scale code 5 gives 10.
inline int mappedScale(int code, bool nonLinear) { return nonLinear ? ipuNonLinearQuantScale[code & 31] : 2 * (code & 31); }

void resetDcPredictors(IpuDecoder& d)
{
    // The middle of the DC range at the current precision: 128 for 0, 512 for 2.
    const int16_t v = int16_t(128 << d.intraDcPrecision);
    d.dcPred[0] = d.dcPred[1] = d.dcPred[2] = v;
}

// The IPU_CTRL fields IDEC and BDEC share.
void takeCtrlFields(IpuDecoder& d)
{
    const uint32_t c = ctrl();
    d.mpeg1 = (c & kIpuCtrlMp1) ? 1 : 0;
    d.quantScaleType = (c & kIpuCtrlQst) ? 1 : 0;
    d.intraVlcFormat = (c & kIpuCtrlIvf) ? 1 : 0;
    d.scan = (c & kIpuCtrlAs) ? mpeg2_scan_alt.data() : mpeg2_scan_norm.data();
    d.intraDcPrecision = int32_t((c & kIpuCtrlIdp) >> 16);
}

void startCoroutine(CoroutineEntry body)
{
    // The coroutine is entered at once and runs to its first yield before this returns, so the
    // decoder fields must be filled in beforehand.
    ipuCoroutine = coroutineCreate(body, &ipuDecodeDone, ipuCoroutineStack, sizeof(ipuCoroutineStack));
    coroutineEnter(ipuCoroutine);
}

// Luminance block origins and line stride: frame DCT by 8 rows of 16, field DCT by one row
// of the interleaved fields.
struct LumaLayout {
    int offset;
    int stride;
};

inline LumaLayout lumaLayout(const IpuDecoder& d)
{
    return (d.macroblockModes & 32) ? LumaLayout{16, 32} : LumaLayout{128, 16};
}

void decodeIntraMacroblock(IpuDecoder& d)
{
    const LumaLayout l = lumaLayout(d);
    uint8_t* y = d.mb8;
    // The order is that of the bitstream, four luma blocks and then Cb and Cr; each call reads on
    // from where the last one left the window.
    ipuSliceIntraDct(d, 0, y, l.stride);
    ipuSliceIntraDct(d, 0, y + 8, l.stride);
    ipuSliceIntraDct(d, 0, y + l.offset, l.stride);
    ipuSliceIntraDct(d, 0, y + l.offset + 8, l.stride);
    ipuSliceIntraDct(d, 1, d.mb8 + 256, 8);
    ipuSliceIntraDct(d, 2, d.mb8 + 320, 8);
}

// Writes a block of qwords to the output FIFO, yielding while it is full.
void outputBlock(const uint8_t* block, int qwords)
{
    // The position lives in the ipuOutPending globals and is read afresh on each turn, so it
    // survives a yield. The block must stay unchanged until this returns.
    ipuOutPendingData = block;
    ipuOutPendingQwc = qwords;
    while (ipuOutPendingQwc > 0) {
        const int n = ipuOutFifoWrite(ipuOutPendingData, ipuOutPendingQwc);
        if (n == 0) {
            coroutineYield();
            continue;
        }
        ipuOutPendingData += 16 * n;
        ipuOutPendingQwc -= n;
    }
}

// Address increment after a macroblock: true to go on with the next one.
bool nextMacroblock(IpuDecoder& d)
{
    winRefill(d);
    int escapes = 0;
    for (;;) {
        const uint32_t w = d.bitWindow;
        // From this value up, the top 11 bits are at least 24 and hold an increment code; smaller
        // values are the escape, stuffing or the end of the run.
        if (w >= 0x03000000) {
            const IpuVlc e = ipuLookupMba(w);
            winSkip(d, e.length);
            // The table value is the increment less one, so v is the number of macroblocks
            // skipped: one escape and value 0 give 33. Any skip resets the DC predictors.
            const int v = escapes + e.value;
            if (v > 0) {
                resetDcPredictors(d);
                d.macroblockCount += v;
            }
            return true;
        }
        const uint32_t top11 = winTop(d, 11);
        if (top11 == 8)
            escapes += 33;
        else if (top11 != 15)
            return false;
        winSkip(d, 11);
        winRefill(d);
    }
}

void finishDecode(IpuDecoder& d)
{
    ctrl() &= ~kIpuCtrlScd;
    coded_block_pattern = uint32_t(d.codedBlockPattern);
    ipuBitstreamReturn(d);
}

// A peek of 32 bits outside the coroutine; false when they are not there.
bool peek32(uint32_t& value)
{
    uint8_t bytes[4];
    if (!ipuGetBits32(bytes, false))
        return false;
    value = ipuBigEndian32(bytes);
    return true;
}

const char* const kVdecTables[4] = {"MBAI", "MBT", "MC", "DMV"};

} // namespace

int ipuGetMacroblockModes(IpuDecoder& d)
{
    const uint32_t w = d.bitWindow;
    const auto dctType = [&](int& modes) {
        // Bit 5 is the 32 that lumaLayout tests for field DCT.
        modes |= int(winTop(d, 1)) << 5;
        winSkip(d, 1);
    };
    const auto motionType = [&](int& modes) {
        modes |= int(winTop(d, 2)) << 6;
        winSkip(d, 2);
    };
    int modes;
    switch (d.codingType) {
    case 1:
        if ((w >> 30) == 0)
            return 0;
        modes = ipuLookupMbType(w, 1).value;
        winSkip(d, ipuLookupMbType(w, 1).length);
        if (!d.framePredFrameDct)
            dctType(modes);
        return modes;
    case 2:
        if ((w >> 26) == 0)
            return 0;
        modes = ipuLookupMbType(w, 2).value;
        winSkip(d, ipuLookupMbType(w, 2).length);
        // With no motion type in the stream, 0x80 supplies type 2 in bits 6 and 7, where
        // motionType would have put it.
        if (d.framePredFrameDct)
            return (modes & kMbForward) ? modes | 0x80 : modes;
        if (modes & kMbForward)
            motionType(modes);
        if (modes & (kMbIntra | kMbPattern))
            dctType(modes);
        return modes;
    case 3:
        if ((w >> 26) == 0)
            return 0;
        modes = ipuLookupMbType(w, 3).value;
        winSkip(d, ipuLookupMbType(w, 3).length);
        if (d.framePredFrameDct)
            return modes | 0x80;
        if (modes & kMbIntra) {
            dctType(modes);
        } else {
            motionType(modes);
            if (modes & kMbPattern)
                dctType(modes);
        }
        return modes;
    case 4:
        if ((w >> 31) == 0)
            return 0;
        winSkip(d, 1);
        return 1;
    }
    return 0;
}

int ipuGetQuantizerScale(IpuDecoder& d)
{
    const int code = int(winTop(d, 5));
    winSkip(d, 5);
    return mappedScale(code, d.quantScaleType != 0);
}

int ipuGetCodedBlockPattern(IpuDecoder& d)
{
    const IpuVlc e = ipuLookupCbp(d.bitWindow);
    winSkip(d, e.length);
    return e.value;
}

int ipuGetMotionDelta(IpuDecoder& d, int fCode)
{
    if (d.bitWindow >> 31) {
        // The one-bit code for no motion. The low 16 bits of 0x10000 are zero, so VDEC reports a
        // delta of 0.
        winSkip(d, 1);
        return 0x10000;
    }
    const bool longCode = winTop(d, 4) == 0 && winTop(d, 6) != 3;
    const IpuVlc e = ipuLookupMotion(d.bitWindow);
    int delta = (int(e.value) << fCode) + 1;
    winSkip(d, e.length);
    const bool sign = (d.bitWindow >> 31) != 0;
    winSkip(d, 1);
    // The sign bit comes before the residual bits. With fCode 2, table value 3 and residual 1 the
    // result is (3 << 2) + 1 + 1 = 14, or -14 when the sign is set.
    if (fCode > 0) {
        if (longCode)
            winRefill(d);
        delta += int(winTop(d, fCode));
        winSkip(d, fCode);
    }
    return sign ? -delta : delta;
}

int ipuGetDmv(IpuDecoder& d)
{
    const IpuVlc e = ipuLookupDmv(d.bitWindow);
    winSkip(d, e.length);
    return int(int8_t(e.value));
}

// Reads one symbol per call: 1 to 33 is an increment, 34 stuffing, 35 an escape, and 0 means that
// no code matched and nothing was skipped. Escapes are not summed here as they are in
// nextMacroblock.
int ipuGetMbai(IpuDecoder& d)
{
    const uint32_t w = d.bitWindow;
    if (w >= 0x03000000) {
        const IpuVlc e = ipuLookupMba(w);
        winSkip(d, e.length);
        return e.value + 1;
    }
    const uint32_t top11 = winTop(d, 11);
    if (top11 == 8) {
        winSkip(d, 11);
        return 35;
    }
    if (top11 == 15 && d.mpeg1) {
        winSkip(d, 11);
        return 34;
    }
    return 0;
}

void ipuCheckStartCode()
{
    uint8_t byte;
    while (!ipuGetBits8(&byte, false))
        coroutineYield();
    // A zero byte is taken as the beginning of a start code: the position is rounded up to a byte
    // boundary, so 13 becomes 16 and 16 stays.
    if (byte == 0) {
        g_BP.BP = (g_BP.BP + 7) & ~7;
        ctrl() |= kIpuCtrlScd;
    }
    uint8_t bytes[4];
    while (!ipuGetBits32(bytes, false))
        coroutineYield();
    ipuReg(kIpuTop) = ipuBigEndian32(bytes);
}

void ipuCmdIdec(uint32_t command)
{
    ipuEnsureTables();
    if (ipuTrace()) {
        traceIpu("IPU IDEC command.");
        if (command & 0x3f)
            traceIpu(" Skip %d\tbits.", command & 0x3f);
        traceIpu(" Quantizer step code=0x%X.", (command >> 16) & 0x1f);
        traceIpu((command & 0x01000000) ? " Decodes DT." : " Does not decode DT.");
        traceIpu((command & 0x02000000) ? " Bias=128." : " No bias.");
        if (command & 0x04000000)
            traceIpu(" Dither Enabled.");
        traceIpu((command & 0x08000000) ? " Output format is RGB16." : " Output format is RGB32.");
        traceIpu("%s", "");
    }
    // The skip has to be applied before the body opens the bitstream at this position.
    g_BP.BP += int32_t(command & 0x3f);
    ctrl() = (ctrl() & ~kIpuCtrlPct) | (1u << 24);

    IpuDecoder& d = g_decoder;
    d.codingType = 1;
    // Needed before quantScale, which is mapped through the quantScaleType set here.
    takeCtrlFields(d);
    // The command's code maps through the scale type as BDEC's and the macroblocks' own do.
    d.quantScale = mappedScale(int(command >> 16), d.quantScaleType != 0);
    // The bit is inverted: asking for DT decoding clears framePredFrameDct, which makes
    // ipuGetMacroblockModes read the DCT type.
    d.framePredFrameDct = (command & 0x01000000) ? 0 : 1;
    d.signBias = int32_t(command >> 25) & 1;
    d.dither = int32_t(command >> 26) & 1;
    d.outputRgb16 = int32_t(command >> 27) & 1;
    d.dcReset = 1;
    startCoroutine(ipuIdecBody);
}

void ipuIdecBody(void* done)
{
    int32_t* const doneFlag = static_cast<int32_t*>(done);
    IpuDecoder& d = g_decoder;
    *doneFlag = 0;
    ipuBitstreamInit(d);
    resetDcPredictors(d);
    d.macroblockCount = 0;
    ctrl() &= ~kIpuCtrlEcd;
    // Intra type codes have a one in their first two bits, so 00 means there is no macroblock and
    // the body goes straight to the end.
    if ((d.bitWindow >> 30) != 0) {
        do {
            winRefill(d);
            d.macroblockModes = ipuGetMacroblockModes(d);
            if (d.macroblockModes & kMbQuant)
                d.quantScale = ipuGetQuantizerScale(d);
            if (d.macroblockModes & kMbIntra) {
                d.codedBlockPattern = 0x3f;
                std::memset(d.mb8, 0, 384);
                std::memset(d.rgb32, 0, 1024);
                decodeIntraMacroblock(d);
                ipuCscMacroblock(d.mb8, d.rgb32);
                if (d.outputRgb16) {
                    ipuRgb32To16(d.rgb32, d.rgb16, d.dither);
                    outputBlock(d.rgb16, 32);
                } else {
                    outputBlock(d.rgb32, 64);
                }
                d.macroblockCount += 1;
            }
        } while (nextMacroblock(d));
    }
    finishDecode(d);
    ipuCheckStartCode();
    *doneFlag = 1;
    coroutineExit();
}

void ipuCmdBdec(uint32_t command)
{
    ipuEnsureTables();
    ++ipuBdecTraceNum;
    if (ipuTrace()) {
        traceIpu("IPU BDEC(macroblock decode) command %x, num: 0x%x", cpuRegs.pc, ipuBdecTraceNum);
        if (command & 0x3f)
            traceIpu(" Skip 0x%X bits.", command & 0x3f);
        traceIpu((command & 0x08000000) ? " Intra MB." : " Non-intra MB.");
        traceIpu((command & 0x04000000) ? " Resets DC prediction value." : " Doesn't reset DC prediction value.");
        traceIpu((command & 0x02000000) ? " Use field DCT." : " Use frame DCT.");
        traceIpu(" Quantizer step=0x%X", (command >> 16) & 0x1f);
    }
    g_BP.BP += int32_t(command & 0x3f);

    IpuDecoder& d = g_decoder;
    d.codingType = 1;
    takeCtrlFields(d);
    d.quantScale = mappedScale(int(command >> 16), d.quantScaleType != 0);
    // Without this bit the predictors carry over from the preceding decode through g_decoder.
    d.dcReset = int32_t(command >> 26) & 1;
    // BDEC takes the macroblock type from the command, so the body reads no type code from the
    // stream.
    d.macroblockModes = ((command & 0x02000000) ? 32 : 0) | ((command & 0x08000000) ? kMbIntra : kMbPattern);
    std::memset(ipuMb8, 0, sizeof(ipuMb8));
    std::memset(ipuMb16, 0, sizeof(ipuMb16));
    startCoroutine(ipuBdecBody);
}

void ipuBdecBody(void* done)
{
    int32_t* const doneFlag = static_cast<int32_t*>(done);
    IpuDecoder& d = g_decoder;
    *doneFlag = 0;
    ctrl() &= ~kIpuCtrlEcd;
    std::memset(d.mb8, 0, 384);
    std::memset(d.mb16, 0, 768);
    ipuBitstreamInit(d);
    if (d.dcReset)
        resetDcPredictors(d);
    const LumaLayout l = lumaLayout(d);
    if (d.macroblockModes & kMbIntra) {
        d.codedBlockPattern = 0x3f;
        decodeIntraMacroblock(d);
        // Widened so that both kinds of macroblock leave as 384 16-bit samples, which is 768 bytes
        // or 48 quadwords.
        ipuMb8ToMb16(d.mb8, d.mb16);
    } else if (d.macroblockModes & kMbPattern) {
        winRefill(d);
        d.codedBlockPattern = ipuGetCodedBlockPattern(d);
        int16_t* const dest[6] = {d.mb16, d.mb16 + 8, d.mb16 + l.offset, d.mb16 + l.offset + 8, d.mb16 + 256,
                                  d.mb16 + 320};
        // The highest of the six pattern bits belongs to block 0: pattern 0x21 decodes the first
        // luma block and Cr. The others keep the zeros written at the top.
        for (int b = 0; b < 6; ++b)
            if (d.codedBlockPattern & (0x20 >> b))
                ipuSliceNonIntraDct(d, dest[b], b < 4 ? l.stride : 8);
    }
    finishDecode(d);
    d.macroblockCount = 1;
    outputBlock(reinterpret_cast<const uint8_t*>(d.mb16), 48);
    ipuCheckStartCode();
    d.bitCount = 0;
    *doneFlag = 1;
    coroutineExit();
}

bool ipuCmdVdec(uint32_t command)
{
    IpuDecoder& d = g_decoder;
    const int table = int(command >> 26) & 3;
    // The position is the step: 0 decodes, 1 just waits for the 32 bits of IPU_TOP. A retry in
    // step 1 therefore does not consume the code's bits a second time.
    switch (g_nCmdPos[0]) {
    case 0: {
        ipuReg(kIpuCmd) = 0;
        if (!peek32(d.bitWindow))
            return false;
        // None of the readers refills the window on this path, so the skips alone move bitCount,
        // and bitCount + 16 is the number of bits consumed.
        d.bitCount = -16;
        uint32_t result = 0;
        switch (table) {
        case 0:
            d.mpeg1 = (ctrl() & kIpuCtrlMp1) ? 1 : 0;
            result = uint32_t(ipuGetMbai(d));
            break;
        case 1:
            // Keeps ipuGetMacroblockModes from reading motion and DCT types, so only the type code
            // is consumed.
            d.framePredFrameDct = 1;
            d.codingType = int32_t((ctrl() & kIpuCtrlPct) >> 24);
            result = uint32_t(ipuGetMacroblockModes(d));
            break;
        case 2: result = uint32_t(ipuGetMotionDelta(d, 0)); break;
        case 3: result = uint32_t(ipuGetDmv(d)); break;
        }
        const int used = d.bitCount + 16;
        g_BP.BP += used;
        if (g_BP.BP < 0) {
            g_BP.BP += 128;
            ipuRewindQword();
        }
        ipuBitFill(&g_BP.BP, 0);
        // Bits used go in the high half, the result in the low half: a 3-bit code for increment 2
        // gives 0x00030002. Zero means that no code matched and raises the error flag.
        const uint32_t data = uint32_t(used) << 16 | (result & 0xffff);
        ipuReg(kIpuCmd) = data;
        if (data == 0)
            ctrl() |= kIpuCtrlEcd;
        else
            ctrl() &= ~kIpuCtrlEcd;
        [[fallthrough]];
    }
    case 1: {
        uint32_t top;
        if (!peek32(top)) {
            g_nCmdPos[0] = 1;
            return false;
        }
        ipuReg(kIpuTop) = top;
        const uint32_t data = ipuReg(kIpuCmd);
        if (ipuTrace())
            traceIpu("IPU VDEC command data 0x%x(0x%x). Skip 0x%X bits/Table=%d (%s), pct %d", data, data >> 16,
                 command & 0x3f, table, kVdecTables[table], int((ctrl() & kIpuCtrlPct) >> 24));
        return true;
    }
    }
    throw Exception::LogicError("Incorrect usage of jNO_DEFAULT detected (default case is not unreachable!)");
}

bool ipuCmdFdec()
{
    uint32_t value;
    // The peek does not advance the position, and on failure both registers keep their values, so
    // the command can be tried again.
    if (!peek32(value))
        return false;
    ipuReg(kIpuCmd) = value;
    ipuReg(kIpuTop) = value;
    if (ipuTrace())
        traceIpu("FDEC read: 0x%8.8x", value);
    return true;
}
