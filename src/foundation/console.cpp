/*
 * Sends program text to two sinks, the host console and the log file, either of which may be
 * absent. The formatted printers build a string and, like the plain ones, pass it to conEmitText
 * and conEndLine, which treat each sink on its own. Between conKeepEarly and conEndEarly, text for
 * an absent sink is buffered; conCreate replays the console's share and conEndEarly writes the
 * log's. Colours reach the console alone. Message boxes take a separate path, through a hook or
 * the host.
 */
#include "foundation/console.h"

#include <cstring>

#include "foundation/console_host.h"
#include "foundation/format.h"
#include "foundation/i18n.h"

FILE* emuLogFile = nullptr;
void* conHandle = nullptr;
void (*showMsgBoxHook)(const char* text, const char* caption) = nullptr;

namespace {

// Text printed before the console or the log exists (the program reads its settings before
// either is open): kept from conKeepEarly until they open, so that no early message goes
// nowhere.
constexpr size_t kEarlyTextMax = 0x10000;
bool conKeepingEarly = false;
// Set when conCreate replays the kept text, or by conKeepEarly when a console is open already;
// from then on nothing is kept for a console. conDestroy leaves it set, so a second console does
// not replay.
bool conEarlyShown = false;
std::string earlyForConsole, earlyForLog;

void keepEarly(std::string& kept, const char* text)
{
    // The limit is checked before appending, so the last piece goes in whole: 65535 bytes kept
    // plus a text of 100 makes 65635.
    if (conKeepingEarly && kept.size() < kEarlyTextMax)
        kept += text;
}

// Foreground only, on black: the bright forms for the colours that mark errors, status,
// warnings and blue, the plain forms for magenta and cyan.
constexpr unsigned kColorAttributes[8] = {0, 12, 10, 14, 9, 5, 3, 15};

// A negative color leaves the console's colour alone. Otherwise the default is restored before the
// line ends.
void emitFormattedV(int color, bool line, const char* fmt, va_list args)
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

} // namespace

// An index out of range gives the default attribute here, while conApplyColor ignores it.
unsigned conColorAttribute(int index)
{
    if (index < 0 || index >= 8)
        return kConDefaultAttribute;
    return kColorAttributes[index];
}

void conCreate()
{
    if (conHandle)
        return;
    conHandle = conHostOpen(tr("Ps2 Output"));
    if (conEarlyShown || !conKeepingEarly)
        return;
    conEarlyShown = true;
    size_t at = 0;
    // Splits the kept text at newlines so that each line gets the host's own ending; an unfinished
    // last line is written below without one. The text goes straight to the host, not through
    // conEmitText, since the log has its own copy.
    for (size_t end; (end = earlyForConsole.find('\n', at)) != std::string::npos; at = end + 1) {
        conHostWrite(conHandle, earlyForConsole.substr(at, end - at).c_str());
        conHostEndLine(conHandle);
    }
    if (at < earlyForConsole.size())
        conHostWrite(conHandle, earlyForConsole.c_str() + at);
    earlyForConsole.clear();
}

void conKeepEarly()
{
    conKeepingEarly = true;
    conEarlyShown = conHandle != nullptr;
}

// Call it right after opening the log: text printed in between goes straight to the file, ahead of
// the kept text. With no log open, the kept text is dropped.
void conEndEarly()
{
    if (emuLogFile && !earlyForLog.empty()) {
        fputs(earlyForLog.c_str(), emuLogFile);
        fflush(emuLogFile);
    }
    conKeepingEarly = false;
    earlyForLog.clear();
    earlyForConsole.clear();
}

void conDestroy()
{
    if (!conHandle)
        return;
    conHostClose(conHandle);
    conHandle = nullptr;
}

bool conIsOpen() { return conHandle != nullptr; }

void conSetCaption(const char* text)
{
    if (conHandle)
        conHostSetTitle(conHandle, text);
}

void conEmitText(const char* text)
{
    if (conHandle)
        conHostWrite(conHandle, text);
    else if (!conEarlyShown)
        keepEarly(earlyForConsole, text);
    if (emuLogFile) {
        fputs(text, emuLogFile);
        // A line that ends inside the text (a guest's print) reaches the disk as a whole
        // line does, so a crash cannot take it.
        if (std::strchr(text, '\n') != nullptr)
            fflush(emuLogFile);
    } else {
        keepEarly(earlyForLog, text);
    }
}

void conEndLine()
{
    if (conHandle)
        conHostEndLine(conHandle);
    else if (!conEarlyShown)
        keepEarly(earlyForConsole, "\n");
    if (emuLogFile) {
        fputc('\n', emuLogFile);
        fflush(emuLogFile);
    } else {
        keepEarly(earlyForLog, "\n");
    }
}

void conApplyColor(int index)
{
    if (conHandle && index >= 0 && index < 8)
        conHostSetAttribute(conHandle, kColorAttributes[index]);
}

void conDefaultColor()
{
    if (conHandle)
        conHostSetAttribute(conHandle, kConDefaultAttribute);
}

// Expands to several statements and takes fmt and ignored by name, so it must stand as the body of
// a function with those parameters, ignored being the last one before the dots as va_start
// requires.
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

// The profiler's report and a few diagnostics: the C library's own printf formatting,
// cut to what a 512-byte buffer holds.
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
    const char* caption = tr("Kovra Msg");
    if (showMsgBoxHook)
        showMsgBoxHook(text, caption);
    else
        conHostMessageBox(text, caption);
}

// The text is formatted before showMsgBox gets it, so the hook and the host see the same finished
// string.
void showMsgBoxFmt(const char* fmt, int ignored, ...)
{
    va_list args;
    va_start(args, ignored);
    std::string text = strFromFormatV(fmt, args);
    va_end(args);
    showMsgBox(text.c_str());
}
