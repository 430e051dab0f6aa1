/*
 * Fills the patch table and a few global settings from one game's patch file. dovexLoadFile clears
 * the table, builds the path and hands the open file to a DovexReader, which trims each piece it
 * reads, cuts it at the first '=' and acts on the key in file order. Patch lines go through
 * addPatch into patchTable; the other commands act at once on the title, GS options, rounding or
 * fast memory hint. A line that is refused is reported with path and line number, and reading goes
 * on.
 */
#include "system/patch_dovex.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "recompiler/fast_memory_hint.h"
#include "system/patch.h"

namespace {

enum DovexCommand : int {
    kCmdComment = 1,
    kCmdGameTitle = 2,
    kCmdPatch = 3,
    kCmdFastMemory = 4,
    kCmdRoundMode = 5,
    kCmdLumeGs = 6,
    kCmdVuNanMode = 8,
    kCmdFfxHack = 9,
    kCmdXKickDelay = 10,
};

// vunanmode, ffxhack and xkickdelay are listed but have no case in readLine, so those lines load
// without any effect.
constexpr PatchName kCommands[] = {
    {"comment", kCmdComment},       {"gametitle", kCmdGameTitle}, {"patch", kCmdPatch},
    {"fastmemory", kCmdFastMemory}, {"roundmode", kCmdRoundMode}, {"lumegs", kCmdLumeGs},
    {"vunanmode", kCmdVuNanMode},   {"ffxhack", kCmdFfxHack},     {"xkickdelay", kCmdXKickDelay},
};

// Leading spaces and tabs, trailing line ends, spaces and tabs; a text that then starts
// with "//" is a comment and becomes empty.
std::string trim(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    const size_t end = text.find_last_not_of("\r\n \t");
    std::string out = text.substr(begin, end + 1 - begin);
    // Only a marker at the very start counts, so "a // b" stays whole. readLine trims key and
    // value again, so a value starting with "//" also becomes empty.
    if (out.compare(0, 2, "//") == 0)
        out.clear();
    return out;
}

// Pieces between separators; runs of separators count as one.
std::vector<std::string> splitAt(const std::string& text, const char* separators)
{
    std::vector<std::string> pieces;
    size_t pos = 0;
    // An empty field leaves no piece: "1,,word" gives "1" and "word", so later fields move up one
    // place.
    while ((pos = text.find_first_not_of(separators, pos)) != std::string::npos) {
        const size_t end = text.find_first_of(separators, pos);
        pieces.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end;
    }
    return pieces;
}

// An integer in C notation (decimal, 0x hexadecimal, leading 0 octal) that fits 32 bits.
bool parseCInteger(const std::string& text, int32_t& out)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    unsigned base = 10;
    // The prefix counts only with something after it: "0x" alone falls to the octal branch and
    // fails on 'x', while a lone "0" stays decimal zero.
    if (text.size() - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (text.size() - i > 1 && text[i] == '0') {
        base = 8;
        ++i;
    }
    if (i == text.size())
        return false;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return false;
        if (digit >= base)
            return false;
        value = value * base + digit;
        // Checking after each digit keeps value within 32 bits, so the next multiplication by at
        // most 16 cannot overflow 64 bits. Without a minus the limit is 0xffffffff, which comes
        // out as -1; with one it is 0x80000000.
        if (value > (negative ? 0x80000000u : 0xffffffffu))
            return false;
    }
    out = int32_t(uint32_t(negative ? 0 - value : value));
    return true;
}

class DovexReader {
public:
    explicit DovexReader(std::string path) : path_(std::move(path)) {}

    void readLines(FILE* f)
    {
        char piece[kDovexLineMax + 1];
        bool midLine = false;
        while (std::fgets(piece, sizeof piece, f) != nullptr) {
            const size_t length = std::strlen(piece);
            const bool ends = length > 0 && piece[length - 1] == '\n';
            if (!midLine)
                ++line_;
            // Warns once per line, at its first piece. A last line of exactly kDovexLineMax
            // characters with no line feed is complete, which only a look at the next character
            // can tell.
            if (!ends && !midLine && length == kDovexLineMax && hasMore(f)) {
                conPrintWarn("Patch WARNING: line longer than %u characters, read in pieces.", 0,
                             unsigned(kDovexLineMax));
                where(kColorYellow);
            }
            midLine = !ends;
            readLine(trim(piece));
        }
    }

private:
    static bool hasMore(FILE* f)
    {
        const int c = std::fgetc(f);
        if (c == EOF)
            return false;
        std::ungetc(c, f);
        return true;
    }

    // Follows each message about a line.
    void where(int color) const
    {
        conPutLineColor(color, strFromFormat("    in %s, line %d", path_.c_str(), line_).c_str());
    }

    void refuse(const char* fmt, const std::string& a = {}, const std::string& b = {}) const
    {
        conPrintErr(fmt, 0, a.c_str(), b.c_str());
        where(kColorRed);
    }

    void readLine(const std::string& text)
    {
        if (text.empty())
            return;
        // Only the first '=' divides, so a value may contain more of them. Without one, substr(0,
        // npos) makes the whole text the key, which is how a bare "fastmemory" works.
        const size_t eq = text.find('=');
        const std::string key = trim(text.substr(0, eq));
        const std::string value = eq == std::string::npos ? std::string() : trim(text.substr(eq + 1));
        if (key.size() > kDovexTextMax || value.size() > kDovexTextMax) {
            conPrintErr("Patch ERROR: key or value longer than %u characters; the line is dropped.", 0,
                        unsigned(kDovexTextMax));
            where(kColorRed);
            return;
        }
        switch (patchLookUp(kCommands, key.c_str())) {
        case kCmdComment:
            conPrintLine("comment: %s", 0, value.c_str());
            break;
        case kCmdGameTitle:
            conPrintLine("gametitle: %s", 0, value.c_str());
            std::snprintf(gameTitle, sizeof gameTitle, "%s", value.c_str());
            conSetCaption(gameTitle);
            break;
        case kCmdPatch:
            addPatch(key, value);
            break;
        case kCmdFastMemory:
            // The value is not looked at: "fastmemory=0" gives the same hint as "fastmemory".
            recFastMemoryHint(1);
            break;
        case kCmdRoundMode:
            roundMode(value);
            break;
        case kCmdLumeGs: {
            uint64_t options;
            if (patchParseHex(value, 32, options))
                gsGameOptions = uint32_t(options);
            else
                refuse("lumegs attribute wrong");
            break;
        }
        default:
            break; // unknown keys and the accepted no-op commands
        }
    }

    void addPatch(const std::string& key, const std::string& value)
    {
        // Must come before patchAddEntry, which gives -1 for a full table; its result is used
        // below as an index without a test.
        if (patchCount >= kPatchTableSize) {
            refuse("Patch ERROR: Maximum number of patches reached: %s=%s", key, value);
            return;
        }
        // A full line is "patch=1,EE,00100000,word,00000001": place, CPU, address, type, data.
        // Fields after the fifth are ignored. All five are checked before the table is touched, so
        // a bad one adds no entry.
        std::vector<std::string> fields = splitAt(value, ",");
        if (fields.size() < 5) {
            refuse("Unrecognized patch '%s'", value);
            return;
        }
        for (std::string& field : fields)
            field = trim(field);
        int32_t place;
        uint64_t address, data;
        if (!parseCInteger(fields[0], place)) {
            refuse("Unrecognized patch '%s'", fields[0]);
            return;
        }
        const int32_t cpu = patchCpuByName(fields[1]);
        if (cpu == 0) {
            refuse("Unrecognized patch '%s'", fields[1]);
            return;
        }
        if (!patchParseHex(fields[2], 32, address)) {
            refuse("Unrecognized patch '%s'", fields[2]);
            return;
        }
        const int32_t type = patchTypeByName(fields[3]);
        if (type == 0) {
            refuse("Unrecognized patch '%s'", fields[3]);
            return;
        }
        if (!patchParseHex(fields[4], 64, data)) {
            refuse("Unrecognized patch '%s'", fields[4]);
            return;
        }
        const int index = patchAddEntry(place, cpu, uint32_t(address), type, data);
        patchTable[index].enabled = 1;
    }

    void roundMode(const std::string& value)
    {
        // -1 stands for a rounding not given. "NEAR,CHOP" fills both, EE first; "NEAR" alone
        // leaves the second at -1. A bad word ends the loop, yet what was read before it is still
        // applied.
        int32_t rounding[2] = {-1, -1};
        const std::vector<std::string> words = splitAt(value, ", ");
        for (size_t i = 0; i < words.size() && i < 2; ++i) {
            rounding[i] = patchRoundingByName(words[i]);
            if (rounding[i] < 0) {
                conPrintLine("bad argument (%s) to round mode! skipping...\n", 0, words[i].c_str());
                where(-1);
                break;
            }
        }
        patchApplyRounding(rounding[0], rounding[1]);
    }

    std::string path_;
    int line_ = 0;
};

} // namespace

void dovexLoadFile(const std::string& crc)
{
    // Done before the path or file can fail, so a game without a readable file does not keep the
    // previous game's patches. The title, GS options and rounding are not reset here.
    patchCount = 0;
    std::string path;
    try {
        path = patchFilePath("patches\\%s.dovex", crc);
    } catch (const Exception::PathTooLong& e) {
        conPutErr(e.message.c_str());
        return;
    }
    // Binary mode lets carriage returns through; trim removes them at the line's end.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        if (statExists(path))
            conPrintErr("Patch ERROR: '%s' could not be read.", 0, path.c_str());
        else
            conPutLine("No patch found.Resuming execution without a patch (this is NOT an error).");
        return;
    }
    DovexReader(path).readLines(f);
    std::fclose(f);
}
