// What the plugin and BIOS selection dialog shows, built without any window: the walk over
// the plugin folder that sorts each library into the lists of the types it reports, the
// BIOS images of the BIOS folder, the calls of a library's configure, test and about
// exports, and the folder settings. The Windows dialog puts these lists into its controls.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin_host/ps2e.h"
#include "settings/settings.h"

// One row of the dialog per plugin slot, in the order the scan tests the type bits.
struct PluginTypeRow {
    uint32_t typeBit;
    uint32_t apiVersion; // bits 16-23 of the version word
    int listId, configureId, testId, aboutId;
    const char* name;         // in the version warning, and the prefix of the button exports
    char (EmuSettings::*setting)[255];
};
inline constexpr int kPluginRowCount = 8;
extern const PluginTypeRow pluginTypeTable[kPluginRowCount];
inline constexpr int kBiosListId = 1055;
// The plugin rows, then the BIOS list.
inline constexpr int kBiosList = kPluginRowCount;
inline constexpr int kPluginListCount = kPluginRowCount + 1;

// A settings field holds 254 characters and its terminator.
inline constexpr size_t kSettingNameMax = 254;

struct PluginListEntry {
    std::string label;
    std::string fileName;
};
struct PluginList {
    std::vector<PluginListEntry> entries;
    int selected = -1; // -1: nothing selected (only when the list is empty)
};
using PluginLists = std::array<PluginList, kPluginListCount>;

// The walk over one folder's libraries: the matching files and the one being examined, the
// library open for it and its bound query exports, its version word and type mask.
class PluginScanner {
public:
    ~PluginScanner();
    // Collects the files of the folder matching the host's library pattern, in name order;
    // false when none matches.
    bool start(const std::string& folder);
    // Moves to the next file; false past the last.
    bool next();
    const std::string& fileName() const { return files_[current_]; }
    // Loads the current file (a failure is reported on the console) and binds the three query
    // exports; false when the library cannot be used, with nothing left open.
    bool open();
    void close();
    uint32_t typeMask() const { return typeMask_; }
    uint32_t readVersion(uint32_t typeBit);
    const char* libName() const;
    void* library() const { return library_; }

private:
    std::string folder_;
    std::vector<std::string> files_;
    size_t current_ = 0;
    void* library_ = nullptr;
    PS2EgetLibTypeFn getType_ = nullptr;
    PS2EgetLibNameFn getName_ = nullptr;
    PS2EgetLibVersion2Fn getVersion_ = nullptr;
    uint32_t version_ = 0;
    uint32_t typeMask_ = 0;
};

// The host's pattern of plugin libraries ("*.dll" on Windows, "*.so" elsewhere).
extern const char* const kPluginFilePattern;

// Fills the nine lists from the live folders, with the selections of the pending plugin
// names and the live BIOS name; false (every list empty) when the plugin folder holds no
// library at all.
bool pluginScanFill(PluginLists& lists);

// The named export of the library in the plugin folder, called once without arguments: -1
// when the library cannot be loaded, 0 when it has no such export, else 1 with its result.
int pluginCallExport(const std::string& fileName, const char* exportName, int32_t* result = nullptr);
// The test export's verdict in a box: failed for a non-zero answer, success for 0 or none.
void pluginTestExport(const std::string& fileName, const char* exportName);

// A chosen folder into a 255-byte folder setting, with a backslash added when it has no
// separator at its end; false, with the setting as it was, when it does not fit.
bool pluginStoreFolder(char (&setting)[255], const std::string& folder);

// OK: each list's chosen file name (null: the list had no selection, and its slot keeps
// its name) into the pending settings, then the nine pending names into the live ones.
void pluginApplySelections(const std::array<const char*, kPluginListCount>& chosen);
