// Stand-in: the dialog itself is not built yet, so it reports at once that the user
// cancelled it. The start-up's first-run and retry paths run through here unchanged.
#include "app/plugin_dialog.h"

int pluginDialogRun(void*)
{
    return 0;
}
