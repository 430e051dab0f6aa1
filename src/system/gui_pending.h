// Stand-in for the user interface's side of a run, headless in both builds until the user
// interface lands: no window to hide, no status bar, no menus.
#pragma once

#include <cstdint>

#include "plugin_host/ps2e.h"

// Host key codes the key handler acts on.
inline constexpr uint32_t kKeyTab = 0x09;
inline constexpr uint32_t kKeyShift = 0x10;
inline constexpr uint32_t kKeyControl = 0x11;
inline constexpr uint32_t kKeyAlt = 0x12;
inline constexpr uint32_t kKeyEscape = 0x1B;
inline constexpr uint32_t kKeyF1 = 0x70; // F2 ... F12 follow

// Shift, Ctrl and Alt as the key events left them (kModShift, kModCtrl, kModAlt).
extern uint32_t guiKeyModifiers;

// Runs the execution loop, again after each F9 restart; exceptions pass on to the caller.
void guiRunEmulation();
// Keeps the modifier state; F1-F4 and F8-F12 (pressed) go to processFunctionKey, and a
// shutdown it throws ends the run with the machine state dropped; Tab toggles the frame
// limiter; Escape stops a GS replay or suspends the run; every other event goes to the GS
// plugin's GSkeyEvent; null does nothing.
void guiKeyEvent(PluginKeyEvent* event);
// The text as a green console line.
void guiSetStatus(const char* text);
// No load-slot menu exists headless.
void guiRefreshLoadSlots();
