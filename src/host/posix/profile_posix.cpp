// The private-profile rules of Win32, kept in a reader and writer of our own: the file is
// parsed into lines, a lookup takes the first section of the name and in it the first key.
#include "foundation/profile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/paths.h"

namespace {

bool isBlank(char c)
{
    // 0x1A, the old end-of-file mark, counts as a blank as in the system's reader.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == 0x1A;
}

std::string trim(const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

bool sameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// One line of the file as its parts; text is the line without its line end.
struct ProfileLine {
    std::string text;
    enum Kind { kOther, kSection, kKey } kind = kOther;
    std::string name;  // section or key name
    bool hasValue = false;
    std::string value; // trimmed, quotes still on
};

struct ProfileFile {
    std::vector<ProfileLine> lines;
    bool crlf = false;
};

ProfileLine parseLine(const std::string& text)
{
    ProfileLine line;
    line.text = text;
    std::string body = trim(text);
    if (body.empty())
        return line;
    if (body[0] == '[') {
        size_t close = body.rfind(']');
        if (close != std::string::npos) {
            line.kind = ProfileLine::kSection;
            line.name = body.substr(1, close - 1);
            return line;
        }
    }
    line.kind = ProfileLine::kKey;
    size_t eq = body.find('=');
    if (eq == std::string::npos) {
        line.name = body;
        return line;
    }
    line.name = trim(body.substr(0, eq));
    line.hasValue = true;
    line.value = trim(body.substr(eq + 1));
    return line;
}

// False when the file exists but cannot be read; a missing file is an empty profile.
bool loadProfile(const std::string& path, ProfileFile& file)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return errno == ENOENT;
    std::string data;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0)
        data.append(chunk, got);
    bool ok = !ferror(f);
    fclose(f);
    if (!ok)
        return false;

    size_t start = 0;
    bool firstEnd = true;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        size_t next = end == std::string::npos ? data.size() : end + 1;
        if (end == std::string::npos)
            end = data.size();
        bool cr = end > start && data[end - 1] == '\r';
        if (firstEnd && end < data.size()) {
            file.crlf = cr;
            firstEnd = false;
        }
        file.lines.push_back(parseLine(data.substr(start, end - start - (cr ? 1 : 0))));
        start = next;
    }
    return true;
}

// Index of the first section line of that name, or -1.
long findSection(const ProfileFile& file, const std::string& section)
{
    for (size_t i = 0; i < file.lines.size(); ++i) {
        if (file.lines[i].kind == ProfileLine::kSection && sameName(file.lines[i].name, section))
            return static_cast<long>(i);
    }
    return -1;
}

// Index of the first key line of that name inside the section starting at sectionLine, or -1.
long findKey(const ProfileFile& file, long sectionLine, const std::string& key)
{
    for (size_t i = static_cast<size_t>(sectionLine) + 1; i < file.lines.size(); ++i) {
        const ProfileLine& line = file.lines[i];
        if (line.kind == ProfileLine::kSection)
            break;
        if (line.kind == ProfileLine::kKey && sameName(line.name, key))
            return static_cast<long>(i);
    }
    return -1;
}

// The value as the caller sees it: one pair of matching quotes around it drops.
std::string unquote(const std::string& value)
{
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        return value.substr(1, value.size() - 2);
    return value;
}

uint32_t copyOut(const std::string& text, char* buffer, uint32_t size)
{
    size_t count = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return static_cast<uint32_t>(count);
}

bool writeAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes the profile to a fresh file beside the target and renames it over the target, so
// that a failed write leaves the old file whole.
bool saveProfile(const std::string& path, const ProfileFile& file)
{
    const char* eol = file.crlf ? "\r\n" : "\n";
    std::string data;
    for (const ProfileLine& line : file.lines) {
        data += line.text;
        data += eol;
    }

    struct stat old;
    bool existed = stat(path.c_str(), &old) == 0;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(attempt);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, data);
    if (ok && existed)
        ok = fchmod(fd, old.st_mode & 07777) == 0;
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

} // namespace

uint32_t hostProfileRead(const char* section, const char* key, const char* defaultText, char* buffer,
                         uint32_t size, const char* path)
{
    if (!buffer || size == 0)
        return 0;
    std::string fallback = defaultText ? defaultText : "";
    while (!fallback.empty() && fallback.back() == ' ')
        fallback.pop_back();

    ProfileFile file;
    const ProfileLine* found = nullptr;
    if (loadProfile(pathToHost(path), file)) {
        long s = findSection(file, trim(section));
        long k = s < 0 ? -1 : findKey(file, s, trim(key));
        if (k >= 0 && file.lines[static_cast<size_t>(k)].hasValue)
            found = &file.lines[static_cast<size_t>(k)];
    }
    return copyOut(unquote(found ? found->value : fallback), buffer, size);
}

bool hostProfileWrite(const char* section, const char* key, const char* value, const char* path)
{
    const std::string hostPath = pathToHost(path);
    ProfileFile file;
    if (!loadProfile(hostPath, file))
        return false;

    const std::string sectionName = trim(section), keyName = trim(key);
    ProfileLine entry = parseLine(keyName + "=" + (value ? value : ""));
    long s = findSection(file, sectionName);
    if (s < 0) {
        if (!file.lines.empty() && !trim(file.lines.back().text).empty())
            file.lines.push_back(ProfileLine{});
        file.lines.push_back(parseLine("[" + sectionName + "]"));
        file.lines.push_back(entry);
        return saveProfile(hostPath, file);
    }
    long k = findKey(file, s, keyName);
    if (k >= 0) {
        // The key keeps the spelling it has in the file.
        ProfileLine& line = file.lines[static_cast<size_t>(k)];
        line = parseLine(line.name + "=" + (value ? value : ""));
        return saveProfile(hostPath, file);
    }
    // After the section's last non-blank line, so that blank lines stay between sections.
    size_t at = static_cast<size_t>(s) + 1;
    for (size_t i = at; i < file.lines.size() && file.lines[i].kind != ProfileLine::kSection; ++i) {
        if (file.lines[i].kind != ProfileLine::kOther || !trim(file.lines[i].text).empty())
            at = i + 1;
    }
    file.lines.insert(file.lines.begin() + static_cast<long>(at), entry);
    return saveProfile(hostPath, file);
}
