// The patches browser (dialog 138), the running game's patch list with its patch, cheat-code,
// raw-code and dovex writer dialogs (133, 177, 176, 178, 179), and the cheat finder with its
// add dialog (174, 175). All modal; GUI thread only, while emulation is stopped.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "system/patch_editor.h"

// The menu's entries: each runs its dialog over the owner.
void patchesBrowserDialog(HWND owner);
void patchListDialog(HWND owner);
void cheatFinderDialog(HWND owner);

void patchListDialogRun(HINSTANCE instance, HWND owner);
void cheatFinderDialogRun(HINSTANCE instance, HWND owner);

// Dialog 138's pieces.
void patchBrowserFill(HWND dialog);
int patchBrowserShowFile(HWND dialog, const char* fileName);
// The save-file dialog for a patch file; 1 with the path, 0 when cancelled.
int choosePatchFile(std::string& path);

// Dialog 133's pieces.
void patchListColumns(HWND dialog);
void patchListFill(HWND dialog);
// Dialog 177's fields into entry; 1 when valid, else 0 after a box naming the first problem.
int patchEntryRead(HWND dialog, PatchEntry& entry);
// The pairs of a code text; 0 after the box "Code conversion is probably wrong." when a
// position holds no pair.
int parseCodePairs(const char* text, std::vector<CodePair>& pairs, HWND dialog);

// Dialog 174's list: the first results, one row each, and the status line.
void cheatFinderShowResults(HWND dialog);
// Dispatches every waiting message of the thread.
void pumpMessages();
