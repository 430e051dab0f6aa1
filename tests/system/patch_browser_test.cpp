// The patches browser's texts and listing: titles, labels, the caption, the title list's file
// names, the edit's line ends, and a folder with a file that cannot be read.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "patch_files.h"
#include "system/patch_browser.h"

namespace {

namespace fs = std::filesystem;

// Each case pairs a patch text with the title taken from it. The key is matched by case but may
// stand inside a longer word, and the first match wins. Quotes are removed from the value and its
// leading spaces are then trimmed, while tabs and trailing spaces stay. An empty value gives an
// empty title; only a text without the key falls back to "patches\" plus the file name.
TEST(PatchBrowserText, TitleFromTheFirstGametitleLine)
{
    struct Case {
        const char* text;
        const char* title;
    };
    const Case cases[] = {
        {"gametitle=Plain Game\n", "Plain Game"},
        {"comment=x\ngametitle=\"Quoted Game\"\ngametitle=Second\n", "Quoted Game"},
        {"gametitle=   \"  Spaced \"\"Out\"  \n", "Spaced Out  "},
        {"gametitle=\tTab stays\n", "\tTab stays"},
        {"gametitle=At the end", "At the end"},
        {"xgametitle=Inside a word\n", "Inside a word"},
        {"gametitle=\n", ""},
        {"GAMETITLE=Upper case is no key\n", "patches\\f.dovex"},
        {"", "patches\\f.dovex"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(patchBrowserTitle(c.text, "f.dovex"), c.title) << c.text;
}

TEST(PatchBrowserText, TrimLeadingSpacesInPlace)
{
    // Only the space character is trimmed: the case that starts with a tab comes back unchanged.
    const char* cases[][2] = {{"   abc ", "abc "}, {"abc", "abc"}, {"    ", ""}, {"", ""}, {"\t x", "\t x"}};
    for (auto& c : cases) {
        // The function edits its argument, so each literal is first copied to a writable buffer,
        // which must hold the longest case and its terminator.
        char buffer[16];
        std::strcpy(buffer, c[0]);
        trimLeadingSpaces(buffer);
        EXPECT_STREQ(buffer, c[1]) << '"' << c[0] << '"';
    }
}

TEST(PatchBrowserText, LabelKeepsTheFileNameWhenTheTitleIsCut)
{
    EXPECT_EQ(patchBrowserLabel("Game", "0badc0de.dovex"), "Game (0badc0de.dovex)");
    const std::string name = "0badc0de.dovex";
    // The 3 counts the " (" before the file name and the ")" after it, so a title of this length
    // fills the label exactly.
    const size_t room = kPatchLabelMax - name.size() - 3;
    const std::string fits(room, 't');
    EXPECT_EQ(patchBrowserLabel(fits, name), fits + " (" + name + ")");
    // Three characters too many: they are cut from the end of the title, so the label equals the
    // one above and the file name can still be read back from it.
    const std::string label = patchBrowserLabel(fits + "xyz", name);
    EXPECT_EQ(label.size(), kPatchLabelMax);
    EXPECT_EQ(label, fits + " (" + name + ")");
    EXPECT_EQ(patchBrowserLabelFile(label), name);
    // A name too long for any title still makes a label of at most the limit.
    EXPECT_EQ(patchBrowserLabel("t", std::string(300, 'n')).size(), kPatchLabelMax);
}

// The size is given in bytes and shown as bytes / 1024, rounded to two decimals: 210 / 1024 =
// 0.205 becomes 0.21, and 1023 bytes already show as 1.00.
TEST(PatchBrowserText, Caption)
{
    EXPECT_EQ(patchBrowserCaption(0, 0), "Patches Browser | Patches Found: 0 | Total Filesize: 0.00 KB");
    EXPECT_EQ(patchBrowserCaption(3, 210), "Patches Browser | Patches Found: 3 | Total Filesize: 0.21 KB");
    EXPECT_EQ(patchBrowserCaption(1, 1024), "Patches Browser | Patches Found: 1 | Total Filesize: 1.00 KB");
    EXPECT_EQ(patchBrowserCaption(12, 1536 * 1024 + 5), "Patches Browser | Patches Found: 12 | Total Filesize: 1536.00 KB");
    EXPECT_EQ(patchBrowserCaption(2, 1023), "Patches Browser | Patches Found: 2 | Total Filesize: 1.00 KB");
}

// The file name is taken from the last bracket pair, so "A (b) (12345678.dovex)" gives the second
// one. A label that does not end in exactly such a name and a closing bracket gives an empty
// string, as do labels shorter than the name itself.
TEST(PatchBrowserText, TitleListNamesOnlyCrcShapedFiles)
{
    struct Case {
        const char* label;
        const char* file;
    };
    const Case cases[] = {
        {"Game (0badc0de.dovex)", "0badc0de.dovex"},
        {"A (b) (12345678.dovex)", "12345678.dovex"},
        {"Named Game (Named Game.dovex)", ""},
        {"Game (0badc0de.dove)", ""},
        {"Game (0badc0de.dovexx)", ""},
        {"Game (0badc0de.dovex", ""},
        {"Game 0badc0de.dovex)", ""},
        {"(", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(patchBrowserLabelFile(c.label), c.file) << c.label;
}

// Each line feed gains a carriage return, also on empty lines, and a last line without an end gets
// none added.
TEST(PatchBrowserText, EditTextEndsLinesWithCrLf)
{
    EXPECT_EQ(patchBrowserEditText("a\nb\n\nc"), "a\r\nb\r\n\r\nc");
    EXPECT_EQ(patchBrowserEditText(""), "");
    EXPECT_EQ(patchBrowserEditText("no end"), "no end");
}

class PatchBrowserFolder : public PatchFilesTest {
protected:
    // Copies the fixtures into the test's own patches folder. fs::copy_file throws when the target
    // exists, so call it once per test and before files of the same names are written.
    void copyFixtures()
    {
        for (const auto& entry : fs::directory_iterator(fs::path(KOVRA_PATCH_FIXTURES) / "browser"))
            fs::copy_file(entry.path(), dir_ / "patches" / entry.path().filename());
    }
    // Labels of the readable files only. Directory order is unspecified, so the result is sorted
    // to make it comparable.
    static std::vector<std::string> labels(const PatchBrowserListing& l)
    {
        std::vector<std::string> out;
        for (const PatchBrowserFile& f : l.files)
            if (f.readable)
                out.push_back(f.label);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Unlike labels(), this keeps entries that could not be read, so the difference between the
    // two shows what was listed but not loaded.
    static std::vector<std::string> names(const PatchBrowserListing& l)
    {
        std::vector<std::string> out;
        for (const PatchBrowserFile& f : l.files)
            out.push_back(f.name);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(PatchBrowserFolder, EmptyAndMissingFolders)
{
    PatchBrowserListing l = patchBrowserScan();
    EXPECT_TRUE(l.files.empty());
    EXPECT_EQ(l.count, 0);
    fs::remove_all(dir_ / "patches");
    // A missing folder has to give the same empty listing as an empty one, not an exception.
    l = patchBrowserScan();
    EXPECT_TRUE(l.files.empty());
    EXPECT_EQ(patchBrowserCaption(l.count, l.totalSize), "Patches Browser | Patches Found: 0 | Total Filesize: 0.00 KB");
}

TEST_F(PatchBrowserFolder, FixturesWithAnUnreadableFile)
{
    copyFixtures();
    // Folders named like patch files: listed, never read; the files listed after them in
    // the folder's order still come.
    fs::create_directory(dir_ / "patches" / "00000000.dovex");
    fs::create_directory(dir_ / "patches" / "ffffffff.dovex");
    // This file holds a valid title line, so only its extension can keep it out of the listing.
    writePatchFile("notes.txt", "gametitle=Not a patch file\n");
    const PatchBrowserListing l = patchBrowserScan();
    // The sort compares character codes, which puts digits before capitals and capitals before
    // small letters: "Named Game" comes before "ffffffff".
    EXPECT_EQ(names(l), (std::vector<std::string>{"00000000.dovex", "00c0ffee.dovex", "1a2b3c4d.dovex",
                                                  "Named Game.dovex", "ffffffff.dovex"}));
    EXPECT_EQ(labels(l), (std::vector<std::string>{"Named Game (Named Game.dovex)", "Quoted Game (1a2b3c4d.dovex)",
                                                   "patches\\00c0ffee.dovex (00c0ffee.dovex)"}));
    // Five names are listed but three are counted, because the two folders add neither to the
    // count nor to the size. The 210 bytes are the sizes of the fixtures together, so editing a
    // fixture changes this number and the caption below.
    EXPECT_EQ(l.count, 3);
    EXPECT_EQ(l.totalSize, 210u);
    EXPECT_EQ(patchBrowserCaption(l.count, l.totalSize), "Patches Browser | Patches Found: 3 | Total Filesize: 0.21 KB");
}

TEST_F(PatchBrowserFolder, ReadDropsCarriageReturnsBeforeLineFeeds)
{
    // The carriage return between a and b is not followed by a line feed and must survive the
    // read.
    writePatchFile("0badc0de.dovex", "gametitle=Cr Game\r\ncomment=a\rb\r\n");
    std::string text;
    ASSERT_TRUE(patchBrowserReadFile(patchBrowserPath("0badc0de.dovex"), text));
    EXPECT_EQ(text, "gametitle=Cr Game\ncomment=a\rb\n");
    EXPECT_EQ(patchBrowserTitle(text, "0badc0de.dovex"), "Cr Game");
    EXPECT_FALSE(patchBrowserReadFile(patchBrowserPath("missing.dovex"), text));
    fs::create_directory(dir_ / "patches" / "folder.dovex");
    EXPECT_FALSE(patchBrowserReadFile(patchBrowserPath("folder.dovex"), text));
}

} // namespace
