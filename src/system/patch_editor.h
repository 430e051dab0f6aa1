// Editing the running game's patch table: the list's cell texts, the patch fields read from
// their texts, raw and cheat-device code pairs, the "Skip MPEG" search and the dovex writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "system/patch.h"

inline constexpr int kPatchListColumnCount = 7;
struct PatchListColumn {
    const char* title;
    int width;
};
extern const PatchListColumn kPatchListColumns[kPatchListColumnCount];

// "byte" .. "extended"; empty for a type outside the table.
const char* patchTypeName(int32_t type);
// Address, CPU, Data, Enabled, Group, PlaceToPatch, Type as the list shows them.
std::array<std::string, kPatchListColumnCount> patchListCells(const PatchEntry& entry);

// The patch dialog's fields: three texts and four list choices (-1: nothing selected).
struct PatchEntryFields {
    std::string address, data, group;
    int cpu = -1, enabled = -1, place = -1, type = -1;
};
// Reads the fields in their order into entry. nullptr when all are valid, else the message of
// the first problem (entry partly written).
const char* patchEntryRead(const PatchEntryFields& fields, PatchEntry& entry);

struct CodePair {
    uint32_t address;
    uint32_t value;
};
// Address/value pairs of hexadecimal numbers separated by white space, one pair a line
// ("12345678 9ABCDEF0"), lines ended by CR LF. False when a position holds no pair.
bool parseCodePairs(const char* text, std::vector<CodePair>& pairs);

// The cheat device's tables: a byte substitution and three bit permutations (entry i gives
// the position bit i moves to) of 25, 57 and 64 bits, and the two seed half-words.
struct CheatDeviceTables {
    uint8_t substitution[256];
    uint8_t bits25[32];
    uint8_t bits57[64];
    uint8_t bits64[66];
    uint16_t seeds[2];
};
// The converter's own tables: identities and zero seeds. The device's own values are not
// known here, so its encrypted codes come out as they went in, with the command group cleared.
extern const CheatDeviceTables kCheatDeviceTables;
// Converts one pair in place; the low byte of the result is the pending kind for the next
// pair (0 for the first).
uint32_t patchConvertCheatCode(uint32_t& address, uint32_t& value, uint32_t pending,
                               const CheatDeviceTables& tables = kCheatDeviceTables);
// The pairs converted in order, each as "%.8X %.8X" and CR LF.
std::string patchConvertCodes(const std::vector<CodePair>& pairs,
                              const CheatDeviceTables& tables = kCheatDeviceTables);

// patchAddEntry for the dialogs: the entry starts enabled in group 0, whatever its slot held.
// -1 when the table is full.
int patchAddFresh(int32_t place, int32_t cpu, uint32_t address, int32_t type, uint64_t data);
inline constexpr char kPatchTableFullMessage[] = "Patch ERROR: Maximum number of patches reached.";

// The offset of the first "Skip MPEG" routine (three words in a row) at a byte offset below
// kSkipMpegScanEnd, or -1.
inline constexpr uint32_t kSkipMpegScanEnd = 0x1FFFFF0;
inline constexpr uint32_t kSkipMpegWords[3] = {0x8C830040, 0x03E00008, 0x8C620000};
inline constexpr uint32_t kSkipMpegData = 0x24020001;
int64_t patchFindSkipMpeg(const uint8_t* ram, size_t size);

// The header fields of a written dovex file.
struct DovexHeader {
    std::string comment, gameTitle, lumegs;
    std::string roundEe = "NEAR", roundVu = "CHOP";
    bool fastMemory = false, path3Hack = false, vuNanMode = false;
};
// The file's text: header lines, then every table entry as a "patch=" line, one a line.
std::string patchDovexText(const DovexHeader& header);
// Eight hexadecimal digits: the form the loader looks the file up by.
bool patchCrcTextValid(const std::string& crc);
// The host path the loader reads for that CRC text.
std::string patchDovexPath(const std::string& crc);
// Writes patchDovexText to that path; false when the file cannot be created or written.
bool patchDovexWrite(const std::string& path, const DovexHeader& header);
