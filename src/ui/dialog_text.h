// Dialog texts through the "kovra" message catalog.
#pragma once

#include <windows.h>

// The caption and every control text but an edit's (edits hold data) through the catalog.
void dialogTranslate(HWND dialog);
