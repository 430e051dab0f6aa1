// Stand-in for the memory-card dialog's key walk, until the user interface brings its own:
// the least the ini file needs, with the defaults of the key table.
#include "settings/memcard_entries.h"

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
