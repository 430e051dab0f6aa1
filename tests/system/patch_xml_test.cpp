// The XML loader: documents in, table entries and console lines out.
#include <gtest/gtest.h>

#include "patch_files.h"
#include "system/patch_xml.h"

namespace {

// Writes small XML documents into the temporary patches folder, loads them and compares the patch
// table, the GS options, the rounding modes and the console lines with what is expected. Tests go
// through load(), which returns the loader's result, 0 for success and -1 for refusal, and leaves
// that load's log in out. The table and the active rounding state are globals that persist from
// one load to the next within a test, so some checks build on the load before.
class XmlTest : public PatchFilesTest {
protected:
    int load(const std::string& text)
    {
        writePatchFile("0badc0de.xml", text);
        // Called for its side effect: it moves the read mark past older log text, so that out
        // receives the loader's own lines and nothing earlier.
        newLog();
        const int rc = xmlPatchLoad("0badc0de");
        out = newLog();
        return rc;
    }
    static std::string game(const std::string& body) { return "<GAME>" + body + "</GAME>"; }

    std::string out;
};

TEST_F(XmlTest, OneVsyncBytePatchWithDeducedSize)
{
    // With no place or size given, the patch goes to the EE and the two digits of "0A" make it a
    // byte. The single title on GAME is reported twice, once for the game and once for the group,
    // because GAME is itself handled as a group.
    ASSERT_EQ(load("<?xml version=\"1.0\"?>\n<GAME title=\"T\"><PATCH applymode=\"vsync\" address=\"00100000\" "
                   "value=\"0A\"/></GAME>"),
              0)
        << out;
    ASSERT_EQ(patchCount, 1);
    const PatchEntry& p = patchTable[0];
    EXPECT_EQ(p.enabled, 1);
    EXPECT_EQ(p.placeToPatch, 1);
    EXPECT_EQ(p.cpu, kPatchCpuEe);
    EXPECT_EQ(p.type, kPatchByte);
    EXPECT_EQ(p.address, 0x00100000u);
    EXPECT_EQ(p.data, 0x0au);
    EXPECT_EQ(out, "XML Patch Loader: '" + patchPath("0badc0de.xml") +
                       "' Found\nXML Patch Loader: Game Title: T\nXML Patch Loader: Group Title: T\n"
                       "XML Patch Loader: WARNING: Patch doesn't contain the size. Trying to deduce from the value "
                       "size.\n");
}

TEST_F(XmlTest, AttributesOfAPatch)
{
    // Sizes are in bits and numbers are hexadecimal, with or without 0x. Without a size the digit
    // count of the value decides: 1 or 2 digits give a byte, 3 or 4 a short, 5 to 8 a word, more a
    // double. So "1234" is a short and "12345" a word.
    struct Case {
        const char* attributes;
        int32_t place, cpu, type;
        uint32_t address;
        uint64_t data;
    } cases[] = {
        {"applymode=\"startup\" place=\"IOP\" address=\"1F801070\" size=\"16\" value=\"ffff\"", 0, kPatchCpuIop,
         kPatchShort, 0x1f801070, 0xffff},
        {"applymode=\"vsync\" address=\"0\" size=\"64\" value=\"0123456789abcdef\"", 1, kPatchCpuEe, kPatchDouble, 0,
         0x0123456789abcdefull},
        {"applymode=\"vsync\" address=\"0x10\" size=\"8\" value=\"0x1\"", 1, kPatchCpuEe, kPatchByte, 0x10, 1},
        {"applymode=\"vsync\" address=\"10\" value=\"1\"", 1, kPatchCpuEe, kPatchByte, 0x10, 1},
        {"applymode=\"vsync\" address=\"10\" value=\"123\"", 1, kPatchCpuEe, kPatchShort, 0x10, 0x123},
        {"applymode=\"vsync\" address=\"10\" value=\"1234\"", 1, kPatchCpuEe, kPatchShort, 0x10, 0x1234},
        {"applymode=\"vsync\" address=\"10\" value=\"12345\"", 1, kPatchCpuEe, kPatchWord, 0x10, 0x12345},
        {"applymode=\"vsync\" address=\"10\" value=\"12345678\"", 1, kPatchCpuEe, kPatchWord, 0x10, 0x12345678},
        {"applymode=\"vsync\" address=\"10\" value=\"123456789\"", 1, kPatchCpuEe, kPatchDouble, 0x10, 0x123456789},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        ASSERT_EQ(load(game(std::string("<PATCH ") + c.attributes + "/>")), 0) << out;
        ASSERT_EQ(patchCount, 1);
        EXPECT_EQ(patchTable[0].placeToPatch, c.place);
        EXPECT_EQ(patchTable[0].cpu, c.cpu);
        EXPECT_EQ(patchTable[0].type, c.type);
        EXPECT_EQ(patchTable[0].address, c.address);
        EXPECT_EQ(patchTable[0].data, c.data);
    }
}

TEST_F(XmlTest, InvalidPatchesFailTheWholeFile)
{
    const std::string good = "<PATCH applymode=\"vsync\" address=\"0\" value=\"1\"/>";
    // Rows with several bad attributes pin the order of the checks: applymode, then place, then
    // size. An empty value fails the size deduction, but once a size is given it fails as a number
    // instead. The last row is plain text that spells PATCH, not an element.
    struct Case {
        const char* patch;
        const char* message;
    } cases[] = {
        {"<PATCH address=\"0\" value=\"1\"/>", "XML Patch Loader: ERROR: Invalid applymode attribute.\n\n"},
        {"<PATCH applymode=\"frame\" place=\"ee\" size=\"7\" address=\"0\" value=\"1\"/>",
         "XML Patch Loader: ERROR: Invalid applymode attribute.\n\n"},
        {"<PATCH applymode=\"VSYNC\" address=\"0\" value=\"1\"/>", "Invalid applymode attribute."},
        {"<PATCH applymode=\"vsync\" place=\"ee\" size=\"7\" address=\"0\" value=\"1\"/>",
         "XML Patch Loader: ERROR: Invalid place attribute.\n\n"},
        {"<PATCH applymode=\"startup\" size=\"7\" address=\"0\" value=\"1\"/>",
         "XML Patch Loader: ERROR: Invalid size attribute.\n\n"},
        {"<PATCH applymode=\"vsync\" address=\"0\" value=\"\"/>", "Invalid size attribute."},
        {"<PATCH applymode=\"vsync\" value=\"1\"/>", "XML Patch Loader: ERROR: Patch doesn't contain an address.\n"},
        {"<PATCH applymode=\"vsync\" address=\"0\"/>", "XML Patch Loader: ERROR: Patch doesn't contain a value.\n"},
        {"<PATCH applymode=\"vsync\" address=\"00x1\" value=\"1\"/>", "Unrecognized patch '00x1'\n"},
        {"<PATCH applymode=\"vsync\" address=\"100000000\" value=\"1\"/>", "Unrecognized patch '100000000'\n"},
        {"<PATCH applymode=\"vsync\" address=\"0\" size=\"8\" value=\"\"/>", "Unrecognized patch ''\n"},
        {"<PATCH applymode=\"vsync\" address=\"0\" value=\"1g\"/>", "Unrecognized patch '1g'\n"},
        {"<PATCH applymode=\"vsync\" address=\"0\" value=\"10000000000000000\"/>",
         "Unrecognized patch '10000000000000000'\n"},
        {"PATCH", "XML Patch Loader: ERROR: Couldn't convert node to element.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch);
        // A stale count of 5 shows that a failed load empties the table, including the good
        // patches read before the bad one.
        patchCount = 5;
        // The bad patch comes after good ones, in a nested group.
        EXPECT_EQ(load(game(good + good + "<GROUP>" + good + c.patch + good + "</GROUP>")), -1);
        EXPECT_EQ(patchCount, 0);
        EXPECT_TRUE(contains(out, c.message)) << out;
    }
}

TEST_F(XmlTest, GroupsAndTheirOrder)
{
    auto patch = [](const char* address, const char* extra = "") {
        return std::string("<PATCH applymode=\"vsync\" size=\"32\" value=\"1\" address=\"") + address + "\" " + extra +
               "/>";
    };
    ASSERT_EQ(load("<GAME>" + patch("1") + "<GROUP title=\"A\" enabled=\"false\">" + patch("2") +
                   "<GROUP title=\"C\">" + patch("3") + patch("4", "enabled=\"false\"") + "</GROUP>" + patch("5") +
                   "</GROUP>" + patch("6", "title=\"six\"") + "<GROUP title=\"B\" enabled=\"FALSE\">" + patch("7") +
                   "</GROUP></GAME>"),
              0)
        << out;
    // A group adds its own patches before it enters its subgroups, so 6 comes ahead of 2, and 5
    // ahead of 3. Disabling group A switches off 2 and 5 but does not pass down to C, where 3
    // stays on. "FALSE" in capitals does not disable group B.
    const uint32_t order[] = {1, 6, 2, 5, 3, 4, 7};
    const int32_t enabled[] = {1, 1, 0, 0, 1, 0, 1};
    ASSERT_EQ(patchCount, 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(patchTable[i].address, order[i]) << i;
        EXPECT_EQ(patchTable[i].enabled, enabled[i]) << i;
    }
    EXPECT_TRUE(contains(out, "XML Patch Loader: Group Title: A\nXML Patch Loader: Group is disabled.\n")) << out;
    EXPECT_TRUE(contains(out, "XML Patch Loader: Patch title: six\n"));
    EXPECT_TRUE(contains(out, "XML Patch Loader: Patch is disabled.\n"));
    EXPECT_FALSE(contains(out, "Game Title"));
}

TEST_F(XmlTest, GroupElements)
{
    const uint32_t ee = emuSettings.sseMXCSR, vu = emuSettings.sseVUMXCSR;
    // Bits 13 and 14 of MXCSR hold the rounding mode: 0 is nearest, 0x2000 down, 0x4000 up and
    // 0x6000 toward zero.
    auto rounding = [](uint32_t image) { return image & 0x6000u; };

    ASSERT_EQ(load(game("<COMMENT>a comment</COMMENT><LUMEGS any=\"0000ABCD\"/><ROUNDMODE ee=\"CHOP\"/>"
                        "<FASTMEMORY/>")),
              0);
    EXPECT_TRUE(contains(out, "XML Patch Loader: Group Comment:\na comment\n---\n")) << out;
    EXPECT_EQ(gsGameOptions, 0xabcdu);
    EXPECT_EQ(rounding(activeEeMxcsr), 0x6000u);
    EXPECT_EQ(rounding(activeVuMxcsr), 0x6000u);

    // An omitted attribute does not fall back to the settings: ee becomes nearest here although
    // the fixture's EE setting rounds toward zero, and above vu became 0x6000 although its setting
    // is nearest. A LUMEGS without a usable value is logged and keeps the old options.
    ASSERT_EQ(load(game("<ROUNDMODE vu=\"Up\"/><LUMEGS/>")), 0);
    EXPECT_EQ(rounding(activeEeMxcsr), 0u);
    EXPECT_EQ(rounding(activeVuMxcsr), 0x4000u);
    EXPECT_TRUE(contains(out, "lumegs attribute wrong\n"));
    EXPECT_EQ(gsGameOptions, 0xabcdu);

    // One invalid mode blocks the whole element: the valid ee="down" would give 0x2000, yet both
    // modes stay as the previous load left them. The load still succeeds.
    ASSERT_EQ(load(game("<ROUNDMODE ee=\"down\" vu=\"sideways\"/><LUMEGS a=\"xyz\"/>")), 0);
    EXPECT_TRUE(contains(out, "XML Patch Loader: WARNING: Invalid value in ROUNDMODE.\n")) << out;
    EXPECT_TRUE(contains(out, "lumegs attribute wrong\n"));
    EXPECT_EQ(rounding(activeEeMxcsr), 0u);
    EXPECT_EQ(rounding(activeVuMxcsr), 0x4000u);
    EXPECT_EQ(emuSettings.sseMXCSR, ee);
    EXPECT_EQ(emuSettings.sseVUMXCSR, vu);
}

TEST_F(XmlTest, NamesAreCaseSensitive)
{
    EXPECT_EQ(load("<game><PATCH applymode=\"vsync\" address=\"0\" value=\"1\"/></game>"), -1);
    EXPECT_EQ(out, "XML Patch Loader: '" + patchPath("0badc0de.xml") +
                       "' Found\nXML Patch Loader: Root node is not GAME, invalid patch file.\n");
    EXPECT_EQ(load("<PATCHES/>"), -1);
    EXPECT_TRUE(contains(out, "Root node is not GAME"));
    // Lower-case elements are passed over without an error. The PATCH inside the lower-case group
    // has no applymode and would fail the load if the group were entered.
    EXPECT_EQ(load(game("<patch applymode=\"vsync\" address=\"0\" value=\"1\"/><group><PATCH/></group>")), 0);
    EXPECT_EQ(patchCount, 0);
}

TEST_F(XmlTest, FullTableDropsFurtherPatches)
{
    std::string body;
    for (int i = 0; i < kPatchTableSize + 1; ++i)
        body += "<PATCH applymode=\"vsync\" size=\"8\" value=\"1\" address=\"" + std::to_string(i) + "\"/>";
    EXPECT_EQ(load(game(body)), 0);
    EXPECT_EQ(patchCount, kPatchTableSize);
    // Addresses are decimal text read as hexadecimal, so index 1023 is stored as 0x1023. The one
    // patch too many is dropped with a message, and the load still returns 0.
    EXPECT_EQ(patchTable[kPatchTableSize - 1].address, 0x1023u);
    EXPECT_TRUE(contains(out, "Patch ERROR: Maximum number of patches reached.\n"));
}

TEST_F(XmlTest, MissingAndMalformedFiles)
{
    patchCount = 2;
    EXPECT_EQ(xmlPatchLoad("12345678"), -1);
    EXPECT_EQ(patchCount, 0);
    // A file that does not exist is refused silently, while the count is still reset.
    EXPECT_EQ(newLog(), "");

    // PATCH is left open, so the parser trips over the closing GAME tag at the start of the third
    // line; each CR LF pair counts as one line break.
    EXPECT_EQ(load("<GAME>\r\n  <PATCH applymode=\"vsync\" address=\"0\" value=\"1\">\r\n</GAME>\r\n"), -1);
    EXPECT_EQ(patchCount, 0);
    EXPECT_TRUE(contains(out, "XML Patch Loader: ERROR: '" + patchPath("0badc0de.xml") + "': ")) << out;
    EXPECT_TRUE(contains(out, "(row 3, column 1)\n")) << out;
    EXPECT_FALSE(contains(out, "Found"));

    for (const char* text : {"", "<GAME", "<GAME a=\"1></GAME>", "not xml at all", "<GAME></GAMEX>"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(load(text), -1);
        EXPECT_TRUE(contains(out, "XML Patch Loader: ERROR: '")) << out;
    }
}

TEST_F(XmlTest, DeepNestingIsRefusedBeforeParsing)
{
    auto nested = [](int groups, const std::string& open, const std::string& close) {
        std::string text = "<GAME>";
        for (int i = 0; i < groups; ++i)
            text += open;
        text += "<PATCH applymode=\"vsync\" address=\"0\" value=\"1\"/>";
        for (int i = 0; i < groups; ++i)
            text += close;
        return text + "</GAME>";
    };
    // GAME counts as a level; an empty-element tag opens none.
    EXPECT_EQ(load(nested(kXmlPatchMaxDepth - 1, "<GROUP title=\"a>b\">", "</GROUP>")), 0) << out;
    // 31 groups plus GAME make exactly 32 levels, the limit. The quoted > in the title must not be
    // taken for the end of the tag.
    EXPECT_EQ(patchCount, 1);
    EXPECT_EQ(load(nested(kXmlPatchMaxDepth, "<GROUP>", "</GROUP>")), -1);
    EXPECT_TRUE(contains(out, "XML Patch Loader: ERROR: '" + patchPath("0badc0de.xml") +
                                  "' nests elements deeper than 32 levels.\n"))
        << out;
    EXPECT_FALSE(contains(out, "Found"));

    // Deep enough to overflow a recursive parser's stack, whatever hides the tags.
    for (const char* open : {"<GROUP>", "<GROUP a=x\">", "<GROUP a='>'>"}) {
        SCOPED_TRACE(open);
        // The groups are left unclosed, so the document is malformed as well. Getting the nesting
        // message and not a parse error shows that the depth check comes first.
        EXPECT_EQ(load(nested(200000, open, "")), -1);
        EXPECT_TRUE(contains(out, "nests elements deeper")) << out.substr(0, 200);
    }
    // Comments and character data hide no elements.
    EXPECT_EQ(load("<GAME><!--" + nested(100, "<GROUP>", "</GROUP>") + "--><![CDATA[" +
                   nested(100, "<GROUP>", "</GROUP>") + "]]></GAME>"),
              0)
        << out.substr(0, 200);
}

TEST_F(XmlTest, OversizedFileIsRefusedUnread)
{
    // The padding alone reaches the limit and the GAME tags push the file 13 bytes past it. The
    // document is well formed, so its size is the sole reason for refusal.
    std::string text = game(std::string(kXmlPatchMaxFileSize, ' '));
    EXPECT_EQ(load(text), -1);
    EXPECT_TRUE(contains(out, "' is larger than 16777216 bytes.\n")) << out;
}

} // namespace
