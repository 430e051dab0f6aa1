#include "system/recovery_pending.h"

#include "system/plugins.h"

bool stateRecoveryExists()
{
    return false;
}

void stateRecoveryResume()
{
    // A suspend closed the pads (and the GS with CloseGsOnEscape); bring them back.
    constexpr uint8_t kSuspendCloses = kPluginOpenGS | kPluginOpenPAD1 | kPluginOpenPAD2;
    if ((pluginOpenMask & kSuspendCloses) != kSuspendCloses)
        pluginsOpen(nullptr);
}

void stateRecoveryClear() { }
void recoveryCaptureGs() { }
void recoveryCaptureFull() { }
