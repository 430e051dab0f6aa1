/*
 * Lists the patch files under the patches folder and prepares their texts for a browser window.
 * patchBrowserScan drives the listing: for each .dovex file it reads the text, takes the title
 * from it and joins title and file name into a label. patchBrowserLabelFile goes the other way,
 * from a label back to the file name. Reading turns CR LF line ends into bare line feeds, and
 * patchBrowserEditText puts the carriage returns back.
 */
#include "system/patch_browser.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "foundation/format.h"
#include "foundation/paths.h"
#include "system/patch.h"

void trimLeadingSpaces(char* text)
{
    size_t skip = 0;
    while (text[skip] == ' ')
        ++skip;
    // Source and target overlap, hence memmove; the extra byte carries the terminating zero.
    if (skip != 0)
        std::memmove(text, text + skip, std::strlen(text + skip) + 1);
}

std::string patchBrowserTitle(const std::string& text, const std::string& fileName)
{
    static constexpr char kKey[] = "gametitle=";
    const size_t at = text.find(kKey);
    std::string title;
    if (at == std::string::npos) {
        title = "patches\\" + fileName;
    } else {
        const size_t begin = at + sizeof kKey - 1;
        const size_t end = text.find('\n', begin);
        title = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    // Quotes go before the blanks are trimmed, so blanks just inside an opening quote disappear as
    // well.
    std::string unquoted;
    for (char c : title)
        if (c != '"')
            unquoted += c;
    const size_t first = unquoted.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : unquoted.substr(first);
}

std::string patchBrowserLabel(const std::string& title, const std::string& fileName)
{
    const std::string tail = " (" + fileName + ")";
    // The title is cut before the file name is, because patchBrowserLabelFile reads the name back
    // from the end of the label.
    const size_t room = tail.size() < kPatchLabelMax ? kPatchLabelMax - tail.size() : 0;
    std::string label = title.substr(0, room) + tail;
    if (label.size() > kPatchLabelMax)
        label.resize(kPatchLabelMax);
    return label;
}

std::string patchBrowserCaption(int count, uint64_t totalSize)
{
    // Hundredths of a KB rounded in integers: the caption must not depend on the thread's
    // floating-point rounding mode, which the emulation changes.
    const uint64_t hundredths = (totalSize * 100 + 512) / 1024;
    // 1536 bytes give 150 hundredths, shown as 1.50 KB.
    return strFromFormat("Patches Browser | Patches Found: %d | Total Filesize: %u.%02u KB", count,
                         unsigned(hundredths / 100), unsigned(hundredths % 100));
}

std::string patchBrowserLabelFile(const std::string& label)
{
    // The last opening parenthesis is the one patchBrowserLabel added, even if the title holds
    // others. The name must be 14 characters long: in "Foo (1234ABCD.dovex)" open is 4 and the
    // closing parenthesis sits at 19.
    const size_t open = label.rfind('(');
    if (open == std::string::npos || label.size() < open + 16 || label[open + 15] != ')')
        return {};
    return label.substr(open + 1, 14);
}

std::string patchBrowserEditText(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

bool patchBrowserReadFile(const std::string& path, std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    std::string raw;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        raw.append(buffer, got);
    const bool failed = std::ferror(f) != 0; // a folder opens on some hosts but never reads
    std::fclose(f);
    if (failed)
        return false;
    // The caller's text is not touched until the read has succeeded. Only a carriage return
    // directly before a line feed is dropped; a lone one stays.
    text.clear();
    for (size_t i = 0; i < raw.size(); ++i)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n'))
            text += raw[i];
    return true;
}

std::string patchBrowserPath(const std::string& fileName)
{
    return patchFilePath("patches\\%s", fileName);
}

namespace {

bool hasDovexExtension(const std::string& name)
{
    static constexpr char kExt[] = ".dovex";
    const size_t n = sizeof kExt - 1;
    // A name that is nothing but the extension is refused.
    if (name.size() <= n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != kExt[i])
            return false;
    return true;
}

} // namespace

PatchBrowserListing patchBrowserScan()
{
    PatchBrowserListing listing;
    std::error_code error;
    std::filesystem::directory_iterator it(std::filesystem::path(patchBrowserPath("")), error);
    if (error)
        return listing;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        PatchBrowserFile file;
        file.name = it->path().filename().string();
        if (!hasDovexExtension(file.name))
            continue;
        std::string text;
        if (patchBrowserReadFile(patchBrowserPath(file.name), text)) {
            file.readable = true;
            file.label = patchBrowserLabel(patchBrowserTitle(text, file.name), file.name);
            ++listing.count;
            // The size is asked of the file itself, because text has lost carriage returns; a
            // negative result counts as 0.
            const int64_t size = statFileSize(patchBrowserPath(file.name));
            listing.totalSize += size > 0 ? uint64_t(size) : 0;
        }
        // An unreadable file is listed too, but gets no label here and stays out of count and
        // totalSize.
        listing.files.push_back(std::move(file));
    }
    return listing;
}
