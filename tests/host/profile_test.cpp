// One table of private-profile cases for both hosts: on Linux it runs our own reader and
// writer, under Wine the system's functions.
#include "foundation/profile.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// A relative path, so the files land below whatever directory the tests run from. The folder
// outlives the run, which is why tests that need a missing file delete it first.
const std::string kFolder = "profile_test_files";

// Makes the folder on each call, so a test can run alone or in any order. The named file itself is
// not created.
std::string makePath(const std::string& name)
{
    fs::create_directories(kFolder);
    return kFolder + "/" + name;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // Binary mode keeps the bytes as given. Text mode on Windows would write "\n" as "\r\n", and
    // the LF case would then test a CRLF file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Expects text with bare "\n" ends: an existing "\r\n" would come out as "\r\r\n".
std::string withCrlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

const char* const kProfile = "; settings\n"
                             "[Misc]\n"
                             "Key1=value\n"
                             "  Spaced Key  =   spaced value   \n"
                             "\tTabbed\t=\tx\t\n"
                             "Quoted=\"quoted value\"\n"
                             "Single='single'\n"
                             "Mismatch=\"half'\n"
                             "Inner=a \"b\" c\n"
                             "OnlyQuote=\"\n"
                             "Empty=\n"
                             "EmptyQuotes=\"\"\n"
                             "NoEquals\n"
                             "Dup=first\n"
                             "Dup=second\n"
                             "Long=0123456789\n"
                             "\n"
                             "[Interface]\n"
                             "Key1=interface value\n"
                             "Eq=a=b\n";

struct ReadCase {
    const char* section;
    const char* key;
    const char* defaultText;
    // Counts the terminator too, and must not exceed 64, the size of the buffers the tests pass
    // along with it.
    uint32_t size;
    const char* expected;
};

// Quotes go only as a matching pair, so Mismatch and the lone quote of OnlyQuote stay whole.
// "Empty=" yields an empty string, while NoEquals, with no equals sign, counts as missing and
// yields the default. A default loses its trailing blanks.
const ReadCase kReadCases[] = {
    {"Misc", "Key1", "dflt", 64, "value"},
    {"MISC", "key1", "dflt", 64, "value"},
    {"Misc", "Spaced Key", "dflt", 64, "spaced value"},
    {"Misc", "TABBED", "dflt", 64, "x"},
    {"Misc", "Quoted", "dflt", 64, "quoted value"},
    {"Misc", "Single", "dflt", 64, "single"},
    {"Misc", "Mismatch", "dflt", 64, "\"half'"},
    {"Misc", "Inner", "dflt", 64, "a \"b\" c"},
    {"Misc", "OnlyQuote", "dflt", 64, "\""},
    {"Misc", "Empty", "dflt", 64, ""},
    {"Misc", "EmptyQuotes", "dflt", 64, ""},
    {"Misc", "NoEquals", "dflt", 64, "dflt"},
    {"Misc", "Dup", "dflt", 64, "first"},
    {"Misc", "Missing", "dflt", 64, "dflt"},
    {"Misc", "Missing", "dflt   ", 64, "dflt"},
    {"Misc", "Missing", "", 64, ""},
    {"Nowhere", "Key1", "dflt", 64, "dflt"},
    {"Interface", "Key1", "dflt", 64, "interface value"},
    {"Interface", "Eq", "dflt", 64, "a=b"},
    {"Interface", "Dup", "dflt", 64, "dflt"},
    // A result is cut to size - 1 characters; the count says how many arrived.
    {"Misc", "Long", "dflt", 11, "0123456789"},
    {"Misc", "Long", "dflt", 10, "012345678"},
    {"Misc", "Long", "dflt", 2, "0"},
    {"Misc", "Long", "dflt", 1, ""},
    {"Misc", "Missing", "0123456789", 5, "0123"},
};

} // namespace

TEST(HostProfile, ReadsLfAndCrlfFilesAlike)
{
    for (bool crlf : {false, true}) {
        const std::string path = makePath(crlf ? "read_crlf.ini" : "read_lf.ini");
        writeFile(path, crlf ? withCrlf(kProfile) : std::string(kProfile));
        for (const ReadCase& c : kReadCases) {
            SCOPED_TRACE(std::string(crlf ? "crlf " : "lf ") + c.section + "/" + c.key + " size " +
                         std::to_string(c.size));
            char buffer[64];
            // The filler keeps leftover bytes from passing as a result. With size 1, for instance,
            // the call itself must write the terminator that makes the text empty.
            memset(buffer, '#', sizeof buffer);
            uint32_t count = hostProfileRead(c.section, c.key, c.defaultText, buffer, c.size, path.c_str());
            EXPECT_STREQ(buffer, c.expected);
            // The count leaves out the terminator: Long read with size 10 gives "012345678" and 9.
            EXPECT_EQ(count, strlen(c.expected));
        }
    }
}

TEST(HostProfile, MissingFileGivesTheDefault)
{
    const std::string path = makePath("does_not_exist.ini");
    fs::remove(path);
    char buffer[16];
    EXPECT_EQ(hostProfileRead("Misc", "Key", "fallback", buffer, sizeof buffer, path.c_str()), 8u);
    EXPECT_STREQ(buffer, "fallback");
    // Reading must not create the file as a side effect.
    EXPECT_FALSE(fs::exists(path));
}

TEST(HostProfile, WritesCreateReplaceAndAppendInTheSection)
{
    const std::string path = makePath("write.ini");
    // Keys left from an earlier run would otherwise be replaced instead of created.
    fs::remove(path);
    ASSERT_TRUE(hostProfileWrite("Misc", "Alpha", "1", path.c_str()));
    ASSERT_TRUE(fs::exists(path));
    ASSERT_TRUE(hostProfileWrite("Misc", "Beta", "2", path.c_str()));
    ASSERT_TRUE(hostProfileWrite("Other", "Gamma", "3", path.c_str()));
    // Differs from the first write only in case, so it must replace that line; alphaLines below
    // checks that no second one was added.
    ASSERT_TRUE(hostProfileWrite("MISC", "alpha", "10", path.c_str()));
    ASSERT_TRUE(hostProfileWrite("misc", "Delta", "  four  ", path.c_str()));
    ASSERT_TRUE(hostProfileWrite("Other", "Empty", "", path.c_str()));

    // Gamma was written only under Other, so asking Misc for it gives "none". Other/Empty gives ""
    // and not "none", which shows that the key is there.
    struct {
        const char* section;
        const char* key;
        const char* expected;
    } const expect[] = {
        {"Misc", "Alpha", "10"}, {"Misc", "Beta", "2"},  {"Other", "Gamma", "3"},
        {"Misc", "Delta", "four"}, {"Other", "Empty", ""}, {"Misc", "Gamma", "none"},
    };
    for (const auto& e : expect) {
        SCOPED_TRACE(std::string(e.section) + "/" + e.key);
        char buffer[32];
        hostProfileRead(e.section, e.key, "none", buffer, sizeof buffer, path.c_str());
        EXPECT_STREQ(buffer, e.expected);
    }

    // One line per key, and the late Misc key inside [Misc], ahead of [Other].
    std::istringstream lines(readFile(path));
    // A read returns the first of two equal keys, as Dup shows, so a duplicate line or a wrong
    // position can only be seen in the text itself.
    std::string line;
    int alphaLines = 0, index = 0, deltaAt = -1, otherAt = -1;
    while (std::getline(lines, line)) {
        // getline splits at "\n" alone, so a CRLF file leaves "\r" on the line and "[other]" would
        // not match.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Names were written in several spellings; lowering the line leaves open which one the
        // file keeps.
        std::string lower;
        for (char c : line)
            lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("alpha", 0) == 0)
            ++alphaLines;
        if (lower.rfind("delta", 0) == 0)
            deltaAt = index;
        if (lower == "[other]")
            otherAt = index;
        ++index;
    }
    EXPECT_EQ(alphaLines, 1);
    // Needed besides the next check: a delta that was never found stays at -1 and would pass as
    // lying ahead of [Other].
    EXPECT_GE(deltaAt, 0);
    EXPECT_LT(deltaAt, otherAt);
}

TEST(HostProfile, WriteIntoCrlfFileKeepsItReadable)
{
    const std::string path = makePath("write_crlf.ini");
    writeFile(path, withCrlf(kProfile));
    // One write replaces a line and the next adds a key to the file's last section, so both paths
    // meet CRLF text.
    ASSERT_TRUE(hostProfileWrite("Interface", "Key1", "changed", path.c_str()));
    ASSERT_TRUE(hostProfileWrite("Interface", "Added", "new", path.c_str()));
    for (const ReadCase& c : kReadCases) {
        // Only this row has changed. Key1 under Misc is still checked, so a write that hit the
        // wrong section would show.
        if (std::string(c.section) == "Interface" && std::string(c.key) == "Key1")
            continue;
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        char buffer[64];
        hostProfileRead(c.section, c.key, c.defaultText, buffer, c.size, path.c_str());
        EXPECT_STREQ(buffer, c.expected);
    }
    char buffer[32];
    hostProfileRead("Interface", "Key1", "", buffer, sizeof buffer, path.c_str());
    EXPECT_STREQ(buffer, "changed");
    hostProfileRead("Interface", "Added", "", buffer, sizeof buffer, path.c_str());
    EXPECT_STREQ(buffer, "new");
}

TEST(HostProfile, WriteFailsWhereNoFileCanBeMade)
{
    const std::string missingFolder = makePath("no_such_folder") + "/x.ini";
    // makePath creates only the outer folder, so after this the file's parent is missing and the
    // write has nowhere to go.
    fs::remove_all(kFolder + "/no_such_folder");
    EXPECT_FALSE(hostProfileWrite("Misc", "Key", "1", missingFolder.c_str()));
    EXPECT_FALSE(fs::exists(missingFolder));

    const std::string folder = makePath("a_folder.ini");
    // A folder now holds the very name the write wants, so no file can be opened there.
    fs::create_directories(folder);
    EXPECT_FALSE(hostProfileWrite("Misc", "Key", "1", folder.c_str()));
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST(HostProfile, BareFileNameMeansTheCurrentFolder)
{
    // The Windows profile functions look for a name without a path in the Windows folder, so the
    // exists check below matters most there.
    const char* name = "profile_test_bare.ini";
    fs::remove(name);
    ASSERT_TRUE(hostProfileWrite("Misc", "Key", "here", name));
    EXPECT_TRUE(fs::exists(name));
    char buffer[16];
    hostProfileRead("Misc", "Key", "", buffer, sizeof buffer, name);
    EXPECT_STREQ(buffer, "here");
    // This file lies outside the shared test folder, so the test removes it itself.
    fs::remove(name);
}
