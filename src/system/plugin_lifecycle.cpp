/*
 * Takes the plugins from loading through init, open, close and shutdown to unloading. Two pieces
 * of shared state steer it: pluginsInited, and pluginOpenMask with one bit per open plugin, so
 * that repeated opens and closes touch just the plugins that need it. pluginsOpen initialises on
 * demand and closes everything again if a plugin fails; pluginsShutdown closes before it shuts
 * down, and pluginsRelease shuts down before it unloads. The GS opens ahead of the plugins that
 * are handed gsWindowHandle.
 */
#include "system/plugin_lifecycle.h"

#include "foundation/console.h"
#include "gs/gs_link.h"
#include "gs/gs_thread.h"
#include "iop/cdvd.h"
#include "iop/disc.h"
#include "iop/memory.h"
#include "iop/plugin_callbacks.h"
#include "iop/registers.h"
#include "plugin_host/plugins.h"
#include "settings/settings.h"
#include "system/lifecycle.h"

int pluginsInitAll()
{
    if (pluginsInited)
        return 0;
    if (pluginsLoadAll() == -1)
        return -1;
    // Pairs each call with the name for its error message. The lambdas give the exports one
    // signature and pass the pads their numbers, 1 and 2. The first non-zero code stops the
    // sequence with pluginsInited still false, so a later call starts again from GSinit.
    const struct {
        const char* name;
        int32_t (*init)();
    } order[] = {
        {"GSinit", [] { return GSinit(); }},     {"PAD1init", [] { return PAD1init(1); }},
        {"PAD2init", [] { return PAD2init(2); }}, {"SPU2init", [] { return SPU2init(); }},
        {"CDVDinit", discSourceInit},             {"DEV9init", [] { return DEV9init(); }},
        {"USBinit", [] { return USBinit(); }},   {"FWinit", [] { return FWinit(); }},
    };
    for (const auto& step : order) {
        if (int32_t code = step.init()) {
            showMsgBoxFmt("%s error: %d", 0, step.name, code);
            return -1;
        }
    }
    // A fresh init lets pluginsOpen try the disc source again after an earlier run without one.
    cdvdPluginMissing = false;
    pluginsInited = true;
    return 0;
}

namespace {

// A plugin's bit is set after its open succeeded, so this closes the plugins opened before the
// failing one and not that one itself.
int openFailed(const char* name)
{
    showMsgBoxFmt("Error Opening %s Plugin", 0, name);
    pluginsClose(true);
    return -1;
}

bool isOpen(uint8_t bit)
{
    return (pluginOpenMask & bit) != 0;
}

// Runs close and clears the bit when the plugin is open.
template <typename Close>
void closeIfOpen(uint8_t bit, Close close)
{
    if (isOpen(bit)) {
        close();
        pluginOpenMask &= ~bit;
    }
}

} // namespace

// Opens just the plugins whose bit is clear, so it also brings back those closed by
// pluginsClosePadsAndGs while the others run on.
int pluginsOpen(const char* discName)
{
    if (!pluginsInited) {
        // The choice has to be made before pluginsInitAll, whose list includes discSourceInit.
        if (!activeDiscSource.CDVDinit)
            activeDiscSource = isoDiscSource;
        if (pluginsInitAll() == -1)
            return -1;
    }
    if (!isOpen(kPluginOpenCDVD) && !cdvdPluginMissing) {
        activeDiscSource.CDVDnewDiskCB(cdvdNewDiscCallback);
        if (discSourceOpen(discName) == 0) {
            pluginOpenMask |= kPluginOpenCDVD;
        } else if (bootMode == 1) {
            // In this boot mode a failed disc open is no error. The flag skips the disc
            // identification below and keeps later calls from trying again until the next init.
            conPutWarn("Running ELF File Without CDVD Plugin Support!");
            cdvdPluginMissing = true;
        } else {
            showMsgBox("Error Opening CDVD Plugin");
            pluginsClose(true);
            return -1;
        }
    }
    if (!isOpen(kPluginOpenGS)) {
        if (gsOpen() != 0)
            return openFailed("GS");
        pluginOpenMask |= kPluginOpenGS;
        // These exports are optional, so each pointer is tested. The pads receive the information
        // right after a GS open and before their own open below.
        if (GSgetDriverInfo) {
            GSdriverInfo info{};
            GSgetDriverInfo(&info);
            if (PAD1gsDriverInfo)
                PAD1gsDriverInfo(&info);
            if (PAD2gsDriverInfo)
                PAD2gsDriverInfo(&info);
        }
    }
    if (!isOpen(kPluginOpenPAD1)) {
        if (PAD1open(&gsWindowHandle) != 0)
            return openFailed("PAD1");
        pluginOpenMask |= kPluginOpenPAD1;
    }
    if (!isOpen(kPluginOpenPAD2)) {
        if (PAD2open(&gsWindowHandle) != 0)
            return openFailed("PAD2");
        pluginOpenMask |= kPluginOpenPAD2;
    }
    if (!isOpen(kPluginOpenSPU2)) {
        // Callbacks, RAM and clock are handed over ahead of SPU2open, so the plugin has them from
        // its start.
        SPU2irqCallback(spu2IrqCallback, spu2Dma4Done, spu2Dma7Done);
        if (SPU2setDMABaseAddr)
            SPU2setDMABaseAddr(reinterpret_cast<uintptr_t>(iopRam));
        if (SPU2setClockPtr)
            SPU2setClockPtr(&iopCpuState.cycle);
        if (SPU2open(&gsWindowHandle) != 0)
            return openFailed("SPU2");
        pluginOpenMask |= kPluginOpenSPU2;
    }
    if (!isOpen(kPluginOpenDEV9)) {
        DEV9irqCallback(dev9IrqSchedule);
        // The exchange goes both ways: the plugin gets the routine that schedules its interrupt
        // and returns the handler to run for it. USB below does the same.
        dev9IrqHandler = DEV9irqHandler();
        if (DEV9open(&iopCpuState.pc) != 0)
            return openFailed("DEV9");
        pluginOpenMask |= kPluginOpenDEV9;
    }
    if (!isOpen(kPluginOpenUSB)) {
        USBirqCallback(usbIrqSchedule);
        usbIrqHandler = USBirqHandler();
        USBsetRAM(iopRam);
        if (USBopen(&gsWindowHandle) != 0)
            return openFailed("USB");
        pluginOpenMask |= kPluginOpenUSB;
    }
    if (!isOpen(kPluginOpenFW)) {
        FWirqCallback(fwIrqCallback);
        if (FWopen(&gsWindowHandle) != 0)
            return openFailed("FW");
        pluginOpenMask |= kPluginOpenFW;
    }
    if (!cdvdPluginMissing)
        cdvdIdentifyDisc();
    return 0;
}

// With gsToo false the GS stays open and its thread is merely drained. Plugins that are not open
// are passed over, so a failed pluginsOpen can call this at whatever point it stopped.
void pluginsClose(bool gsToo)
{
    closeIfOpen(kPluginOpenPAD1, [] { PAD1close(); });
    closeIfOpen(kPluginOpenPAD2, [] { PAD2close(); });
    if (isOpen(kPluginOpenGS)) {
        if (gsToo) {
            gsClose();
            pluginOpenMask &= ~kPluginOpenGS;
        } else {
            mtgsWaitIdle();
        }
    }
    closeIfOpen(kPluginOpenCDVD, discSourceClose);
    closeIfOpen(kPluginOpenDEV9, [] { DEV9close(); });
    closeIfOpen(kPluginOpenUSB, [] { USBclose(); });
    closeIfOpen(kPluginOpenFW, [] { FWclose(); });
    closeIfOpen(kPluginOpenSPU2, [] { SPU2close(); });
}

// Leaves the other plugins open; the next pluginsOpen finds these three bits clear and reopens
// just them.
void pluginsClosePadsAndGs()
{
    if (emuSettings.Options & optMtgs)
        mtgsWaitIdle();
    closeIfOpen(kPluginOpenPAD1, [] { PAD1close(); });
    closeIfOpen(kPluginOpenPAD2, [] { PAD2close(); });
    closeIfOpen(kPluginOpenGS, gsClose);
}

// The GS thread may still run vsync packets that update the pads, so it is drained before
// the pads close, as for the hotkeys' close. Nothing of the GS exists to restart until the
// plugins are initialised.
void pluginsReinitGs()
{
    if (!pluginsInited)
        return;
    // The pads and the GS stay closed afterwards, though initialised, until pluginsOpen is called.
    pluginsClosePadsAndGs();
    GSshutdown();
    if (int32_t code = GSinit())
        showMsgBoxFmt("GSinit error: %d", 0, code);
}

void pluginsShutdown()
{
    if (!pluginsInited)
        return;
    // pluginsClose closes the pads before it deals with the GS, so packets that may still update
    // them have to be finished first.
    mtgsWaitIdle();
    pluginsClose(true);
    if (GSshutdown)
        GSshutdown();
    if (PAD1shutdown)
        PAD1shutdown();
    if (PAD2shutdown)
        PAD2shutdown();
    if (SPU2shutdown)
        SPU2shutdown();
    discSourceShutdown();
    if (cdvdPluginUseCount > 0 && CDVDshutdown)
        CDVDshutdown();
    if (DEV9shutdown)
        DEV9shutdown();
    if (USBshutdown)
        USBshutdown();
    if (FWshutdown)
        FWshutdown();
    // Makes a second shutdown do nothing and lets pluginsInitAll run its sequence again.
    pluginsInited = false;
}

void pluginsRelease()
{
    void** handles[] = {&pluginLibGS,   &pluginLibPAD1, &pluginLibPAD2, &pluginLibSPU2,
                        &pluginLibCDVD, &pluginLibDEV9, &pluginLibUSB,  &pluginLibFW};
    if (!pluginsLoaded)
        return;
    for (void** handle : handles) {
        if (!*handle)
            return;
    }
    // The shutdown calls run code inside the libraries, so it has to come before they are
    // unloaded.
    pluginsShutdown();
    for (void** handle : handles) {
        SysDllClose(*handle);
        *handle = nullptr;
    }
    pluginsLoaded = false;
}
