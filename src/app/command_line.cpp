/*
 * Turns the command line into the settings a start reads. On Windows splitCommandLine first cuts
 * the raw text into an argument array; parseCommandLine then walks such an array, fills
 * cmdOptions, cmdGsStateFile and cmdConfigFile, and returns a verdict for the start-up. The
 * options keep pointers into the argument text, not copies, so that text must outlive every use of
 * them.
 */
#include "app/command_line.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "foundation/console.h"
#include "settings/ini.h"

// Static storage starts it zeroed: boot mode 0, nothing to run, and null for each override that
// was not given.
CommandLineOptions cmdOptions;
char* cmdGsStateFile;

const char* const kUsageText = "kovra [options] [cdimage/elf file]\n\n"
                               "\t-cfg [file] {configuration file}\n"
                               "\t-bootmode [mode] {0 - quick (default), 1 - bios,  2 - load elf}\n"
                               "\t-nogui {disables display of the gui - skips right to opening the GS window}"
                               "\t-help {display this help file}\n"
                               "\t-loadgs [file] {Loads a gsstate}\n\n"
                               "Run without GUI Options:\n\n"
                               "Plugin Overrides (specified dlls will be used in place of configured dlls):\n"
                               "\t-cdvd [dllpath] {specifies an override for the CDVD plugin}\n"
                               "\t-gs [dllpath] {specifies an override for the GS plugin}\n"
                               "\t-spu [dllpath] {specifies an override for the SPU2 plugin}\n"
                               "\t-pad [dllpath] {specifies an override for *both* pad plugins}\n"
                               "\t-pad1 [dllpath] {specifies an override for the PAD1 plugin only}\n"
                               "\t-pad2 [dllpath] {specifies an override for the PAD2 plugin only}\n"
                               "\t-dev9 [dllpath] {specifies an override for the DEV9 plugin}\n\n";

namespace {

// The port after -deci2 is optional: a number (a negative one too), or an empty text.
bool isPortText(const char* text)
{
    // Only the first character after an optional minus is tested, so "-5" counts as a port while
    // "-nogui" remains an option.
    const char* digits = text[0] == '-' ? text + 1 : text;
    return text[0] == '\0' || (digits[0] >= '0' && digits[0] <= '9');
}

} // namespace

// A single pass with three flags: atStart means the next character opens an argument, inArg that
// one is open, inQuotes that whitespace is plain text. The line a "b c"d gives the two arguments a
// and b cd.
char** splitCommandLine(const char* line, int* count)
{
    const size_t length = std::strlen(line);
    // Never more arguments than one per two characters, plus the closing null.
    const size_t slots = (length + 2) / 2 + 1;
    // The pointers come first, which keeps them aligned, and the text follows. Each terminator but
    // the last replaces a separator, so the text needs at most length + 1 bytes. For "a b" there
    // are (3 + 2) / 2 + 1 = 3 slots: two arguments and the null.
    void* block = std::malloc(slots * sizeof(char*) + length + 2);
    if (block == nullptr)
        return nullptr;
    char** args = static_cast<char**>(block);
    char* out = reinterpret_cast<char*>(args + slots);
    int n = 0;
    bool atStart = true, inArg = false, inQuotes = false;
    for (const char* p = line; *p != '\0'; ++p) {
        const char c = *p;
        if (inQuotes) {
            if (c == '"')
                inQuotes = false;
            else
                *out++ = c;
            continue;
        }
        // A terminator is written only when an argument is open, so a run of spaces yields no
        // empty arguments.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inArg)
                *out++ = '\0';
            atStart = true;
            inArg = false;
            continue;
        }
        // The pointer is stored before any character is copied, so "" still yields an argument, an
        // empty one.
        if (atStart)
            args[n++] = out;
        atStart = false;
        inArg = true;
        if (c == '"')
            inQuotes = true;
        else
            *out++ = c;
    }
    // The last argument has no separator after it; one whose quote was never closed ends here too.
    if (inArg)
        *out = '\0';
    args[n] = nullptr;
    *count = n;
    return args;
}

bool isProductCode(const char* text)
{
    static const char kForm[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    // A text that is too short fails at its own terminator, which matches no position of the form,
    // so nothing past its end is read.
    for (size_t i = 0; i < sizeof kForm - 1; ++i) {
        const char c = text[i];
        if (kForm[i] == 'x' ? !std::isxdigit(static_cast<unsigned char>(c)) : c != kForm[i])
            return false;
    }
    // The form has 38 characters; text after the closing brace is refused here.
    return text[sizeof kForm - 1] == '\0';
}

#ifdef _WIN32
namespace {

// Hands a product code to the installer's remove command. Only a well-formed code goes on,
// as one parameter: any other text would reach msiexec as further switches.
void uninstallProduct(const char* code)
{
    if (!isProductCode(code)) {
        showMsgBoxFmt("-uninstall needs a product code of the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}; "
                      "nothing was started for:\n\n%s",
            0, code);
        return;
    }
    // The checked code holds only hexadecimal digits, dashes and braces, so it needs no quoting.
    const std::string parameters = std::string(" /x ") + code;
    ShellExecuteA(nullptr, "open", "msiexec.exe", parameters.c_str(), nullptr, SW_SHOWNORMAL);
}

} // namespace
#endif

// Names match without regard to case. An unknown option does not stop the walk, so each one is
// reported before kCmdFailed is returned; a later -help or, on Windows, an -uninstall with a value
// still returns its own verdict.
int parseCommandLine(int count, char** args)
{
    bool unknown = false;
    for (int i = 0; i < count; ++i) {
        char* arg = args[i];
        if (arg[0] != '-') {
            cmdOptions.runFile = arg;
            cmdOptions.runNow = 1;
            continue;
        }
        const char* name = arg + 1;
        if (*name == '\0')
            continue;
        if (strcasecmp(name, "help") == 0)
            return kCmdHelp;
        if (strcasecmp(name, "nogui") == 0) {
            cmdOptions.noGui = 1;
            continue;
        }
        if (strcasecmp(name, "deci2") == 0) {
            cmdOptions.remoteDebug = 1;
            // The next argument is consumed only when it looks like a port, so "-deci2 -nogui"
            // still handles -nogui.
            if (i + 1 < count && isPortText(args[i + 1]))
                cmdOptions.remoteDebugPort = args[++i];
            continue;
        }
        if (strcasecmp(name, "highpriority") == 0) {
#ifdef _WIN32
            SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
#endif
            continue;
        }
        // Every other option, known or not, takes the next argument.
        char* value = ++i < count ? args[i] : nullptr;
        // Stays null only for -bootmode among the options that get past this chain; the store
        // below relies on that.
        char** target = nullptr;
        if (strcasecmp(name, "cfg") == 0)
            target = &cmdConfigFile;
        else if (strcasecmp(name, "loadgs") == 0)
            target = &cmdGsStateFile;
        else if (strcasecmp(name, "gs") == 0)
            target = &cmdOptions.gsOverride;
        else if (strcasecmp(name, "cdvd") == 0)
            target = &cmdOptions.cdvdOverride;
        else if (strcasecmp(name, "spu") == 0)
            target = &cmdOptions.spu2Override;
        else if (strcasecmp(name, "pad") == 0 || strcasecmp(name, "pad1") == 0)
            target = &cmdOptions.pad1Override;
        else if (strcasecmp(name, "pad2") == 0)
            target = &cmdOptions.pad2Override;
        else if (strcasecmp(name, "dev9") == 0)
            target = &cmdOptions.dev9Override;
        else if (strcasecmp(name, "uninstall") == 0) {
            if (value == nullptr)
                break;
#ifdef _WIN32
            uninstallProduct(value);
            return kCmdDone;
#else
            continue; // no installer on this host
#endif
        } else if (strcasecmp(name, "bootmode") != 0) {
            // The argument after an unknown option has been consumed already, so it is not taken
            // as the file to run.
            conPrintErr("Unknown option: %s", 0, arg);
            unknown = true;
            continue;
        }
        // The value is missing only when the arguments have run out, so leaving the loop skips
        // nothing.
        if (value == nullptr)
            break;
        if (target != nullptr) {
            *target = value;
            // -pad sets both ports; a later -pad1 or -pad2 replaces just its own.
            if (strcasecmp(name, "pad") == 0)
                cmdOptions.pad2Override = value;
        } else {
            // Read as decimal, and text without a leading number gives 0. 65538 is 0x10002: disc
            // source 2 with bit 16 set.
            cmdOptions.bootMode = int32_t(std::strtol(value, nullptr, 10));
            cmdOptions.runNow = 1;
        }
    }
    return unknown ? kCmdFailed : kCmdGoOn;
}
