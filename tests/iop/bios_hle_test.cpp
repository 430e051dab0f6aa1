// The high-level Kprintf and write, and the import-call logger, called directly: the
// conversion rules, the argument words, the restored stack bytes, and guest pointers and
// lengths that must not take the host past what IOP memory holds.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/console.h"
#include "foundation/trace.h"
#include "iop/bios_hle.h"
#include "iop/import_log.h"
#include "iop_machine.h"
#include "support/log_capture.h"
#include "support/terminal_capture.h"

namespace {

constexpr uint32_t kFormat = 0x80001000;
constexpr uint32_t kStrings = 0x80002000;
constexpr uint32_t kSp = 0x80040000;

class BiosHle : public IopMachine {
protected:
    void SetUp() override
    {
        IopMachine::SetUp();
        iopCpuState.GPR[29] = kSp;
        iopCpuState.GPR[31] = 0x1234;
    }

    // A guest string in RAM; returns its guest address.
    uint32_t text(const std::string& s)
    {
        const uint32_t at = kStrings + next_;
        std::memcpy(iopRam + (at & 0x1fffff), s.c_str(), s.size() + 1);
        next_ += uint32_t(s.size() + 16) & ~3u;
        return at;
    }

    // Kprintf with the format at kFormat (or at format when given) and the argument words:
    // the first three in a1-a3, the rest in the caller's stack after the spill area.
    std::string printf(const std::string& fmt, std::vector<uint32_t> words, uint32_t format = 0)
    {
        if (format == 0) {
            std::memcpy(iopRam + (kFormat & 0x1fffff), fmt.c_str(), fmt.size() + 1);
            format = kFormat;
        }
        iopCpuState.GPR[4] = format;
        for (uint32_t i = 0; i < 3; ++i)
            iopCpuState.GPR[5 + i] = i < words.size() ? words[i] : 0;
        for (size_t i = 3; i < words.size(); ++i)
            setRamWord((kSp & 0x1fffff) + 16 + 4 * uint32_t(i - 3), words[i]);
        LogCapture log;
        bios_printf();
        return log.text();
    }

    uint32_t next_ = 0;
};

TEST_F(BiosHle, ConversionRules)
{
    struct Case {
        const char* fmt;
        std::vector<uint32_t> words;
        const char* expected;
    };
    const Case cases[] = {
        {"%08x", {0x1234}, "00001234"},
        {"%ld|%d|%i", {uint32_t(-3), 4, uint32_t(-1)}, "-3|4|-1"},
        {"%-5d|%d", {7}, "5d|7"},                    // '-' ends the directive unused
        {"%u %d", {3000000000u, 4}, "3000000000 4"}, // %u consumes its word
        {"%f", {0x3f800000}, "1065353216.000000"},   // one word, as an integer
        {"%c%c%%", {'h', 0x169}, "hi%"},
        {"%x %X %o %D %O", {255, 255, 8, 12, 8}, "ff FF 10 12 10"},
        {"%d %d %d %d %d", {1, 2, 3, 4, 5}, "1 2 3 4 5"}, // a1-a3, then the caller's stack
        {"%hd|%d", {9}, "d|9"},
        {"ab%5", {}, "ab"},                          // a directive cut by the end
        {"%1.2.3d|%d", {6}, "|6"},                   // not a well-formed directive
        {"%.1e", {150}, "1.5e+02"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printf(c.fmt, c.words), c.expected) << c.fmt;
        EXPECT_EQ(iopCpuState.pc, 0x1234u);
    }
}

TEST_F(BiosHle, StringArgumentsAndTheStackBytes)
{
    const uint32_t pattern[] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    loadWords(kSp & 0x1fffff, {pattern[0], pattern[1], pattern[2], pattern[3]});
    EXPECT_EQ(printf("x=%d y=%s\n", {5, text("ab")}), "x=5 y=ab\n");
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(ramWord((kSp & 0x1fffff) + 4 * i), pattern[i]);

    EXPECT_EQ(printf("[%5s|%.2s]", {text("ab"), text("abc")}), "[   ab|ab]");
    EXPECT_EQ(printf("%s", {0x1f500000}), "(null)");
    // The end of the RAM mirrors, with no terminator before the unmapped page.
    std::memset(iopRam + 0x1ffff8, 'Z', 8);
    EXPECT_EQ(printf("%s!", {0x807ffff8}), "ZZZZZZZZ!");
}

// The console is standard output; on a terminal its colours are ANSI sequences.
TEST_F(BiosHle, KprintfLineIsCyanOnTheConsole)
{
#ifdef _WIN32
    GTEST_SKIP() << "the colour is observed through a POSIX terminal";
#else
    std::string logged;
    const std::string shown = shownOnTerminal([&] { logged = printf("x=%d y=%s\n", {5, text("ab")}); });
    EXPECT_EQ(logged, "x=5 y=ab\n");
    EXPECT_NE(shown.find("\x1b[36mx=5 y=ab\r\n\x1b[0m"), std::string::npos) << shown;
#endif
}

TEST_F(BiosHle, GuestPointersAndLengthsStayInsideIopMemory)
{
    // The SIF page has 256 bytes behind its entry; 0xFFF0 is far past them.
    EXPECT_EQ(printf("", {}, 0x1d00fff0), "(null)");
    EXPECT_EQ(printf("", {}, 0x1f500000), "(null)");

    // A field wider than a line arrives whole, in pieces.
    std::string wide = printf("%99999d", {5});
    EXPECT_EQ(wide.size(), 99999u);
    EXPECT_EQ(wide, std::string(99998, ' ') + "5");

    // A line far longer than 1023 characters, nothing lost; each string at most 1023.
    const std::string a(1000, 'a'), b(1000, 'b'), c(2000, 'c');
    EXPECT_EQ(printf("%s%s%s.", {text(a), text(b), text(c)}), a + b + std::string(1023, 'c') + ".");

    // A stack pointer at the very end of RAM: the spill area runs into the unmapped page.
    iopCpuState.GPR[29] = 0x807ffff8;
    setRamWord(0x1ffff8, 0xabababab);
    setRamWord(0x1ffffc, 0xcdcdcdcd);
    EXPECT_EQ(printf("%d", {77}), "77");
    EXPECT_EQ(ramWord(0x1ffff8), 0xababababu);
    EXPECT_EQ(ramWord(0x1ffffc), 0xcdcdcdcdu);
}

TEST_F(BiosHle, WriteToTheConsoleCountsItsLengthDown)
{
    struct Case {
        uint32_t address, length;
        const char* expected;
    };
    std::memcpy(iopRam + 0x1ffffe, "xy", 2);
    const Case cases[] = {
        {text("abc"), 3, "abc"},
        {text("abcdef"), 2, "ab"},
        {0x807ffffe, 5, "xy"}, // runs into the unmapped page
        {0x1f500000, 4, "(null)"},
        {0x1f500000, 0, ""},
    };
    for (const Case& c : cases) {
        iopCpuState.GPR[4] = 1;
        iopCpuState.GPR[5] = c.address;
        iopCpuState.GPR[6] = c.length;
        iopCpuState.pc = 0;
        LogCapture log;
        bios_write();
        EXPECT_EQ(log.text(), c.expected);
        EXPECT_EQ(iopCpuState.GPR[6], 0u);
        EXPECT_EQ(iopCpuState.pc, 0x1234u);
    }
}

class ImportLogger : public BiosHle {
protected:
    // An import table header for module at offset, and the stub's ADDIU r0 at stub.
    static void importTable(uint32_t offset, const char (&name)[9])
    {
        loadWords(offset, {kIrxImportMarker, 0, 0x101});
        std::memcpy(iopRam + offset + 12, name, 8);
    }
    std::string call(uint32_t stub, uint32_t fn)
    {
        setRamWord(stub, 0x24000000 | fn);
        iopCpuState.code = 0x24000000 | fn;
        iopCpuState.pc = 0x80000000 | (stub + 4);
        LogCapture log;
        iopLogImportCall();
        return log.text();
    }
};

TEST_F(ImportLogger, MarkerScanIsBoundedAndNamesAreMatchedByLiteralLength)
{
    emuSettings.ConsoleWindow = 1;
    DevLogFlags = traceMask(kTraceIopBios);
    iopCpuState.GPR[4] = 0xa0;

    // The marker exactly at the last word scanned, and one word beyond it.
    const uint32_t stub = 0x60000;
    importTable(stub + 4 - (kIrxMarkerScanBytes - 4), "sysmem\0\0");
    EXPECT_NE(call(stub, 3).find("sysmem: return_addr_of_memsize (3) (a0, "), std::string::npos);
    std::memset(iopRam + stub + 4 - (kIrxMarkerScanBytes - 4), 0, 32);
    importTable(stub + 4 - kIrxMarkerScanBytes, "sysmem\0\0");
    EXPECT_NE(call(stub, 3).find("unknown: unknown (3) (a0, "), std::string::npos);

    // Function numbers past a record's names, and modules outside the table.
    importTable(0x70000, "intrman\0");
    EXPECT_NE(call(0x70020, 40).find("intrman: unknown (28)"), std::string::npos);
    importTable(0x71000, "sysclibX");
    EXPECT_NE(call(0x71020, 22).find("sysclibX: unknown (16)"), std::string::npos);
}

TEST_F(ImportLogger, CallsPrintedOnTheConsole)
{
    emuSettings.ConsoleWindow = 1;
    importTable(0x70000, "intrman\0");
    struct Case {
        uint32_t number;
        const char* name;
    };
    for (const Case& c : {Case{2, "INT_CDROM"}, Case{63, "INT_3F"}, Case{64, "INT_MAX"}, Case{65, "65"},
                          Case{1000, "1000"}, Case{0xffffffff, "4294967295"}}) {
        iopCpuState.GPR[4] = c.number;
        iopCpuState.GPR[6] = 0xbeef;
        EXPECT_EQ(call(0x70020, 4), "intrman RegisterIntrHandler (80070024): intr " + std::string(c.name) +
                                        ", handler beef\n");
    }

    importTable(0x72000, "loadcore");
    iopCpuState.GPR[4] = text("............libname!");
    EXPECT_EQ(call(0x72020, 6), "loadcore RegisterLibraryEntries (80072024): libname!\n");
    iopCpuState.GPR[4] = 0x1f500000;
    EXPECT_EQ(call(0x72020, 6), "loadcore RegisterLibraryEntries (80072024):   (null)\n");

    importTable(0x73000, "sysclib\0");
    DevLogFlags = traceMask(kTraceIopBios);
    iopCpuState.GPR[4] = text("abc");
    iopCpuState.GPR[5] = 0x1f500000;
    EXPECT_NE(call(0x73020, 22).find(":  \"abc\": \"(null)\"\n"), std::string::npos);

    // With the console window off nothing is scanned: no trace either.
    emuSettings.ConsoleWindow = 0;
    EXPECT_EQ(call(0x73020, 22), "");
}

} // namespace
