// The cheat finder's engine: searches EE or IOP main RAM for the places that hold a game
// value, narrowing a result list search after search, against a snapshot of the RAM taken
// at each reset and after each search. Runs only while emulation is stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum CheatFinderRelation : int {
    kFindEqual, kFindGreater, kFindSmaller, kFindGreaterOrEqual, kFindSmallerOrEqual, kFindNotEqual,
};

struct CheatFinderState {
    int source = 0;    // 0 EE RAM, 1 IOP RAM
    int sizeIndex = 2; // value width 1 << sizeIndex bytes
    int relation = kFindEqual;
    int compareTo = 0; // 0 the old value, 1 the specific value
    uint8_t isUnsigned = 1;
    int64_t specific = 0;
    uint8_t firstSearchPending = 1;
    uint8_t firstOpening = 1;
    // The searchable RAMs, pointed at the machine's when the dialog opens.
    const uint8_t* ram[2] = {};
    uint32_t ramSize[2] = {};
};
extern CheatFinderState cheatFinder;
extern std::vector<uint32_t> cheatFinderResults;
extern std::vector<uint8_t> cheatFinderSnapshot;

// At most this many results are shown.
inline constexpr int kCheatFinderShownMax = 32768;
// Progress is reported at most this often.
inline constexpr uint64_t kCheatFinderProgressMs = 250;

// Called at most every kCheatFinderProgressMs during a search or a listing, with the number
// of results and of rows shown; the dialog updates its status and dispatches waiting messages.
extern void (*cheatFinderProgressHook)(int results, int rows);
// Milliseconds of a steady clock; tests replace it.
extern uint64_t (*cheatFinderClock)();

// Points the finder at the machine's EE and IOP RAM.
void cheatFinderUseMachineRam();
inline uint32_t cheatFinderWidth() { return 1u << cheatFinder.sizeIndex; }
// The value at any byte offset, little-endian, cut to the width and extended to 64 bits as
// the unsigned flag says.
uint64_t cheatFinderValue(const uint8_t* base, uint32_t offset);
// Whether current stands in the chosen relation to reference, both cut and extended.
bool cheatFinderCompare(uint32_t currentLow, uint32_t currentHigh, uint32_t referenceLow, uint32_t referenceHigh);
// Snapshot of the chosen RAM, results emptied, first search pending; false when the snapshot
// buffer cannot be had.
bool cheatFinderReset();
// The decimal text as a 32-bit integer, sign-extended (0 when it holds no number).
int64_t cheatFinderParseValue(const char* text);
// The first search or the narrowing. False when the result list could not grow: the search
// ends there, keeping the results found so far. The caller lists the results (old values from
// the snapshot) and then takes the next snapshot.
bool cheatFinderSearch();
bool cheatFinderFirstSearch();
void cheatFinderNarrow();
void cheatFinderTakeSnapshot();
// Appends an offset; false when the list cannot grow.
bool cheatFinderPushResult(uint32_t offset);
void cheatFinderProgress(int rows);

int cheatFinderRowCount();
struct CheatFinderRow {
    std::string address, oldValue, newValue;
};
CheatFinderRow cheatFinderRow(int index);
// "%d matches found." or, past the rows shown, "%d matches found (32768 shown).".
std::string cheatFinderStatusText();
// The Add dialog's name field for a result row.
std::string cheatFinderPatchName(const std::string& addressText);
