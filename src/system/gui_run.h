// The user interface's side of a run, one routine for both builds: the key events the pad
// plugins report, the run wrapped in the window's hide and restore, the status line and the
// load-slot menu. The window operations are hooks; the Windows program registers them, the
// program without windows leaves them empty.
#pragma once

#include <cstdint>

#include "plugin_host/ps2e.h"

// Host key codes the key handler acts on.
inline constexpr uint32_t kKeyTab = 0x09;
inline constexpr uint32_t kKeyShift = 0x10;
inline constexpr uint32_t kKeyControl = 0x11;
inline constexpr uint32_t kKeyAlt = 0x12;
inline constexpr uint32_t kKeyCapsLock = 0x14;
inline constexpr uint32_t kKeyEscape = 0x1B;
inline constexpr uint32_t kKeyF1 = 0x70; // F2 ... F12 follow

// Caps Lock's bit beside kModShift, kModCtrl and kModAlt.
inline constexpr uint32_t kModCapsLock = 0x8;

// Shift, Ctrl, Alt and Caps Lock as the key events left them; kept across runs.
extern uint32_t guiKeyModifiers;
// Set for the length of guiRunEmulation; Escape clears it early.
extern bool guiEmulationRunning;

// What the window does around a run; a null entry does nothing.
struct GuiWindowHooks {
    void (*hideWindow)();           // run start: window hidden, 1 ms timer
    void (*restoreWindow)();        // run end: timer back, window shown in front
    void (*destroyWindow)();        // Escape with ESCExits: the program ends after the run
    void (*setStatusText)(const char* text);
    void (*refreshLoadSlots)();
};
extern GuiWindowHooks guiWindowHooks;

// Hides the window, runs the execution loop, again after each F9 restart, and restores
// the window; an Exception::BaseException restores it too and travels on.
void guiRunEmulation();
// The closing half of guiRunEmulation.
void guiRestoreWindow();
// Keeps the modifier state; F1-F4 and F8-F12 (pressed) go to processFunctionKey, and a
// shutdown it throws ends the run with the machine state dropped; Tab toggles the frame
// limiter; Escape stops a GS replay, or with ESCExits drops the state and ends the program,
// or suspends the run; presses of the modifiers never reach the GS plugin, every other
// event does; null does nothing.
void guiKeyEvent(PluginKeyEvent* event);
// The text as a green console line and in the status bar.
void guiSetStatus(const char* text);
// Enables the load item of each slot 0-4 whose file exists.
void guiRefreshLoadSlots();
// True when a game has run (its CRC is known) and the slot's file exists.
bool stateSlotExists(int32_t slot);
// The per-frame hook of the EE vertical blank (frame count): no work on either host.
void vsyncFrameHook(uint32_t frame);
