// Stand-ins for the drive controller's disc identification, which the plugin host calls;
// the drive controller replaces them.
#pragma once

#include "system/ps2e.h"

// The drive controller: a new disc in the source, and the identification after opening it.
void PS2E_CALL cdvdNewDiscCallback();
void cdvdIdentifyDisc();
