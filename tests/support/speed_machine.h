// The whole machine the speed guests run on, as the program runs it: the project's boot ROM,
// both interpreters, the project's plugins (recording GS, scripted pad, null SPU2, DEV9, USB
// and FW; no disc), no frame limiter and no GS thread. The guests are the EE-busy kernel, the
// IOP and DMA-busy pair and the idle loop. Used by the whole-machine benchmark and by the
// tests that run those guests for many fields.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bootrom.h"
#include "ee/events.h"
#include "ee/interpreter.h"
#include "ee/memory.h"
#include "ee/registers.h"
#include "foundation/cpudetect.h"
#include "foundation/paths.h"
#include "foundation/simdstate.h"
#include "gs/gs_link.h"
#include "iop/cdvd.h"
#include "iop/cpu_provider.h"
#include "iop/memory.h"
#include "plugin_host/plugins.h"
#include "settings/settings.h"
#include "speed_dma_busy.h"
#include "speed_ee_busy.h"
#include "speed_idle.h"
#include "speed_iop_busy.h"
#include "support/test_env.h"
#include "system/function_keys.h"
#include "system/gui_run.h"
#include "system/lifecycle.h"
#include "system/memory_setup.h"
#include "system/plugin_lifecycle.h"
#include "system/recovery.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace speed {

struct Guest {
    const char* name;
    const unsigned char* ee;
    size_t eeSize;
    const unsigned char* iop; // null: the IOP idles in the boot ROM
    size_t iopSize;
};

inline const Guest kGuests[] = {
    {"EE-busy", guest_speed_ee_busy, guest_speed_ee_busy_size, nullptr, 0},
    {"IOP+DMA-busy", guest_speed_dma_busy, guest_speed_dma_busy_size, guest_speed_iop_busy, guest_speed_iop_busy_size},
    {"idle", guest_speed_idle, guest_speed_idle_size, nullptr, 0},
};

// Where the EE guests keep their count of interrupts and their trace (speed_trace.inc).
inline constexpr uint32_t kResult = 0x00180000;
inline constexpr uint32_t kTrace = kResult + 0x100;
inline constexpr uint32_t kTraceEntries = 1024;
// The IOP kernel's: kernel passes at +0, interrupts taken at +8; its trace of 256 entries.
inline constexpr uint32_t kIopResult = 0x0001fff0;
inline constexpr uint32_t kIopTrace = 0x00020000;
inline constexpr uint32_t kIopTraceEntries = 256;

#ifdef _WIN32
inline constexpr const char* kLibSuffix = ".dll";
#else
inline constexpr const char* kLibSuffix = ".so";
#endif
inline constexpr uint32_t kEscape = 27;
inline constexpr uint32_t kIopMarker = 0x10b0071e; // the boot ROM's IOP starts the program after it

// Called with the field number (from 1) at every vsync the GS gets.
inline void (*fieldObserver)(uint32_t field) = nullptr;
inline uint32_t fieldsSeen = 0;
inline GSvsyncFn realGsVsync = nullptr;
inline void PS2E_CALL observedVsync(int32_t field)
{
    realGsVsync(field);
    ++fieldsSeen;
    if (fieldObserver)
        fieldObserver(fieldsSeen);
}

inline uint32_t ramWord(uint32_t phys)
{
    uint32_t v;
    std::memcpy(&v, memRam + phys, 4);
    return v;
}

inline uint32_t iopRamWord(uint32_t phys)
{
    uint32_t v;
    std::memcpy(&v, iopRam + phys, 4);
    return v;
}

// Every export pointer of the seven kinds, kept and put back as one block.
struct PluginExports {
#define SPEED_PLUGIN_FIELD(name, need, result, params) name##Fn name;
#define SPEED_PLUGIN_PAD_FIELD(op, need, result, params) PAD##op##Fn PAD1##op, PAD2##op;
    PS2E_PLUGIN_EXPORTS(SPEED_PLUGIN_FIELD, SPEED_PLUGIN_PAD_FIELD, SPEED_PLUGIN_FIELD)
#undef SPEED_PLUGIN_FIELD
#undef SPEED_PLUGIN_PAD_FIELD

    static PluginExports current()
    {
        PluginExports s;
#define SPEED_PLUGIN_SAVE(name, need, result, params) s.name = ::name;
#define SPEED_PLUGIN_PAD_SAVE(op, need, result, params) s.PAD1##op = ::PAD1##op, s.PAD2##op = ::PAD2##op;
        PS2E_PLUGIN_EXPORTS(SPEED_PLUGIN_SAVE, SPEED_PLUGIN_PAD_SAVE, SPEED_PLUGIN_SAVE)
#undef SPEED_PLUGIN_SAVE
#undef SPEED_PLUGIN_PAD_SAVE
        return s;
    }
    void install() const
    {
#define SPEED_PLUGIN_LOAD(name, need, result, params) ::name = name;
#define SPEED_PLUGIN_PAD_LOAD(op, need, result, params) ::PAD1##op = PAD1##op, ::PAD2##op = PAD2##op;
        PS2E_PLUGIN_EXPORTS(SPEED_PLUGIN_LOAD, SPEED_PLUGIN_PAD_LOAD, SPEED_PLUGIN_LOAD)
#undef SPEED_PLUGIN_LOAD
#undef SPEED_PLUGIN_PAD_LOAD
    }
};

// The project's plugins, bound and started once for the whole process; their libraries stay
// loaded, so that no later load elsewhere unloads them. Null, with the reason, when they did
// not load.
inline const PluginExports* projectPlugins(std::string& error)
{
    static std::string failure = "not tried";
    static const PluginExports bound = [] {
        const PluginExports before = PluginExports::current();
        void** handles[] = {&pluginLibGS, &pluginLibPAD1, &pluginLibPAD2, &pluginLibSPU2, &pluginLibDEV9,
            &pluginLibUSB, &pluginLibFW};
        void* kept[std::size(handles)];
        for (size_t i = 0; i < std::size(handles); ++i) {
            kept[i] = *handles[i];
            *handles[i] = nullptr;
        }
        const std::string dir = KOVRA_PLUGINS_DIR;
        auto lib = [&](const char* stem) { return pathJoin(dir, std::string(stem) + kLibSuffix); };
        failure.clear();
        if (pluginBindGs(lib("gsRecord")) || pluginBindPad1(lib("padScript")) || pluginBindPad2(lib("padScript"))
            || pluginBindSpu2(lib("spu2Null")) || pluginBindDev9(lib("dev9Null")) || pluginBindUsb(lib("usbNull"))
            || pluginBindFw(lib("fwNull")))
            failure = "the project's plugins did not load from " + dir;
        else if (GSinit() || SPU2init() || DEV9init() || USBinit() || FWinit())
            failure = "a plugin did not start";
        const PluginExports s = PluginExports::current();
        before.install();
        for (size_t i = 0; i < std::size(handles); ++i)
            *handles[i] = kept[i];
        return s;
    }();
    if (!failure.empty()) {
        error = failure;
        return nullptr;
    }
    return &bound;
}

class Machine {
public:
    // Memory, a BIOS folder with the boot ROM, and the plugins in place; false with a reason
    // when something is missing. What it changes is put back by tearDown. With recompilers
    // the EE and IOP run recompiled (Options 0x10), with the default MXCSR images.
    bool setUp(std::string& error, bool recompilers = false)
    {
        saved_ = {PluginExports::current(), emuSettings, pluginsInited, cdvdPluginMissing, pluginOpenMask,
            sysStateLive, eeActiveCpu, iopActiveCpu};
        live_ = true;
        if (!sysAllocMemory()) {
            error = "no emulated memory";
            return false;
        }
        folder_ = std::filesystem::temp_directory_path() / ("kovra_speed_" + std::to_string(processId()));
        std::filesystem::create_directories(folder_);
        {
            std::ofstream rom(folder_ / "kovra-boot.bin", std::ios::binary | std::ios::trunc);
            rom.write(reinterpret_cast<const char*>(guest_bootrom), std::streamsize(guest_bootrom_size));
        }
        std::snprintf(emuSettings.folders.BiosDir, sizeof emuSettings.folders.BiosDir, "%s", folder_.string().c_str());
        std::snprintf(emuSettings.Bios, sizeof emuSettings.Bios, "%s", "kovra-boot.bin");
        emuSettings.Options = 0; // interpreters, no frame limiter, no GS thread
        recompilers_ = recompilers;
        if (recompilers) {
            EmuSettings defaults {};
            settingsSetDefaults(defaults);
            emuSettings.sseMXCSR = defaults.sseMXCSR;
            emuSettings.sseVUMXCSR = defaults.sseVUMXCSR;
            applyMxcsrConfig(emuSettings.sseMXCSR, emuSettings.sseVUMXCSR);
            x86DetectCpu();
            sysRecFailMask = 0;
            sysAllocRecompilers();
            if (sysRecFailMask & 1) {
                error = "the EE/IOP recompiler did not start";
                return false;
            }
            emuSettings.Options = optEeRec;
        }
        emuSettings.CloseGsOnEscape = 0;
        emuSettings.Patching = 0;
        const PluginExports* plugins = projectPlugins(error);
        if (!plugins)
            return false;
        plugins->install();
        setEnv("KOVRA_GS_RECORD", "");
        pluginsInited = true;
        cdvdPluginMissing = true;
        pluginOpenMask = 0;
        return true;
    }

    void tearDown()
    {
        if (!live_)
            return;
        live_ = false;
        closePlugins();
        if (padInited_)
            PAD1shutdown();
        padInited_ = false;
        setEnv("KOVRA_PAD_SCRIPT", "");
        saved_.exports.install();
        emuSettings = saved_.settings;
        pluginsInited = saved_.inited;
        cdvdPluginMissing = saved_.cdvdMissing;
        pluginOpenMask = saved_.openMask;
        sysStateLive = saved_.stateLive;
        eeActiveCpu = saved_.ee;
        iopActiveCpu = saved_.iop;
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // A cold machine with the guest in place: the IOP half (if any) behind the boot ROM's
    // marker, the boot ROM run to its hand-off, the EE half at the hand-off address, the pad
    // pressing Escape at escapeField (0: never) and the plugins opened.
    void boot(const Guest& guest, uint32_t escapeField)
    {
        closePlugins();
        stateRecoveryClear();
        eeInterpCycleAcc = 0;
        eeCpuReset();
        if (recompilers_) {
            sysSelectCpuProviders();
        } else {
            eeActiveCpu = &eeInterpProvider;
            iopActiveCpu = &iopInterpProvider;
            eeInterpProvider.resetState();
        }
        // The drive's clock starts from the host's: every boot starts from the first one's, so
        // that two runs of a guest can be compared byte for byte.
        static const CdvdState firstClock = cdvd;
        cdvd.Rtc = firstClock.Rtc;
        cdvd.RtcFrameCount = firstClock.RtcFrameCount;
        if (guest.iop) {
            std::memcpy(iopRam + 0x10000, guest.iop, guest.iopSize);
            std::memcpy(iopRam + 0xfffc, &kIopMarker, 4);
        }
        ExecuteBios();
        std::memcpy(memRam + 0x00100008, guest.ee, guest.eeSize);

        const std::filesystem::path script = folder_ / "keys.txt";
        if (FILE* f = std::fopen(script.string().c_str(), "wb")) {
            if (escapeField)
                std::fprintf(f, "%u %u press\n", escapeField, kEscape);
            std::fclose(f);
        }
        setEnv("KOVRA_PAD_SCRIPT", script.string());
        if (padInited_)
            PAD1shutdown();
        PAD1init(1);
        padInited_ = true;
        pluginsOpen(nullptr);
        sysStateLive = true;
        fieldsSeen = 0;
        realGsVsync = GSvsync;
        GSvsync = observedVsync;
    }

    // The run loop as the program runs it, until the pad's Escape.
    static void runToEscape() { guiRunEmulation(); }

    // Exactly n more fields: the interpreter's loop stops at every vertical-blank end.
    static void runFields(uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            eeActiveCpu->runLoop();
    }

    static void closePlugins()
    {
        if (realGsVsync) {
            GSvsync = realGsVsync;
            realGsVsync = nullptr;
        }
        gsRecordStop();
        pluginsClose(true);
    }

private:
    static unsigned long processId()
    {
#ifdef _WIN32
        return GetCurrentProcessId();
#else
        return static_cast<unsigned long>(getpid());
#endif
    }

    struct Saved {
        PluginExports exports;
        EmuSettings settings;
        bool inited;
        bool cdvdMissing;
        uint8_t openMask;
        bool stateLive;
        const EeCpuProvider* ee;
        const IopCpuProvider* iop;
    } saved_ {};
    bool live_ = false;
    bool recompilers_ = false;
    std::filesystem::path folder_;
    bool padInited_ = false;
};

} // namespace speed
