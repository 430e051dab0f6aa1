// Per-game patches: the patch table, its application to EE and IOP memory, and the values
// the patch files set besides patches. The dovex and XML loaders fill the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct PatchEntry {
    int32_t enabled;      // non-zero: applied
    int32_t group;        // group number of the patch list window; loaders leave it alone
    int32_t type;         // kPatchByte .. kPatchExtended
    int32_t cpu;          // kPatchCpuEe or kPatchCpuIop
    int32_t placeToPatch; // 0: once at game start; 1: at every vertical blank
    uint32_t address;
    uint64_t data;
};

inline constexpr int kPatchTableSize = 1024;

enum : int32_t { kPatchByte = 1, kPatchShort = 2, kPatchWord = 3, kPatchDouble = 4, kPatchExtended = 5 };
enum : int32_t { kPatchCpuEe = 1, kPatchCpuIop = 2 };

extern PatchEntry patchTable[kPatchTableSize];
extern int32_t patchCount;

// Title given by the patch file (at most 255 characters) and the GS plugin's game options.
inline constexpr size_t kGameTitleMax = 255;
extern char gameTitle[kGameTitleMax + 1];
extern uint32_t gsGameOptions;

// Fills the slot at patchCount and counts it; enabled and group keep what the slot held.
// -1 when the table is full.
int patchAddEntry(int32_t place, int32_t cpu, uint32_t address, int32_t type, uint64_t data);
// Applies every enabled patch of the place, in table order.
void patchApplyAll(int32_t place);
void patchClear();

// Shared by the loaders.

struct PatchName {
    const char* name;
    int32_t value;
};

// Exact, case-sensitive lookup in a name table; 0 for a name not in it.
template <size_t N>
int32_t patchLookUp(const PatchName (&table)[N], const char* name)
{
    for (const PatchName& entry : table)
        if (std::strcmp(name, entry.name) == 0)
            return entry.value;
    return 0;
}

// Exact, case-sensitive lookups; 0 for a name not in the table.
int32_t patchTypeByName(const std::string& name);
int32_t patchCpuByName(const std::string& name);

// Hexadecimal text with an optional "0x" prefix whose value fits the given number of bits;
// false (and out untouched) for anything else, including an empty text.
bool patchParseHex(const std::string& text, unsigned bits, uint64_t& out);

// MXCSR rounding bits of "near", "down", "up" or "chop" in any letter case; -1 otherwise.
int32_t patchRoundingByName(const std::string& word);
inline constexpr uint32_t kMxcsrRoundingMask = 0x6000;
// Loads the settings' MXCSR images with their rounding bits replaced; a negative rounding
// keeps the setting's bits. The settings record stays as it is.
void patchApplyRounding(int32_t eeRounding, int32_t vuRounding);

// The host path of a patch file: the pattern filled with the name, under the working folder.
// Throws Exception::PathTooLong.
std::string patchFilePath(const char* pattern, const std::string& name);
