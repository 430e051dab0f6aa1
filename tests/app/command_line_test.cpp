// The command line as the program splits and parses it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "settings/ini.h"

namespace {

// Feeds command lines to splitCommandLine and checks what comes out, first as a bare list of
// arguments, then as the options parseCommandLine makes of them. The split helper copies the
// arguments into strings, while parse runs both steps and hands back the result code with a copy
// of the global state the parser wrote. That state is cleared before each line, so no case depends
// on an earlier one. The product code check and the usage text are tested directly, without the
// parser.
std::vector<std::string> split(const char* line)
{
    int count = -1;
    char** args = splitCommandLine(line, &count);
    EXPECT_NE(args, nullptr);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.emplace_back(args[i]);
    // The array ends with a null pointer after the last argument, as argv does; for an empty line
    // that is args[0].
    EXPECT_EQ(args[count], nullptr);
    return out;
}

TEST(CommandLineSplit, QuotesWhitespaceAndEmptyArguments)
{
    // Blanks alone give no argument, but an empty pair of quotes gives an empty one. Quotes inside
    // a word only switch blank handling on and off: ab"c d"e stays one argument, abc de, and x""y
    // becomes xy.
    const struct {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"ab\"c d\"e", {"abc de"}},
        {"\"\"", {""}},
        {"\"\" \"\"", {"", ""}},
        {"a  b\t\"c\"\r\nd", {"a", "b", "c", "d"}},
        {"\"a b\" c ", {"a b", "c"}},
        {"x\"\"y", {"xy"}},
        {"-cfg \"my dir\\k.ini\"", {"-cfg", "my dir\\k.ini"}},
        {"a\\\"b c\"", {"a\\b c"}}, // no escape: the quote opens and runs to the end
        {"\"unterminated arg", {"unterminated arg"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split(c.line), c.args) << "line: " << c.line;
}

TEST(CommandLineSplit, ArgumentsFillTheWorstCaseBlock)
{
    // One-character arguments separated by one blank: the most arguments a length can hold.
    std::string line;
    // The first pass adds one character and the other 998 add two, so 1997 characters hold 999
    // arguments.
    for (int i = 0; i < 999; ++i)
        line += i == 0 ? "x" : " x";
    EXPECT_EQ(split(line.c_str()).size(), 999u);
    // Empty arguments are the other tight case: 8 characters give three arguments with no text at
    // all.
    EXPECT_EQ(split("\"\" \"\" \"\"").size(), 3u);
}

// The two file names are copied into strings, with "<unset>" for null; the texts inside options
// stay pointers, as the parser left them.
struct Parsed {
    int result;
    CommandLineOptions options;
    std::string configFile;
    std::string gsStateFile;
};

Parsed parse(const char* line)
{
    // The parser changes only what the line mentions, so without this reset the noGui of an
    // earlier line would still be 1 in the next.
    cmdOptions = {};
    cmdConfigFile = nullptr;
    cmdGsStateFile = nullptr;
    int count = 0;
    char** args = splitCommandLine(line, &count);
    // Braced initialisers run from left to right: parseCommandLine must come first, because the
    // members after it read the globals it fills.
    Parsed p{parseCommandLine(count, args), cmdOptions, cmdConfigFile ? cmdConfigFile : "<unset>",
             cmdGsStateFile ? cmdGsStateFile : "<unset>"};
    return p;
}

// Keeps an option that was not given apart from one given as empty text, and avoids building a
// std::string from null.
std::string text(const char* s)
{
    return s ? s : "<unset>";
}

TEST(CommandLineParse, OptionsArgumentsAndTheirPairing)
{
    Parsed p = parse("-cfg");
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.configFile, "<unset>");

    p = parse("-unknown -nogui");
    EXPECT_EQ(p.options.noGui, 0) << "an unknown option takes -nogui as its argument";
    EXPECT_EQ(p.result, kCmdFailed) << "and is reported";

    p = parse("-gs a.so -gs");
    EXPECT_EQ(p.result, kCmdGoOn);
    EXPECT_EQ(text(p.options.gsOverride), "a.so") << "an option without its argument changes nothing";

    // Option names match in any letter case.
    p = parse("-NOGUI -HelP");
    EXPECT_EQ(p.options.noGui, 1);
    EXPECT_EQ(p.result, 1);

    // An empty argument still counts as a file to run: runFile is empty text, not null, and the
    // run is requested.
    p = parse("\"\"");
    EXPECT_EQ(text(p.options.runFile), "");
    EXPECT_EQ(p.options.runNow, 1);

    // 65538 is 0x10002, so the low 16 bits give 2 and the part above them gives 1; both halves
    // must survive the parse.
    p = parse("-bootmode 65538 disc.iso");
    EXPECT_EQ(p.options.bootMode, 65538);
    EXPECT_EQ(p.options.bootMode & 0xFFFF, 2);
    EXPECT_EQ(p.options.bootMode >> 16, 1);
    EXPECT_EQ(text(p.options.runFile), "disc.iso");

    for (const char* line : {"-bootmode 1 game.elf", "game.elf -bootmode 1"}) {
        p = parse(line);
        EXPECT_EQ(p.options.bootMode, 1) << line;
        EXPECT_EQ(p.options.runNow, 1) << line;
        EXPECT_EQ(text(p.options.runFile), "game.elf") << line;
    }

    // Text that is no number reads as 0, yet the option alone requests a run, without a file.
    p = parse("-bootmode x2");
    EXPECT_EQ(p.options.bootMode, 0);
    EXPECT_EQ(p.options.runNow, 1);

    // The last file and the last -cfg win, and -loadgs takes the next argument even though it
    // starts with a dash.
    p = parse("- a.elf b.elf -cfg one.ini -CFG \"my dir\\two.ini\" -loadgs -state.gs");
    EXPECT_EQ(text(p.options.runFile), "b.elf");
    EXPECT_EQ(p.configFile, "my dir\\two.ini");
    EXPECT_EQ(p.gsStateFile, "-state.gs");

    // Overriding plugins does not request a run, so runNow stays 0 here.
    p = parse("-pad both.so -pad2 two.so -gs a.so -gs b.so -spu s.so -cdvd c.so -dev9 d.so");
    EXPECT_EQ(text(p.options.pad1Override), "both.so");
    EXPECT_EQ(text(p.options.pad2Override), "two.so");
    EXPECT_EQ(text(p.options.gsOverride), "b.so");
    EXPECT_EQ(text(p.options.spu2Override), "s.so");
    EXPECT_EQ(text(p.options.cdvdOverride), "c.so");
    EXPECT_EQ(text(p.options.dev9Override), "d.so");
    EXPECT_EQ(p.options.runNow, 0);
}

// Only a product code in its one exact form goes to the installer's command line; anything
// else could carry further switches.
TEST(CommandLineParse, UninstallTakesOnlyAProductCode)
{
    // The accepted form has 38 characters: braces around 8-4-4-4-12 hex digits of either case. The
    // row ending in "-}" has the right length and four dashes, so only their positions rule it
    // out.
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {
        {"{01234567-89AB-CDEF-0123-456789abcdef}", true},
        {"{00000000-0000-0000-0000-000000000000}", true},
        {"01234567-89AB-CDEF-0123-456789ABCDEF", false},
        {"{01234567-89AB-CDEF-0123-456789ABCDEF", false},
        {"{01234567-89AB-CDEF-0123-456789ABCDEF} /qn", false},
        {"{01234567-89AB-CDEF-0123-456789ABCDE}", false},
        {"{01234567-89AB-CDEF-0123-456789ABCDEFA}", false},
        {"{0123456789AB-CDEF-0123-456789ABCDEF-}", false},
        {"{01234567-89AB-CDEF-0123-456789ABCDEG}", false},
        {"{01234567 89AB-CDEF-0123-456789ABCDEF}", false},
        {"", false},
        {"{", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isProductCode(c.text), c.accepted) << c.text;
#ifndef _WIN32
    // No installer here: the option only takes its argument along, as every option does.
    Parsed p = parse("-uninstall -nogui game.elf");
    EXPECT_EQ(p.result, kCmdGoOn);
    EXPECT_EQ(p.options.noGui, 0);
    EXPECT_EQ(text(p.options.runFile), "game.elf");
#endif
}

// The port after -deci2 is optional: only a number, a negative one or an empty text is taken.
TEST(CommandLineParse, RemoteDebugTakesAnOptionalPort)
{
    // A following argument that is no port is left for the parser to handle as usual: game.elf
    // becomes the file to run. A leading dash does not decide it, since -1 is taken and -nogui is
    // not.
    const struct {
        const char* line;
        std::string port;
        std::string runFile;
    } cases[] = {
        {"-deci2", "<unset>", "<unset>"},
        {"-DECI2 9000", "9000", "<unset>"},
        {"-deci2 -1", "-1", "<unset>"},
        {"-deci2 \"\"", "", "<unset>"},
        {"-deci2 game.elf", "<unset>", "game.elf"},
        {"-deci2 -nogui", "<unset>", "<unset>"},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.line);
        EXPECT_EQ(p.options.remoteDebug, 1) << c.line;
        EXPECT_EQ(text(p.options.remoteDebugPort), c.port) << c.line;
        EXPECT_EQ(text(p.options.runFile), c.runFile) << c.line;
    }
    EXPECT_EQ(parse("-deci2 -nogui").options.noGui, 1);
}

TEST(CommandLineParse, UsageTextKeepsItsMissingLineBreak)
{
    const std::string usage = kUsageText;
    EXPECT_NE(usage.find("skips right to opening the GS window}\t-help {display this help file}\n"),
              std::string::npos);
    // The last occurrence must start exactly its own length before the end, so the usage text ends
    // with this line and its blank line.
    EXPECT_EQ(usage.rfind("\t-dev9 [dllpath] {specifies an override for the DEV9 plugin}\n\n"),
              usage.size() - std::string("\t-dev9 [dllpath] {specifies an override for the DEV9 plugin}\n\n").size());
}

} // namespace
