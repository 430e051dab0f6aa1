/*
 * Takes path strings apart and puts them together as plain text, asks the host about files, and
 * turns error numbers into exceptions or console warnings. The text helpers accept either
 * separator and rest on pathLastSeparator, whose 0 stands for "no folder part". The status queries
 * and pathSetCurrentDir pass their path through pathToHost first. For errors, the ...ToException
 * functions throw, while the ...Report functions call them and turn a caught stream exception into
 * a warning and a true result.
 */
#include "foundation/paths.h"

#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/format.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kPathTooLongMessage =
    "A Kovra pathname was too long for the system.  Please move or reinstall Kovra to\n"
    "a location on your hard drive that has a shorter path.";

// Index one past the last character that is not a trailing separator.
size_t endWithoutTrailingSeparators(const std::string& path)
{
    size_t end = path.size();
    while (end > 0 && pathIsSeparator(path[end - 1]))
        --end;
    return end;
}

bool statQuery(const std::string& path, struct stat& st)
{
    return stat(pathToHost(path).c_str(), &st) == 0;
}

} // namespace

bool pathIsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Replaces character by character: the length stays the same and runs of separators are not
// merged. With '/' as the host's separator, "a\\b//c" becomes "a/b//c".
std::string pathToHost(const std::string& path)
{
    std::string out = path;
    for (char& c : out) {
        if (pathIsSeparator(c))
            c = kPathSeparator;
    }
    return out;
}

// A ':' in second place counts as a root on every host, so "C:file" is rooted even without a
// separator after the drive.
bool pathHasRoot(const std::string& path)
{
    if (path.empty())
        return false;
    return pathIsSeparator(path[0]) || (path.size() > 1 && path[1] == ':');
}

std::string pathJoin(const std::string& folder, const std::string& file)
{
    if (file.empty())
        return folder;
    // A rooted file replaces the folder altogether. These early returns hand back their argument
    // unchanged, without the length check below.
    if (folder.empty() || pathHasRoot(file))
        return file;
    size_t keep = endWithoutTrailingSeparators(folder);
    // The 2 covers the inserted separator and one more character, so the longest joined path has
    // 253 characters: keep 100 with a 152-character file gives 254 and passes, while 153 gives 255
    // and throws.
    if (keep + file.size() + 2 >= kPathMax)
        throw Exception::PathTooLong(kPathTooLongMessage);
    std::string out = folder.substr(0, keep);
    out += kPathSeparator;
    out += file;
    return out;
}

// ext comes without its dot: "a.iso" with "bin" gives "a.bin". An empty ext just strips the old
// one, and a path without an extension gets ext appended.
std::string pathSwapExt(const std::string& path, const std::string& ext)
{
    // Only a '.' inside the last name starts an extension, and not as its first
    // character: "a.b\\c" has none, nor has ".cfg".
    size_t dot = path.rfind('.');
    size_t sep = path.find_last_of(kPathSeparators);
    bool hasExt = dot != std::string::npos && dot != 0 &&
                  (sep == std::string::npos || (dot > sep + 1));
    std::string out = hasExt ? path.substr(0, dot) : path;
    if (!ext.empty()) {
        out += '.';
        out += ext;
    }
    return out;
}

// Index of the separator before the last name, with trailing separators ignored: "a/b/" gives 1.
// The result 0 means either no separator or one at the very start, as in "/a"; callers treat both
// alike.
size_t pathLastSeparator(const std::string& path)
{
    size_t end = endWithoutTrailingSeparators(path);
    // Without this return, end - 1 would wrap to npos for an empty or all-separator path, and the
    // search would cover the whole string.
    if (end == 0)
        return 0;
    size_t pos = path.find_last_of(kPathSeparators, end - 1);
    return pos == std::string::npos ? 0 : pos;
}

std::string pathFileName(const std::string& path)
{
    return path.substr(pathLastSeparator(path));
}

std::string pathStem(const std::string& path)
{
    std::string name = pathFileName(path);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0)
        name.resize(dot);
    return name;
}

std::string pathFolder(const std::string& path)
{
    return path.substr(0, pathLastSeparator(path));
}

std::string pathReplaceFileName(const std::string& path, const std::string& name)
{
    size_t sep = pathLastSeparator(path);
    std::string out = sep == 0 ? path : path.substr(0, sep);
    if (!name.empty()) {
        out += kPathSeparator;
        out += name;
    }
    return out;
}

// The two parts put side by side give the path again, so the separator stays with the file: "a/b"
// splits into "a" and "/b".
void pathSplit(const std::string& path, std::string& folder, std::string& file)
{
    size_t sep = pathLastSeparator(path);
    if (sep == 0) {
        folder.clear();
        file = path;
    } else {
        folder = path.substr(0, sep);
        file = path.substr(sep);
    }
}

// Empty both when the path has no separator and when it starts with one.
std::string pathFirstComponent(const std::string& path)
{
    size_t sep = path.find_first_of(kPathSeparators);
    return sep == std::string::npos ? std::string() : path.substr(0, sep);
}

bool statExists(const std::string& path)
{
    struct stat st;
    return statQuery(path, st);
}

bool statIsDir(const std::string& path)
{
    struct stat st;
    return statQuery(path, st) && S_ISDIR(st.st_mode);
}

bool statIsFile(const std::string& path)
{
    struct stat st;
    return statQuery(path, st) && S_ISREG(st.st_mode);
}

int64_t statFileSize(const std::string& path)
{
    struct stat st;
    if (!statQuery(path, st))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

std::string pathCurrentDir()
{
    // Room for kPathMax characters and the terminator. A longer current folder makes getcwd fail,
    // which yields the empty string.
    char buf[kPathMax + 1];
    if (!getcwd(buf, sizeof buf))
        return std::string();
    return buf;
}

bool pathSetCurrentDir(const std::string& path)
{
    return chdir(pathToHost(path).c_str()) == 0;
}

void fileFilterAppend(char* filter, const char* text)
{
    // The list ends at its first empty string; it stays double-terminated.
    char* end = filter;
    while (*end != '\0')
        end += strlen(end) + 1;
    size_t n = strlen(text);
    // Copies the text with its own terminator, then adds the one that ends the list. The caller's
    // buffer therefore needs strlen(text) + 2 bytes from the old end of the list.
    memcpy(end, text, n + 1);
    end[n + 1] = '\0';
}

void errnoToException(const std::string& streamName, int err)
{
    switch (err) {
    case 0: return;
    case ENOENT: throw Exception::FileNotFound(streamName, "File not found");
    case EBADF: throw Exception::BadStream(streamName, "Bad file number");
    case EACCES: throw Exception::AccessDenied(streamName, "Permission denied to file or stream");
    case EEXIST: throw Exception::CreateStream(streamName, "Cannot create - File already exists");
    case EINVAL: throw Exception::InvalidArgument("Invalid argument.");
    case EMFILE:
        throw Exception::CreateStream(streamName, "File handle allocation failure - Too many open files");
    case EPIPE: throw Exception::BadStream(streamName, "Broken pipe");
    default:
        throw Exception::Stream(streamName,
                                strFromFormat("General file/stream error occured [errno: %d]", err));
    }
}

// Code 0 is no success here, unlike in errnoToException: it reaches the default case and throws.
// Success is decided beforehand, by the result that winErrorToException checks.
void winErrorCodeToException(const std::string& streamName, uint32_t code)
{
    switch (code) {
    case 2: // file not found
    case 3: // path not found
        throw Exception::FileNotFound(streamName, "File not found");
    case 4:
        throw Exception::CreateStream(streamName, "File handle allocation failure - Too many open files ");
    case 5: throw Exception::AccessDenied(streamName, "Permission denied to file or stream");
    case 6: throw Exception::InvalidOperation("Stream object or handle is invalid.");
    case 32: throw Exception::AccessDenied(streamName, "Sharing violation.");
    default:
        throw Exception::Stream(streamName, strFromFormat("General Win32 File/stream error [GetLastError: %d]",
                                                          static_cast<int>(code)));
    }
}

// The error code is fetched here and not passed in, so call this on the failing thread before
// another file call can replace the code.
void winErrorToException(const std::string& streamName, intptr_t result)
{
    if (result != -1)
        return;
    winErrorCodeToException(streamName, hostLastFileError());
}

// The handler takes Exception::Stream and types derived from it; an exception of any other type
// passes through to the caller.
bool errnoReport(const std::string& streamName, const char* caption, int err)
{
    try {
        errnoToException(streamName, err);
    } catch (const Exception::Stream& e) {
        conPrintWarn("%s > %s", 0, caption, e.message.c_str());
        return true;
    }
    return false;
}

bool winErrorReport(const std::string& streamName, const char* caption, intptr_t result)
{
    try {
        winErrorToException(streamName, result);
    } catch (const Exception::Stream& e) {
        conPrintWarn("%s > %s", 0, caption, e.message.c_str());
        return true;
    }
    return false;
}
