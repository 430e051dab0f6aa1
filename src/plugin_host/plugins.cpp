/*
 * Opens the emulator's plugin libraries and points the global function pointers at their exports.
 * pluginsLoadAll runs the binders in a fixed order; each binder describes its plugin in a
 * PluginKind, and bindPlugin opens the library, checks it, then walks the export table, storing
 * either the found symbol or that slot's fallback. The globals and the tables are both generated
 * from export-list macros, so a pointer's type, its symbol name and its fallback follow from one
 * entry. CDVD exports land in cdvdPluginSource, while the other kinds have pointers of their own.
 * Binders report failure as -1 after showing a message, and the first failure ends the load.
 */
#include "plugin_host/plugins.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "foundation/console.h"
#include "foundation/hostmem.h"
#include "foundation/paths.h"
#include "settings/settings.h"

// Null means no library is open. bindPlugin closes a non-null handle before it opens the next
// library of that kind.
void* pluginLibGS = nullptr;
void* pluginLibPAD1 = nullptr;
void* pluginLibPAD2 = nullptr;
void* pluginLibSPU2 = nullptr;
void* pluginLibCDVD = nullptr;
void* pluginLibDEV9 = nullptr;
void* pluginLibUSB = nullptr;
void* pluginLibFW = nullptr;

bool pluginsLoaded = false;
bool pluginsInited = false;
uint8_t pluginOpenMask = 0;
bool cdvdPluginMissing = false;
PluginWindowHandle gsWindowHandle = nullptr;
PluginIrqHandler dev9IrqHandler = nullptr;
PluginIrqHandler usbIrqHandler = nullptr;
int32_t cdvdPluginUseCount = 0;
// Static storage makes both records start all null, and a null CDVDinit is what marks a record as
// empty.
DiscSourceApi activeDiscSource;
DiscSourceApi cdvdPluginSource;

namespace {

// Register reads and writes (the exports shaped value(address) and (address, value)) start
// as no-device routines that read 0 and drop writes: the memory map reaches the DEV9 and
// SPU2 registers before any plugin is bound. Every other export starts null.
template <typename Fn>
struct Unbound {
    static constexpr Fn value = nullptr;
};
template <typename T>
    requires(!std::is_void_v<T>)
struct Unbound<T(PS2E_CALL*)(uint32_t)> {
    static T PS2E_CALL read(uint32_t) { return 0; }
    static constexpr T(PS2E_CALL* value)(uint32_t) = read;
};
template <typename T>
struct Unbound<void(PS2E_CALL*)(uint32_t, T)> {
    static void PS2E_CALL write(uint32_t, T) {}
    static constexpr void(PS2E_CALL* value)(uint32_t, T) = write;
};

} // namespace

#define PS2E_HOST_GLOBAL(name, need, result, params) name##Fn name = Unbound<name##Fn>::value;
// Each PAD entry yields two pointers, one per pad, and both start null whatever their signature.
#define PS2E_HOST_PAD_GLOBAL(op, need, result, params) \
    PAD##op##Fn PAD1##op = nullptr;                     \
    PAD##op##Fn PAD2##op = nullptr;
// A reference, not a second pointer: taking its address gives the field inside cdvdPluginSource,
// so the CDVD table can use the same slot macro as the other plugins and still fill the record.
#define PS2E_HOST_CDVD_GLOBAL(name, need, result, params) name##Fn& name = cdvdPluginSource.name;
PS2E_PLUGIN_EXPORTS(PS2E_HOST_GLOBAL, PS2E_HOST_PAD_GLOBAL, PS2E_HOST_CDVD_GLOBAL)
#undef PS2E_HOST_GLOBAL
#undef PS2E_HOST_PAD_GLOBAL
#undef PS2E_HOST_CDVD_GLOBAL

// Library access: the host library layer, nothing added.
void* SysDllOpen(const char* path) { return winDllOpen(path); }
void* SysDllSymbol(void* lib, const char* name) { return winDllSymbol(lib, name); }
const char* SysLibError() { return winDllError(); }
void SysDllClose(void* lib) { winDllClose(lib); }

// Defaults of the optional exports.
void PS2E_CALL defaultGSkeyEvent(PluginKeyEvent*) {}
void PS2E_CALL defaultGSmakeSnapshot(const char*) {}
void PS2E_CALL defaultGSirqCallback(PluginIrqCallback) {}

// The line is cut to its 512 bytes, whatever the plugin hands over.
void PS2E_CALL defaultGSprintf(int32_t, const char* fmt, ...)
{
    char line[512];
    va_list args;
    va_start(args, fmt);
    // vsnprintf counts the terminator in the size, so at most 511 characters of text remain and
    // the line is terminated even when cut.
    vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    conPutLine(line);
}

namespace {

// Takes no mode, so the size becomes 0 for every freeze request, not just the size query.
int32_t freezeNothing(PluginFreezeData* data)
{
    if (data)
        data->size = 0;
    return 0;
}

} // namespace

int32_t PS2E_CALL defaultGSfreeze(int32_t, PluginFreezeData* data) { return freezeNothing(data); }
void PS2E_CALL defaultGSconfigure() {}
void PS2E_CALL defaultGSabout() {}
int32_t PS2E_CALL defaultGStest() { return 0; }

void PS2E_CALL defaultPADconfigure() {}
void PS2E_CALL defaultPADabout() {}
int32_t PS2E_CALL defaultPADtest() { return 0; }

int32_t PS2E_CALL defaultPADfreeze(int32_t mode, PluginFreezeData* data)
{
    // Unlike freezeNothing, this touches the record only for the size query; other modes leave it
    // as it was and still return 0.
    if (mode == kFreezeSize && data)
        data->size = 0;
    return 0;
}

// Only slot 1 is accepted, whatever the port: slot 1 returns 1, while 0 or 2 returns 0.
int32_t PS2E_CALL defaultPADsetSlot(uint8_t, uint8_t slot) { return slot == 1 ? 1 : 0; }
int32_t PS2E_CALL defaultPADqueryMtap(uint8_t) { return 0; }

int32_t PS2E_CALL defaultSPU2freeze(int32_t, PluginFreezeData* data) { return freezeNothing(data); }
void PS2E_CALL defaultSPU2configure() {}
void PS2E_CALL defaultSPU2about() {}
int32_t PS2E_CALL defaultSPU2test() { return 0; }

void PS2E_CALL defaultCDVDconfigure() {}
void PS2E_CALL defaultCDVDabout() {}
int32_t PS2E_CALL defaultCDVDtest() { return 0; }
void PS2E_CALL defaultCDVDnewDiskCB(PluginIrqCallback) {}


int32_t PS2E_CALL defaultDEV9freeze(int32_t, PluginFreezeData* data) { return freezeNothing(data); }
void PS2E_CALL defaultDEV9configure() {}
void PS2E_CALL defaultDEV9about() {}
int32_t PS2E_CALL defaultDEV9test() { return 0; }

int32_t PS2E_CALL defaultUSBfreeze(int32_t, PluginFreezeData* data) { return freezeNothing(data); }
void PS2E_CALL defaultUSBconfigure() {}
void PS2E_CALL defaultUSBabout() {}
int32_t PS2E_CALL defaultUSBtest() { return 0; }

int32_t PS2E_CALL defaultFWfreeze(int32_t, PluginFreezeData* data) { return freezeNothing(data); }
void PS2E_CALL defaultFWconfigure() {}
void PS2E_CALL defaultFWabout() {}
int32_t PS2E_CALL defaultFWtest() { return 0; }

namespace {

// What a missing export leads to: M fails the bind, O leaves the pointer null, D installs the
// default routine.
enum class Need : uint8_t { M, O, D };

// One export of a binder's table: where its pointer lives and what a missing one gets.
struct ExportSlot {
    const char* name;
    // Address of the typed function pointer, with its type erased so that one table can hold every
    // signature.
    void* global;
    Need need;
    void (*storeDefault)(void* global);
};

// The fallback is a template argument, so each instance is a plain function that fits
// ExportSlot::storeDefault while still knowing the exact pointer type.
template <typename Fn, Fn fallback>
void storeFallback(void* global)
{
    Fn fn = fallback;
    std::memcpy(global, &fn, sizeof fn);
}

void storeSymbol(void* global, void* sym)
{
    std::memcpy(global, &sym, sizeof sym);
}

// storeSymbol copies sizeof(void*) bytes into a function pointer; with unequal sizes it would
// overrun the pointer or fill only part of it.
static_assert(sizeof(void*) == sizeof(GSinitFn));

// Needed only so the slot macros can paste any need letter; bindPlugin returns on a missing M
// export before it would call this.
#define PS2E_FALLBACK_M(name) storeFallback<name##Fn, nullptr>
#define PS2E_FALLBACK_O(name) storeFallback<name##Fn, nullptr>
#define PS2E_FALLBACK_D(name) storeFallback<name##Fn, default##name>
// The need letter picks both the enum value and the fallback macro. A D entry for GStest becomes
// {"GStest", &GStest, Need::D, storeFallback<GStestFn, defaultGStest>}, so a D export without a
// matching default routine does not compile.
#define PS2E_SLOT(name, need, result, params) \
    {#name, &name, Need::need, PS2E_FALLBACK_##need(name)},
// Both pad tables look up the same unnumbered PAD names and share types and defaults; only the
// destination pointer differs.
#define PS2E_PAD1_SLOT(op, need, result, params) \
    {"PAD" #op, &PAD1##op, Need::need, PS2E_FALLBACK_##need(PAD##op)},
#define PS2E_PAD2_SLOT(op, need, result, params) \
    {"PAD" #op, &PAD2##op, Need::need, PS2E_FALLBACK_##need(PAD##op)},

const ExportSlot gsSlots[] = {PS2E_GS_EXPORTS(PS2E_SLOT)};
const ExportSlot pad1Slots[] = {PS2E_PAD_EXPORTS(PS2E_PAD1_SLOT)};
const ExportSlot pad2Slots[] = {PS2E_PAD_EXPORTS(PS2E_PAD2_SLOT)};
const ExportSlot spu2Slots[] = {PS2E_SPU2_EXPORTS(PS2E_SLOT)};
const ExportSlot cdvdSlots[] = {PS2E_CDVD_EXPORTS(PS2E_SLOT)};
const ExportSlot dev9Slots[] = {PS2E_DEV9_EXPORTS(PS2E_SLOT)};
const ExportSlot usbSlots[] = {PS2E_USB_EXPORTS(PS2E_SLOT)};
const ExportSlot fwSlots[] = {PS2E_FW_EXPORTS(PS2E_SLOT)};

#undef PS2E_SLOT
#undef PS2E_PAD1_SLOT
#undef PS2E_PAD2_SLOT

struct PluginKind {
    void** handle;
    // Must hold %hs and then %s: bindPlugin passes the path and the library error text in that
    // order.
    const char* loadFailText;
    uint32_t kind;
    uint32_t version;
    const ExportSlot* slots;
    size_t slotCount;
};

// N is deduced from the table, so the slot count follows when exports are added or removed.
template <size_t N>
constexpr PluginKind pluginKind(void** handle, const char* text, uint32_t kind, uint32_t version,
                                const ExportSlot (&slots)[N])
{
    return {handle, text, kind, version, slots, N};
}

const char* libErrorText()
{
    const char* text = SysLibError();
    return text ? text : "";
}

// Returns 0 once every slot is filled, or -1 after a message. A failure after the open leaves the
// handle set, and the next bind of this plugin closes it.
int bindPlugin(const PluginKind& plugin, const std::string& path)
{
    // A repeated load starts from a fresh reference, so handles do not pile up.
    if (*plugin.handle) {
        SysDllClose(*plugin.handle);
        *plugin.handle = nullptr;
    }
    *plugin.handle = SysDllOpen(path.c_str());
    if (!*plugin.handle) {
        showMsgBoxFmt(plugin.loadFailText, 0, &path, libErrorText());
        return -1;
    }
    // The library's own name, without its folder.
    const size_t separator = path.find_last_of(kPathSeparators);
    const std::string fileName = separator == std::string::npos ? path : path.substr(separator + 1);
    // Checked before any slot is written, so a rejected library leaves the function pointers as
    // they were.
    if (pluginCheckLibrary(*plugin.handle, fileName, plugin.kind, plugin.version) != 0)
        return -1;
    for (size_t i = 0; i < plugin.slotCount; ++i) {
        const ExportSlot& slot = plugin.slots[i];
        if (void* sym = SysDllSymbol(*plugin.handle, slot.name)) {
            storeSymbol(slot.global, sym);
            continue;
        }
        if (slot.need == Need::M) {
            // The message formatter is handed a std::string's address for %hs and a C string for
            // %s, hence this copy.
            const std::string exportName = slot.name;
            showMsgBoxFmt("%s: Error loading %hs: %s", 0, fileName.c_str(), &exportName, libErrorText());
            return -1;
        }
        // Runs for O exports too, storing null, so after a reload no pointer into the previously
        // closed library remains.
        slot.storeDefault(slot.global);
    }
    return 0;
}

} // namespace

// All three identifying exports must exist, but only PS2EgetLibVersion2 is called, with kind as
// its argument.
int pluginCheckLibrary(void* lib, const std::string& fileName, uint32_t kind, uint32_t version)
{
    void* libVersion = nullptr;
    for (const char* name : {"PS2EgetLibType", "PS2EgetLibVersion2", "PS2EgetLibName"}) {
        void* sym = SysDllSymbol(lib, name);
        if (!sym) {
            const std::string exportName = name;
            showMsgBoxFmt("%s: Error loading %hs: %s", 0, fileName.c_str(), &exportName, libErrorText());
            return -1;
        }
        if (std::strcmp(name, "PS2EgetLibVersion2") == 0)
            libVersion = sym;
    }
    PS2EgetLibVersion2Fn getVersion;
    std::memcpy(&getVersion, &libVersion, sizeof getVersion);
    // The version to compare sits in bits 16 to 23: a return of 0x00060102 gives 6. The other bits
    // are ignored, and the match must be exact.
    uint32_t found = (getVersion(kind) >> 16) & 0xFF;
    if (found != version) {
        showMsgBoxFmt("Can't load '%hs', wrong PS2E version (%x != %x)", 0, &fileName, found, version);
        return -1;
    }
    return 0;
}

int pluginBindGs(const std::string& path)
{
    return bindPlugin(pluginKind(&pluginLibGS, "Could Not Load GS Plugin '%hs': %s", PS2E_LT_GS,
                                 PS2E_GS_VERSION, gsSlots),
                      path);
}

// Both pads use the same kind and version but keep separate handles and pointers, so each can come
// from a different library.
int pluginBindPad1(const std::string& path)
{
    return bindPlugin(pluginKind(&pluginLibPAD1, "Could Not Load PAD1 Plugin '%hs': %s", PS2E_LT_PAD,
                                 PS2E_PAD_VERSION, pad1Slots),
                      path);
}

int pluginBindPad2(const std::string& path)
{
    return bindPlugin(pluginKind(&pluginLibPAD2, "Could Not Load PAD2 Plugin '%hs': %s", PS2E_LT_PAD,
                                 PS2E_PAD_VERSION, pad2Slots),
                      path);
}

int pluginBindSpu2(const std::string& path)
{
    return bindPlugin(pluginKind(&pluginLibSPU2, "Could Not Load SPU2 Plugin '%hs': %s", PS2E_LT_SPU2,
                                 PS2E_SPU2_VERSION, spu2Slots),
                      path);
}

int pluginBindCdvd(const std::string& path)
{
    int result = bindPlugin(pluginKind(&pluginLibCDVD, "Could Not Load CDVD Plugin '%hs': %s", PS2E_LT_CDVD,
                                       PS2E_CDVD_VERSION, cdvdSlots),
                            path);
    // Only the counter is set in the active record here; the exports went into cdvdPluginSource. A
    // failed bind leaves the counter and its pointer untouched.
    if (result == 0) {
        activeDiscSource.useCounter = &cdvdPluginUseCount;
        cdvdPluginUseCount = 0;
    }
    return result;
}

int pluginBindDev9(const std::string& path)
{
    return bindPlugin(pluginKind(&pluginLibDEV9, "Could Not Load DEV9 Plugin '%hs': %s", PS2E_LT_DEV9,
                                 PS2E_DEV9_VERSION, dev9Slots),
                      path);
}

int pluginBindUsb(const std::string& path)
{
    return bindPlugin(pluginKind(&pluginLibUSB, "Could Not Load USB Plugin '%hs': %s", PS2E_LT_USB,
                                 PS2E_USB_VERSION, usbSlots),
                      path);
}

int pluginBindFw(const std::string& path)
{
    return bindPlugin(pluginKind(&pluginLibFW, "Could Not Load FW Plugin '%hs': %s", PS2E_LT_FW,
                                 PS2E_FW_VERSION, fwSlots),
                      path);
}

// Does nothing once everything is loaded. After a failure the plugins already bound stay open and
// pluginsLoaded stays false, so the next call starts again from GS, and bindPlugin replaces the
// old handles.
int pluginsLoadAll()
{
    if (pluginsLoaded)
        return 0;
    // Built on each call, so the file names come from the settings as they stand at that moment.
    const struct {
        int (*bind)(const std::string&);
        const char* fileName;
    } order[] = {
        {pluginBindGs, emuSettings.GS},     {pluginBindPad1, emuSettings.PAD1}, {pluginBindPad2, emuSettings.PAD2},
        {pluginBindSpu2, emuSettings.SPU2}, {pluginBindCdvd, emuSettings.CDVD}, {pluginBindDev9, emuSettings.DEV9},
        {pluginBindUsb, emuSettings.USB},   {pluginBindFw, emuSettings.FW},
    };
    for (const auto& plugin : order) {
        // A bare file name lies in the plugins folder; a path with a folder (a command-line
        // override such as "plugins/gs.so") is taken as given.
        const std::string name = plugin.fileName;
        const bool hasFolder = name.find_first_of(kPathSeparators) != std::string::npos;
        if (plugin.bind(hasFolder ? name : pathJoin(emuSettings.folders.PluginsDir, name)) != 0)
            return -1;
    }
    pluginsLoaded = true;
    return 0;
}
