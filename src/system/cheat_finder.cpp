/*
 * Finds the RAM offsets whose value stands in a chosen relation to a typed number or to an earlier
 * copy of the RAM. All functions share the settings in cheatFinder, the result list and the
 * snapshot. cheatFinderReset must come first, as it sizes the snapshot; then cheatFinderSearch
 * scans the whole RAM once and afterwards only filters the list. Both ways test an offset through
 * holds, which reads the two values with cheatFinderValue and leaves the decision to
 * cheatFinderCompare. The snapshot is not renewed by a search, so rows can still show the old
 * values until the caller takes the next one.
 */
#include "system/cheat_finder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ee/memory.h"
#include "foundation/format.h"
#include "foundation/timing.h"
#include "iop/memory.h"

CheatFinderState cheatFinder;
std::vector<uint32_t> cheatFinderResults;
std::vector<uint8_t> cheatFinderSnapshot;

namespace {

uint64_t hostMilliseconds()
{
    // Multiplying first keeps the part below a second: 25000000 ticks at 10000000 per second give
    // 2500, not 2000.
    return hostTicks() * 1000 / hostTickRate();
}

void noProgress(int, int) {}

uint64_t lastProgress;

uint64_t widthMask()
{
    // Eight bytes need their own case, since shifting a 64-bit one by 64 is undefined. Index 1
    // gives 0xffff.
    return cheatFinder.sizeIndex >= 3 ? ~uint64_t(0) : (uint64_t(1) << (8 * cheatFinderWidth())) - 1;
}

uint64_t extend(uint64_t value)
{
    value &= widthMask();
    if (cheatFinder.isUnsigned || cheatFinder.sizeIndex >= 3)
        return value;
    const uint64_t sign = uint64_t(1) << (8 * cheatFinderWidth() - 1);
    // Flipping the sign bit and subtracting it again copies it into all higher bits: for one byte,
    // 0xfe becomes 0x7e, and minus 0x80 that is -2.
    return (value ^ sign) - sign;
}

const uint8_t* searchedRam() { return cheatFinder.ram[cheatFinder.source & 1]; }
// Without a RAM pointer the size is 0, so the searches and the snapshot never touch the null
// pointer.
uint32_t searchedSize() { return searchedRam() ? cheatFinder.ramSize[cheatFinder.source & 1] : 0; }

// The caller must have checked that a whole value fits at offset; no bounds are tested here.
bool holds(uint32_t offset)
{
    const uint64_t current = cheatFinderValue(searchedRam(), offset);
    const uint64_t reference =
        cheatFinder.compareTo == 1 ? uint64_t(cheatFinder.specific) : cheatFinderValue(cheatFinderSnapshot.data(), offset);
    return cheatFinderCompare(uint32_t(current), uint32_t(current >> 32), uint32_t(reference),
                              uint32_t(reference >> 32));
}

} // namespace

void (*cheatFinderProgressHook)(int, int) = noProgress;
uint64_t (*cheatFinderClock)() = hostMilliseconds;

void cheatFinderUseMachineRam()
{
    cheatFinder.ram[0] = memRam;
    cheatFinder.ramSize[0] = kMemRamSize;
    cheatFinder.ram[1] = iopRam;
    cheatFinder.ramSize[1] = kIopRamSize;
}

uint64_t cheatFinderValue(const uint8_t* base, uint32_t offset)
{
    uint64_t raw = 0;
    std::memcpy(&raw, base + offset, cheatFinderWidth()); // the host is little-endian like the guest
    return extend(raw);
}

bool cheatFinderCompare(uint32_t currentLow, uint32_t currentHigh, uint32_t referenceLow, uint32_t referenceHigh)
{
    // The specific value reaches this point uncut, so it is cut here: -1 searched as an unsigned
    // byte means 255. Values that are already extended do not change.
    const uint64_t a = extend(uint64_t(currentHigh) << 32 | currentLow);
    const uint64_t b = extend(uint64_t(referenceHigh) << 32 | referenceLow);
    if (cheatFinder.isUnsigned) {
        switch (cheatFinder.relation) {
        case kFindEqual: return a == b;
        case kFindGreater: return a > b;
        case kFindSmaller: return a < b;
        case kFindGreaterOrEqual: return a >= b;
        case kFindSmallerOrEqual: return a <= b;
        default: return a != b;
        }
    }
    const int64_t x = int64_t(a), y = int64_t(b);
    switch (cheatFinder.relation) {
    case kFindEqual: return x == y;
    case kFindGreater: return x > y;
    case kFindSmaller: return x < y;
    case kFindGreaterOrEqual: return x >= y;
    case kFindSmallerOrEqual: return x <= y;
    default: return x != y;
    }
}

void cheatFinderTakeSnapshot()
{
    const uint32_t size = std::min<uint32_t>(searchedSize(), uint32_t(cheatFinderSnapshot.size()));
    if (size != 0)
        std::memcpy(cheatFinderSnapshot.data(), searchedRam(), size);
}

bool cheatFinderReset()
{
    try {
        // Sized for the larger RAM, so changing the source needs no new buffer. When the
        // allocation fails, the results and the pending flag stay as they were.
        const size_t size = std::max<size_t>(cheatFinder.ramSize[0], cheatFinder.ramSize[1]);
        if (cheatFinderSnapshot.size() < size)
            cheatFinderSnapshot.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    cheatFinderTakeSnapshot();
    cheatFinderResults.clear();
    cheatFinder.firstSearchPending = 1;
    return true;
}

int64_t cheatFinderParseValue(const char* text)
{
    // Wider numbers keep their low 32 bits on every host, as a 32-bit read wraps them.
    const long long value = std::strtoll(text, nullptr, 10);
    // For example 4294967295 becomes -1; cut to an unsigned 4-byte value it is 4294967295 again.
    return int64_t(int32_t(uint32_t(uint64_t(value))));
}

bool cheatFinderPushResult(uint32_t offset)
{
    try {
        cheatFinderResults.push_back(offset);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void cheatFinderProgress(int rows)
{
    const uint64_t now = cheatFinderClock();
    // The hook runs on the searching thread and only after a match, so a stretch of RAM without
    // matches reports nothing.
    if (now - lastProgress <= kCheatFinderProgressMs)
        return;
    lastProgress = now;
    cheatFinderProgressHook(int(cheatFinderResults.size()), rows);
}

bool cheatFinderFirstSearch()
{
    const uint32_t size = searchedSize();
    const uint32_t width = cheatFinderWidth();
    bool grown = true;
    // The last position whose value ends exactly at the end of the RAM is searched too.
    for (uint32_t offset = 0; size >= width && offset <= size - width;) {
        if (holds(offset)) {
            if (!cheatFinderPushResult(offset)) {
                grown = false;
                break;
            }
            cheatFinderProgress(0);
            offset += width; // matches never overlap
        } else {
            ++offset;
        }
    }
    // Cleared even when the list could not grow, so the next search narrows the partial list.
    cheatFinder.firstSearchPending = 0;
    return grown;
}

void cheatFinderNarrow()
{
    // In place, keeping the order: the list only shrinks, so narrowing never needs memory.
    const uint32_t size = searchedSize();
    const uint32_t width = cheatFinderWidth();
    size_t kept = 0;
    const size_t count = cheatFinderResults.size();
    for (size_t i = 0; i < count; ++i) {
        const uint32_t offset = cheatFinderResults[i];
        // The bounds are tested again because the width or source may have changed since the
        // offset was stored: the last byte of the RAM fits a 1-byte value but not a 4-byte one.
        if (size >= width && offset <= size - width && holds(offset)) {
            cheatFinderResults[kept++] = offset;
            cheatFinderProgress(0);
        }
    }
    cheatFinderResults.resize(kept);
}

bool cheatFinderSearch()
{
    if (!cheatFinder.firstSearchPending) {
        cheatFinderNarrow();
        return true;
    }
    return cheatFinderFirstSearch();
}

int cheatFinderRowCount()
{
    return int(std::min<size_t>(cheatFinderResults.size(), kCheatFinderShownMax));
}

CheatFinderRow cheatFinderRow(int index)
{
    // The index must be below cheatFinderRowCount; it is not checked.
    const uint32_t offset = cheatFinderResults[size_t(index)];
    auto text = [](uint64_t v) { return cheatFinder.isUnsigned ? std::to_string(v) : std::to_string(int64_t(v)); };
    return {strFromFormat("%08x", offset), text(cheatFinderValue(cheatFinderSnapshot.data(), offset)),
            text(cheatFinderValue(searchedRam(), offset))};
}

std::string cheatFinderStatusText()
{
    const int count = int(cheatFinderResults.size());
    return count <= kCheatFinderShownMax ? strFromFormat("%d matches found.", count)
                                         : strFromFormat("%d matches found (%d shown).", count, kCheatFinderShownMax);
}

std::string cheatFinderPatchName(const std::string& addressText)
{
    static constexpr const char* kSizeNames[] = {"char", "short", "word", "double"};
    return strFromFormat("patch=0,%s,%s,%s,<value>", cheatFinder.source == 1 ? "IOP" : "EE", addressText.c_str(),
                         kSizeNames[cheatFinder.sizeIndex & 3]);
}
