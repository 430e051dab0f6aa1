#include "foundation/console.h"

#include "foundation/format.h"

// Interim printers: plain text to standard output and the log file.
FILE* emuLogFile = nullptr;

void conCreate() {}
void conDestroy() {}
bool conIsOpen() { return false; }
void conSetCaption(const char*) {}

void conEmitText(const char* text)
{
    fputs(text, stdout);
    if (emuLogFile)
        fputs(text, emuLogFile);
}

void conEndLine()
{
    fputs("\n", stdout);
    if (emuLogFile) {
        fputs("\n", emuLogFile);
        fflush(emuLogFile);
    }
}

void conApplyColor(int) {}
void conDefaultColor() {}

static void emitFormattedV(int color, bool line, const char* fmt, va_list args)
{
    std::string text = strFromFormatV(fmt, args);
    if (color >= 0)
        conApplyColor(color);
    conEmitText(text.c_str());
    if (color >= 0)
        conDefaultColor();
    if (line)
        conEndLine();
}

#define KOVRA_FORMATTED(color, line)          \
    va_list args;                             \
    va_start(args, ignored);                  \
    emitFormattedV(color, line, fmt, args);   \
    va_end(args)

void conPrint(const char* fmt, int ignored, ...) { KOVRA_FORMATTED(-1, false); }
void conPrintColor(int color, const char* fmt, int ignored, ...) { KOVRA_FORMATTED(color, false); }
void conPrintLine(const char* fmt, int ignored, ...) { KOVRA_FORMATTED(-1, true); }
void conPrintLineWhite(const char* fmt, int ignored, ...) { KOVRA_FORMATTED(kColorWhite, true); }
void conPrintErr(const char* fmt, int ignored, ...) { KOVRA_FORMATTED(kColorRed, true); }
void conPrintWarn(const char* fmt, int ignored, ...) { KOVRA_FORMATTED(kColorYellow, true); }
void conPrintInfo(const char* fmt, int ignored, ...) { KOVRA_FORMATTED(kColorGreen, true); }
void conPrintLineColorV(int color, const char* fmt, va_list args) { emitFormattedV(color, true, fmt, args); }

void conPutColor(int color, const char* text)
{
    conApplyColor(color);
    conEmitText(text);
    conDefaultColor();
}

void conPutLine(const char* text)
{
    conEmitText(text);
    conEndLine();
}

void conPutLineColor(int color, const char* text)
{
    conPutColor(color, text);
    conEndLine();
}

void conPutErr(const char* text) { conPutLineColor(kColorRed, text); }
void conPutWarn(const char* text) { conPutLineColor(kColorYellow, text); }
void conPutInfo(const char* text) { conPutLineColor(kColorGreen, text); }

void conPrintFixed(const char* fmt, ...)
{
    char buf[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    conEmitText(buf);
}

void showMsgBox(const char* text)
{
    fprintf(stderr, "%s\n", text);
}

void showMsgBoxFmt(const char* fmt, int ignored, ...)
{
    va_list args;
    va_start(args, ignored);
    std::string text = strFromFormatV(fmt, args);
    va_end(args);
    showMsgBox(text.c_str());
}
