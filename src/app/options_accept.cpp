/*
 * Translates between EmuSettings and the plain values the option dialogs show. The show functions
 * decode settings into control structs, and the accept functions encode the controls again and
 * tell the caller what changed. Out-of-range values are mostly folded to a default on the way. Two
 * show functions also write to the settings: advancedShowValues may clear a bit, and
 * memcardShowValues fills in empty paths. The CPU and speed hack dialogs leave a store to the
 * caller, because the machine state has to be captured before it.
 */
#include "app/options_accept.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/exceptions.h"
#include "foundation/paths.h"
#include "settings/memcard_config.h"

namespace {

constexpr uint32_t kRoundingShift = 13;
constexpr uint32_t kRoundingMask = 0x6000;
constexpr uint32_t kFlushToZero = 0x8000;
constexpr uint32_t kDenormalsAreZero = 0x40;
// Everything but the rounding field, Flush-to-Zero and Denormals-are-Zero.
constexpr uint32_t kKeptMxcsrBits = 0x1fbf;
// Indexed by the radio number, in both directions.
constexpr uint32_t kFrameLimitBits[3] = {0, 0x400, 0x800};
// One less than the 255-byte path fields, leaving room for the terminator.
constexpr size_t kCardPathLength = 254;

int roundingOf(uint32_t mxcsr)
{
    return int((mxcsr & kRoundingMask) >> kRoundingShift);
}

// Rebuilds an image from the kept bits and the controls. Bits 16-31 are dropped as well; the
// processor faults when reserved MXCSR bits are loaded as ones. From 0xffc0 with rounding 0 and
// both boxes clear the result is 0x1f80.
uint32_t mxcsrFrom(uint32_t old, int rounding, bool flushToZero, bool denormalsAreZero)
{
    uint32_t value = old & kKeptMxcsrBits;
    // The mask keeps a bad index out of the neighbouring bits: 4 << 13 is 0x8000, the
    // Flush-to-Zero bit, and is masked away.
    value |= (uint32_t(rounding) << kRoundingShift) & kRoundingMask;
    if (flushToZero)
        value |= kFlushToZero;
    if (denormalsAreZero)
        value |= kDenormalsAreZero;
    return value;
}

// The bounds check covers a group with no radio selected, when the index may be negative.
uint32_t clampModeAt(int index)
{
    return index >= 0 && index < kClampModeCount ? clampModeValues[index] : clampNone;
}

// strnlen bounds the read to the field even if it holds no terminator.
std::string cardPath(const char (&field)[255])
{
    return std::string(field, strnlen(field, sizeof field));
}

// N comes from the array itself, so the text is cut to fit and always terminated.
template <size_t N>
void putText(char (&field)[N], const std::string& text)
{
    std::snprintf(field, N, "%s", text.c_str());
}

// A card path joined to the base folder and stripped of it again; a join that is too long
// names the path in its message.
std::string cardPathInBase(const std::string& path)
{
    // A path inside the base folder thus ends up relative to it, however it was typed.
    try {
        return pathStripBase(pathJoin(emuSettings.folders.workingFolder, path));
    } catch (const Exception::PathTooLong& ex) {
        throw Exception::PathTooLong(ex.message + "\n\n" + path);
    }
}

} // namespace

// The highest bit is tested first because a mode may carry the lower ones too: 3 gives index 2 and
// 7 gives index 3.
int clampRadioIndex(uint32_t mode)
{
    if (mode & 4)
        return 3;
    if (mode & 2)
        return 2;
    if (mode & 1)
        return 1;
    return 0;
}

AdvancedControls advancedShowValues(EmuSettings& s, bool hasSse2)
{
    // Must come before the images are decoded and has a lasting effect, since it changes the
    // caller's settings and not a copy.
    if (!hasSse2) {
        s.sseMXCSR &= ~kDenormalsAreZero;
        s.sseVUMXCSR &= ~kDenormalsAreZero;
    }
    AdvancedControls c = {};
    c.eeRounding = roundingOf(s.sseMXCSR);
    c.vuRounding = roundingOf(s.sseVUMXCSR);
    c.eeFlushToZero = (s.sseMXCSR & kFlushToZero) != 0;
    c.vuFlushToZero = (s.sseVUMXCSR & kFlushToZero) != 0;
    c.denormalsEnabled = hasSse2;
    c.eeDenormalsAreZero = hasSse2 && (s.sseMXCSR & kDenormalsAreZero) != 0;
    c.vuDenormalsAreZero = hasSse2 && (s.sseVUMXCSR & kDenormalsAreZero) != 0;
    c.eeClamp = clampRadioIndex(s.eeOptions);
    c.vuClamp = clampRadioIndex(s.vuOptions);
    return c;
}

AdvancedControls advancedDefaults(EmuSettings& s, bool hasSse2)
{
    // 0xffc0 decodes to rounding 3 with Flush-to-Zero and Denormals-are-Zero set; 0xff80 is the
    // same without bit 6.
    s.sseMXCSR = s.sseVUMXCSR = hasSse2 ? 0xffc0 : 0xff80;
    AdvancedControls c = advancedShowValues(s, hasSse2);
    c.eeClamp = c.vuClamp = clampRadioIndex(clampNormal);
    return c;
}

bool advancedAccept(const AdvancedControls& c, EmuSettings& s)
{
    // The images are stored before the clamp comparison, so they take effect in the settings even
    // when the result is false.
    s.sseMXCSR = mxcsrFrom(s.sseMXCSR, c.eeRounding, c.eeFlushToZero, c.eeDenormalsAreZero);
    s.sseVUMXCSR = mxcsrFrom(s.sseVUMXCSR, c.vuRounding, c.vuFlushToZero, c.vuDenormalsAreZero);
    const uint32_t ee = clampModeAt(c.eeClamp);
    const uint32_t vu = clampModeAt(c.vuClamp);
    // Whole words are compared, so a stored mode that no radio produces counts as a change even if
    // the user touched nothing.
    if (ee == s.eeOptions && vu == s.vuOptions)
        return false;
    s.eeOptions = ee;
    s.vuOptions = vu;
    return true;
}

CpuControls cpuShowValues(const EmuSettings& s)
{
    CpuControls c;
    c.eeRec = (s.Options & optEeRec) != 0;
    c.vu0Rec = (s.Options & optVu0Rec) != 0;
    c.vu1Rec = (s.Options & optVu1Rec) != 0;
    c.vu0MicroVU = (s.Options & optVu0MicroVU) != 0;
    c.vu1MicroVU = (s.Options & optVu1MicroVU) != 0;
    c.mtgs = (s.Options & optMtgs) != 0;
    const uint32_t limit = s.Options & optFrameLimitMask;
    // Stays -1 when the masked bits equal none of the three patterns; cpuAccept then adds no limit
    // bits.
    c.frameLimit = -1;
    for (int i = 0; i < 3; ++i)
        if (limit == kFrameLimitBits[i])
            c.frameLimit = i;
    c.customFps = std::to_string(s.CustomFps);
    c.frameskipMode = std::to_string(s.FrameskipMode);
    c.framesToRender = std::to_string(s.ConsecutiveFramesToRender);
    c.framesToSkip = std::to_string(s.ConsecutiveFramesToSkip);
    return c;
}

// Nineteen digits can still exceed a long long, but strtoll saturates and the clamp then brings
// the value into 32 bits. "60fps" gives 60 and "5000000000" gives 2147483647.
int32_t dialogNumber(const std::string& text)
{
    const std::string head = text.substr(0, 19);
    const long long value = std::strtoll(head.c_str(), nullptr, 10);
    return int32_t(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

CpuAccepted cpuAccept(const CpuControls& c, EmuSettings& s)
{
    uint32_t options = 0;
    const struct {
        bool on;
        uint32_t bit;
    } boxes[] = {{c.eeRec, optEeRec}, {c.vu0Rec, optVu0Rec}, {c.vu1Rec, optVu1Rec}, {c.vu0MicroVU, optVu0MicroVU},
        {c.vu1MicroVU, optVu1MicroVU}, {c.mtgs, optMtgs}};
    for (const auto& box : boxes)
        if (box.on)
            options |= box.bit;
    if (c.frameLimit >= 0 && c.frameLimit < 3)
        options |= kFrameLimitBits[c.frameLimit];

    // These four are stored at once and do not count towards optionsChanged.
    s.CustomFps = dialogNumber(c.customFps);
    s.FrameskipMode = dialogNumber(c.frameskipMode);
    s.ConsecutiveFramesToRender = dialogNumber(c.framesToRender);
    s.ConsecutiveFramesToSkip = dialogNumber(c.framesToSkip);

    CpuAccepted out = {options, options != s.Options, false, nullptr};
    // The XOR leaves the bits that differ. The message is chosen by the old word: if MTGS was on
    // there, it has just been switched off.
    if (out.optionsChanged && ((options ^ s.Options) & optMtgs)) {
        out.mtgsChanged = true;
        out.mtgsMessage = (s.Options & optMtgs) ? "MTGS mode disabled.\n\tEnjoy the fruits of single-threaded simpicity."
                                                : "MTGS mode enabled.\n\tWelcome to multi-threaded awesomeness.";
    }
    return out;
}

std::string cpuFeatureText(bool mmx, bool sse, bool sse2, bool sse3, bool ssse3, bool sse41)
{
    std::string text = mmx ? "MMX" : "";
    const struct {
        bool present;
        const char* name;
    } features[] = {{sse, ",SSE"}, {sse2, ",SSE2"}, {sse3, ",SSE3"}, {ssse3, ",SSSE3"}, {sse41, ",SSE4.1"}};
    for (const auto& f : features)
        if (f.present)
            text += f.name;
    return text;
}

// Indexed by a level that cycleStealLevel has bounded to 0-4; the array and that range must change
// together.
const char* const cycleStealText[5] = {
    "Speedup for 3D games.\nCurrently off",
    "Slight speedup for 3D geometry, should work with most games.",
    "Moderate speedup for 3D geometry, should work with most games with minor problems.",
    "Large speedup for 3D geometry, may break many games and make others skip frames.",
    "Very large speedup for 3D geometry, will break games in interesting ways.",
};

int cycleStealLevel(int level)
{
    return level >= 0 && level <= 4 ? level : 0;
}

SpeedHackControls speedHacksShowValues(const EmuSettings& s)
{
    SpeedHackControls c = {};
    c.cycleRate = s.EECycleRate >= 0 && s.EECycleRate <= 2 ? s.EECycleRate : 0;
    c.iopCycleDouble = s.IOPCycleDouble != 0;
    c.intcStatSlow = s.INTCSTATSlow != 0;
    c.idleLoopFF = s.IdleLoopFF != 0;
    c.escExits = s.ESCExits != 0;
    c.vuFlagHack = s.vuFlagHack != 0;
    c.vuMinMax = s.vuMinMax != 0;
    c.cycleSteal = cycleStealLevel(s.VUCycleSteal);
    return c;
}

// Stores into a copy, so the comparison uses the same folding as the real store. Call it before
// speedHacksStore, or nothing differs any more. A stored EECycleRate of 7 shows as 0, and OK then
// reports a change.
bool speedHacksChanged(const SpeedHackControls& c, const EmuSettings& s)
{
    EmuSettings after = s;
    speedHacksStore(c, after);
    return after.EECycleRate != s.EECycleRate || after.IOPCycleDouble != s.IOPCycleDouble ||
           after.INTCSTATSlow != s.INTCSTATSlow || after.IdleLoopFF != s.IdleLoopFF ||
           after.ESCExits != s.ESCExits || after.vuFlagHack != s.vuFlagHack || after.vuMinMax != s.vuMinMax ||
           after.VUCycleSteal != s.VUCycleSteal;
}

void speedHacksStore(const SpeedHackControls& c, EmuSettings& s)
{
    s.EECycleRate = c.cycleRate == 1 || c.cycleRate == 2 ? c.cycleRate : 0;
    s.IOPCycleDouble = c.iopCycleDouble;
    s.INTCSTATSlow = c.intcStatSlow;
    s.IdleLoopFF = c.idleLoopFF;
    s.ESCExits = c.escExits;
    s.vuFlagHack = c.vuFlagHack;
    s.vuMinMax = c.vuMinMax;
    s.VUCycleSteal = cycleStealLevel(c.cycleSteal);
}

// 255 characters and the terminator fill the field exactly.
void argumentsAccept(const std::string& text, char (&arguments)[256])
{
    putText(arguments, text.substr(0, 255));
}

LoggingControls loggingShowValues(uint32_t flags)
{
    LoggingControls c = {};
    for (int i = 0; i < 32; ++i)
        c.bits[i] = (flags >> i) & 1;
    return c;
}

// The inverse of loggingShowValues: boxes 0 and 3 give 9. The unsigned 1u keeps the shift to bit
// 31 well defined.
uint32_t loggingAccept(const LoggingControls& c)
{
    uint32_t flags = 0;
    for (int i = 0; i < 32; ++i)
        if (c.bits[i])
            flags |= 1u << i;
    return flags;
}

GameFixControls gameFixesShowValues(int32_t gameFixes)
{
    GameFixControls c = {};
    for (int i = 0; i < kGameFixCount; ++i)
        c.fixes[i] = (gameFixes >> i) & 1;
    return c;
}

// The word is rebuilt from the boxes alone, so boxes 0 and 2 give 5, and a stored bit beyond the
// last box is dropped and counts as a change.
bool gameFixesAccept(const GameFixControls& c, EmuSettings& s)
{
    int32_t word = 0;
    for (int i = 0; i < kGameFixCount; ++i)
        if (c.fixes[i])
            word |= 1 << i;
    if (word == s.GameFixes)
        return false;
    s.GameFixes = word;
    return true;
}

MemcardEdits memcardShowValues(EmuSettings& s)
{
    char* const paths[2] = {s.Slot1_Path, s.Slot2_Path};
    MemcardEdits edits;
    for (int slot = 0; slot < 2; ++slot) {
        // The default is written into the settings themselves, so it stays there even if the
        // dialog is cancelled.
        if (paths[slot][0] == '\0')
            std::snprintf(paths[slot], kCardPathLength + 1, "%s", settingsDefaultCardPath(s, slot).c_str());
        edits.slot[slot] = pathStripBase(paths[slot]);
    }
    return edits;
}

MemcardAccepted memcardAccept(const MemcardEdits& edits, EmuSettings& s, bool stateLive)
{
    // Both joins first: one that throws leaves both settings as they were.
    const std::string stored[2] = {
        cardPathInBase(edits.slot[0].substr(0, kCardPathLength)), cardPathInBase(edits.slot[1].substr(0, kCardPathLength))};
    // The old paths must be copied before putText overwrites them, or the comparison below would
    // find no change.
    const std::string kept[2] = {cardPath(s.Slot1_Path), cardPath(s.Slot2_Path)};
    putText(s.Slot1_Path, stored[0]);
    putText(s.Slot2_Path, stored[1]);
    const bool enabled[2] = {s.Slot1_Enabled != 0, s.Slot2_Enabled != 0};
    MemcardAccepted out = {};
    // A disabled slot is marked even with an unchanged path; an enabled one only when its text
    // differs. Without a live state neither is marked.
    for (int slot = 0; slot < 2; ++slot)
        out.reinsert[slot] = stateLive && (!enabled[slot] || stored[slot] != kept[slot]);
    return out;
}

// Uses the same conversion as memcardAccept, so the edit shows the form that OK stores.
std::string memcardBrowseText(const std::string& chosen)
{
    return cardPathInBase(chosen);
}
