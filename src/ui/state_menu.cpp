/*
 * Asks for a file name in the common open dialog and hands it to the savestate load or save; both
 * directions share the dialog, and a cancel does nothing.
 */
#include "ui/state_menu.h"

#include <windows.h>

#include <commdlg.h>

#include <string>

#include "app/startup.h"
#include "foundation/i18n.h"

bool chooseStateFile(std::string& path)
{
    // One filter entry: its display text, then the pattern, each ended by a zero.
    const std::string filter = std::string(tr("KOVRA State Format")) + '\0' + "*.*;*.*" + '\0';
    char name[256] = "";
    OPENFILENAMEA ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = mainWindow;
    // The zero that c_str() adds after the last pattern is the second one the dialog needs to end
    // the list.
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name;
    ofn.nMaxFile = 255;
    ofn.lpstrDefExt = "EXE";
    ofn.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    if (!GetOpenFileNameA(&ofn))
        return false;
    path = name;
    return true;
}

void guiLoadStateOther()
{
    std::string path;
    if (chooseStateFile(path))
        guiLoadStateFile(path);
}

void guiSaveStateOther()
{
    std::string path;
    if (chooseStateFile(path))
        guiSaveStateToFile(path);
}
