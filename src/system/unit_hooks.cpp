// The calls the hardware units make into the machine above them, filled in here so that no
// unit includes this layer.
#include "ee/counters.h"
#include "ee/memory.h"
#include "gs/gs_link.h"
#include "iop/cdvd.h"
#include "system/bios.h"
#include "system/boot.h"
#include "system/lifecycle.h"
#include "system/patch.h"
#include "system/gui_run.h"

const EeVsyncHooks eeVsyncHooks = {vsyncFrameHook, patchApplyAll};
void (*const cdvdGameIdentifyHook)() = bootIdentifyGame;
int (*const memBiosVersionHook)() = biosReadVersion;
void (*gsReplayPollKeys)() = sysPollPadKeys;
