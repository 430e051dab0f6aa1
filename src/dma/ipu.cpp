/*
 * Runs the IPU's registers, commands and its two FIFOs. A write to IPU_CMD reaches
 * ipuCommandWrite, which tries the command at once; one that cannot finish is kept in ipuCurCmd
 * with BUSY set. Register accesses made while BUSY is set first call ipuContinuePending, so a
 * program that polls also drives the work. IDEC and BDEC wait inside a coroutine, while the other
 * commands are called again and go on from saved positions. Input arrives through ipuInFifoWrite
 * and decoded output leaves through ipuOutFifoWrite, with the IPU1 and IPU0 channels called on to
 * fill and drain.
 */
#include "dma/ipu.h"

#include <algorithm>
#include <cstring>

#include "dma/ipu_bits.h"
#include "dma/ipu_tables.h"
#include "ee/dmac.h"
#include "ee/hw_page.h"
#include "ee/intc.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/state_archive.h"
#include "foundation/trace.h"

uint32_t fifo_input[kIpuFifoWords];
// Positions count 32-bit words and move 4 at a time, one quadword. Equal positions can mean empty
// or full, so the fill is kept apart, in g_BP.IFC for input and in the OFC field of IPU_CTRL for
// output.
int32_t FIreadpos, FIwritepos;
uint32_t fifo_output[kIpuFifoWords];
int32_t FOreadpos, FOwritepos;
IpuBitPosition g_BP;
uint8_t _readbits[80];
uint8_t* readbitsCursor = _readbits;
uint8_t iq[64], niq[64];
uint16_t vqclut[16];
uint8_t s_thresh[2];
uint32_t coded_block_pattern;
IpuDecoder g_decoder;
// Progress of the current command, kept between calls so that a continuation does not start over.
// For SETIQ and SETVQ the first entry is the number of table bytes already read.
int32_t g_nCmdPos[2];
int32_t g_nCmdIndex;
// Code of the command waiting to go on, or -1 for none.
int32_t ipuCurCmd = -1;
CoroutineContext* ipuCoroutine;
int32_t ipuDecodeDone;
const uint8_t* ipuOutPendingData;
int32_t ipuOutPendingQwc;
uint8_t ipuTablesReady;
alignas(16) uint8_t ipuCoroutineStack[65536];

// Sized for one macroblock: 256 luma and 2 x 64 chroma samples make 384, and 256 pixels take 1024
// bytes at 32 bits, 512 at 16 bits and 128 at 4 bits.
alignas(16) uint8_t ipuMb8[384];
alignas(16) int16_t ipuMb16[384];
alignas(16) uint8_t ipuRgb32[1024];
alignas(16) uint8_t ipuRgb16[512];
alignas(16) uint8_t ipuIndx4[128];

namespace {

// The command word of a pending VDEC, which clears IPU_CMD while it waits.
uint32_t pendingVdecWord;

inline bool ipuTrace() { return (DevLogFlags & traceMask(kTraceIpu)) != 0; }

inline uint32_t& ctrl() { return ipuReg(kIpuCtrl); }
inline bool busy() { return (ctrl() & kIpuCtrlBusy) != 0; }
inline void setOfc(uint32_t ofc) { ctrl() = (ctrl() & ~kIpuCtrlOfc) | (ofc & 0xf) << 4; }

void raiseIpuIrq() { intcRaise(8); }

// IDEC, BDEC and CSC end IPU0 early when it still waits for quadwords.
void endIpu0IfWaiting()
{
    // Acts just when the channel is started and still expects data, so an idle or finished IPU0
    // gets no second end.
    const DmaChannelRegs& ipu0 = dmaChannel(kDmaIpu0);
    if ((ipu0.qwc & 0xffff) > 0 && (ipu0.chcr & kChcrStr))
        ipu0Interrupt();
}

void completeCommand()
{
    // Leaves the busy words alone; VDEC and FDEC, which set them, clear them before coming here.
    ctrl() &= ~kIpuCtrlBusy;
    ipuCurCmd = -1;
}

void clearBusyWords()
{
    ipuReg(kIpuTopBusy) = 0;
    ipuReg(kIpuCmdBusy) = 0;
}

// A waiting decoder that has no coroutine to resume (a state saved while it waited): the
// command is given up.
void dropDecoderCommand()
{
    conPrintWarn("IPU: decoder command %d had nothing to resume and was dropped", 0, ipuCurCmd);
    ctrl() &= ~kIpuCtrlBusy;
    clearBusyWords();
    ipuCurCmd = -1;
    ipuCoroutine = nullptr;
}

void clearInputFifo()
{
    // The fill count lives in g_BP and is copied into IPU_CTRL on reads, so both must be cleared
    // together.
    std::memset(fifo_input, 0, sizeof(fifo_input));
    FIreadpos = FIwritepos = 0;
    g_BP.IFC = 0;
    ctrl() &= ~kIpuCtrlIfc;
}

void clearOutputFifo()
{
    std::memset(fifo_output, 0, sizeof(fifo_output));
    FOreadpos = FOwritepos = 0;
    setOfc(0);
}

void traceMatrix(const uint8_t* m)
{
    for (int row = 0; row < 8; ++row) {
        const uint8_t* r = m + row * 8;
        traceIpu("%02X %02X %02X %02X %02X %02X %02X %02X", r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
    }
}

// Reads the rest of a table of size bytes at dest, from byte g_nCmdPos[0]; true when full.
bool readTable(uint8_t* dest, int size)
{
    // The position counts bytes but ipuGetBytes is asked for bits: with 16 of 64 bytes read, it is
    // asked for 384 bits at dest + 16. The clamp keeps a bad position from writing outside the
    // table.
    const int at = std::clamp(g_nCmdPos[0], 0, size);
    g_nCmdPos[0] = at + ipuGetBytes(dest + at, (size - at) * 8, true);
    return g_nCmdPos[0] == size;
}

bool setiqStep(uint32_t command)
{
    // Bit 27 picks the matrix, so a continuation must pass the same command word;
    // ipuContinuePending takes it from IPU_CMD again.
    const bool nonIntra = (command & 0x08000000) != 0;
    uint8_t* m = nonIntra ? niq : iq;
    const bool done = readTable(m, 64);
    if (ipuTrace()) {
        traceIpu(nonIntra ? "Read non-intra quantization matrix from IPU FIFO."
                          : "Read intra quantization matrix from IPU FIFO.");
        traceMatrix(m);
    }
    return done;
}

void traceVqclut()
{
    char line[16 * 10 + 1];
    int n = 0;
    for (int i = 0; i < 16; ++i) {
        // An entry holds three 5-bit fields, printed from the top down: 0x7c1f prints as 31:00:31.
        const uint16_t e = vqclut[i];
        const char* gap = (i == 0 || i == 8) ? "" : " ";
        n += std::snprintf(line + n, sizeof(line) - size_t(n), "%s%02d:%02d:%02d", gap, (e >> 10) & 0x1f,
                           (e >> 5) & 0x1f, e & 0x1f);
    }
    traceIpu("IPU SETVQ command.\nRead VQCLUT table from IPU FIFO.");
    traceIpu("%s", line);
}

bool setvqStep()
{
    // 32 bytes are the 16 two-byte entries.
    const bool done = readTable(reinterpret_cast<uint8_t*>(vqclut), 32);
    if (done && ipuTrace())
        traceVqclut();
    return done;
}

void goPending(int code)
{
    // Both the code and BUSY are needed: BUSY makes the register accesses call ipuContinuePending,
    // and the code tells it what to resume.
    ipuCurCmd = code;
    ctrl() |= kIpuCtrlBusy;
    raiseIpuIrq();
}

// After a decoder's coroutine returned from its first entry.
void decoderStarted(int code)
{
    // A decoder that finished on its first entry never becomes pending, so its coroutine is
    // dropped and IPU0 closed right away. Otherwise the command is recorded as waiting, without
    // raising the interrupt.
    if (ipuDecodeDone) {
        ipuCoroutine = nullptr;
        endIpu0IfWaiting();
        if (code == kIpuBdec && (ctrl() & (kIpuCtrlEcd | kIpuCtrlScd)))
            raiseIpuIrq();
        return;
    }
    ipuReg(kIpuTopBusy) = kIpuBusyWord;
    ipuCurCmd = code;
    ctrl() |= kIpuCtrlBusy;
}

void bclr(uint32_t value)
{
    // The low 7 bits give the start offset, 0 to 127, within the first quadword. Quadwords already
    // taken from the FIFO are dropped too, by clearing FP and _readbits, or old bits would be
    // decoded ahead of the new stream.
    clearInputFifo();
    g_BP.BP = int32_t(value & 0x7f);
    g_BP.FP = 0;
    g_BP.spare = 0;
    ctrl() &= ~kIpuCtrlBusy;
    ipuReg(kIpuCmdBusy) = 0;
    std::memset(_readbits, 0, sizeof(_readbits));
    if (ipuTrace())
        traceIpu("Clear IPU input FIFO. Set Bit offset=0x%X", g_BP.BP);
    raiseIpuIrq();
}

// VDEC and FDEC: not done makes both busy words show and the command pending.
void shortDecode(int code, uint32_t value)
{
    // The skip of up to 63 bits is applied once, here. Continuations call the decode functions
    // directly, so a command that waits does not skip again.
    g_BP.BP += int32_t(value & 0x3f);
    const bool done = code == kIpuVdec ? ipuCmdVdec(value) : ipuCmdFdec();
    if (done)
        return;
    ipuReg(kIpuCmdBusy) = kIpuBusyWord;
    ipuReg(kIpuTopBusy) = kIpuBusyWord;
    pendingVdecWord = value;
    goPending(code);
}

// One continuation of a decoder coroutine; true when it finished.
bool resumeDecoder()
{
    // Control comes back when the decoder either waits again or ends, and ipuDecodeDone tells
    // which.
    coroutineEnter(ipuCoroutine);
    if (!ipuDecodeDone) {
        raiseIpuIrq();
        return false;
    }
    return true;
}

void decoderFinished()
{
    // The command is marked as over before IPU0 is closed, so that nothing done by ipu0Interrupt
    // finds it still pending.
    clearBusyWords();
    ipuCurCmd = -1;
    endIpu0IfWaiting();
    ipuCoroutine = nullptr;
}

// A continuation step that did not finish raises the line again.
bool stepDone(bool done)
{
    if (!done)
        raiseIpuIrq();
    return done;
}

} // namespace

// The one-time tables, built on the first reset through RST or the first load, or by a
// decoder that runs before either.
void ipuEnsureTables()
{
    // Later calls return at once, so callers that need the tables can call this freely.
    if (ipuTablesReady)
        return;
    ipuTablesInit();
    std::memset(ipuMb8, 0, sizeof(ipuMb8));
    std::memset(ipuMb16, 0, sizeof(ipuMb16));
    ipuTablesReady = 1;
}

uint32_t& ipuReg(uint32_t offset) { return hwReg(offset); }

void ipuDecoderPointersInit()
{
    // These are host addresses, valid for this run alone. They must be set again after a load,
    // because g_decoder is saved as raw bytes.
    g_decoder.mb8 = ipuMb8;
    g_decoder.mb16 = ipuMb16;
    g_decoder.rgb32 = ipuRgb32;
    g_decoder.rgb16 = ipuRgb16;
    g_decoder.intraQuantMatrix = iq;
    g_decoder.nonIntraQuantMatrix = niq;
    // 3 stands for a frame picture in MPEG-2.
    g_decoder.pictureStructure = 3;
    g_decoder.stride = 16;
}

void ipuHwInit()
{
    std::memset(memHw + 0x2000, 0, 0x40);
    g_BP = {};
    ipuDecoderPointersInit();
    // As a load sets it, so that a fresh machine saves what a loaded one does.
    g_decoder.scan = mpeg2_scan_norm.data();
}

void ipuHwReset()
{
    // Clears just the register block and the DMA state; the FIFOs and decoder state are reset by
    // ipuResetState.
    std::memset(memHw + 0x2000, 0, 0x40);
    g_nDMATransfer = 0;
}

void ipuShutdown() {}

void ipuResetState()
{
    // Clearing IPU_CTRL also drops the RST bit that led here, along with BUSY, so no pending
    // command remains. The quantisation matrices, the VQCLUT and the thresholds keep their
    // contents.
    ipuEnsureTables();
    clearInputFifo();
    clearOutputFifo();
    coded_block_pattern = 0;
    ctrl() = 0;
    ipuReg(kIpuTop) = 0;
    g_BP.BP = 0;
    g_BP.FP = 0;
    g_BP.spare = 0;
    g_nCmdIndex = 0;
    g_nCmdPos[0] = g_nCmdPos[1] = 0;
    ipuCurCmd = -1;
}

uint32_t ipuRegRead32(uint32_t address)
{
    const uint32_t offset = address & 0xff;
    // The pending command gets its turn before the register is read, so the caller sees the state
    // after that step. A polling loop relies on this to see BUSY clear.
    if (busy())
        ipuContinuePending();
    switch (offset) {
    case 0x10: {
        uint32_t& c = ctrl();
        // The live values are kept outside the register and folded in on each read: an input count
        // of 3 with block pattern 0x2a gives 0x2a03 in the low bits.
        c = (c & ~(kIpuCtrlIfc | kIpuCtrlCbp)) | (g_BP.IFC & 0xf) | (coded_block_pattern & 0x3f) << 8;
        if (!(c & kIpuCtrlBusy) && ipuTrace())
            traceIpu("Ipu read32: IPU_CTRL=0x%08X %x", c, cpuRegs.pc);
        return c;
    }
    case 0x20: {
        uint32_t& bp = ipuReg(kIpuBp);
        // Built from the bit position, the FIFO count and the quadwords already fetched: BP 0x25,
        // IFC 4, FP 1 and spare 1 give 0x00020425.
        bp = uint32_t(g_BP.BP & 0x7f) | uint32_t(g_BP.IFC) << 8 | uint32_t(g_BP.FP + g_BP.spare) << 16;
        if (ipuTrace())
            traceIpu("Ipu read32: IPU_BP=0x%08X", g_BP.BP);
        return bp;
    }
    }
    return ipuReg(0x2000 + offset);
}

uint64_t ipuRegRead64(uint32_t address)
{
    const uint32_t offset = address & 0xff;
    if (busy())
        ipuContinuePending();
    // Read after the continuation, so both halves belong to the same state. They are the stored
    // words, without the folding that ipuRegRead32 does.
    const uint32_t lo = ipuReg(0x2000 + offset);
    const uint32_t hi = ipuReg(0x2000 + offset + 4);
    switch (offset) {
    case 0x00:
        if ((lo & 0xffffff) && ipuTrace())
            traceIpu("Ipu read64: IPU_CMD=BUSY=%x, DATA=%08X", hi ? 1 : 0, lo);
        break;
    case 0x10: conPutWarn("reading 64bit IPU ctrl"); break;
    case 0x20: conPutWarn("reading 64bit IPU top"); break;
    case 0x30:
        if (ipuTrace())
            traceIpu("Ipu read64: IPU_TOP=%x,  bp = %d", lo, g_BP.BP);
        break;
    default:
        if (ipuTrace())
            traceIpu("Ipu read64: Unknown=%x", offset);
    }
    return uint64_t(hi) << 32 | lo;
}

void ipuRegWrite32(uint32_t address, uint32_t value)
{
    const uint32_t offset = address & 0xfff;
    if (busy())
        ipuContinuePending();
    switch (offset) {
    case 0x00:
        if (ipuTrace())
            traceIpu("Ipu write32: IPU_CMD=0x%08X", value);
        ipuCommandWrite(value);
        return;
    case 0x10: {
        uint32_t& c = ctrl();
        // A write reaches bits 16-17, 20-26 and 30. BUSY and the low half, with the FIFO counts
        // and result flags, keep their values, and the remaining bits become 0.
        c = (c & 0x8000ffff) | (value & 0x47f30000);
        if ((c & kIpuCtrlIdp) == kIpuCtrlIdp) {
            conPutLine("IPU Invalid Intra DC Precision, switching to 9 bits");
            c = (c & ~kIpuCtrlIdp) | 0x00010000;
        }
        // Tested after the merge, because the reset clears the whole register, including the bits
        // just written.
        if (c & kIpuCtrlRst)
            ipuResetState();
        if (ipuTrace())
            traceIpu("Ipu write32: IPU_CTRL=0x%08X", value);
        return;
    }
    }
    if (ipuTrace())
        traceIpu("Ipu write32: Unknown=%x", offset);
    ipuReg(0x2000 + offset) = value;
}

void ipuRegWrite64(uint32_t address, uint32_t low, uint32_t high)
{
    const uint32_t offset = address & 0xfff;
    if (busy())
        ipuContinuePending();
    // Just the low word counts as a command; the high word is ignored.
    if (offset == 0x00) {
        if (ipuTrace())
            traceIpu("Ipu write64: IPU_CMD=0x%08X", low);
        ipuCommandWrite(low);
        return;
    }
    if (ipuTrace())
        traceIpu("Ipu write64: Unknown=%x", offset);
    ipuReg(0x2000 + offset) = low;
    ipuReg(0x2000 + offset + 4) = high;
}

void ipuCommandWrite(uint32_t value)
{
    if (busy())
        conPutLine("IPU BUSY!");
    // The flags report on the last command, so they are cleared before the new one can set them.
    ctrl() &= ~(kIpuCtrlEcd | kIpuCtrlScd);
    // Kept because SETIQ, CSC and PACK fetch their options from here again when they continue.
    ipuReg(kIpuCmd) = value;
    g_nCmdPos[0] = 0;

    const int code = int(value >> 28);
    switch (code) {
    case kIpuBclr:
        bclr(value);
        return;
    case kIpuSetth:
        // The casts keep 8 bits of each field: a word ending in 0x200010 sets the thresholds to
        // 0x10 and 0x20.
        s_thresh[0] = uint8_t(value);
        s_thresh[1] = uint8_t(value >> 16);
        if (ipuTrace())
            traceIpu("IPU SETTH (Set threshold value)command %x.", value & 0xff00ff);
        raiseIpuIrq();
        return;
    case kIpuIdec:
    case kIpuBdec:
        // Must be cleared before the decoder starts, since decoderStarted uses it to tell an end
        // from a wait.
        ipuDecodeDone = 0;
        if (code == kIpuIdec)
            ipuCmdIdec(value);
        else
            ipuCmdBdec(value);
        decoderStarted(code);
        return;
    case kIpuFdec:
        if (ipuTrace())
            traceIpu("IPU FDEC command. Skip 0x%X bits, FIFO 0x%X qwords, BP 0x%X, FP %d, CHCR 0x%x, %x",
                     value & 0x3f, g_BP.IFC, g_BP.BP, g_BP.FP, dmaChannel(kDmaIpu1).chcr, cpuRegs.pc);
        [[fallthrough]];
    case kIpuVdec:
        shortDecode(code, value);
        return;
    case kIpuSetiq:
        if (ipuTrace()) {
            traceIpu("IPU SETIQ command.");
            if (value & 0x3f)
                traceIpu("Skip %d bits.", value & 0x3f);
        }
        // Skipped here and not in setiqStep, which runs again on continuation and would otherwise
        // skip twice.
        g_BP.BP += int32_t(value & 0x3f);
        if (setiqStep(value))
            return;
        break;
    case kIpuSetvq:
        if (setvqStep())
            return;
        break;
    case kIpuCsc:
        // The second position and the index start at 0 for CSC and PACK. Continuations must not
        // reset them, or the work already done would be repeated.
        g_nCmdPos[1] = 0;
        g_nCmdIndex = 0;
        if (ipuCmdCsc(value)) {
            endIpu0IfWaiting();
            return;
        }
        break;
    case kIpuPack:
        g_nCmdPos[1] = 0;
        g_nCmdIndex = 0;
        if (ipuCmdPack(value))
            return;
        break;
    }
    // Commands that finished have returned above, so this is reached by those still short of data
    // and by codes without a case.
    goPending(code);
}

void ipuContinuePending()
{
    // A step that does not finish returns at once and leaves the command pending. Finished
    // commands leave the switch for completeCommand, except the decoders, which do their own
    // completion.
    switch (ipuCurCmd) {
    case kIpuIdec:
    case kIpuBdec:
        if (ipuCoroutine == nullptr) {
            dropDecoderCommand();
            return;
        }
        if (!resumeDecoder())
            return;
        // The code is tested before decoderFinished, which sets it to -1. IDEC also clears the
        // output count, which BDEC leaves alone.
        if (ipuCurCmd == kIpuIdec) {
            ctrl() &= ~(kIpuCtrlOfc | kIpuCtrlBusy);
            decoderFinished();
        } else {
            ctrl() &= ~kIpuCtrlBusy;
            decoderFinished();
            if (ctrl() & (kIpuCtrlEcd | kIpuCtrlScd))
                raiseIpuIrq();
        }
        return;
    case kIpuVdec:
    case kIpuFdec:
        // VDEC needs its saved word because IPU_CMD shows a busy value while it waits; FDEC takes
        // none.
        if (!stepDone(ipuCurCmd == kIpuVdec ? ipuCmdVdec(pendingVdecWord) : ipuCmdFdec()))
            return;
        clearBusyWords();
        break;
    case kIpuSetiq:
        if (!stepDone(setiqStep(ipuReg(kIpuCmd))))
            return;
        break;
    case kIpuSetvq:
        if (!stepDone(setvqStep()))
            return;
        break;
    case kIpuCsc:
        if (!stepDone(ipuCmdCsc(ipuReg(kIpuCmd))))
            return;
        endIpu0IfWaiting();
        break;
    case kIpuPack:
        if (!stepDone(ipuCmdPack(ipuReg(kIpuCmd))))
            return;
        break;
    // BUSY without a known command is ended here, so that it does not stay set for good.
    default:
        conPrintLine("Unknown IPU command: %x", 0, ipuReg(kIpuCmd) >> 28);
        break;
    }
    completeCommand();
}

int ipuInFifoWrite(const void* data, int qwords)
{
    // Takes no more than fits: with 6 quadwords held, an offer of 5 takes 2. The caller must keep
    // the rest and offer it again.
    const int n = std::clamp(std::min(8 - int(g_BP.IFC), qwords), 0, 8);
    const uint8_t* src = static_cast<const uint8_t*>(data);
    for (int q = 0; q < n; ++q) {
        std::memcpy(&fifo_input[FIwritepos], src + q * 16, 16);
        FIwritepos = (FIwritepos + 4) & (kIpuFifoWords - 1);
    }
    g_BP.IFC = uint16_t(g_BP.IFC + n);
    return n;
}

bool ipuInFifoRead(void* dest)
{
    // An empty FIFO first asks IPU1 for data. The count is tested again because a non-zero result
    // alone does not show that a quadword arrived. On false, dest is untouched.
    if (g_BP.IFC == 0 && dmaIPU1() == 0)
        return false;
    if (g_BP.IFC == 0)
        return false;
    std::memcpy(dest, &fifo_input[FIreadpos], 16);
    std::memset(&fifo_input[FIreadpos], 0, 16);
    FIreadpos = (FIreadpos + 4) & (kIpuFifoWords - 1);
    g_BP.IFC -= 1;
    return true;
}

int ipuOutFifoWrite(const void* data, int qwords)
{
    // A full FIFO gets one chance to drain before the free space is worked out. The result can
    // still be less than asked for, down to 0, and the caller must hold on to the rest.
    if (ipuCtrlOfc() >= 8)
        dmaIPU0();
    const int n = std::clamp(std::min(8 - int(ipuCtrlOfc()), qwords), 0, 8);
    const uint8_t* src = static_cast<const uint8_t*>(data);
    for (int q = 0; q < n; ++q) {
        std::memcpy(&fifo_output[FOwritepos], src + q * 16, 16);
        FOwritepos = (FOwritepos + 4) & (kIpuFifoWords - 1);
    }
    // The count is raised before dmaIPU0 runs, so that the channel sees the new quadwords.
    setOfc(ipuCtrlOfc() + uint32_t(n));
    dmaIPU0();
    return n;
}

namespace {

void outFifoTake(uint8_t* dest)
{
    std::memcpy(dest, &fifo_output[FOreadpos], 16);
    std::memset(&fifo_output[FOreadpos], 0, 16);
    FOreadpos = (FOreadpos + 4) & (kIpuFifoWords - 1);
}

} // namespace

void ipuOutFifoRead(void* dest)
{
    // On an empty FIFO dest keeps its old contents.
    if (ipuCtrlOfc() == 0)
        return;
    setOfc(ipuCtrlOfc() - 1);
    outFifoTake(static_cast<uint8_t*>(dest));
}

void ipuOutFifoReadN(void* dest, int n)
{
    // There is no check here: n must not exceed the output count, which is a 4-bit field and would
    // wrap, so 2 minus 3 would read as 15.
    setOfc(ipuCtrlOfc() - uint32_t(n));
    for (int q = 0; q < n; ++q)
        outFifoTake(static_cast<uint8_t*>(dest) + q * 16);
}

namespace {

// What a state file can hold that the code would index with: the ring positions, the
// cursor slot, the fill counts and the pending command's byte and quadword positions in
// its macroblock are brought back into their ranges.
void sanitiseLoaded()
{
    g_nCmdPos[0] = std::max(g_nCmdPos[0], 0);
    g_nCmdPos[1] = std::max(g_nCmdPos[1], 0);
    // The mask gives a multiple of 4 from 0 to 28, the start of one of eight quadwords: 0x17
    // becomes 0x14.
    FIreadpos &= 0x1c;
    FIwritepos &= 0x1c;
    FOreadpos &= 0x1c;
    FOwritepos &= 0x1c;
    g_BP.IFC = std::min<uint16_t>(g_BP.IFC, 8);
    g_BP.FP = std::min<uint8_t>(g_BP.FP, 2);
    g_BP.BP = std::max(g_BP.BP, 0);
}

} // namespace

void ipuFreeze(StateArchive& archive)
{
    const bool writing = archive.isWriting();
    // Only a save lets the pending command go on: before a load it would run against the
    // memory and registers already loaded.
    if (writing && busy())
        ipuContinuePending();

    // The calls below serve both directions, so their order and sizes are the file layout.
    archive.freezeSection("IPU");
    archive.freezeBytes(&g_nDMATransfer, 4);
    archive.freezeBytes(&FIreadpos, 4);
    archive.freezeBytes(&FIwritepos, 4);
    archive.freezeBytes(fifo_input, sizeof(fifo_input));
    archive.freezeBytes(&FOreadpos, 4);
    archive.freezeBytes(&FOwritepos, 4);
    archive.freezeBytes(fifo_output, sizeof(fifo_output));
    archive.freezeBytes(&g_BP, sizeof(g_BP));
    archive.freezeBytes(niq, sizeof(niq));
    archive.freezeBytes(iq, sizeof(iq));
    archive.freezeBytes(vqclut, sizeof(vqclut));
    archive.freezeBytes(s_thresh, sizeof(s_thresh));
    archive.freezeBytes(&coded_block_pattern, 4);
    archive.freezeBytes(&g_decoder, sizeof(g_decoder));
    archive.freezeBytes(mpeg2_scan_norm.data(), 64);
    archive.freezeBytes(mpeg2_scan_alt.data(), 64);
    archive.freezeBytes(g_nCmdPos, sizeof(g_nCmdPos));
    archive.freezeBytes(&g_nCmdIndex, 4);
    archive.freezeBytes(&ipuCurCmd, 4);
    archive.freezeBytes(_readbits, sizeof(_readbits));
    // A pointer means nothing in another run, so the cursor is stored as an offset into _readbits.
    int32_t cursor = int32_t(readbitsCursor - _readbits);
    archive.freezeBytes(&cursor, 4);
    if (writing)
        return;

    // Limits the offset to 0, 16, 32 or 48, so at least 32 of the 80 bytes follow the cursor.
    readbitsCursor = _readbits + (cursor & 0x30);
    sanitiseLoaded();
    // The load has just overwritten g_decoder with the host pointers of the run that saved it.
    ipuDecoderPointersInit();
    // The scans are constant: a file written before the first reset holds them unpermuted,
    // so they are derived again rather than taken from it.
    ipuEnsureTables();
    // Called directly as well, because ipuEnsureTables does nothing once the tables exist, while
    // the load has just replaced the scan arrays.
    ipuScanTablesBuild();
    // The saved scan pointer cannot be used either, so the choice is made again from the AS bit of
    // the loaded IPU_CTRL.
    g_decoder.scan = (ctrl() & kIpuCtrlAs) ? mpeg2_scan_alt.data() : mpeg2_scan_norm.data();
    ipuOutPendingData = nullptr;
    ipuOutPendingQwc = 0;
    // No coroutine survives a load: a decoder that was waiting is dropped.
    ipuCoroutine = nullptr;
    // Without this, BUSY would stay set for a command whose stack is gone. The other commands can
    // go on from their saved positions.
    if (ipuCurCmd == kIpuIdec || ipuCurCmd == kIpuBdec)
        dropDecoderCommand();
}

void ipuDumpState()
{
    // Scalars are printed by value, but arrays and structures just by the low 32 bits of their
    // host address.
    conPrintLine("g_nDMATransfer = 0x%x.", 0, g_nDMATransfer);
    conPrintLine("FIreadpos = 0x%x, FIwritepos = 0x%x.", 0, FIreadpos, FIwritepos);
    conPrintLine("fifo_input = 0x%x.", 0, uint32_t(uintptr_t(fifo_input)));
    conPrintLine("FOreadpos = 0x%x, FOwritepos = 0x%x.", 0, FOreadpos, FOwritepos);
    conPrintLine("fifo_output = 0x%x.", 0, uint32_t(uintptr_t(fifo_output)));
    conPrintLine("g_BP = 0x%x.", 0, uint32_t(uintptr_t(&g_BP)));
    conPrintLine("niq = 0x%x, iq = 0x%x.", 0, uint32_t(uintptr_t(niq)), uint32_t(uintptr_t(iq)));
    conPrintLine("vqclut = 0x%x.", 0, uint32_t(uintptr_t(vqclut)));
    conPrintLine("s_thresh = 0x%x.", 0, uint32_t(uintptr_t(s_thresh)));
    conPrintLine("coded_block_pattern = 0x%x.", 0, coded_block_pattern);
    conPrintLine("g_decoder = 0x%x.", 0, uint32_t(uintptr_t(&g_decoder)));
    conPrintLine("mpeg2_scan_norm = 0x%x, mpeg2_scan_alt = 0x%x.", 0, uint32_t(uintptr_t(mpeg2_scan_norm.data())),
                 uint32_t(uintptr_t(mpeg2_scan_alt.data())));
    conPrintLine("g_nCmdPos = 0x%x.", 0, uint32_t(uintptr_t(g_nCmdPos)));
    conPrintLine("g_nCmdIndex = 0x%x.", 0, g_nCmdIndex);
    conPrintLine("ipuCurCmd = 0x%x.", 0, ipuCurCmd);
    conPrintLine("_readbits = 0x%x.", 0, uint32_t(uintptr_t(_readbits)));
    conPrintLine("temp will equal 0x%x.", 0, uint32_t(readbitsCursor - _readbits));
    conPrintLine("", 0);
}
