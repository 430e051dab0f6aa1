// The About box, dialog 104: the program's name and pictures, the credits and the links to
// the project's web site and source repository.
#pragma once

#include <windows.h>

inline constexpr int kAboutDialogId = 104;
inline constexpr int kAboutWebsiteId = 1055;
inline constexpr int kAboutSourceId = 1056;
inline constexpr int kAboutPictureId = 1259;
inline constexpr int kAboutPictureBitmap = 132;

// The project's own texts and addresses, all in one place.
extern const char* const aboutCredits;
extern const char* const aboutGreetings;
extern const char* const aboutWebsite;
extern const char* const aboutSource;

void aboutBox(HWND owner);
INT_PTR CALLBACK aboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
