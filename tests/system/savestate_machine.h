// Savestate tests on the whole EE and IOP memory map after a cold reset, with in-process
// plugin freeze functions: a GS and a pad that keep a few bytes of state and can be told to
// fail a mode. Slot files go to "sstates" in the current folder.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

#include <gtest/gtest.h>

#include "ee/boot_machine.h"
#include "foundation/state_archive.h"
#include "gs/gs_link.h"
#include "iop/memory.h"
#include "iop/registers.h"
#include "plugin_host/plugins.h"
#include "support/log_capture.h"
#include "system/lifecycle.h"
#include "system/recovery.h"

// Shared base for savestate tests: a machine in a known state whose plugins are in-memory fakes.
// SetUp keeps the globals it replaces, cold resets, points the GS and PAD1 freeze pointers at the
// fakes and fills memories and registers with a seeded pattern; TearDown undoes this. A test then
// saves or loads through the archive helpers and compares a digest of the machine and the bytes
// the fakes hold. The gzip helpers let it look at or alter a slot's uncompressed stream in
// between.
struct FakeFreezer {
    std::vector<uint8_t> state;
    int32_t failMode = -1; // the mode that answers -1
    int loads = 0;
    std::vector<std::thread::id> threads; // the thread of every call

    int32_t freeze(int32_t mode, PluginFreezeData* data)
    {
        // Recorded before the failure check, so refused calls are listed too.
        threads.push_back(std::this_thread::get_id());
        if (mode == failMode)
            return -1;
        if (mode == kFreezeSize) {
            data->size = static_cast<int32_t>(state.size());
        } else if (mode == kFreezeSave) {
            // The caller's buffer must already hold the number of bytes the size mode reported.
            std::memcpy(data->data, state.data(), state.size());
            data->size = static_cast<int32_t>(state.size());
        } else {
            // Every remaining mode is taken as a load, which replaces the old state whole,
            // whatever its length was.
            state.assign(data->data, data->data + data->size);
            ++loads;
        }
        return 0;
    }
};
// The freeze pointers are plain functions without an object argument, so each fake is a global
// with its own forwarding function.
inline FakeFreezer fakeGs, fakePad;
inline int32_t PS2E_CALL fakeGsFreeze(int32_t mode, PluginFreezeData* data) { return fakeGs.freeze(mode, data); }
inline int32_t PS2E_CALL fakePadFreeze(int32_t mode, PluginFreezeData* data) { return fakePad.freeze(mode, data); }

using Bytes = std::vector<uint8_t>;

inline std::vector<std::string> shownBoxes;
inline void recordBox(const char* text, const char*) { shownBoxes.push_back(text); }

// The uncompressed stream of a gzip file.
inline Bytes gunzipFile(const std::string& path)
{
    Bytes out;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f)
        return out;
    uint8_t chunk[65536];
    int n;
    // gzread gives 0 at the end and -1 on an error. Both end the loop, so a damaged file yields
    // the bytes read before the error.
    while ((n = gzread(f, chunk, sizeof chunk)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    gzclose(f);
    return out;
}

inline void gzipFile(const std::string& path, const Bytes& bytes)
{
    gzFile f = gzopen(path.c_str(), "wb");
    if (!bytes.empty())
        gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(f);
}

// The file as it lies on disk, still compressed; empty when it cannot be opened.
inline Bytes fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts globals back as they were, last kept first.
class GlobalsKept {
public:
    template <typename T>
    void keep(T& var)
    {
        // The value is copied now but the variable is held by reference, so it must outlive the
        // restore.
        undo_.push_back([&var, saved = var] { var = saved; });
    }
    template <typename T, typename... More>
    void keep(T& var, More&... more)
    {
        keep(var);
        keep(more...);
    }
    void restore()
    {
        // Backwards, so a variable kept twice ends at its oldest value: kept at 1, then again at
        // 2, it is set to 2 and then to 1.
        for (auto it = undo_.rbegin(); it != undo_.rend(); ++it)
            (*it)();
        undo_.clear();
    }

private:
    std::vector<std::function<void()>> undo_;
};

class SavestateMachine : public BootMachine {
protected:
    void SetUp() override
    {
        BootMachine::SetUp();
        // Must come before the assignments below, or the test's own values would be restored.
        kept.keep(GSfreeze, SPU2freeze, DEV9freeze, USBfreeze, PAD1freeze, PAD2freeze, GSsetGameCRC,
            emuSettings.Options, pluginsInited, pluginOpenMask, cdvdPluginMissing, emuSettings.CloseGsOnEscape,
            showMsgBoxHook);
        emuSettings.Options = 0;
        coldReset();
        fakeGs = {{0x47, 0x53, 1, 2, 3}, -1, 0, {}};
        fakePad = {{0x50, 0x41, 0x44}, -1, 0, {}};
        GSfreeze = fakeGsFreeze;
        PAD1freeze = fakePadFreeze;
        SPU2freeze = DEV9freeze = USBfreeze = PAD2freeze = nullptr;
        GSsetGameCRC = nullptr;
        // Every plugin counts as open, so a resume opens nothing; tests whose action closes
        // plugins clear the mask, so that nothing is called.
        pluginsInited = true;
        pluginOpenMask = kAllPluginsOpen;
        cdvdPluginMissing = true;
        sysStateLive = true;
        gameElfCrc = 0x00A1B2C3;
        std::filesystem::create_directories("sstates");
        seedMachine(1);
        shownBoxes.clear();
        showMsgBoxHook = recordBox;
    }
    void TearDown() override
    {
        stateRecoveryClear();
        // These two are not among the kept globals, so they are reset by hand.
        sysStateLive = false;
        gameElfCrc = 0;
        kept.restore();
        std::error_code ec;
        std::filesystem::remove_all("sstates", ec);
    }

    // Distinct contents in the memories and registers the walk carries.
    static void seedMachine(uint8_t seed)
    {
        // Sums wrap to a byte: with seed 1, i = 40 puts 281 - 256 = 25 in memRam. Another seed
        // changes every byte written here, so a load that misses one of these areas shows.
        for (uint32_t i = 0; i < 0x1000; ++i) {
            memRam[0x200000 + i] = uint8_t(i * 7 + seed);
            iopRam[0x10000 + i] = uint8_t(i * 3 + seed);
            memScratchpad[i] = uint8_t(i + seed);
        }
        cpuRegs.GPR[8].UD[0] = 0x1122334455667700ull + seed;
        iopCpuState.GPR[9] = 0xABCD0000u + seed;
        gsRegisterCopy[0x10] = seed;
    }

    // An FNV-1a hash chained over whole memories and register structs, so one differing byte
    // shows. Plugin state is not included; tests compare that separately.
    static uint32_t machineDigest()
    {
        uint32_t h = 2166136261u;
        auto mix = [&h](const void* p, size_t n) {
            for (size_t i = 0; i < n; ++i)
                h = (h ^ static_cast<const uint8_t*>(p)[i]) * 16777619u;
        };
        mix(memRam, kMemRamSize);
        mix(memScratchpad, kMemScratchpadSize);
        mix(iopRam, kIopRamSize);
        mix(&cpuRegs, sizeof cpuRegs);
        mix(&iopCpuState, sizeof iopCpuState);
        mix(gsRegisterCopy, sizeof gsRegisterCopy);
        return h;
    }

    static void saveTo(const std::string& path)
    {
        StateArchiveFileWriter writer(path);
        writer.freezeMachine();
        writer.finish();
    }
    // Loads straight into the live machine; an exception from a refused file passes on to the
    // test.
    static void loadFrom(const std::string& path)
    {
        StateArchiveFileReader reader(path);
        reader.freezeMachine();
    }

    static constexpr uint8_t kAllPluginsOpen = 0xFF;
    LogCapture log;
    GlobalsKept kept;
};
