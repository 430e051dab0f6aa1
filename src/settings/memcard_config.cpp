/*
 * Visits the memory-card keys through a loader or a writer, and cuts the working folder off paths
 * that lie inside it.
 */
#include "settings/memcard_config.h"

#include <cctype>

#include "foundation/paths.h"
#include "settings/settings.h"

void iniMemcardEntries(IniFileAccess& ini, EmuSettings& settings)
{
    ini.iniSelectSection("Memorycards");
    ini.keyCharBuffer("Slot1_Path", settings.Slot1_Path, settingsDefaultCardPath(settings, 0).c_str());
    ini.keyCharBuffer("Slot2_Path", settings.Slot2_Path, settingsDefaultCardPath(settings, 1).c_str());
    ini.keyBool("Slot1_Enabled", settings.Slot1_Enabled, true);
    ini.keyBool("Slot2_Enabled", settings.Slot2_Enabled, true);
    ini.keyBool("EnableNTFS", settings.EnableNTFS, true);
    ini.keyBool("EnableEjection", settings.EnableEjection, true);
}

std::string pathStripBase(const std::string& path)
{
    const std::string& base = emuSettings.folders.workingFolder;
    // An empty base would match every path and strip its leading separators; the length test keeps
    // the loop below inside path.
    if (base.empty() || path.size() < base.size())
        return path;
    for (size_t i = 0; i < base.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(path[i])) != std::tolower(static_cast<unsigned char>(base[i])))
            return path;
    // "base2\\x" is a sibling of "base", not inside it.
    size_t at = base.size();
    // A base that itself ends in a separator, such as "C:\", needs no further one after the match.
    if (at < path.size() && !pathIsSeparator(path[at]) && !pathIsSeparator(base.back()))
        return path;
    while (at < path.size() && pathIsSeparator(path[at]))
        ++at;
    return path.substr(at);
}
