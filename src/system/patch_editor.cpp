/*
 * Converts between patch entries and the texts used to edit them. patchListCells turns an entry
 * into cells and patchEntryRead turns dialog fields into an entry; parseCodePairs yields the pairs
 * that patchConvertCodes takes, carrying state from one to the next. patchAddFresh changes the
 * shared patchTable, and patchDovexText writes that table out in the form the loader reads.
 */
#include "system/patch_editor.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "foundation/format.h"

// The order here must match the cells patchListCells returns.
const PatchListColumn kPatchListColumns[kPatchListColumnCount] = {
    {"Address", 70}, {"CPU", 35}, {"Data", 70}, {"Enabled", 50}, {"Group", 45}, {"PlaceToPatch", 80}, {"Type", 50},
};

const char* patchTypeName(int32_t type)
{
    // Indexed by type - kPatchByte, so the order must follow the type constants. patchDovexText
    // writes these names too, so renaming one changes the file format.
    static constexpr const char* kNames[] = {"byte", "short", "word", "double", "extended"};
    return type >= kPatchByte && type <= kPatchExtended ? kNames[type - kPatchByte] : "";
}

std::array<std::string, kPatchListColumnCount> patchListCells(const PatchEntry& entry)
{
    return {
        strFromFormat("0x%.8x", entry.address),
        entry.cpu == kPatchCpuEe ? "EE" : "IOP",
        strFromFormat("0x%.8x", uint32_t(entry.data)),
        entry.enabled ? "Yes" : "No",
        strFromFormat("%d", entry.group),
        strFromFormat("%d", entry.placeToPatch),
        patchTypeName(entry.type),
    };
}

const char* patchEntryRead(const PatchEntryFields& fields, PatchEntry& entry)
{
    // The literal "0x" in the format makes the prefix compulsory: "00100000" is refused, while
    // text after the digits is not looked at. Data is read into 32 bits, so the entry's upper half
    // becomes zero.
    unsigned int word = 0;
    if (std::sscanf(fields.address.c_str(), "0x%X", &word) != 1)
        return "Incorrect Address.\nCorrect format is: 0x1234ABCD.";
    entry.address = word;
    if (std::sscanf(fields.data.c_str(), "0x%X", &word) != 1)
        return "Incorrect Data.\nCorrect format is: 0x1234ABCD.";
    entry.data = word;
    int group = 0;
    if (std::sscanf(fields.group.c_str(), "%d", &group) != 1)
        return "Incorrect group.\n";
    entry.group = group;
    if (fields.cpu < 0)
        return "CPU is not selected.";
    // List choices count from 0 but CPU and type numbers from 1, hence the + 1 here and for type;
    // enabled and place are stored as chosen.
    entry.cpu = fields.cpu + 1;
    if (fields.enabled < 0)
        return "Enabled is not selected.";
    entry.enabled = fields.enabled;
    if (fields.place < 0)
        return "PlaceToPatch is not selected.";
    entry.placeToPatch = fields.place;
    if (fields.type < 0)
        return "Type is not selected.";
    entry.type = fields.type + 1;
    return nullptr;
}

bool parseCodePairs(const char* text, std::vector<CodePair>& pairs)
{
    pairs.clear();
    const char* at = text;
    const char* const end = text + std::strlen(text);
    while (at < end) {
        // Line ends are skipped here because sscanf on a trailing CR LF would find no pair and
        // fail the whole text. at[1] can be read since the terminator follows the last character.
        if (at[0] == '\r' && at[1] == '\n') {
            at += 2;
            continue;
        }
        unsigned int address = 0, value = 0;
        int used = 0;
        // %n is not counted in the result, so 2 means both numbers. For "12345678 9ABCDEF0" used
        // is 17, which leaves at on the line end. On failure the pairs found so far stay in the
        // vector.
        if (std::sscanf(at, "%X %X%n", &address, &value, &used) != 2 || used <= 0)
            return false;
        pairs.push_back({address, value});
        // Past what the two numbers took: a short line must not walk past the text's end.
        at += used < end - at ? used : end - at;
    }
    return true;
}

namespace {

constexpr CheatDeviceTables identityTables()
{
    CheatDeviceTables t{};
    for (int i = 0; i < 256; ++i)
        t.substitution[i] = uint8_t(i);
    for (int i = 0; i < 32; ++i)
        t.bits25[i] = uint8_t(i);
    for (int i = 0; i < 64; ++i)
        t.bits57[i] = uint8_t(i);
    for (int i = 0; i < 66; ++i)
        t.bits64[i] = uint8_t(i);
    return t;
}

constexpr uint32_t kGroupMask = 0x0E000000;
constexpr uint32_t kLow25 = 0x01FFFFFF;

// A seed half-word mixes into the low half of a word.
uint32_t mix(uint32_t word, uint16_t seed) { return word ^ seed; }

// Each set bit i moves to position table[i]. Targets at or above n are dropped, which also keeps
// the shift below 64.
uint64_t permute(uint64_t bits, const uint8_t* table, unsigned n)
{
    uint64_t out = 0;
    for (unsigned i = 0; i < n; ++i)
        if (((bits >> i) & 1) != 0 && table[i] < n)
            out |= uint64_t(1) << table[i];
    return out;
}

uint32_t substitute(uint32_t word, const uint8_t* table, unsigned bytes)
{
    for (unsigned b = 0; b < bytes; ++b) {
        const unsigned shift = 8 * b;
        word = (word & ~(0xFFu << shift)) | uint32_t(table[(word >> shift) & 0xFF]) << shift;
    }
    return word;
}

} // namespace

const CheatDeviceTables kCheatDeviceTables = identityTables();

uint32_t patchConvertCheatCode(uint32_t& address, uint32_t& value, uint32_t pending, const CheatDeviceTables& t)
{
    const uint16_t s0 = t.seeds[0], s1 = t.seeds[1];
    // A pending kind of 2 or 4 marks this pair as the second line of a code: both words are
    // decoded whole, with no group bits to read or clear, and the state returns to 0.
    switch (pending & 0xFF) {
    case 2: {
        const uint64_t both = uint64_t(mix(address, s0)) << 32 | mix(value, s0);
        const uint64_t moved = permute(both, t.bits64, 64);
        address = mix(uint32_t(moved >> 32), s1);
        value = mix(uint32_t(moved), s1);
        return 0;
    }
    case 4:
        address = mix(substitute(mix(address, s0), t.substitution, 4), s1);
        value = mix(substitute(mix(value, s0), t.substitution, 4), s1);
        return 0;
    default:
        break;
    }
    const uint32_t group = (address & kGroupMask) >> 25;
    const uint32_t top = address & 0xFE000000;
    uint32_t next = 0;
    // Commands 3 to 6 in the top four bits can have a second line, whose kind follows from this
    // line's group. 0x42012345 has group 1 and returns 2; with the identity tables it becomes
    // 0x40012345.
    if (top >= 0x30000000 && top <= 0x6E000000)
        next = group == 1 || group == 2 ? 2 : group == 3 || group == 4 ? 4 : 0;
    switch (group) {
    case 1: {
        const uint32_t a = mix(address, s0);
        address = mix((a & ~kLow25) | uint32_t(permute(a & kLow25, t.bits25, 25)), s1);
        break;
    }
    case 2: {
        const uint32_t a = mix(address, s0);
        // The address's low 25 bits sit above the 32 value bits, so one 57-bit permutation can
        // move bits between the two words; the top seven address bits stay out of it.
        const uint64_t bits = uint64_t(a & kLow25) << 32 | mix(value, s0);
        const uint64_t moved = permute(bits, t.bits57, 57);
        address = mix((a & ~kLow25) | (uint32_t(moved >> 32) & kLow25), s1);
        value = mix(uint32_t(moved), s1);
        break;
    }
    case 3:
        address = mix(substitute(mix(address, s0), t.substitution, 2), s1);
        break;
    case 4:
        address = mix(substitute(mix(address, s0), t.substitution, 2), s1);
        value = mix(substitute(mix(value, s0), t.substitution, 4), s1);
        break;
    default:
        return next; // groups 0, 5, 6, 7 pass unchanged
    }
    address &= ~kGroupMask;
    return next;
}

std::string patchConvertCodes(const std::vector<CodePair>& pairs, const CheatDeviceTables& tables)
{
    std::string out;
    uint32_t pending = 0;
    for (CodePair p : pairs) {
        pending = patchConvertCheatCode(p.address, p.value, pending, tables) & 0xFF;
        out += strFromFormat("%.8X %.8X\r\n", p.address, p.value);
    }
    return out;
}

int patchAddFresh(int32_t place, int32_t cpu, uint32_t address, int32_t type, uint64_t data)
{
    const int index = patchAddEntry(place, cpu, address, type, data);
    if (index >= 0) {
        patchTable[index].enabled = 1;
        patchTable[index].group = 0;
    }
    return index;
}

int64_t patchFindSkipMpeg(const uint8_t* ram, size_t size)
{
    // Offsets need not be aligned, hence the memcpy. The second bound keeps the 12-byte read
    // inside ram.
    for (size_t offset = 0; offset < kSkipMpegScanEnd && offset + 12 <= size; ++offset) {
        uint32_t words[3];
        std::memcpy(words, ram + offset, sizeof words);
        if (words[0] == kSkipMpegWords[0] && words[1] == kSkipMpegWords[1] && words[2] == kSkipMpegWords[2])
            return int64_t(offset);
    }
    return -1;
}

namespace {

// The whole 64-bit value in lowercase hexadecimal, at least eight digits.
std::string dataText(uint64_t data)
{
    const uint32_t high = uint32_t(data >> 32);
    // The low half keeps its leading zeros when a high half precedes it: 0x100000005 gives
    // "100000005", not "15".
    return high != 0 ? strFromFormat("%x%.8x", high, uint32_t(data)) : strFromFormat("%.8x", uint32_t(data));
}

} // namespace

std::string patchDovexText(const DovexHeader& h)
{
    std::string out = "comment=" + h.comment + "\n" + "gametitle=" + h.gameTitle + "\n";
    unsigned int lumegs = 0;
    if (std::sscanf(h.lumegs.c_str(), "%X", &lumegs) == 1 && lumegs != 0)
        out += "lumegs=" + h.lumegs + "\n";
    if (h.roundEe != "NEAR" || h.roundVu != "CHOP")
        out += "roundmode=" + h.roundEe + "," + h.roundVu + "\n";
    if (h.fastMemory)
        out += "fastmemory\n";
    if (h.path3Hack)
        out += "path3hack\n";
    if (h.vuNanMode)
        out += "vunanmode\n";
    // Enabled and group have no field in the line, so disabled entries are written as well and
    // come back enabled.
    for (int i = 0; i < patchCount; ++i) {
        const PatchEntry& p = patchTable[i];
        out += strFromFormat("patch=%d,%s,%.8x,%s,", p.placeToPatch, p.cpu == kPatchCpuEe ? "EE" : "IOP", p.address,
                             patchTypeName(p.type)) +
               dataText(p.data) + "\n";
    }
    return out;
}

bool patchCrcTextValid(const std::string& crc)
{
    if (crc.size() != 8)
        return false;
    for (char c : crc)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

std::string patchDovexPath(const std::string& crc)
{
    return patchFilePath("patches\\%s.dovex", crc);
}

bool patchDovexWrite(const std::string& path, const DovexHeader& header)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    const std::string text = patchDovexText(header);
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first so that the file is closed even after a short write; its own failure can
    // mean that buffered text did not reach the file.
    return std::fclose(f) == 0 && written;
}
