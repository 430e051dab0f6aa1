// Editing the patch table: the list's cells, the patch fields, code pairs, the cheat-code
// converter's steps on tables of the test's own, the "Skip MPEG" search, the table's limit
// for the dialogs' adds, and the dovex writer's text read back by the loader.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "patch_files.h"
#include "system/patch_dovex.h"
#include "system/patch_editor.h"

namespace {

// Builds an entry by position, so the parameters must keep the order of the fields in PatchEntry.
// Most of them share one type, and a swap would still compile.
PatchEntry entry(int32_t enabled, int32_t group, int32_t type, int32_t cpu, int32_t place, uint32_t address,
                 uint64_t data)
{
    return {enabled, group, type, cpu, place, address, data};
}

TEST(PatchList, ColumnsAndCells)
{
    const char* titles[] = {"Address", "CPU", "Data", "Enabled", "Group", "PlaceToPatch", "Type"};
    const int widths[] = {70, 35, 70, 50, 45, 80, 50};
    // The loop runs to the column count of the code under test, so both arrays need an entry for
    // each column when one is added.
    for (int i = 0; i < kPatchListColumnCount; ++i) {
        EXPECT_STREQ(kPatchListColumns[i].title, titles[i]);
        EXPECT_EQ(kPatchListColumns[i].width, widths[i]);
    }
    using Cells = std::array<std::string, kPatchListColumnCount>;
    // Address and data are shown as eight small hexadecimal digits. Data wider than that loses its
    // upper word: 0x123456789 is shown as 0x23456789.
    EXPECT_EQ(patchListCells(entry(1, -3, kPatchWord, kPatchCpuEe, 1, 0x00100008, 0x24020001)),
              (Cells{"0x00100008", "EE", "0x24020001", "Yes", "-3", "1", "word"}));
    EXPECT_EQ(patchListCells(entry(0, 0, kPatchExtended, kPatchCpuIop, 0, 0xABCDEF01, 0x123456789ull)),
              (Cells{"0xabcdef01", "IOP", "0x23456789", "No", "0", "0", "extended"}));
    // Type numbers run from 1 to 5; the values just outside, 0 and 6, must give an empty text and
    // not a null pointer.
    const char* names[] = {"", "byte", "short", "word", "double", "extended", ""};
    for (int32_t t = 0; t <= 6; ++t)
        EXPECT_STREQ(patchTypeName(t), names[t]) << t;
}

TEST(PatchList, EntryFieldsInOrder)
{
    struct Case {
        PatchEntryFields fields;
        const char* problem;
    };
    // The numbers are positions in the dialog's choices, counted from 0, with -1 for nothing
    // selected. Type 3 is therefore the fourth choice after byte, short and word, which is double.
    const PatchEntryFields good{"0x0010ABCD", "0xDEADBEEF", "-5", 1, 1, 0, 3};
    // Returns a changed copy, so each case differs from the good fields only in what its lambda
    // sets.
    auto with = [&](auto change) {
        PatchEntryFields f = good;
        change(f);
        return f;
    };
    // The cases with two faults fix the order of the checks: address before data, group before
    // CPU, CPU before type. Only the first problem is returned.
    const Case cases[] = {
        {good, nullptr},
        {with([](auto& f) { f.address = "0010ABCD"; }), "Incorrect Address.\nCorrect format is: 0x1234ABCD."},
        {with([](auto& f) { f.address = ""; f.data = "x"; }), "Incorrect Address.\nCorrect format is: 0x1234ABCD."},
        {with([](auto& f) { f.data = "0xZZ"; }), "Incorrect Data.\nCorrect format is: 0x1234ABCD."},
        {with([](auto& f) { f.group = "g"; f.cpu = -1; }), "Incorrect group.\n"},
        {with([](auto& f) { f.cpu = -1; f.type = -1; }), "CPU is not selected."},
        {with([](auto& f) { f.enabled = -1; }), "Enabled is not selected."},
        {with([](auto& f) { f.place = -1; }), "PlaceToPatch is not selected."},
        {with([](auto& f) { f.type = -1; }), "Type is not selected."},
    };
    for (const Case& c : cases) {
        PatchEntry e{};
        const char* problem = patchEntryRead(c.fields, e);
        if (c.problem == nullptr) {
            EXPECT_EQ(problem, nullptr) << problem;
        } else {
            ASSERT_NE(problem, nullptr) << c.problem;
            EXPECT_STREQ(problem, c.problem);
        }
    }
    PatchEntry e{};
    // All bits are set beforehand, so a read that wrote just the lower half would be noticed.
    e.data = ~0ull;
    ASSERT_EQ(patchEntryRead(good, e), nullptr);
    EXPECT_EQ(e.address, 0x0010ABCDu);
    EXPECT_EQ(e.data, 0xDEADBEEFull); // the upper word is cleared
    EXPECT_EQ(e.group, -5);
    EXPECT_EQ(e.cpu, kPatchCpuIop);
    EXPECT_EQ(e.enabled, 1);
    EXPECT_EQ(e.placeToPatch, 0);
    EXPECT_EQ(e.type, kPatchDouble);
    // The 0x prefix is required, but fewer than eight digits are accepted.
    EXPECT_EQ(patchEntryRead(with([](auto& f) { f.address = "0x1"; f.data = "0xffffffff"; }), e), nullptr);
    EXPECT_EQ(e.address, 1u);
    EXPECT_EQ(e.data, 0xFFFFFFFFull);
}

// A pair is two hexadecimal numbers on a line, in either case and of up to eight digits here.
// Lines end with CR LF: a lone line feed is refused, while empty lines are skipped. A text without
// pairs is valid and gives an empty list, but one bad line refuses the whole text.
TEST(CodePairs, WellFormedAndShortLines)
{
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
    };
    const Case cases[] = {
        {"20100000 0000000A", true, {{0x20100000, 0xA}}},
        {"20100000 0000000A\r\n1010ABCD 12345678\r\n", true, {{0x20100000, 0xA}, {0x1010ABCD, 0x12345678}}},
        {"20100000 0000000a\r\n1010abcd 12345678", true, {{0x20100000, 0xA}, {0x1010ABCD, 0x12345678}}},
        {"\r\n\r\n20100000 00000001\r\n\r\n", true, {{0x20100000, 1}}},
        {"", true, {}},
        {"1 2", true, {{1, 2}}},
        {"1 2\r\n3 4\r\n", true, {{1, 2}, {3, 4}}},
        {"1 2\r\nABCDEF01 23456789", true, {{1, 2}, {0xABCDEF01, 0x23456789}}},
        {"1", false, {}},
        {"20100000", false, {}},
        {"zz 12", false, {}},
        {"20100000 0000000A\r\nnot a code", false, {}},
        {"1 2\n", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<CodePair> pairs;
        const bool ok = parseCodePairs(c.text, pairs);
        EXPECT_EQ(ok, c.ok) << c.text;
        // Whatever a refused text leaves in the list is not checked.
        if (!c.ok || !ok)
            continue;
        ASSERT_EQ(pairs.size(), c.pairs.size()) << c.text;
        for (size_t i = 0; i < pairs.size(); ++i) {
            EXPECT_EQ(pairs[i].address, c.pairs[i].first) << c.text;
            EXPECT_EQ(pairs[i].value, c.pairs[i].second) << c.text;
        }
    }
}

// A set of tables whose every step shows: bytes complemented, bits mirrored, both seeds set.
CheatDeviceTables testTables()
{
    CheatDeviceTables t{};
    // Complementing makes each substituted byte differ from its source, so a skipped byte shows up
    // in the result.
    for (int i = 0; i < 256; ++i)
        t.substitution[i] = uint8_t(~i);
    // The mirrored tables are their own inverse: position i maps to 24 - i and back. The expected
    // values thus do not depend on whether an entry names the source bit or the target bit.
    for (int i = 0; i < 25; ++i)
        t.bits25[i] = uint8_t(24 - i);
    for (int i = 0; i < 57; ++i)
        t.bits57[i] = uint8_t(56 - i);
    for (int i = 0; i < 64; ++i)
        t.bits64[i] = uint8_t(63 - i);
    // The seeds differ, so mixing up the one applied before a step with the one applied after it
    // changes the result.
    t.seeds[0] = 0x1111;
    t.seeds[1] = 0x2222;
    return t;
}

// Reverses the lowest n bits and drops the rest: with n = 25, bit 0 moves to bit 24. This is the
// expected effect of the permutation tables above, computed without them.
uint64_t mirror(uint64_t v, unsigned n)
{
    uint64_t out = 0;
    for (unsigned i = 0; i < n; ++i)
        if ((v >> i) & 1)
            out |= uint64_t(1) << (n - 1 - i);
    return out;
}

// Inverts the lowest bytes, so 2 flips the bits in 0xFFFF. Four bytes need their own mask, because
// shifting a 32-bit value by 32 is undefined.
uint32_t complementBytes(uint32_t v, unsigned bytes)
{
    return v ^ (bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1);
}

// The expected values are rebuilt by the lambdas: XOR with the first seed, permute or substitute,
// XOR with the second seed. Bits 25 to 27 of the typed address select the group: for 0x12345678,
// (0x12 >> 1) & 7 = 1. The cases clear these bits afterwards with 0xF1FFFFFF, except where a
// pending kind is at work.
TEST(CheatConverter, StepsOnOwnTables)
{
    const CheatDeviceTables t = testTables();
    struct Case {
        uint32_t address, value, pending;
        uint32_t wantAddress, wantValue, wantPending;
    };
    // The top seven bits keep their places and only the lower 25 are permuted. The value of the
    // pair is not involved.
    auto group1 = [](uint32_t a) {
        const uint32_t m = a ^ 0x1111;
        return ((m & 0xFE000000) | uint32_t(mirror(m & 0x1FFFFFF, 25))) ^ 0x2222;
    };
    // The lower 25 address bits and the 32 value bits form one 57-bit number with the address part
    // on top, so bits can move between address and value. The flag picks which half is returned.
    auto group2 = [](uint32_t a, uint32_t v, bool addressSide) {
        const uint32_t m = a ^ 0x1111;
        const uint64_t bits = mirror(uint64_t(m & 0x1FFFFFF) << 32 | (v ^ 0x1111), 57);
        return addressSide ? ((m & 0xFE000000) | (uint32_t(bits >> 32) & 0x1FFFFFF)) ^ 0x2222 : uint32_t(bits) ^ 0x2222;
    };
    // A pair converted as pending kind 2 permutes all 64 bits, including the address bits that
    // would otherwise hold the group.
    auto pending2 = [](uint32_t a, uint32_t v, bool addressSide) {
        const uint64_t bits = mirror(uint64_t(a ^ 0x1111) << 32 | (v ^ 0x1111), 64);
        return (addressSide ? uint32_t(bits >> 32) : uint32_t(bits)) ^ 0x2222;
    };
    const Case cases[] = {
        // Groups 0, 5, 6, 7 pass untouched, whatever the top bits say.
        {0x20100000, 0x0000000A, 0, 0x20100000, 0x0000000A, 0},
        {0x3A345678, 0x9ABCDEF0, 0, 0x3A345678, 0x9ABCDEF0, 0},
        {0x4E000001, 1, 0, 0x4E000001, 1, 0},
        // Group 1 (bits 25-27 = 1): 25 bits permuted, group cleared; top bits 0x10: no pending.
        {0x12345678, 0x55, 0, group1(0x12345678) & 0xF1FFFFFF, 0x55, 0},
        // ... and with the top seven bits in 0x30000000..0x6E000000 the next pair is kind 2.
        {0x32345678, 0x55, 0, group1(0x32345678) & 0xF1FFFFFF, 0x55, 2},
        {0x04000000 | 0x0123456, 0xCAFEBABE, 0, group2(0x04123456, 0xCAFEBABE, true) & 0xF1FFFFFF,
         group2(0x04123456, 0xCAFEBABE, false), 0},
        {0x34000000 | 0x0123456, 0xCAFEBABE, 0, group2(0x34123456, 0xCAFEBABE, true) & 0xF1FFFFFF,
         group2(0x34123456, 0xCAFEBABE, false), 2},
        // Group 3: the two low bytes of the address substituted; group 4 also all value bytes.
        {0x36001234, 0x77, 0, (complementBytes(0x36001234 ^ 0x1111, 2) ^ 0x2222) & 0xF1FFFFFF, 0x77, 4},
        {0x76001234, 0x77, 0, (complementBytes(0x76001234 ^ 0x1111, 2) ^ 0x2222) & 0xF1FFFFFF, 0x77, 0},
        {0x68004321, 0x01020304, 0, (complementBytes(0x68004321 ^ 0x1111, 2) ^ 0x2222) & 0xF1FFFFFF,
         complementBytes(0x01020304 ^ 0x1111, 4) ^ 0x2222, 4},
        // The upper bound of the pending range is inclusive, 0x70000000 is past it.
        {0x6E000000 | 0x3000, 0, 0, 0, 0, 0},
        {0x72000000, 0, 0, 0x70000000 ^ 0x2222 ^ 0x1111, 0, 0},
        // A pending kind converts the next pair whatever its own group, and ends the chain.
        {0x12345678, 0x9ABCDEF0, 2, pending2(0x12345678, 0x9ABCDEF0, true), pending2(0x12345678, 0x9ABCDEF0, false),
         0},
        {0x3A345678, 0x9ABCDEF0, 4, complementBytes(0x3A345678 ^ 0x1111, 4) ^ 0x2222,
         complementBytes(0x9ABCDEF0 ^ 0x1111, 4) ^ 0x2222, 0},
    };
    for (const Case& c : cases) {
        uint32_t a = c.address, v = c.value;
        // The call changes address and value in place and returns the state for the next pair.
        // Only the low byte of that state is compared.
        const uint32_t next = patchConvertCheatCode(a, v, c.pending, t);
        // For this row and the 0x72000000 row the want columns are not read; the two branches hold
        // their checks instead.
        if (c.address == (0x6E000000 | 0x3000)) {
            // Group 7 at the bound: unchanged, and no pending kind for groups 5-7.
            EXPECT_EQ(a, c.address);
            EXPECT_EQ(next & 0xFF, 0u);
            continue;
        }
        if (c.address == 0x72000000) {
            // Group 1 above the range: converted, no pending kind.
            EXPECT_EQ(a, group1(0x72000000) & 0xF1FFFFFF);
            EXPECT_EQ(next & 0xFF, 0u);
            continue;
        }
        EXPECT_EQ(a, c.wantAddress) << std::hex << c.address << " " << c.pending;
        EXPECT_EQ(v, c.wantValue) << std::hex << c.address << " " << c.pending;
        EXPECT_EQ(next & 0xFF, c.wantPending) << std::hex << c.address << " " << c.pending;
    }
}

TEST(CheatConverter, PendingKindCarriesToTheNextPairOnly)
{
    const CheatDeviceTables t = testTables();
    // The same pair stands second and third. The first pair leaves kind 2 pending, so the second
    // is converted by it, and the third falls back to its own group 1.
    const std::vector<CodePair> pairs = {{0x32345678, 0x55}, {0x12345678, 0x9ABCDEF0}, {0x12345678, 0x9ABCDEF0}};
    std::vector<CodePair> want = pairs;
    uint32_t pending = 0;
    std::string text;
    for (CodePair& p : want) {
        // The state must be handed from pair to pair in order, since it decides how the next pair
        // is read. The loop builds the text that patchConvertCodes has to produce in one call.
        pending = patchConvertCheatCode(p.address, p.value, pending, t) & 0xFF;
        char line[32];
        std::snprintf(line, sizeof line, "%.8X %.8X\r\n", p.address, p.value);
        text += line;
    }
    // The second pair went through the 64-bit permutation, the third through group 1.
    EXPECT_NE(want[1].address, want[2].address);
    EXPECT_EQ(want[2].value, 0x9ABCDEF0u);
    EXPECT_EQ(patchConvertCodes(pairs, t), text);
    // The project's own tables leave the codes as typed but for the cleared group bits.
    EXPECT_EQ(patchConvertCodes({{0x32345678, 0x55}, {0x12345678, 0x9ABCDEF0}}),
              "30345678 00000055\r\n12345678 9ABCDEF0\r\n");
    std::vector<CodePair> back;
    // The converter's output is itself valid input for the parser.
    ASSERT_TRUE(parseCodePairs(text.c_str(), back));
    EXPECT_EQ(back.size(), 3u);
}

// The table is global, so it is emptied before each test and again afterwards to leave no entries
// for others.
class PatchTableAdds : public ::testing::Test {
protected:
    void SetUp() override { patchClear(); }
    void TearDown() override { patchClear(); }
};

TEST_F(PatchTableAdds, FreshEntriesAndTheFullTable)
{
    // Both slots are filled before they are in use, so the two adds can be told apart by what they
    // overwrite: the plain one leaves the group at 9, the fresh one resets it to 0. Each returns
    // the index of the slot it took.
    patchTable[0].enabled = 0;
    patchTable[0].group = 9;
    patchTable[1].enabled = 1;
    patchTable[1].group = 4;
    EXPECT_EQ(patchAddEntry(1, kPatchCpuEe, 0x100, kPatchWord, 1), 0);
    EXPECT_EQ(patchTable[0].group, 9); // the plain add leaves the slot's words
    EXPECT_EQ(patchAddFresh(0, kPatchCpuIop, 0x200, kPatchShort, 2), 1);
    EXPECT_EQ(patchTable[1].enabled, 1);
    EXPECT_EQ(patchTable[1].group, 0);
    // The assertion also ends the loop if an add is refused too early; otherwise the count would
    // stop growing and the loop would not finish.
    while (patchCount < kPatchTableSize)
        ASSERT_GE(patchAddFresh(1, kPatchCpuEe, 0, kPatchWord, 0), 0);
    // Kept to show that an add to the full table returns -1 without overwriting the last slot.
    const PatchEntry last = patchTable[kPatchTableSize - 1];
    EXPECT_EQ(patchAddFresh(1, kPatchCpuEe, 0xDEAD, kPatchWord, 0xBEEF), -1);
    EXPECT_EQ(patchCount, kPatchTableSize);
    EXPECT_EQ(std::memcmp(&last, &patchTable[kPatchTableSize - 1], sizeof last), 0);
}

TEST(SkipMpeg, FirstMatchAtAnyByteBelowTheLimit)
{
    // 32 MB, so that the search can reach its upper limit.
    std::vector<uint8_t> ram(0x2000000, 0);
    auto put = [&](size_t at) {
        std::memcpy(&ram[at], kSkipMpegWords, sizeof kSkipMpegWords);
    };
    EXPECT_EQ(patchFindSkipMpeg(ram.data(), ram.size()), -1);
    // The 12 bytes would still fit in the RAM here, so it is the fixed limit and not the size that
    // excludes this position.
    put(0x1FFFFF0); // at the limit: not scanned
    EXPECT_EQ(patchFindSkipMpeg(ram.data(), ram.size()), -1);
    // One byte lower is the last position searched. The address is odd, so the search has to go
    // byte by byte and not word by word.
    put(0x1FFFFEF);
    EXPECT_EQ(patchFindSkipMpeg(ram.data(), ram.size()), 0x1FFFFEF);
    // The lowest address wins over the match at 0x200000 and the one near the limit.
    put(0x123457);
    put(0x200000);
    EXPECT_EQ(patchFindSkipMpeg(ram.data(), ram.size()), 0x123457);
    // Two words of three are no match.
    std::vector<uint8_t> small(64, 0);
    std::memcpy(&small[4], kSkipMpegWords, 8);
    EXPECT_EQ(patchFindSkipMpeg(small.data(), small.size()), -1);
    // 52 + 12 = 64, so the words end exactly with the buffer and are found. With a size of 63 the
    // last byte lies outside and the same place is no match.
    std::memcpy(&small[52], kSkipMpegWords, 12);
    EXPECT_EQ(patchFindSkipMpeg(small.data(), small.size()), 52);
    EXPECT_EQ(patchFindSkipMpeg(small.data(), 63), -1); // the words must lie inside the RAM
}

// Exactly eight hexadecimal digits of either case are accepted. Several bad texts have the right
// length, such as "..\x0000" and "0x123456", so the characters have to be checked as well as the
// length. The text becomes part of a file name.
TEST(DovexWriter, CrcText)
{
    for (const char* good : {"0badc0de", "ABCDEF01", "12345678"})
        EXPECT_TRUE(patchCrcTextValid(good)) << good;
    for (const char* bad : {"", "1234567", "123456789", "..\\x", "..\\x0000", "1234567g", "0x123456", "1234 678"})
        EXPECT_FALSE(patchCrcTextValid(bad)) << bad;
}

class DovexWriterFile : public PatchFilesTest {};

// The second entry shows what the file does not carry: its enabled 0 and group 3 leave no trace in
// its line. Address and data are padded to eight digits, and wider data gets as many as it needs,
// as 100000000 does. Header settings at their defaults write no line.
TEST_F(DovexWriterFile, TextByteForByte)
{
    patchTable[0] = entry(1, 0, kPatchWord, kPatchCpuEe, 1, 0x00100008, 0x24020001);
    patchTable[1] = entry(0, 3, kPatchByte, kPatchCpuIop, 0, 0x0000ABCD, 0x7F);
    patchTable[2] = entry(1, 0, kPatchExtended, kPatchCpuEe, 0, 0x20300000, 0x1234567890ABCDEFull);
    patchTable[3] = entry(1, 0, kPatchDouble, kPatchCpuEe, 1, 0xFFFFFFF0, 0x100000000ull);
    patchTable[4] = entry(1, 0, kPatchShort, kPatchCpuEe, 0, 0, 0);
    patchCount = 5;
    DovexHeader h;
    h.comment = "Insert comment.";
    h.gameTitle = "Insert Game Title.";
    h.lumegs = "00000000";
    EXPECT_EQ(patchDovexText(h), "comment=Insert comment.\n"
                                 "gametitle=Insert Game Title.\n"
                                 "patch=1,EE,00100008,word,24020001\n"
                                 "patch=0,IOP,0000abcd,byte,0000007f\n"
                                 "patch=0,EE,20300000,extended,1234567890abcdef\n"
                                 "patch=1,EE,fffffff0,double,100000000\n"
                                 "patch=0,EE,00000000,short,00000000\n");
    // The value is written as typed and not reformatted to eight digits.
    h.lumegs = "0x10";
    h.roundEe = "NEAR";
    h.roundVu = "UP";
    h.fastMemory = h.path3Hack = h.vuNanMode = true;
    // With no entries only the header lines remain, which shows their fixed order.
    patchCount = 0;
    EXPECT_EQ(patchDovexText(h), "comment=Insert comment.\ngametitle=Insert Game Title.\nlumegs=0x10\n"
                                 "roundmode=NEAR,UP\nfastmemory\npath3hack\nvunanmode\n");
    h.fastMemory = false;
    // A value that is not a number drops the whole lumegs line.
    h.lumegs = "junk";
    h.roundEe = "CHOP";
    h.roundVu = "CHOP";
    EXPECT_EQ(patchDovexText(h), "comment=Insert comment.\ngametitle=Insert Game Title.\n"
                                 "roundmode=CHOP,CHOP\npath3hack\nvunanmode\n");
}

// All sixteen pairs are tried. NEAR for the EE with CHOP for the VU is the default and writes no
// line; changing just one of the two brings back the line with both names.
TEST_F(DovexWriterFile, RoundModeLineOnlyOffTheDefaultPair)
{
    const char* modes[] = {"NEAR", "DOWN", "UP", "CHOP"};
    for (const char* ee : modes)
        for (const char* vu : modes) {
            DovexHeader h;
            h.roundEe = ee;
            h.roundVu = vu;
            const bool line = patchDovexText(h).find("roundmode=" + std::string(ee) + "," + vu + "\n") != std::string::npos;
            EXPECT_EQ(line, !(std::string(ee) == "NEAR" && std::string(vu) == "CHOP")) << ee << "," << vu;
        }
}

TEST_F(DovexWriterFile, WrittenFileLoadsBackWithTheSameFields)
{
    // All entries are enabled and in group 0, and the comparison below leaves both fields out,
    // because the file does not store them. The last one checks that all 64 data bits survive.
    const PatchEntry entries[] = {
        entry(1, 0, kPatchWord, kPatchCpuEe, 1, 0x00100008, 0x24020001),
        entry(1, 0, kPatchByte, kPatchCpuIop, 0, 0x0000ABCD, 0x7F),
        entry(1, 0, kPatchExtended, kPatchCpuEe, 0, 0x20300000, 0x1234567890ABCDEFull),
        entry(1, 0, kPatchDouble, kPatchCpuEe, 1, 0xFFFFFFF0, 0xFFFFFFFFFFFFFFFFull),
    };
    // Relies on the table being empty at the start of the test, since entries are appended at
    // patchCount.
    for (const PatchEntry& e : entries)
        patchTable[patchCount++] = e;
    DovexHeader h;
    h.comment = "written";
    h.gameTitle = "Written Game";
    h.lumegs = "00000003";
    ASSERT_TRUE(patchCrcTextValid("0badc0de"));
    const std::string path = patchDovexPath("0badc0de");
    EXPECT_EQ(path, patchPath("0badc0de.dovex"));
    ASSERT_TRUE(patchDovexWrite(path, h));
    // The table is emptied between writing and loading, so the four entries found afterwards come
    // from the file.
    patchClear();
    dovexLoadFile("0badc0de");
    ASSERT_EQ(patchCount, 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(patchTable[i].placeToPatch, entries[i].placeToPatch);
        EXPECT_EQ(patchTable[i].cpu, entries[i].cpu);
        EXPECT_EQ(patchTable[i].address, entries[i].address);
        EXPECT_EQ(patchTable[i].type, entries[i].type);
        EXPECT_EQ(patchTable[i].data, entries[i].data);
    }
    EXPECT_STREQ(gameTitle, "Written Game");
    // The header's lumegs text "00000003" comes back as the number 3.
    EXPECT_EQ(gsGameOptions, 3u);
    // A folder in the file's place: nothing can be created there.
    std::filesystem::create_directory(dir_ / "patches" / "12345678.dovex");
    EXPECT_FALSE(patchDovexWrite(patchDovexPath("12345678"), h));
}

} // namespace
