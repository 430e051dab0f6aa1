// STAND-IN until the IPU decoders land: the decoding commands and the one-time tables, in
// the least form that exercises the command layer. IDEC and BDEC run in the decoder
// coroutine and wait for 32 bits of input before they finish, VDEC and FDEC need 32 bits,
// CSC and PACK finish at once; nothing is decoded or converted.
#include "dma/ipu.h"

#include "dma/ipu_bits.h"
#include "dma/ipu_tables.h"

namespace {

void waitForInputBody(void* done)
{
    ipuBitstreamInit(g_decoder);
    ipuBitstreamReturn(g_decoder);
    *static_cast<int32_t*>(done) = 1;
    for (;;)
        coroutineYield();
}

void startDecoder(uint32_t command)
{
    g_BP.BP += int32_t(command & 0x3f);
    ipuCoroutine = coroutineCreate(waitForInputBody, &ipuDecodeDone, ipuCoroutineStack, sizeof(ipuCoroutineStack));
    coroutineEnter(ipuCoroutine);
}

bool peekTop()
{
    uint8_t bytes[4];
    if (!ipuGetBits32(bytes, false))
        return false;
    ipuReg(kIpuTop) = ipuBigEndian32(bytes);
    return true;
}

} // namespace

void ipuCmdIdec(uint32_t command) { startDecoder(command); }
void ipuCmdBdec(uint32_t command) { startDecoder(command); }
bool ipuCmdVdec(uint32_t) { return peekTop(); }
bool ipuCmdFdec() { return peekTop(); }
bool ipuCmdCsc(uint32_t) { return true; }
bool ipuCmdPack(uint32_t) { return true; }
void ipuTablesInit() { ipuScanTablesBuild(); }
