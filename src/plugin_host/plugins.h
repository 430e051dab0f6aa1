// The plugin host: loads the GS, pad, SPU2, CDVD, DEV9, USB and FW libraries named in the
// settings, checks and binds them; system/plugin_lifecycle drives their life cycle. Every
// export is bound to a pointer global named as the export (the pads' as PAD1<op> and
// PAD2<op>); the CDVD ones are the slots of cdvdPluginSource. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "plugin_host/disc_source.h"
#include "plugin_host/ps2e.h"

extern void* pluginLibGS;
extern void* pluginLibPAD1;
extern void* pluginLibPAD2;
extern void* pluginLibSPU2;
extern void* pluginLibCDVD;
extern void* pluginLibDEV9;
extern void* pluginLibUSB;
extern void* pluginLibFW;

extern bool pluginsLoaded;
extern bool pluginsInited;

// Open plugins.
inline constexpr uint8_t kPluginOpenGS = 0x01;
inline constexpr uint8_t kPluginOpenCDVD = 0x02;
inline constexpr uint8_t kPluginOpenDEV9 = 0x04;
inline constexpr uint8_t kPluginOpenUSB = 0x08;
inline constexpr uint8_t kPluginOpenSPU2 = 0x10;
inline constexpr uint8_t kPluginOpenPAD1 = 0x20;
inline constexpr uint8_t kPluginOpenPAD2 = 0x40;
inline constexpr uint8_t kPluginOpenFW = 0x80;
extern uint8_t pluginOpenMask;

extern bool cdvdPluginMissing;
extern PluginWindowHandle gsWindowHandle;
extern PluginIrqHandler dev9IrqHandler;
extern PluginIrqHandler usbIrqHandler;
extern int32_t cdvdPluginUseCount;

#define PS2E_HOST_GLOBAL(name, need, result, params) extern name##Fn name;
#define PS2E_HOST_PAD_GLOBAL(op, need, result, params) \
    extern PAD##op##Fn PAD1##op;                        \
    extern PAD##op##Fn PAD2##op;
#define PS2E_HOST_CDVD_GLOBAL(name, need, result, params) extern name##Fn& name;
PS2E_PLUGIN_EXPORTS(PS2E_HOST_GLOBAL, PS2E_HOST_PAD_GLOBAL, PS2E_HOST_CDVD_GLOBAL)
#undef PS2E_HOST_GLOBAL
#undef PS2E_HOST_PAD_GLOBAL
#undef PS2E_HOST_CDVD_GLOBAL

int pluginsLoadAll();
int pluginCheckLibrary(void* lib, const std::string& fileName, uint32_t kind, uint32_t version);

int pluginBindGs(const std::string& path);
int pluginBindPad1(const std::string& path);
int pluginBindPad2(const std::string& path);
int pluginBindSpu2(const std::string& path);
int pluginBindCdvd(const std::string& path);
int pluginBindDev9(const std::string& path);
int pluginBindUsb(const std::string& path);
int pluginBindFw(const std::string& path);

void* SysDllOpen(const char* path);
void* SysDllSymbol(void* lib, const char* name);
const char* SysLibError();
void SysDllClose(void* lib);

// Host defaults stored for missing optional exports.
#define PS2E_HOST_DEFAULT_D(name, result, params) result PS2E_CALL default##name params;
#define PS2E_HOST_DEFAULT_M(name, result, params)
#define PS2E_HOST_DEFAULT_O(name, result, params)
#define PS2E_HOST_DEFAULT(name, need, result, params) PS2E_HOST_DEFAULT_##need(name, result, params)
#define PS2E_HOST_PAD_DEFAULT(op, need, result, params) PS2E_HOST_DEFAULT_##need(PAD##op, result, params)
PS2E_PLUGIN_EXPORTS(PS2E_HOST_DEFAULT, PS2E_HOST_PAD_DEFAULT, PS2E_HOST_DEFAULT)
#undef PS2E_HOST_DEFAULT
#undef PS2E_HOST_PAD_DEFAULT
