/*
 * Loads and saves the settings as ini text through one shared walk of the key table.
 * iniSettingsEntries calls a visitor for each key: an IniFileLoader fills the record from the
 * file, an IniFileWriter stores it, so both directions use the same names and sections. The
 * visitor holds the file path, fixed at construction, and the section selected last. The path is
 * joined to the working folder, which must therefore be set before any load or save.
 */
#include "settings/ini.h"

#include <cstdlib>
#include <cstring>

#include "foundation/console.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "foundation/paths.h"
#include "foundation/profile.h"
#include "settings/memcard_config.h"

char* cmdConfigFile = nullptr;

namespace {

constexpr const char* kDefaultIniFile = "inis\\kovra.ini";
// The %hs arguments are pointers to std::string and the %s ones plain C strings, so callers first
// copy the key into a std::string.
constexpr const char* kTruncatedWarning = "Loadini Warning > Possible truncated value on key '%hs'";
constexpr const char* kVersionMismatch =
    "Configuration versions do not match.  Kovra may be unstable.\n"
    "If you experience problems, delete the kovra.ini file from the ini dir.";
constexpr const char* kFolderAtIniPath =
    "Cannot open or create the Kovra ini file because a directory of\n"
    "the same name already exists!  Please delete it or reinstall Kovra\n"
    "fresh and try again.";
constexpr const char* kConfigNotFound = "User-specified configuration file not found:\n\t%s\n\nKOVRA will now exit.";
constexpr int32_t kWorkspaceSize = 4096;

// IniFileLoader::keyBool compares with "enabled" letter for letter; with another word here, flags
// stored as enabled would load as false.
const char* boolText(bool flag)
{
    return flag ? "enabled" : "disabled";
}

int32_t enumCount(const char* const* names)
{
    int32_t count = 0;
    while (names[count])
        ++count;
    return count;
}

// Reports a failed write of the ini file.
void reportWriteFailure(const std::string& path)
{
    conPrintErr("Error writing the ini file: %s", 0, path.c_str());
}

} // namespace

IniFileAccess::IniFileAccess() : filePath(iniFilePath()), section("Misc") {}

IniFileLoader::IniFileLoader() : workspace(kWorkspaceSize, "IniFileLoader Workspace") {}

void IniFileLoader::keyString(const char* key, std::string& value, const char* defaultText)
{
    uint32_t count = hostProfileRead(section.c_str(), key, defaultText, workspace.block,
                                     static_cast<uint32_t>(workspace.size), filePath.c_str());
    // With the 4096-byte workspace the warning starts at 4094 characters. The value is used even
    // when it may be cut short.
    if (count >= static_cast<uint32_t>(workspace.size - 2)) {
        std::string name = key;
        conPrintWarn(kTruncatedWarning, 0, &name);
    }
    value = workspace.block;
}

// Reads straight into the field instead of the workspace, so its 255 bytes are the limit and the
// warning starts at 253.
void IniFileLoader::keyCharBuffer(const char* key, char (&field)[255], const char* defaultText)
{
    uint32_t count = hostProfileRead(section.c_str(), key, defaultText, field, sizeof field, filePath.c_str());
    if (count >= sizeof field - 2) {
        std::string name = key;
        conPrintWarn(kTruncatedWarning, 0, &name);
    }
}

void IniFileLoader::keyBool(const char* key, uint8_t& flag, bool defaultValue)
{
    std::string text;
    keyString(key, text, boolText(defaultValue));
    // Only the exact word counts: "Enabled" or "1" in the file gives false, not defaultValue.
    flag = text == "enabled";
}

void IniFileLoader::keyInt(const char* key, int32_t& value, int32_t defaultValue)
{
    std::string text;
    keyString(key, text, strFromInt(defaultValue).c_str());
    value = static_cast<int32_t>(strtol(text.c_str(), nullptr, 10));
}

void IniFileLoader::keyUnsigned(const char* key, uint32_t& value, uint32_t defaultValue)
{
    std::string text;
    keyString(key, text, strFromUnsigned(defaultValue).c_str());
    // Base 10 only: "1137" gives 0x471, while the text "0x471" stops at the x and gives 0.
    value = static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
}

// names[defaultIndex] is read before any comparison, so the default must lie inside the list. Text
// has to match exactly.
void IniFileLoader::keyEnum(const char* key, int32_t& index, const char* const* names, int32_t defaultIndex)
{
    std::string text;
    keyString(key, text, names[defaultIndex]);
    for (int32_t i = 0; names[i]; ++i) {
        if (text == names[i]) {
            index = i;
            return;
        }
    }
    std::string name = key;
    conPrintWarn("Loadini Warning > Unrecognized value '%hs' on key '%hs'\n\tUsing the default setting of '%s'.", 0,
                 &text, &name, names[defaultIndex]);
    index = defaultIndex;
}

IniFileWriter::IniFileWriter()
{
    put("Misc", "IniVersion", kIniVersionText);
}

void IniFileWriter::put(const char* sectionName, const char* key, const char* value)
{
    // The write comes first in the condition, so later keys are still tried after a failure;
    // writeFailed only keeps the message from repeating.
    if (hostProfileWrite(sectionName, key, value, filePath.c_str()) || writeFailed)
        return;
    writeFailed = true;
    reportWriteFailure(filePath);
}

void IniFileWriter::keyBool(const char* key, uint8_t& flag, bool)
{
    put(section.c_str(), key, boolText(flag != 0));
}

void IniFileWriter::keyUnsigned(const char* key, uint32_t& value, uint32_t)
{
    put(section.c_str(), key, strFromUnsigned(value).c_str());
}

void IniFileWriter::keyInt(const char* key, int32_t& value, int32_t)
{
    put(section.c_str(), key, strFromInt(value).c_str());
}

void IniFileWriter::keyCharBuffer(const char* key, char (&field)[255], const char*)
{
    // strnlen stops at 255 bytes, so a field filled to its end without a terminator is still read
    // within its bounds.
    put(section.c_str(), key, std::string(field, strnlen(field, sizeof field)).c_str());
}

void IniFileWriter::keyString(const char* key, std::string& value, const char*)
{
    put(section.c_str(), key, value.c_str());
}

void IniFileWriter::keyEnum(const char* key, int32_t& index, const char* const* names, int32_t defaultIndex)
{
    // An index outside the list is stored as the default's name; the caller's index stays as it
    // was.
    bool valid = index >= 0 && index < enumCount(names);
    put(section.c_str(), key, names[valid ? index : defaultIndex]);
}

bool iniHasConfigFile()
{
    return cmdConfigFile && cmdConfigFile[0];
}

std::string iniFilePath()
{
    return pathToHost(
        pathJoin(emuSettings.folders.workingFolder, iniHasConfigFile() ? cmdConfigFile : kDefaultIniFile));
}

// The defaults repeat those of settingsSetDefaults and must change together with them; a writer
// ignores them. A key goes to the section selected last, so moving a line past a section change
// loses the value stored under the old section.
void iniSettingsEntries(IniFileAccess& ini, EmuSettings& s)
{
    ini.iniSelectSection("Misc");
    ini.keyInt("Blockdump", s.Blockdump, 0);
    ini.keyInt("Patching", s.Patching, 0);
    ini.keyInt("GameFixes", s.GameFixes, 0);
    // A global, not a field of the record, so a save writes its live value although the record it
    // walks is a copy.
    ini.keyUnsigned("DevLogFlags", DevLogFlags, 0);

    ini.iniSelectSection("Interface");
    ini.keyCharBuffer("Bios", s.Bios, "");
    ini.keyCharBuffer("Language", s.Language, "");
    ini.keyCharBuffer("PluginsDir", s.folders.PluginsDir, "plugins");
    ini.keyCharBuffer("BiosDir", s.folders.BiosDir, "bios");
    ini.keyBool("CloseGsOnEscape", s.CloseGsOnEscape, true);

    ini.iniSelectSection("Console");
    ini.keyBool("ConsoleWindow", s.ConsoleWindow, true);
    ini.keyBool("Profiler", s.Profiler, false);
    ini.keyBool("CdvdVerbose", s.CdvdVerbose, false);

    ini.iniSelectSection("Framelimiter");
    ini.keyInt("CustomFps", s.CustomFps, 0);
    ini.keyInt("FrameskipMode", s.FrameskipMode, 0);
    ini.keyInt("ConsecutiveFramesToRender", s.ConsecutiveFramesToRender, 0);
    ini.keyInt("ConsecutiveFramesToSkip", s.ConsecutiveFramesToSkip, 0);

    iniMemcardEntries(ini, s);

    ini.iniSelectSection("Plugins");
    ini.keyCharBuffer("GS", s.GS, "");
    ini.keyCharBuffer("SPU2", s.SPU2, "");
    ini.keyCharBuffer("CDVD", s.CDVD, "");
    ini.keyCharBuffer("PAD1", s.PAD1, "");
    ini.keyCharBuffer("PAD2", s.PAD2, "");
    ini.keyCharBuffer("DEV9", s.DEV9, "");
    ini.keyCharBuffer("USB", s.USB, "");
    ini.keyCharBuffer("FW", s.FW, "");

    ini.iniSelectSection("Cpu");
    // 0x471 is optMtgs (0x1), optEeRec (0x10), optVu0Rec (0x20), optVu1Rec (0x40) and the frame
    // limit (0x400).
    ini.keyUnsigned("Options", s.Options, 0x471);
    ini.keyUnsigned("sseMXCSR", s.sseMXCSR, 0xFFC0);
    ini.keyUnsigned("sseVUMXCSR", s.sseVUMXCSR, 0xFFC0);
    ini.keyUnsigned("eeOptions", s.eeOptions, 1);
    ini.keyUnsigned("vuOptions", s.vuOptions, 1);

    ini.iniSelectSection("Hacks");
    ini.keyInt("EECycleRate", s.EECycleRate, 0);
    ini.keyBool("IOPCycleDouble", s.IOPCycleDouble, false);
    ini.keyBool("INTCSTATSlow", s.INTCSTATSlow, false);
    ini.keyInt("VUCycleSteal", s.VUCycleSteal, 0);
    ini.keyBool("vuFlagHack", s.vuFlagHack, false);
    ini.keyBool("vuMinMax", s.vuMinMax, false);
    ini.keyBool("IdleLoopFF", s.IdleLoopFF, false);
    // Must follow the reading of the two values it limits: a loaded EECycleRate of 5 becomes 2, a
    // VUCycleSteal of 7 becomes 0.
    settingsEnforceRanges(s);
    ini.keyBool("ESCExits", s.ESCExits, false);

    ini.iniSelectSection("Debugger");
    ini.keyBool("RemoteDebugAnyAddress", s.RemoteDebugAnyAddress, false);
}

bool iniLoadSettings()
{
    const std::string path = iniFilePath();
    bool existed = statExists(path);
    if (existed) {
        if (!statIsFile(path))
            throw Exception::Stream(path, kFolderAtIniPath);
        char version[20];
        hostProfileRead("Misc", "IniVersion", "", version, sizeof version, path.c_str());
        // A file without a version reads as empty text and so as 0, which is below 102 and brings
        // the message too. The current number is stored at once, so the next load doesn't repeat
        // it.
        if (strtoul(version, nullptr, 10) < kIniVersion) {
            showMsgBox(kVersionMismatch);
            if (!hostProfileWrite("Misc", "IniVersion", kIniVersionText, path.c_str()))
                reportWriteFailure(path);
        }
    } else {
        // A file named by the user must exist. Only the default one may be absent; its folder is
        // then made so that a later save has a place to write.
        if (iniHasConfigFile())
            throw Exception::FileNotFound(path, strFromFormat(kConfigNotFound, path.c_str()));
        pathMakeDir(pathJoin(emuSettings.folders.workingFolder, "inis"));
    }

    {
        IniFileLoader loader;
        iniSettingsEntries(loader, emuSettings);
    }
    trSetLanguage(emuSettings.Language);
    return existed;
}

void iniSaveSettings()
{
    // The walk takes the record by non-const reference and may clamp values in it, so it gets a
    // copy and emuSettings stays untouched.
    EmuSettings saved = emuSettings;
    struct {
        char (&target)[255];
        const char (&pending)[255];
    } const plugins[] = {
        {saved.GS, emuSettingsPending.GS},     {saved.SPU2, emuSettingsPending.SPU2},
        {saved.CDVD, emuSettingsPending.CDVD}, {saved.PAD1, emuSettingsPending.PAD1},
        {saved.PAD2, emuSettingsPending.PAD2}, {saved.DEV9, emuSettingsPending.DEV9},
        {saved.USB, emuSettingsPending.USB},   {saved.FW, emuSettingsPending.FW},
    };
    // Both sides are 255-byte arrays, so whole fields are copied. The pending names reach the file
    // while emuSettings keeps its own.
    for (const auto& p : plugins)
        memcpy(p.target, p.pending, sizeof p.target);

    IniFileWriter writer;
    iniSettingsEntries(writer, saved);
}
