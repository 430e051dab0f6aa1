// gsStateReplay: a GS state file with its recording, played to a GS plugin.
//
// Input: the uncompressed stream of the file (the target writes it gzip-compressed): the
// u32 state version, the u32 frame count, the GS register copy, the CSR flag and the GS
// thread's section, the "GS" plugin record (s32 size, then its bytes), then the records
// of the recording: a u32 type (1-3 GIF path, 4 vsync) and for paths a u32 quadword count
// and the data. The GS plugin here reads every byte it is handed and walks the GIF tags of
// paths 2 and 3; the replay stops at the third vsync it plays.

#include <zlib.h>

#include <vector>

#include "foundation/exceptions.h"
#include "foundation/state_archive.h"
#include "fuzz_support.h"
#include "gs/gif_path.h"
#include "gs/gs_link.h"
#include "plugin_host/plugins.h"
#include "system/function_keys.h"

namespace {

volatile uint32_t sink;
int vsyncs;

void touch(const void* data, size_t bytes)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes; ++i)
        sum += static_cast<const uint8_t*>(data)[i];
    sink = sum;
}

void PS2E_CALL gsSetBaseMem(void*) {}
void PS2E_CALL gsIrqCallback(PluginIrqCallback) {}
int32_t PS2E_CALL gsOpen(void*, const char*, int32_t) { return 0; }
void PS2E_CALL gsClose() {}
int32_t PS2E_CALL padOpen(void*) { return 0; }
void PS2E_CALL padClose() {}
void PS2E_CALL gsVsync(int32_t) {}

// Path 1 hands over the whole of VU1's data memory.
void PS2E_CALL gsTransfer1(uint32_t* mem, uint32_t) { touch(mem, 0x4000); }

void PS2E_CALL gsTransfer2(uint32_t* mem, uint32_t qwc)
{
    touch(mem, size_t(qwc) * 16);
    GifPathState state{};
    gifPathWalk(state, 1, reinterpret_cast<const uint8_t*>(mem), qwc);
}

void PS2E_CALL gsTransfer3(uint32_t* mem, uint32_t qwc)
{
    touch(mem, size_t(qwc) * 16);
    GifPathState state{};
    gifPathWalk(state, 1, reinterpret_cast<const uint8_t*>(mem), qwc);
}

int32_t PS2E_CALL gsFreeze(int32_t mode, PluginFreezeData* data)
{
    if (mode == kFreezeSize)
        data->size = 0;
    else if (mode == kFreezeLoad)
        touch(data->data, size_t(data->size));
    return 0;
}

void pollKeys()
{
    if (++vsyncs >= 3)
        gsRecordState = 4;
}

void bindPlugins()
{
    GSsetBaseMem = gsSetBaseMem;
    GSirqCallback = gsIrqCallback;
    GSopen = gsOpen;
    GSclose = gsClose;
    PAD1open = padOpen;
    PAD1close = padClose;
    GSvsync = gsVsync;
    GSgifTransfer1 = gsTransfer1;
    GSgifTransfer2 = gsTransfer2;
    GSgifTransfer3 = gsTransfer3;
    GSfreeze = gsFreeze;
    gsReplayPollKeys = pollKeys;
}

// A GIF tag: NLOOP, EOP, FLG, NREG and the 64-bit REGS.
void gifTag(uint32_t* q, uint32_t nloop, bool eop, uint32_t flg, uint32_t nreg, uint64_t regs)
{
    q[0] = nloop | (eop ? 0x8000u : 0);
    q[1] = (flg << 26) | (nreg << 28);
    q[2] = uint32_t(regs);
    q[3] = uint32_t(regs >> 32);
}

// A recording made the way F11 makes one: packets on all three paths across two vsyncs.
void writeSeeds()
{
    const std::string path = fuzz::workPath("seed.gs");
    gsRecordStart(path);
    gsRecordVsync();
    std::vector<uint32_t> vu1(0x4000 / 4, 0);
    gifTag(vu1.data() + 0x3FE0 / 4, 1, true, kGifFlgPacked, 1, 0xE); // A+D
    vu1[0x3FF0 / 4] = 0x12345678;
    vu1[0x3FF8 / 4] = 0x4C; // FRAME_1
    gsPath1Transfer(reinterpret_cast<uint8_t*>(vu1.data()), 0x3FE0);
    std::vector<uint32_t> path2(4 * 6, 0);
    gifTag(path2.data(), 1, false, kGifFlgReglist, 2, 0x21);
    gifTag(path2.data() + 8, 2, true, kGifFlgImage, 0, 0);
    gsPath2Transfer(path2.data(), 5);
    gsRecordVsync();
    std::vector<uint32_t> path3(4 * 3, 0x33);
    gifTag(path3.data(), 2, true, kGifFlgImage, 0, 0);
    gsPath3Transfer(path3.data(), 3);
    gsRecordVsync();
    gsRecordStop();
    gzFile gz = gzopen(path.c_str(), "rb");
    std::vector<uint8_t> stream;
    uint8_t chunk[4096];
    int n;
    while ((n = gzread(gz, chunk, sizeof chunk)) > 0)
        stream.insert(stream.end(), chunk, chunk + n);
    gzclose(gz);
    fuzz::writeSeed("three_paths.gs", stream.data(), stream.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietProcess();
    fuzz::bootMachineOnce();
    fuzz::coldReset();
    bindPlugins();
    if (fuzz::seedFolder()) {
        writeSeeds();
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = fuzz::workPath("replay.gs");
    gzFile gz = gzopen(path.c_str(), "wb1");
    if (gz == nullptr)
        std::abort();
    if (size != 0 && gzwrite(gz, data, unsigned(size)) != int(size))
        std::abort();
    gzclose(gz);

    vsyncs = 0;
    gsRecordState = 0;
    try {
        gsStateReplay(path);
    } catch (const Exception::BaseException&) {
        // A damaged file is reported by the caller.
    }
    gsRecordState = 0;
    return 0;
}
