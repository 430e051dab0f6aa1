/*
 * Builds the plugin and BIOS lists from the configured folders, runs single exports of a chosen
 * library and writes the choices back to the settings. pluginScanFill walks the plugin folder with
 * a PluginScanner, which opens one library at a time; addLibrary then sorts it into the list of
 * each pluginTypeTable row it qualifies for, and fillBiosList fills the last list. The row index
 * is also the list index, and pluginApplySelections relies on that. A scanner needs a successful
 * start before fileName or open, and a successful open before readVersion or libName, which call
 * through pointers that close clears.
 */
#include "app/plugin_scan.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/i18n.h"
#include "foundation/paths.h"
#include "plugin_host/plugins.h"
#include "system/bios.h"

// The two PAD rows share a type bit and a version, so addLibrary tells them apart by row number.
// Moving them means updating kPadRowFirst and kPadRowSecond as well.
const PluginTypeRow pluginTypeTable[kPluginRowCount] = {
    {PS2E_LT_GS, PS2E_GS_VERSION, 1052, 1056, 1057, 1058, "GS", &EmuSettings::GS},
    {PS2E_LT_PAD, PS2E_PAD_VERSION, 1066, 1067, 1068, 1069, "PAD", &EmuSettings::PAD1},
    {PS2E_LT_PAD, PS2E_PAD_VERSION, 1070, 1071, 1072, 1073, "PAD", &EmuSettings::PAD2},
    {PS2E_LT_SPU2, PS2E_SPU2_VERSION, 1053, 1059, 1060, 1061, "SPU2", &EmuSettings::SPU2},
    {PS2E_LT_CDVD, PS2E_CDVD_VERSION, 1054, 1062, 1063, 1064, "CDVD", &EmuSettings::CDVD},
    {PS2E_LT_DEV9, PS2E_DEV9_VERSION, 1065, 1074, 1075, 1076, "DEV9", &EmuSettings::DEV9},
    {PS2E_LT_USB, PS2E_USB_VERSION, 1077, 1078, 1079, 1080, "USB", &EmuSettings::USB},
    {PS2E_LT_FW, PS2E_FW_VERSION, 1081, 1082, 1083, 1084, "FW", &EmuSettings::FW},
};

#ifdef _WIN32
const char* const kPluginFilePattern = "*.dll";
#else
const char* const kPluginFilePattern = "*.so";
#endif

namespace {

constexpr uint64_t kBiosSizeMax = 0x400000;
constexpr int kPadRowFirst = 1;
constexpr int kPadRowSecond = 2;

char lower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool sameIgnoringCase(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// The pattern's suffix after its '*'; Windows file names match regardless of case.
bool matchesPattern(const std::string& name)
{
    const std::string suffix = kPluginFilePattern + 1;
    // A name no longer than the suffix, such as a bare ".so", is refused; this also keeps the
    // subtraction below from wrapping.
    if (name.size() <= suffix.size())
        return false;
    const std::string tail = name.substr(name.size() - suffix.size());
#ifdef _WIN32
    return sameIgnoringCase(tail, suffix.c_str());
#else
    return tail == suffix;
#endif
}

// File names of a folder in name order (the order Windows lists them on its own disks).
std::vector<std::string> folderFiles(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // The error_code forms do not throw: a missing folder yields an empty list, and a failure part
    // way keeps the names read so far. An empty folder setting means the current directory.
    for (std::filesystem::directory_iterator it(pathToHost(folder.empty() ? "." : folder), error), end;
         !error && it != end; it.increment(error)) {
        std::error_code kindError;
        if (it->is_directory(kindError))
            continue;
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
            [](char x, char y) { return lower(x) < lower(y); });
    });
    return names;
}

// A name that would not fit a settings field could never be chosen: it stays out of the list.
bool fitsSetting(const std::string& name)
{
    if (name.size() <= kSettingNameMax)
        return true;
    conPrintWarn(tr("Skipping %s: the file name is longer than %d characters."), 0, name.c_str(),
        int(kSettingNameMax));
    return false;
}

// The file's path in its folder must fit the host's path limit; a file beyond it is left
// out as one whose name is too long.
template <typename Step>
void withinPathLimit(const std::string& name, Step step)
{
    try {
        step();
    } catch (const Exception::PathTooLong&) {
        conPrintWarn(tr("Skipping %s: its path in the folder is too long."), 0, name.c_str());
    }
}

template <typename Fn>
Fn boundExport(void* library, const char* name)
{
    void* symbol = SysDllSymbol(library, name);
    Fn fn;
    std::memcpy(&fn, &symbol, sizeof fn);
    return fn;
}

void addEntry(PluginList& list, const std::string& label, const std::string& fileName, const char* chosen)
{
    // The first match wins and later duplicates leave it alone. The index is taken before the
    // push, so with two entries present the new one gets 2.
    if (list.selected < 0 && sameIgnoringCase(fileName, chosen))
        list.selected = int(list.entries.size());
    list.entries.push_back({label, fileName});
}

std::string pluginLabel(const char* name, uint32_t version)
{
    char label[512];
    // Bits 16-23, the interface version, are left out of the label: 0x02040103 prints as 1.3.2
    // after the name, and addLibrary compares the 4.
    std::snprintf(label, sizeof label, "%s %d.%d.%d", name != nullptr ? name : "", int((version >> 8) & 0xFF),
        int(version & 0xFF), int((version >> 24) & 0xFF));
    return label;
}

void addLibrary(PluginScanner& scanner, PluginLists& lists)
{
    const uint32_t mask = scanner.typeMask();
    // A library can report several type bits and then appears in several lists; a failed check
    // drops it from this row alone. A PAD library with the wrong version is warned about once per
    // PAD row.
    for (int row = 0; row < kPluginRowCount; ++row) {
        const PluginTypeRow& type = pluginTypeTable[row];
        if ((mask & type.typeBit) == 0)
            continue;
        const uint32_t version = scanner.readVersion(type.typeBit);
        const uint32_t api = (version >> 16) & 0xFF;
        if (api != type.apiVersion) {
            conPrintWarn("%s Plugin %s:  Version %x != %x", 0, type.name, scanner.fileName().c_str(), api,
                type.apiVersion);
            continue;
        }
        // Bit 0 of PADquery's answer stands for the first pad and bit 1 for the second: 3 puts the
        // library in both lists, 2 in the second alone, and a missing export in neither.
        if (row == kPadRowFirst || row == kPadRowSecond) {
            const auto query = boundExport<PADqueryFn>(scanner.library(), "PADquery");
            if (query == nullptr)
                continue;
            if ((query() & (row == kPadRowFirst ? 1u : 2u)) == 0)
                continue;
        }
        // The pending settings hold the configured names, while the live ones may carry command
        // line overrides that should not appear as the choice.
        addEntry(lists[size_t(row)], pluginLabel(scanner.libName(), version), scanner.fileName(),
            emuSettingsPending.*(type.setting));
    }
}

void fillBiosList(PluginList& list)
{
    const std::string folder = emuSettings.folders.BiosDir;
    for (const std::string& name : folderFiles(folder)) {
        if (name == "." || name == ".." || !fitsSetting(name))
            continue;
        withinPathLimit(name, [&] {
            const int64_t size = statFileSize(pathJoin(folder, name));
            if (size < 0 || (uint64_t(size) & 0xFFFFFFFFu) > kBiosSizeMax)
                return;
            std::string description;
            if (biosDescribeFile(name.c_str(), description))
                addEntry(list, description, name, emuSettings.Bios);
        });
    }
}

} // namespace

PluginScanner::~PluginScanner()
{
    close();
}

bool PluginScanner::start(const std::string& folder)
{
    folder_ = folder;
    files_.clear();
    current_ = 0;
    for (std::string& name : folderFiles(folder))
        if (matchesPattern(name))
            files_.push_back(std::move(name));
    return !files_.empty();
}

bool PluginScanner::next()
{
    // The open library belongs to the file being left. After a false return current_ equals the
    // file count, so fileName must not be called.
    close();
    return ++current_ < files_.size();
}

bool PluginScanner::open()
{
    close();
    const std::string path = pathJoin(folder_, fileName());
    library_ = SysDllOpen(path.c_str());
    if (library_ == nullptr) {
        const char* error = SysLibError();
        conPrintErr("Plugin load failure: %hs\n\tSysLibError Message: %s", 0, &path, error != nullptr ? error : "");
        return false;
    }
    getType_ = boundExport<PS2EgetLibTypeFn>(library_, "PS2EgetLibType");
    getName_ = boundExport<PS2EgetLibNameFn>(library_, "PS2EgetLibName");
    getVersion_ = boundExport<PS2EgetLibVersion2Fn>(library_, "PS2EgetLibVersion2");
    if (getType_ == nullptr || getName_ == nullptr || getVersion_ == nullptr) {
        // All three exports are required; closing here keeps the promise that a failed open leaves
        // nothing loaded.
        close();
        return false;
    }
    typeMask_ = getType_();
    return true;
}

void PluginScanner::close()
{
    // The test allows repeated calls: next, open and the destructor each close without knowing
    // whether a library is loaded. The pointers are cleared because they lead into the library
    // just closed.
    if (library_ != nullptr)
        SysDllClose(library_);
    library_ = nullptr;
    getType_ = nullptr;
    getName_ = nullptr;
    getVersion_ = nullptr;
    typeMask_ = 0;
}

uint32_t PluginScanner::readVersion(uint32_t typeBit)
{
    version_ = getVersion_(typeBit);
    return version_;
}

const char* PluginScanner::libName() const
{
    return getName_();
}

bool pluginScanFill(PluginLists& lists)
{
    // Resetting first makes the early return below leave nine empty lists, with no selection from
    // an earlier fill.
    for (PluginList& list : lists)
        list = {};
    PluginScanner scanner;
    if (!scanner.start(emuSettings.folders.PluginsDir))
        return false;
    do {
        // In a do-while, continue goes to the condition, so a skipped file still advances the
        // scanner.
        if (!fitsSetting(scanner.fileName()))
            continue;
        withinPathLimit(scanner.fileName(), [&] {
            if (scanner.open())
                addLibrary(scanner, lists);
        });
    } while (scanner.next());
    fillBiosList(lists[kBiosList]);
    for (PluginList& list : lists)
        if (list.selected < 0 && !list.entries.empty())
            list.selected = 0;
    return true;
}

int pluginCallExport(const std::string& fileName, const char* exportName, int32_t* result)
{
    void* library = SysDllOpen(pathJoin(emuSettings.folders.PluginsDir, fileName).c_str());
    if (library == nullptr)
        return -1;
    int found = 0;
    if (void* symbol = SysDllSymbol(library, exportName)) {
        found = 1;
        if (result != nullptr) {
            int32_t(PS2E_CALL * test)();
            std::memcpy(&test, &symbol, sizeof test);
            *result = test();
        } else {
            void(PS2E_CALL * call)();
            std::memcpy(&call, &symbol, sizeof call);
            call();
        }
    }
    SysDllClose(library);
    return found;
}

void pluginTestExport(const std::string& fileName, const char* exportName)
{
    int32_t answer = 0;
    // A library that cannot be loaded shows no box here. A missing export leaves answer at 0 and
    // counts as success.
    if (pluginCallExport(fileName, exportName, &answer) < 0)
        return;
    showMsgBox(answer != 0 ? tr("Test Failed.\nThis plugin may not work correctly.")
                           : tr("Success!\nThis plugin reports that should work correctly."));
}

bool pluginStoreFolder(char (&setting)[255], const std::string& folder)
{
    std::string path = folder;
    // The empty test must come first, since back() on an empty string is undefined. The limit
    // applies after the backslash is added: 254 characters without a separator become 255 and are
    // refused.
    if (path.empty() || !pathIsSeparator(path.back()))
        path += '\\';
    if (path.size() > kSettingNameMax)
        return false;
    std::snprintf(setting, sizeof setting, "%s", path.c_str());
    return true;
}

void pluginApplySelections(const std::array<const char*, kPluginListCount>& chosen)
{
    for (int list = 0; list < kPluginListCount; ++list) {
        char(&pending)[255] = list == kBiosList ? emuSettingsPending.Bios
                                                : emuSettingsPending.*(pluginTypeTable[list].setting);
        char(&live)[255] = list == kBiosList ? emuSettings.Bios : emuSettings.*(pluginTypeTable[list].setting);
        if (chosen[size_t(list)] != nullptr)
            std::snprintf(pending, sizeof pending, "%s", chosen[size_t(list)]);
        // Runs for a null choice too, so the live field takes the pending name even where an
        // override had replaced it.
        std::memcpy(live, pending, sizeof live);
    }
}
