// The dovex reader: lines in, table entries, settings and console lines out.
#include <gtest/gtest.h>

#include "patch_files.h"
#include "system/patch_dovex.h"

namespace {

// The stem of the patch file that load() writes. Many expected messages spell out "0badc0de.dovex"
// themselves and must change along with it.
constexpr const char* kCrc = "0badc0de";

class DovexTest : public PatchFilesTest {
protected:
    // Runs one text through the loader and returns what it logged. The first newLog() call drops
    // earlier output, so the returned text belongs to this load alone. Each call overwrites the
    // same file.
    std::string load(const std::string& text)
    {
        writePatchFile(std::string(kCrc) + ".dovex", text);
        newLog();
        dovexLoadFile(kCrc);
        return newLog();
    }
};

struct PatchLineCase {
    const char* line;
    int32_t place, cpu;
    uint32_t address;
    int32_t type;
    uint64_t data;
};

TEST_F(DovexTest, PatchLinesFillEntries)
{
    // The place follows the C number prefixes, so 0x1 is 1 and 010 is 8, while address and data
    // are hexadecimal with or without 0x. Empty fields between commas are skipped, blanks around a
    // field are ignored, and a sixth field has no effect. Leading zeros may make an address longer
    // than eight digits.
    const PatchLineCase cases[] = {
        {"patch=1,EE,00100000,word,0000000A", 1, kPatchCpuEe, 0x00100000, kPatchWord, 0xA},
        {"patch=1,EE,0,byte,1", 1, kPatchCpuEe, 0, kPatchByte, 1},
        {"  \tpatch \t=  0 ,  IOP , 0x1234 , short , ffff \t\r", 0, kPatchCpuIop, 0x1234, kPatchShort, 0xffff},
        {"patch=0x1,,EE,,,00200000,double,,0123456789ABCDEF", 1, kPatchCpuEe, 0x200000, kPatchDouble,
         0x0123456789abcdefull},
        {"patch=010,EE,FFFFFFFF,extended,FFFFFFFFFFFFFFFF,extra", 8, kPatchCpuEe, 0xffffffff, kPatchExtended,
         ~0ull},
        {"patch=-1,EE,000000000000100,word,0", -1, kPatchCpuEe, 0x100, kPatchWord, 0},
    };
    for (const PatchLineCase& c : cases) {
        SCOPED_TRACE(c.line);
        // Values planted in the slot before the load: the loader must set enabled to 1 but leave
        // the group at 77.
        patchTable[0].enabled = 0;
        patchTable[0].group = 77;
        std::string out = load(std::string(c.line) + "\n");
        ASSERT_EQ(patchCount, 1) << out;
        const PatchEntry& p = patchTable[0];
        EXPECT_EQ(p.enabled, 1);
        EXPECT_EQ(p.group, 77);
        EXPECT_EQ(p.placeToPatch, c.place);
        EXPECT_EQ(p.cpu, c.cpu);
        EXPECT_EQ(p.address, c.address);
        EXPECT_EQ(p.type, c.type);
        EXPECT_EQ(p.data, c.data);
        EXPECT_FALSE(contains(out, "ERROR")) << out;
        EXPECT_FALSE(contains(out, "Unrecognized")) << out;
    }
}

// The message quotes the first field that cannot be read, or the whole value when fields are
// missing. Names are matched by case. Numbers fail on a wrong digit, a sign in the data, a bare 0x
// or overflow: nine address digits, seventeen data digits, or a place of 4294967296, which is 2 to
// the power of 32. 09 fails because a leading zero means octal.
TEST_F(DovexTest, BadPatchLinesAreRefusedWithLineNumbers)
{
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"patch=0,ee,00100000,word,1", "Unrecognized patch 'ee'"},
        {"patch=0,EE,00100000,Word,1", "Unrecognized patch 'Word'"},
        {"patch=0,EE,00100000,word", "Unrecognized patch '0,EE,00100000,word'"},
        {"patch", "Unrecognized patch ''"},
        {"patch=0,EE,0010000G,word,1", "Unrecognized patch '0010000G'"},
        {"patch=0,EE,100000000,word,1", "Unrecognized patch '100000000'"},
        {"patch=0,EE,00100000,word,10000000000000000", "Unrecognized patch '10000000000000000'"},
        {"patch=0,EE,00100000,word,0x", "Unrecognized patch '0x'"},
        {"patch=0,EE,00100000,word,-1", "Unrecognized patch '-1'"},
        {"patch=09,EE,00100000,word,1", "Unrecognized patch '09'"},
        {"patch=one,EE,00100000,word,1", "Unrecognized patch 'one'"},
        {"patch=4294967296,EE,00100000,word,1", "Unrecognized patch '4294967296'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string out = load(std::string("// first\npatch=1,EE,00100000,word,2\n") + c.line + "\n" +
                               "patch=1,EE,00100004,word,3\n");
        EXPECT_TRUE(contains(out, std::string(c.message) + "\n    in " + patchPath("0badc0de.dovex") + ", line 3\n"))
            << out;
        // The refused line takes no slot, and loading goes on with the line after it.
        ASSERT_EQ(patchCount, 2);
        EXPECT_EQ(patchTable[0].address, 0x00100000u);
        EXPECT_EQ(patchTable[1].address, 0x00100004u);
    }
}

TEST_F(DovexTest, CommentsBlanksAndUnknownKeys)
{
    // Only two of these lines leave a trace. Blank lines, comment lines, unknown keys and the
    // miscased "Patch" are passed over silently, but all are counted, which makes the last line
    // number 13. In that line the text before the // is still read as a patch line, one without
    // data.
    std::string out = load("\n   \t\n  \t// patch=1,EE,0,word,1\n//\nPatch=1,EE,0,word,1\nnothing here\n"
                           "unknown=1\ncomment =  hello there  \n"
                           "vunanmode=1\nffxhack=1\nxkickdelay=1\nfastmemory\npatch=1,EE,0,word,// 5\n");
    EXPECT_EQ(patchCount, 0);
    EXPECT_EQ(out, "comment: hello there\nUnrecognized patch ''\n    in " + patchPath("0badc0de.dovex") +
                       ", line 13\n");
}

TEST_F(DovexTest, GameTitleAndLumeGs)
{
    // The value of lumegs is hexadecimal. The second, unreadable one is reported but leaves the
    // 0xabcd from the first in place.
    std::string out = load("gametitle= Some Game [SLUS-00000]\r\nlumegs=0000ABCD\nlumegs=xyz\n");
    EXPECT_STREQ(gameTitle, "Some Game [SLUS-00000]");
    EXPECT_EQ(gsGameOptions, 0xabcdu);
    EXPECT_TRUE(contains(out, "gametitle: Some Game [SLUS-00000]\n")) << out;
    EXPECT_TRUE(contains(out, "lumegs attribute wrong\n    in " + patchPath("0badc0de.dovex") + ", line 3\n")) << out;
}

TEST_F(DovexTest, RoundModeChangesTheMxcsrInUseOnly)
{
    // The configured values are kept for comparison, since a load may change the active registers
    // but not the settings.
    const uint32_t ee = emuSettings.sseMXCSR, vu = emuSettings.sseVUMXCSR;
    // Bits 0x6000 of the MXCSR select the rounding: 0 is nearest, 0x2000 down, 0x4000 up and
    // 0x6000 toward zero. The first argument is for the EE, the second for the VU. They are taken
    // in order, so "down,sideways" still changes the EE, while "sideways,up" changes neither.
    struct Case {
        const char* line;
        uint32_t eeRounding, vuRounding; // 0xffff: the setting's bits
        bool bad;
    } cases[] = {
        {"roundmode=chop", 0x6000, 0xffff, false},
        {"roundmode=up,down", 0x4000, 0x2000, false},
        {"roundmode=NEAR  Up, chop", 0x0000, 0x4000, false},
        {"roundmode=down,sideways", 0x2000, 0xffff, true},
        {"roundmode=sideways,up", 0xffff, 0xffff, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Both active registers start with their rounding bits flipped. A case that expects the
        // setting's bits therefore passes only if the load puts the settings back before it
        // applies the line.
        applyMxcsrConfig(ee ^ 0x6000, vu ^ 0x6000);
        std::string out = load(std::string(c.line) + "\n");
        // Denormals-are-zero depends on the host.
        EXPECT_EQ(activeEeMxcsr & ~kMxcsrDenormalsAreZero,
                  (c.eeRounding == 0xffff ? ee : (ee & ~0x6000u) | c.eeRounding) & ~kMxcsrDenormalsAreZero);
        EXPECT_EQ(activeVuMxcsr & ~kMxcsrDenormalsAreZero,
                  (c.vuRounding == 0xffff ? vu : (vu & ~0x6000u) | c.vuRounding) & ~kMxcsrDenormalsAreZero);
        EXPECT_EQ(contains(out, "to round mode! skipping...\n\n    in "), c.bad) << out;
        EXPECT_EQ(emuSettings.sseMXCSR, ee);
        EXPECT_EQ(emuSettings.sseVUMXCSR, vu);
    }
    std::string out = load("roundmode=down,sideways\n");
    EXPECT_TRUE(contains(out, "bad argument (sideways) to round mode! skipping...\n")) << out;
}

TEST_F(DovexTest, FullTableDropsFurtherLines)
{
    std::string text;
    for (int i = 0; i < kPatchTableSize + 2; ++i)
        text += "patch=1,EE," + std::to_string(i) + ",word,1\n";
    std::string out = load(text);
    EXPECT_EQ(patchCount, kPatchTableSize);
    EXPECT_EQ(patchTable[kPatchTableSize - 1].address, 0x1023u);
    EXPECT_TRUE(contains(out, "Patch ERROR: Maximum number of patches reached: patch=1,EE,1024,word,1\n    in " +
                                  patchPath("0badc0de.dovex") + ", line 1025\n"))
        << out;
    EXPECT_TRUE(contains(out, "reached: patch=1,EE,1025,word,1\n    in " + patchPath("0badc0de.dovex") + ", line 1026\n"));
}

TEST_F(DovexTest, OverlongLinesAndValues)
{
    const std::string path = patchPath("0badc0de.dovex");
    // A 1023-character piece holds the key and a value of 255 characters plus blanks.
    std::string longValue(255, 'a');
    std::string out = load("comment=" + longValue + "\ncomment=" + longValue + "b\n" + std::string(300, 'k') +
                           "=1\npatch=1,EE,00100000,word," + std::string(230, '0') + "1\n");
    EXPECT_TRUE(contains(out, "comment: " + longValue + "\n")) << out;
    EXPECT_TRUE(contains(out, "Patch ERROR: key or value longer than 255 characters; the line is dropped.\n    in " +
                                  path + ", line 2\n"));
    EXPECT_TRUE(contains(out, "dropped.\n    in " + path + ", line 3\n"));
    ASSERT_EQ(patchCount, 1);
    EXPECT_EQ(patchTable[0].data, 1u);

    // 1100 blanks: the first piece is only blanks, the rest is read as a line of its own.
    out = load("comment=a\n" + std::string(1100, ' ') + "patch=1,EE,00100000,word,5\npatch=1,EE,4,word,6\n");
    EXPECT_TRUE(contains(out, "Patch WARNING: line longer than 1023 characters, read in pieces.\n    in " + path +
                                  ", line 2\n"))
        << out;
    ASSERT_EQ(patchCount, 2);
    EXPECT_EQ(patchTable[0].data, 5u);
    EXPECT_EQ(patchTable[1].address, 4u);

    // A line of exactly 1023 characters at the end of the file is no overlong line.
    out = load("comment=" + std::string(kDovexLineMax - 8, 'c'));
    EXPECT_FALSE(contains(out, "WARNING")) << out.substr(0, 100);
}

TEST_F(DovexTest, MissingFileIsNoError)
{
    // A count left from an earlier game must be reset even when there is no file to load.
    patchCount = 3;
    newLog();
    dovexLoadFile("12345678");
    EXPECT_EQ(patchCount, 0);
    EXPECT_EQ(newLog(), "No patch found.Resuming execution without a patch (this is NOT an error).\n");
}

TEST_F(DovexTest, BinaryGarbageLoadsTheGoodLines)
{
    std::string text = "patch=1,EE,10,word,1\n";
    // The factor 37 is odd, so the sequence runs through all 256 byte values before it repeats.
    // The garbage therefore contains NUL bytes and a line feed every 256 characters.
    for (int i = 0; i < 5000; ++i)
        text += char((i * 37 + 11) & 0xff);
    // The length is passed because the text starts with a NUL; without it the string would be
    // empty.
    text += std::string("\0patch=1,EE,0,word,1\n", 21);
    text += "\npatch=1,EE,20,word,2\n";
    load(text);
    // Only a lower bound is set, and the checks look at the first and the last entry, so whatever
    // the garbage between them yields is left open.
    ASSERT_GE(patchCount, 2);
    EXPECT_EQ(patchTable[0].address, 0x10u);
    EXPECT_EQ(patchTable[patchCount - 1].address, 0x20u);
}

} // namespace
