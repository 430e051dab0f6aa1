// What the emulation calls of the user interface while it runs, in both builds. Stand-in:
// the per-field hook has no work on either host.
#pragma once

#include <cstdint>

// Called at each EE vertical-blank start with the frame count.
void vsyncFrameHook(uint32_t frame);
