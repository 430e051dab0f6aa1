// What the patches browser shows of the dovex files in "patches": each file's name, a label
// built from its gametitle line, the caption's count and size, and a file's text as an edit
// control wants it. The browser reads the files as plain text; only gametitle means anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A label holds at most this many characters (its buffer has room for one more).
inline constexpr size_t kPatchLabelMax = 259;

struct PatchBrowserFile {
    std::string name;  // the file name, always listed
    std::string label; // "title (name)"; empty when the file could not be read
    bool readable = false;
};

struct PatchBrowserListing {
    std::vector<PatchBrowserFile> files;
    int count = 0;       // files read and labelled
    uint64_t totalSize = 0; // bytes of the files read
};

// Removes the spaces at the start of the text, in place.
void trimLeadingSpaces(char* text);
// The title a file's text gives: after the first "gametitle=" up to the line feed or the end,
// every double quote removed, then the leading spaces; "patches\\<name>" without such a line.
std::string patchBrowserTitle(const std::string& text, const std::string& fileName);
// "title (name)", the title cut so that the whole stays within kPatchLabelMax characters.
std::string patchBrowserLabel(const std::string& title, const std::string& fileName);
std::string patchBrowserCaption(int count, uint64_t totalSize);
// The file name a label ends in when it has the form of a CRC-named file: the 14 characters
// after its last '(' followed by ')'. Empty for any other label.
std::string patchBrowserLabelFile(const std::string& label);
// Every line feed preceded by a carriage return, as a multi-line edit wants its line ends.
std::string patchBrowserEditText(const std::string& text);

// The whole file as text (carriage returns before line feeds dropped, as a text read does);
// false when it cannot be opened or read.
bool patchBrowserReadFile(const std::string& path, std::string& text);
// The host path of a file in the patches folder.
std::string patchBrowserPath(const std::string& fileName);
// Every "*.dovex" file of the patches folder, in the order the host lists them. A file that
// cannot be read keeps its name in the listing and adds nothing else.
PatchBrowserListing patchBrowserScan();
