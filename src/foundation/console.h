// Console printers, the run log and message boxes. Every console line also reaches
// the log file "logs\\emuLog.txt" when it is open.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

// Colour indexes.
enum ConColor : int {
    kColorBlack = 0,
    kColorRed = 1,
    kColorGreen = 2,
    kColorYellow = 3,
    kColorBlue = 4,
    kColorMagenta = 5,
    kColorCyan = 6,
    kColorWhite = 7,
};

extern FILE* emuLogFile;

// The console's output handle; null while no console is open.
extern void* conHandle;

// Console text attribute of a colour index (bit 0 blue, 1 green, 2 red, 3 intense).
unsigned conColorAttribute(int index);
inline constexpr unsigned kConDefaultAttribute = 7;

// When set, message boxes go here instead of to the host (tests; a real box would block).
extern void (*showMsgBoxHook)(const char* text, const char* caption);

void conCreate();
// From here on, text printed while no console is open is kept, and the first console
// shows it; text printed while no log is open is kept for conEndEarly.
void conKeepEarly();
// Writes the kept text to the log when one is open now and stops keeping.
void conEndEarly();
void conDestroy();
bool conIsOpen();
void conSetCaption(const char* text);

void conEmitText(const char* text);
void conEndLine();
void conApplyColor(int index);
void conDefaultColor();

// The formatting forms take an ignored argument (callers pass 0) ahead of the values.
void conPrint(const char* fmt, int ignored, ...);
void conPutColor(int color, const char* text);
void conPrintColor(int color, const char* fmt, int ignored, ...);
void conPutLine(const char* text);
void conPutLineColor(int color, const char* text);
void conPutErr(const char* text);
void conPutWarn(const char* text);
void conPutInfo(const char* text);
void conPrintLine(const char* fmt, int ignored, ...);
void conPrintLineColorV(int color, const char* fmt, va_list args);
void conPrintLineWhite(const char* fmt, int ignored, ...);
void conPrintErr(const char* fmt, int ignored, ...);
void conPrintWarn(const char* fmt, int ignored, ...);
void conPrintInfo(const char* fmt, int ignored, ...);
void conPrintFixed(const char* fmt, ...);

void showMsgBox(const char* text);
void showMsgBoxFmt(const char* fmt, int ignored, ...);
