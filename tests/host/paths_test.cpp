/*
 * Checks the path text helpers, the file status and folder calls, and the translation of error
 * codes into exceptions and log lines. Text cases sit in tables that run once with each separator,
 * and error cases go through one checker that compares the exact exception type and the whole
 * message. The folder test works on a real directory below the current one, so its steps depend on
 * each other and on returning to the starting directory.
 */
#include "foundation/paths.h"

#include "foundation/exceptions.h"
#include "support/log_capture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <typeinfo>
#include <unistd.h>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

namespace {

// Cases are written with '\\'; each also runs with '/' in its place. In expected
// texts '*' stands for the separator the helper inserts, the host's own.
std::string withSeparator(std::string s, char sep)
{
    for (char& c : s) {
        if (c == '\\')
            c = sep;
    }
    return s;
}

std::string expected(const std::string& s, char sep)
{
    // Separators are swapped first, so an inserted one keeps the host's form. With sep '\\' on a
    // host that uses '/', "a\\b*c\\d" becomes "a\\b/c\\d".
    std::string out = withSeparator(s, sep);
    for (char& c : out) {
        if (c == '*')
            c = kPathSeparator;
    }
    return out;
}

// One row: two inputs and the expected text. Helpers with a single parameter leave arg empty.
struct TextCase {
    const char* in;
    const char* arg;
    const char* out;
};

void runTable(const char* what, const std::vector<TextCase>& cases,
              const std::function<std::string(const std::string&, const std::string&)>& op)
{
    for (char sep : {'\\', '/'}) {
        for (const TextCase& c : cases) {
            EXPECT_EQ(op(withSeparator(c.in, sep), withSeparator(c.arg, sep)), expected(c.out, sep))
                << what << "(\"" << withSeparator(c.in, sep) << "\", \"" << withSeparator(c.arg, sep) << "\")";
        }
    }
}

} // namespace

TEST(PathText, JoinTable)
{
    // Trailing separators of the folder collapse into the one inserted. A rooted file replaces the
    // folder entirely, and an empty part on either side adds no separator.
    runTable("pathJoin",
             {
                 {"dir\\\\", "f.bin", "dir*f.bin"},
                 {"", "f.bin", "f.bin"},
                 {"dir", "c:\\x", "c:\\x"},
                 {"dir", "\\x", "\\x"},
                 {"dir", "", "dir"},
                 {"a\\b", "c\\d", "a\\b*c\\d"},
                 {"\\", "f", "*f"},
             },
             pathJoin);
}

TEST(PathText, JoinLimitsTheLength)
{
    std::string folder(200, 'd');
    folder += "\\\\";
    // The two trailing separators are dropped before the length counts: 200 + 1 + 52 = 253 still
    // passes, while one more character makes 254 and throws.
    EXPECT_EQ(pathJoin(folder, std::string(52, 'f')).size(), 253u);
    try {
        pathJoin(folder, std::string(53, 'f'));
        FAIL() << "no exception";
    } catch (const Exception::PathTooLong& e) {
        EXPECT_EQ(e.message, "A Kovra pathname was too long for the system.  Please move or reinstall Kovra to\n"
                             "a location on your hard drive that has a shorter path.");
    }
    // A rooted or lone file is not joined, so not limited either.
    EXPECT_NO_THROW(pathJoin("", std::string(300, 'f')));
}

TEST(PathText, SwapExtLooksOnlyInTheLastName)
{
    // A dot counts only after the last separator and not as the first character of the name, so
    // ".cfg" is all name and gains an extension instead of losing one. An empty extension removes
    // the dot too.
    runTable("pathSwapExt",
             {
                 {"a.b\\c", "ext", "a.b\\c.ext"},
                 {"a.b\\c.d", "ext", "a.b\\c.ext"},
                 {"x.cfg", "", "x"},
                 {".cfg", "", ".cfg"},
                 {"dir\\.cfg", "bak", "dir\\.cfg.bak"},
                 {"disc.iso", "bin", "disc.bin"},
                 {"bios\\scph", "NVM", "bios\\scph.NVM"},
             },
             pathSwapExt);
}

TEST(PathText, SplittingTables)
{
    // Adapts a one-argument helper to the two-argument form runTable expects. The inner lambda
    // captures f by value because it outlives this call.
    auto noArg = [](std::string (*f)(const std::string&)) {
        return [f](const std::string& p, const std::string&) { return f(p); };
    };
    // The name keeps the separator in front of it, and a trailing separator does not start an
    // empty name: "games\\sub\\" gives "\\sub\\".
    runTable("pathFileName",
             {{"games\\disc.iso", "", "\\disc.iso"}, {"disc.iso", "", "disc.iso"}, {"games\\sub\\", "", "\\sub\\"},
              {"\\disc.iso", "", "\\disc.iso"}},
             noArg(pathFileName));
    runTable("pathStem",
             {{"games\\disc.iso", "", "\\disc"}, {"disc.iso", "", "disc"}, {".cfg", "", ".cfg"},
              {"a.b\\c", "", "\\c"}},
             noArg(pathStem));
    // Trailing separators are skipped before the last component is cut, so "a\\b\\c\\\\" gives
    // "a\\b" and not "a\\b\\c".
    runTable("pathFolder", {{"games\\disc.iso", "", "games"}, {"disc.iso", "", ""}, {"a\\b\\c\\\\", "", "a\\b"}},
             noArg(pathFolder));
    runTable("pathFirstComponent", {{"games\\sub\\x", "", "games"}, {"x", "", ""}, {"\\x", "", ""}},
             noArg(pathFirstComponent));
    // Without a separator the whole text counts as the folder, so the new name is appended to
    // "disc.iso" rather than put in its place.
    runTable("pathReplaceFileName",
             {{"games\\disc.iso", "x.bin", "games*x.bin"},
              {"games\\disc.iso", "", "games"},
              {"disc.iso", "x.bin", "disc.iso*x.bin"}},
             pathReplaceFileName);

    for (char sep : {'\\', '/'}) {
        EXPECT_EQ(pathLastSeparator(withSeparator("games\\disc.iso", sep)), 5u);
        // The separator at the very end is passed over: the answer is 5, not 9.
        EXPECT_EQ(pathLastSeparator(withSeparator("games\\sub\\", sep)), 5u);
        EXPECT_EQ(pathLastSeparator(withSeparator("a\\b\\c", sep)), 3u);
        EXPECT_EQ(pathLastSeparator(withSeparator("\\disc", sep)), 0u);
        // 0 means either no separator or one at the very start, so the index alone does not tell
        // the two apart.
        EXPECT_EQ(pathLastSeparator("disc"), 0u);

        std::string folder, file;
        pathSplit(withSeparator("games\\disc.iso", sep), folder, file);
        EXPECT_EQ(folder, "games");
        // The separator stays with the file half, so folder and file put together give the
        // original text.
        EXPECT_EQ(file, withSeparator("\\disc.iso", sep));
        pathSplit("disc.iso", folder, file);
        EXPECT_EQ(folder, "");
        EXPECT_EQ(file, "disc.iso");
    }
}

TEST(PathText, RootsAndHostForm)
{
    EXPECT_FALSE(pathHasRoot(""));
    EXPECT_TRUE(pathHasRoot("\\a"));
    EXPECT_TRUE(pathHasRoot("/a"));
    // A drive letter with its colon counts as a root on either host; the letter alone does not.
    EXPECT_TRUE(pathHasRoot("c:"));
    EXPECT_FALSE(pathHasRoot("a\\b"));
    EXPECT_FALSE(pathHasRoot("c"));
    std::string sep(1, kPathSeparator);
    EXPECT_EQ(pathToHost("logs\\emuLog.txt"), "logs" + sep + "emuLog.txt");
    EXPECT_EQ(pathToHost("a/b\\c"), "a" + sep + "b" + sep + "c");
}

TEST(FileSystem, StatusFoldersAndCurrentDir)
{
    const std::string dir = "kovra_paths_tmp";
    const std::string file = pathJoin(dir, "ten.bin");
    // Clears what an interrupted run may have left. The file goes first, since rmdir removes only
    // empty folders.
    remove(file.c_str());
    rmdir(dir.c_str());

    EXPECT_FALSE(statExists(dir));
    EXPECT_EQ(statFileSize(dir), -1);
    ASSERT_EQ(pathMakeDir(dir), 0);
    EXPECT_EQ(pathMakeDir(dir), -1);
    EXPECT_TRUE(statExists(dir));
    EXPECT_TRUE(statIsDir(dir));
    EXPECT_FALSE(statIsFile(dir));

    // The system's own names use '\\' and must reach the file calls in host form.
    FILE* f = fopen(pathToHost(dir + "\\ten.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite("0123456789", 1, 10, f);
    // Closing writes out the buffered bytes; the size check below relies on that.
    fclose(f);
    EXPECT_TRUE(statIsFile(dir + "\\ten.bin"));
    EXPECT_TRUE(statIsFile(dir + "/ten.bin"));
    EXPECT_FALSE(statIsDir(file));
    EXPECT_EQ(statFileSize(file), 10);
    EXPECT_EQ(statFileSize(pathJoin(dir, "missing.bin")), -1);

    const std::string home = pathCurrentDir();
    ASSERT_FALSE(home.empty());
    // The current directory belongs to the whole process, and the relative names used in the
    // cleanup resolve only once the test is back home.
    ASSERT_TRUE(pathSetCurrentDir(dir));
    EXPECT_EQ(pathCurrentDir(), pathJoin(home, dir));
    EXPECT_TRUE(statIsFile("ten.bin"));
    ASSERT_TRUE(pathSetCurrentDir(".."));
    EXPECT_EQ(pathCurrentDir(), home);
    EXPECT_FALSE(pathSetCurrentDir("no_such_folder"));

    remove(file.c_str());
    rmdir(dir.c_str());
}

// Each string goes behind the last one of the double-terminated list, which stays so.
TEST(FileSystem, FilterAppendGoesBehindTheList)
{
    char buf[64];
    // The filler makes a write past the end of the list show up.
    memset(buf, 'x', sizeof buf);
    // 13 characters, the written '\0' and the literal's own terminator make 15 bytes, which is a
    // complete double-terminated list of one string.
    memcpy(buf, "Cards (*.ps2)\0", 15);
    fileFilterAppend(buf, "*.ps2");
    fileFilterAppend(buf, "All files");
    fileFilterAppend(buf, "*.*");
    const char want[] = "Cards (*.ps2)\0*.ps2\0All files\0*.*\0";  // and the final terminator
    EXPECT_EQ(std::string(buf, sizeof want), std::string(want, sizeof want));
    EXPECT_EQ(buf[sizeof want], 'x');

    memset(buf, 'x', sizeof buf);
    // Two terminators are the empty list. The first string then starts at the buffer's beginning
    // and takes 5 characters plus 2 terminators.
    buf[0] = buf[1] = '\0';
    fileFilterAppend(buf, "first");
    EXPECT_EQ(std::string(buf, 7), std::string("first\0\0", 7));
}

namespace {

// One error code with the exception it must raise. The type is held by reference because type_info
// cannot be copied.
struct ErrorCase {
    uint32_t code;
    const std::type_info& type;
    const char* message; // without the file name part
    bool named;
};

// Runs raise and compares what it throws with the row. Rows with named set expect the file name in
// the message, so raise must pass the same path as the one written out here.
void checkError(const std::function<void()>& raise, const ErrorCase& c)
{
    try {
        raise();
        // A non-fatal failure, so the rest of the table still runs.
        ADD_FAILURE() << "no exception for " << c.code;
    } catch (const Exception::BaseException& e) {
        // Catching by reference keeps the dynamic type, so a base class thrown in place of the
        // exact one fails here.
        EXPECT_EQ(typeid(e), c.type) << c.code;
        std::string text = c.named ? std::string(c.message) + "\n\tFilename: memcards\\Mcd001.ps2" : c.message;
        EXPECT_EQ(e.message, text) << c.code;
    }
}

} // namespace

TEST(FileErrors, ErrnoTable)
{
    // Codes are literal numbers. The last row, 5, stands for codes without an entry of their own,
    // which get the general text with the number in it.
    const ErrorCase cases[] = {
        {2, typeid(Exception::FileNotFound), "File not found", true},
        {9, typeid(Exception::BadStream), "Bad file number", true},
        {13, typeid(Exception::AccessDenied), "Permission denied to file or stream", true},
        {17, typeid(Exception::CreateStream), "Cannot create - File already exists", true},
        {22, typeid(Exception::InvalidArgument), "Invalid argument.", false},
        {24, typeid(Exception::CreateStream), "File handle allocation failure - Too many open files", true},
        {32, typeid(Exception::BadStream), "Broken pipe", true},
        {5, typeid(Exception::Stream), "General file/stream error occured [errno: 5]", true},
    };
    for (const ErrorCase& c : cases)
        checkError([&] { errnoToException("memcards\\Mcd001.ps2", static_cast<int>(c.code)); }, c);
    EXPECT_NO_THROW(errnoToException("x", 0));
}

TEST(FileErrors, Win32Table)
{
    // Messages are compared exactly, including the space that ends the text for code 4. Here 87
    // takes the general route.
    const ErrorCase cases[] = {
        {2, typeid(Exception::FileNotFound), "File not found", true},
        {3, typeid(Exception::FileNotFound), "File not found", true},
        {4, typeid(Exception::CreateStream), "File handle allocation failure - Too many open files ", true},
        {5, typeid(Exception::AccessDenied), "Permission denied to file or stream", true},
        {6, typeid(Exception::InvalidOperation), "Stream object or handle is invalid.", false},
        {32, typeid(Exception::AccessDenied), "Sharing violation.", true},
        {87, typeid(Exception::Stream), "General Win32 File/stream error [GetLastError: 87]", true},
    };
    for (const ErrorCase& c : cases)
        checkError([&] { winErrorCodeToException("memcards\\Mcd001.ps2", c.code); }, c);
}

TEST(FileErrors, LastHostErrorAfterAFailedOpen)
{
#ifdef _WIN32
    HANDLE h = CreateFileA("no_such_file.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_EQ(h, INVALID_HANDLE_VALUE);
    intptr_t result = -1;
#else
    intptr_t result = open("no_such_file.bin", O_RDONLY);
    ASSERT_EQ(result, -1);
#endif
    // Any other result raises nothing, whatever the last error is.
    EXPECT_NO_THROW(winErrorToException("no_such_file.bin", 0));
    EXPECT_NO_THROW(winErrorToException("no_such_file.bin", 3));
    // The code comes from the host's last error, still set by the failed open above, so nothing in
    // between may make a call that changes it. The path given here only feeds the message.
    checkError([&] { winErrorToException("memcards\\Mcd001.ps2", result); },
               {2, typeid(Exception::FileNotFound), "File not found", true});
}

TEST(FileErrors, ReportsWarnAndLetLogicErrorsThrough)
{
    LogCapture log;
    EXPECT_TRUE(errnoReport("memcards\\Mcd001.ps2", "Memcard", 2));
    EXPECT_FALSE(errnoReport("x", "Memcard", 0));
    // An invalid argument is a mistake in the program rather than a file problem, so it escapes
    // instead of becoming a warning and a true result.
    EXPECT_THROW(errnoReport("x", "Memcard", 22), Exception::InvalidArgument);
    EXPECT_FALSE(winErrorReport("x", "Memcard", 0));
    EXPECT_NE(log.text().find("Memcard > File not found\n\tFilename: memcards\\Mcd001.ps2\n"), std::string::npos)
        << log.text();
}

TEST(FileErrors, NtfsCompressionOfAMissingPath)
{
    LogCapture log;
#ifdef _WIN32
    EXPECT_FALSE(ntfsSetCompression("no_such_folder", true));
    EXPECT_NE(log.text().find("NTFS Compress Notice > File not found"), std::string::npos) << log.text();
#else
    // Hosts other than Windows report success without looking at the path, and log nothing.
    EXPECT_TRUE(ntfsSetCompression("no_such_folder", true));
    EXPECT_EQ(log.text(), "");
#endif
}
