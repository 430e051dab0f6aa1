// Stand-in for the user interface's side of a run, headless in both builds until the user
// interface lands: no window to hide, no status bar, no hotkeys.
#pragma once

#include "system/ps2e.h"

// Runs the execution loop; exceptions pass on to the caller.
void guiRunEmulation();
// Escape (pressed) suspends the run; every other key event goes to the GS plugin's
// GSkeyEvent; null does nothing.
void guiKeyEvent(PluginKeyEvent* event);
// The text as a green console line.
void guiSetStatus(const char* text);
