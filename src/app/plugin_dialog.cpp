// Without windows there is no dialog to choose plugins with: it reports a cancel at once.
// The Windows dialog lives with the rest of the user interface.
#include "app/plugin_dialog.h"

#ifndef _WIN32
int pluginDialogRun(void*)
{
    return 0;
}
#endif
