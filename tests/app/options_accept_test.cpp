// What the options and memory-card dialogs show and what their OK makes of the controls,
// apart from the controls: the case tables of each dialog.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "app/options_accept.h"
#include "foundation/exceptions.h"
#include "foundation/paths.h"
#include "settings/memcard_config.h"
#include "settings/settings.h"

namespace {

// Fixture that gives each test a settings object s, empty but for its working folder, and the same
// folder in the global emuSettings. Both are needed: the dialog routines take s as an argument,
// while pathStripBase takes just a path and gets its base from the global. A test may change the
// global freely, because TearDown puts the saved copy back.
class OptionsAccept : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The copy must be taken before the global is touched; in the other order TearDown would
        // restore the test folder and leak it into later tests.
        saved_ = emuSettings;
        s = {};
        s.folders.workingFolder = base();
        emuSettings.folders.workingFolder = base();
    }
    void TearDown() override { emuSettings = saved_; }

    static std::string base() { return "/home/user/Kovra"; }
    // Builds a path inside base() with the platform's separator: where that is a slash,
    // in("memcards/a.ps2") gives "/home/user/Kovra/memcards/a.ps2".
    static std::string in(const std::string& tail) { return base() + kPathSeparator + tail; }

    EmuSettings saved_ = {};
    EmuSettings s = {};
};

TEST_F(OptionsAccept, ClampRadioTestsBitTwoThenOneThenZero)
{
    // The highest of the low three bits wins: 3 has bits 0 and 1 and gives radio 2, 5 has bits 0
    // and 2 and gives radio 3. Higher bits are ignored, so 8 gives 0, and 0xf9, whose low three
    // bits are 001, gives 1.
    const struct {
        uint32_t mode;
        int radio;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 3}, {6, 3}, {7, 3}, {8, 0}, {0xf9, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(clampRadioIndex(c.mode), c.radio) << c.mode;
}

// Without SSE2 the opening alone drops Denormals-are-Zero from both images: a Cancel after it
// keeps them dropped.
TEST_F(OptionsAccept, AdvancedOpeningWithoutSse2ClearsDenormalsAreZero)
{
    // Bit 6 (0x40) holds the flag in both words: 0xffc0 becomes 0xff80, while 0x1f80 has it clear
    // and stays. With SSE2 neither word changes and each box mirrors its own word, so 0x7f80
    // leaves the VU box unticked.
    const struct {
        bool sse2;
        uint32_t ee, vu;
        uint32_t eeAfter, vuAfter;
        bool boxesEnabled, eeBox, vuBox;
    } cases[] = {
        {false, 0xffc0, 0x7fc0, 0xff80, 0x7f80, false, false, false},
        {false, 0x1f80, 0x0040, 0x1f80, 0x0000, false, false, false},
        {true, 0xffc0, 0x7f80, 0xffc0, 0x7f80, true, true, false},
    };
    for (const auto& c : cases) {
        s.sseMXCSR = c.ee;
        s.sseVUMXCSR = c.vu;
        // The call can write to s, so the two words are compared after it, next to the returned
        // controls.
        const AdvancedControls shown = advancedShowValues(s, c.sse2);
        EXPECT_EQ(s.sseMXCSR, c.eeAfter) << std::hex << c.ee;
        EXPECT_EQ(s.sseVUMXCSR, c.vuAfter) << std::hex << c.vu;
        EXPECT_EQ(shown.denormalsEnabled, c.boxesEnabled);
        EXPECT_EQ(shown.eeDenormalsAreZero, c.eeBox);
        EXPECT_EQ(shown.vuDenormalsAreZero, c.vuBox);
    }
}

TEST_F(OptionsAccept, AdvancedShowsRoundingFlushAndClampRadios)
{
    // Rounding sits in bits 13-14 and flush in bit 15: 0x5f80 >> 13 is 2, and bits 15 and 6 are
    // clear.
    s.sseMXCSR = 0x5f80; // round toward +inf, no flush
    // 0xbfc0 >> 13 is 5, whose low two bits give rounding 1; the remaining bit is the flush flag.
    // Masking matters here, since without it the radio index would be 5.
    s.sseVUMXCSR = 0xbfc0; // round down, flush, denormals
    s.eeOptions = 3;
    s.vuOptions = 7;
    const AdvancedControls c = advancedShowValues(s, true);
    EXPECT_EQ(c.eeRounding, 2);
    EXPECT_EQ(c.vuRounding, 1);
    EXPECT_FALSE(c.eeFlushToZero);
    EXPECT_TRUE(c.vuFlushToZero);
    EXPECT_FALSE(c.eeDenormalsAreZero);
    EXPECT_TRUE(c.vuDenormalsAreZero);
    EXPECT_EQ(c.eeClamp, 2);
    EXPECT_EQ(c.vuClamp, 3);
}

// OK keeps every bit outside 6 and 13-15 (below bit 16), sets those from the controls, and
// asks for a capture only when a clamp mode changes.
TEST_F(OptionsAccept, AdvancedOkBuildsTheImagesAndCapturesOnlyOnAClampChange)
{
    // The controls list EE before VU in pairs: rounding, flush, denormals, then whether the
    // denormals boxes are enabled, then the clamp radios. In the third row EE is 0x2000 (rounding
    // 1) plus 0x8000 (flush), so 0xa000; VU keeps 0x3f and gains 0x4000 and 0x40, so 0x407f. In
    // the fourth, 0x12345 loses bit 16, 0x2000 and 0x40, which leaves 0x0305.
    const struct {
        uint32_t ee, vu;
        // Radios 0, 1, 2 and 3 are stored as modes 0, 1, 3 and 7, each one adding a bit to the
        // last. The stored modes are compared, not the radio positions, to decide on a capture.
        uint32_t eeClampBefore, vuClampBefore;
        AdvancedControls controls;
        uint32_t eeAfter, vuAfter, eeClampAfter, vuClampAfter;
        bool capture;
    } cases[] = {
        {0xffc0, 0xffc0, 1, 1, {3, 3, true, true, true, true, true, 1, 1}, 0xffc0, 0xffc0, 1, 1, false},
        {0xffc0, 0xffc0, 1, 1, {0, 0, false, false, false, false, true, 1, 1}, 0x1f80, 0x1f80, 1, 1, false},
        {0x0000, 0x003f, 0, 0, {1, 2, true, false, false, true, true, 0, 0}, 0xa000, 0x407f, 0, 0, false},
        {0x12345, 0xfffff, 1, 1, {0, 3, false, true, false, false, true, 1, 1}, 0x0305, 0xffbf, 1, 1, false},
        {0xffc0, 0xffc0, 1, 1, {3, 3, true, true, true, true, true, 3, 1}, 0xffc0, 0xffc0, 7, 1, true},
        {0xffc0, 0xffc0, 1, 7, {3, 3, true, true, true, true, true, 1, 2}, 0xffc0, 0xffc0, 1, 3, true},
        {0xffc0, 0xffc0, 3, 3, {3, 3, true, true, true, true, true, 0, 0}, 0xffc0, 0xffc0, 0, 0, true},
        // A mode the radios cannot show (5) comes back as the radio's value: a change.
        {0xffc0, 0xffc0, 5, 1, {3, 3, true, true, true, true, true, 3, 1}, 0xffc0, 0xffc0, 7, 1, true},
        // No clamp radio ticked reads as "None".
        {0xffc0, 0xffc0, 0, 0, {3, 3, true, true, true, true, true, -1, -1}, 0xffc0, 0xffc0, 0, 0, false},
    };
    for (const auto& c : cases) {
        s.sseMXCSR = c.ee;
        s.sseVUMXCSR = c.vu;
        s.eeOptions = c.eeClampBefore;
        s.vuOptions = c.vuClampBefore;
        // The result depends on the modes held in s before the call, so every row sets both of
        // them first. The second row rewrites both images and still returns false, because
        // rounding and flush do not count.
        const bool capture = advancedAccept(c.controls, s);
        EXPECT_EQ(s.sseMXCSR, c.eeAfter) << std::hex << c.ee;
        EXPECT_EQ(s.sseVUMXCSR, c.vuAfter) << std::hex << c.vu;
        EXPECT_EQ(s.eeOptions, c.eeClampAfter) << std::hex << c.ee;
        EXPECT_EQ(s.vuOptions, c.vuClampAfter) << std::hex << c.ee;
        EXPECT_EQ(capture, c.capture) << std::hex << c.ee << " " << c.eeClampBefore << "/" << c.vuClampBefore;
    }
}

// Defaults acts in two stages: the two images go straight into s, while the clamp modes are merely
// shown in the returned controls and wait for OK.
TEST_F(OptionsAccept, AdvancedDefaultsWriteTheImagesAtOnceAndShowNormalClamping)
{
    for (bool sse2 : {true, false}) {
        s.sseMXCSR = 0x1f80;
        s.sseVUMXCSR = 0x3f80;
        s.eeOptions = 7;
        s.vuOptions = 0;
        const AdvancedControls c = advancedDefaults(s, sse2);
        // 0xffc0 is rounding 3 with flush and denormals on. Without SSE2 bit 6 is left out, which
        // gives 0xff80, in line with what opening the dialog does.
        const uint32_t expected = sse2 ? 0xffc0 : 0xff80;
        EXPECT_EQ(s.sseMXCSR, expected);
        EXPECT_EQ(s.sseVUMXCSR, expected);
        EXPECT_EQ(c.eeClamp, 1);
        EXPECT_EQ(c.vuClamp, 1);
        EXPECT_EQ(c.eeRounding, 3);
        EXPECT_TRUE(c.eeFlushToZero);
        EXPECT_EQ(c.eeDenormalsAreZero, sse2);
        EXPECT_EQ(s.eeOptions, 7u) << "the modes change only on OK";
        EXPECT_EQ(s.vuOptions, 0u);
    }
}

TEST_F(OptionsAccept, CpuShowsTheBitsAndNoRadioForBothFrameBits)
{
    // Bits 10-11 read as a number pick the radio: 0x800 >> 10 is 2. Both bits set would be 3, for
    // which there is no radio, hence -1.
    const struct {
        uint32_t options;
        int radio;
    } cases[] = {{0x000, 0}, {0x400, 1}, {0x800, 2}, {0xc00, -1}};
    for (const auto& c : cases) {
        // Two unrelated bits are mixed in, so the radio is right only if the frame bits are masked
        // out, and the boxes are seen both ticked and unticked.
        s.Options = c.options | optEeRec | optVu1MicroVU;
        s.CustomFps = 50;
        s.FrameskipMode = 9999;
        const CpuControls shown = cpuShowValues(s);
        EXPECT_EQ(shown.frameLimit, c.radio) << std::hex << c.options;
        EXPECT_TRUE(shown.eeRec);
        EXPECT_FALSE(shown.vu0Rec);
        EXPECT_TRUE(shown.vu1MicroVU);
        EXPECT_FALSE(shown.mtgs);
        EXPECT_EQ(shown.customFps, "50");
        EXPECT_EQ(shown.frameskipMode, "9999");
    }
}

// The word comes from the boxes and radios only: every other bit is dropped, both frame bits
// set become none, and only a changed word asks for the capture.
TEST_F(OptionsAccept, CpuOkRebuildsTheWordFromTheControlsOnly)
{
    // The first three boxes add up to 0x70, the next two to 0x3000, the sixth is bit 0 and radio n
    // is n << 10. So 0x471 is 0x400 + 0x70 + 1, and the sixth row is 0x3000 + 0x800 = 0x3800.
    const struct {
        uint32_t before;
        CpuControls controls;
        uint32_t word;
        // mtgsChanged follows bit 0 alone: going from 0xc71 to 0x071 changes the word but not that
        // bit.
        bool changed, mtgsChanged;
    } cases[] = {
        {0x471, {true, true, true, false, false, true, 1, "0", "0", "0", "0"}, 0x471, false, false},
        {0x471, {true, true, true, false, false, false, 1, "0", "0", "0", "0"}, 0x470, true, true},
        {0x070, {true, true, true, false, false, true, 1, "0", "0", "0", "0"}, 0x471, true, true},
        {0xc71, {true, true, true, false, false, true, -1, "0", "0", "0", "0"}, 0x071, true, false},
        {0xffff4471, {true, true, true, false, false, true, 1, "0", "0", "0", "0"}, 0x471, true, false},
        {0x000, {false, false, false, true, true, false, 2, "0", "0", "0", "0"}, 0x3800, true, false},
        {0x3871, {false, false, false, false, false, true, 0, "0", "0", "0", "0"}, 0x001, true, false},
    };
    for (const auto& c : cases) {
        s.Options = c.before;
        const CpuAccepted r = cpuAccept(c.controls, s);
        EXPECT_EQ(r.options, c.word) << std::hex << c.before;
        EXPECT_EQ(r.optionsChanged, c.changed) << std::hex << c.before;
        EXPECT_EQ(r.mtgsChanged, c.mtgsChanged) << std::hex << c.before;
        EXPECT_EQ(s.Options, c.before) << "the caller stores the word after its capture";
    }
}

// The message is chosen by comparing the box with the bit still in s.Options, so each half sets
// the word first and then flips the box against it.
TEST_F(OptionsAccept, CpuMtgsMessageSaysWhichWayItWent)
{
    s.Options = optMtgs;
    CpuControls off = cpuShowValues(s);
    off.mtgs = false;
    EXPECT_STREQ(cpuAccept(off, s).mtgsMessage, "MTGS mode disabled.\n\tEnjoy the fruits of single-threaded simpicity.");
    s.Options = 0;
    CpuControls on = cpuShowValues(s);
    on.mtgs = true;
    EXPECT_STREQ(cpuAccept(on, s).mtgsMessage, "MTGS mode enabled.\n\tWelcome to multi-threaded awesomeness.");
    // cpuAccept left s.Options at 0, so controls freshly read from it hold no difference, and a
    // null message stands for "no change".
    EXPECT_EQ(cpuAccept(cpuShowValues(s), s).mtgsMessage, nullptr);
}

// Changing only the numbers keeps the word: no capture, the numbers are in at once.
TEST_F(OptionsAccept, CpuNumbersOnlyGoInWithoutCapture)
{
    // The texts are read up to the first character that does not fit: "fast" gives 0, "3x" gives 3
    // and "-2" keeps its sign.
    s.Options = 0x471;
    CpuControls c = cpuShowValues(s);
    c.customFps = "60";
    c.frameskipMode = "fast";
    c.framesToRender = "3x";
    c.framesToSkip = "-2";
    const CpuAccepted r = cpuAccept(c, s);
    EXPECT_FALSE(r.optionsChanged);
    EXPECT_EQ(s.CustomFps, 60);
    EXPECT_EQ(s.FrameskipMode, 0);
    EXPECT_EQ(s.ConsecutiveFramesToRender, 3);
    EXPECT_EQ(s.ConsecutiveFramesToSkip, -2);
}

TEST_F(OptionsAccept, NumberFieldsReadNineteenCharactersAsDecimal)
{
    // Leading blanks are skipped, and values beyond 32 bits stick at the nearest limit instead of
    // wrapping. The last two rows show the cut at 19 characters: 19 zeros before "12" leave
    // nothing but zeros, while 18 zeros let the 1 through and lose the 2.
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"60", 60}, {"", 0}, {"abc", 0}, {"12abc", 12}, {" 7", 7}, {"-5", -5}, {"0x10", 0}, {"007", 7},
        {"2147483647", INT32_MAX}, {"2147483648", INT32_MAX}, {"-99999999999", INT32_MIN},
        {"9999999999999999999999", INT32_MAX}, {"000000000000000000012", 0}, {"00000000000000000012", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dialogNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST_F(OptionsAccept, FeatureListStartsWithMmxAndFollowsTheOrder)
{
    EXPECT_EQ(cpuFeatureText(true, true, true, true, true, true), "MMX,SSE,SSE2,SSE3,SSSE3,SSE4.1");
    EXPECT_EQ(cpuFeatureText(true, true, true, false, false, false), "MMX,SSE,SSE2");
    EXPECT_EQ(cpuFeatureText(true, false, true, false, true, false), "MMX,SSE2,SSSE3");
    // Each name after MMX brings its own comma in front, so a list without MMX starts with one.
    EXPECT_EQ(cpuFeatureText(false, true, false, false, false, true), ",SSE,SSE4.1");
    EXPECT_EQ(cpuFeatureText(false, false, false, false, false, false), "");
}

TEST_F(OptionsAccept, CycleStealLevelsOutsideTheBarAreZero)
{
    // Out-of-range levels go to 0, not to the nearest end: 5 does not become 4. The level also
    // indexes cycleStealText, whose last entry used here is 4.
    for (int level : {-1, 5, 7, INT_MIN, INT_MAX})
        EXPECT_EQ(cycleStealLevel(level), 0) << level;
    for (int level = 0; level <= 4; ++level)
        EXPECT_EQ(cycleStealLevel(level), level);
    EXPECT_STREQ(cycleStealText[0], "Speedup for 3D games.\nCurrently off");
    EXPECT_STREQ(cycleStealText[4], "Very large speedup for 3D geometry, will break games in interesting ways.");
}

// A stored level of 7 shows as 0, and the next OK stores 0: that is a change.
TEST_F(OptionsAccept, SpeedHacksLevelSevenShowsAndStoresZero)
{
    s.VUCycleSteal = 7;
    s.EECycleRate = 1;
    s.ESCExits = 1;
    const SpeedHackControls shown = speedHacksShowValues(s);
    EXPECT_EQ(shown.cycleSteal, 0);
    EXPECT_EQ(shown.cycleRate, 1);
    EXPECT_TRUE(shown.escExits);
    // The comparison is with the raw stored 7, not with the 0 it is shown as; otherwise an
    // untouched OK would leave the 7 in place.
    EXPECT_TRUE(speedHacksChanged(shown, s));
    speedHacksStore(shown, s);
    EXPECT_EQ(s.VUCycleSteal, 0);
    EXPECT_FALSE(speedHacksChanged(speedHacksShowValues(s), s));
}

TEST_F(OptionsAccept, SpeedHacksChangeOfAnyOneValueCounts)
{
    // The starting level must not be 0: the last case edits it to 9, which is stored as 0 and
    // would then count as no change.
    s.VUCycleSteal = 2;
    const SpeedHackControls same = speedHacksShowValues(s);
    EXPECT_FALSE(speedHacksChanged(same, s));
    // Each edit gets a fresh copy of the unchanged controls, so exactly one field differs in each
    // check.
    auto changed = [&](auto edit) {
        SpeedHackControls c = same;
        edit(c);
        return speedHacksChanged(c, s);
    };
    EXPECT_TRUE(changed([](SpeedHackControls& c) { c.cycleRate = 2; }));
    EXPECT_TRUE(changed([](SpeedHackControls& c) { c.iopCycleDouble = true; }));
    EXPECT_TRUE(changed([](SpeedHackControls& c) { c.intcStatSlow = true; }));
    EXPECT_TRUE(changed([](SpeedHackControls& c) { c.idleLoopFF = true; }));
    EXPECT_TRUE(changed([](SpeedHackControls& c) { c.escExits = true; }));
    EXPECT_TRUE(changed([](SpeedHackControls& c) { c.vuFlagHack = true; }));
    EXPECT_TRUE(changed([](SpeedHackControls& c) { c.vuMinMax = true; }));
    EXPECT_TRUE(changed([](SpeedHackControls& c) { c.cycleSteal = 4; }));
    // The stored rate is 0, and 5 is converted to 0 before the comparison, so nothing differs.
    EXPECT_FALSE(changed([](SpeedHackControls& c) { c.cycleRate = 5; })) << "an unknown rate reads as 0";
    EXPECT_TRUE(changed([](SpeedHackControls& c) { c.cycleSteal = 9; })) << "9 is stored as 0";
}

TEST_F(OptionsAccept, ArgumentsKeepAtMost255Characters)
{
    char arguments[256];
    // The buffer starts without any zero byte, so the string comparisons below hold only if
    // argumentsAccept writes the terminator itself. With 300 characters offered, 255 are kept and
    // the last byte ends the text.
    std::memset(arguments, 'x', sizeof arguments);
    argumentsAccept(std::string(300, 'a'), arguments);
    EXPECT_EQ(std::string(arguments), std::string(255, 'a'));
    argumentsAccept("", arguments);
    EXPECT_STREQ(arguments, "");
    argumentsAccept("-v file.m2v", arguments);
    EXPECT_STREQ(arguments, "-v file.m2v");
}

TEST_F(OptionsAccept, LoggingBoxesAreTheBits)
{
    for (uint32_t flags : {0u, 1u, 0x80000000u, 0xa5a5a5a5u, 0xffffffffu}) {
        const LoggingControls c = loggingShowValues(flags);
        // The round trip alone would also pass if both routines numbered the boxes backwards; this
        // ties box 31 to the top bit.
        EXPECT_EQ(c.bits[31], (flags >> 31) != 0);
        EXPECT_EQ(loggingAccept(c), flags) << std::hex << flags;
    }
}

TEST_F(OptionsAccept, GameFixesCaptureOnlyOnAChangedWord)
{
    // Six boxes cover 0x3f, and the new word is built from them alone. A stored bit outside them
    // is lost on OK and counts as a change: 0x40 becomes 0 and 0x7f becomes 0x3f.
    const struct {
        int32_t before;
        int32_t boxes; // the ticked boxes as bits
        int32_t after;
        bool changed;
    } cases[] = {{0, 0, 0, false}, {0x3f, 0x3f, 0x3f, false}, {0, 0x10, 0x10, true}, {0x21, 0x01, 0x01, true},
        {0x40, 0, 0, true}, {0x7f, 0x3f, 0x3f, true}};
    for (const auto& c : cases) {
        s.GameFixes = c.before;
        // The show routine serves here to turn the wanted boxes into controls, while s keeps the
        // word from before for the comparison.
        GameFixControls controls = gameFixesShowValues(c.boxes);
        EXPECT_EQ(gameFixesAccept(controls, s), c.changed) << c.before;
        EXPECT_EQ(s.GameFixes, c.after) << c.before;
    }
}

TEST_F(OptionsAccept, StripBaseOnlyWhereTheMatchEndsAtASeparator)
{
    // Letter case is ignored, and all separators after the base go with it. "C:\Kovra2" starts
    // with the base too, but the next character is a 2, so it stays whole. A base that itself ends
    // in a separator matches as well, and an empty base strips nothing.
    const struct {
        std::string base, path, stripped;
    } cases[] = {
        {"C:\\Kovra", "C:\\Kovra\\memcards\\Mcd001.ps2", "memcards\\Mcd001.ps2"},
        {"C:\\Kovra", "c:\\KOVRA\\memcards\\a.ps2", "memcards\\a.ps2"},
        {"C:\\Kovra", "C:\\Kovra\\\\/x.ps2", "x.ps2"},
        {"C:\\Kovra", "C:\\Kovra2\\x.ps2", "C:\\Kovra2\\x.ps2"},
        {"C:\\Kovra", "C:\\Kovra", ""},
        {"C:\\Kovra", "C:\\Kov", "C:\\Kov"},
        {"C:\\Kovra", "D:\\Kovra\\x.ps2", "D:\\Kovra\\x.ps2"},
        {"C:\\Kovra", "memcards\\x.ps2", "memcards\\x.ps2"},
        {"C:\\", "C:\\x.ps2", "x.ps2"},
        {"/home/u/kovra", "/home/u/kovra/memcards/a.ps2", "memcards/a.ps2"},
        {"/home/u/kovra", "/home/u/kovra-old/a.ps2", "/home/u/kovra-old/a.ps2"},
        {"", "C:\\x.ps2", "C:\\x.ps2"},
    };
    for (const auto& c : cases) {
        emuSettings.folders.workingFolder = c.base;
        EXPECT_EQ(pathStripBase(c.path), c.stripped) << c.base << " | " << c.path;
    }
}

// Opening puts the slot's default into an empty path, slot 2 as slot 1, and the edits show
// the paths without the base folder.
TEST_F(OptionsAccept, MemcardOpeningFillsEmptyPathsWithTheirDefaults)
{
    s.Slot1_Path[0] = '\0';
    std::snprintf(s.Slot2_Path, sizeof s.Slot2_Path, "%s", "/cards/mine.ps2");
    MemcardEdits edits = memcardShowValues(s);
    // The setting itself is filled in at opening, before any OK; the edit holds the same path
    // after the base is stripped.
    EXPECT_EQ(std::string(s.Slot1_Path), settingsDefaultCardPath(s, 0));
    EXPECT_EQ(edits.slot[0], std::string("memcards") + kPathSeparator + "Mcd001.ps2");
    EXPECT_EQ(edits.slot[1], "/cards/mine.ps2");

    // The slots now swap roles, which shows that each one is filled independently and that a path
    // already set is left alone.
    std::snprintf(s.Slot1_Path, sizeof s.Slot1_Path, "%s", "memcards/x.ps2");
    s.Slot2_Path[0] = '\0';
    edits = memcardShowValues(s);
    EXPECT_EQ(std::string(s.Slot2_Path), settingsDefaultCardPath(s, 1));
    EXPECT_EQ(edits.slot[1], std::string("memcards") + kPathSeparator + "Mcd002.ps2");
    EXPECT_EQ(edits.slot[0], "memcards/x.ps2");
}

TEST_F(OptionsAccept, MemcardOkStoresPathsRelativeToTheBaseInAnyCase)
{
    // The base is matched without regard to case, but what follows keeps the letters typed. The
    // last edit is 301 characters long and is cut to 254: the slash and 253 letters.
    const struct {
        std::string edit, stored;
    } cases[] = {
        {"memcards/Mcd001.ps2", "memcards/Mcd001.ps2"},
        {in("memcards/a.ps2"), "memcards/a.ps2"},
        {"/HOME/USER/KOVRA/b.ps2", "b.ps2"},
        {"/home/user/Kovra2/c.ps2", "/home/user/Kovra2/c.ps2"},
        {"/elsewhere/d.ps2", "/elsewhere/d.ps2"},
        {"", ""},
        {std::string(300, 'z').insert(0, "/"), "/" + std::string(253, 'z')},
    };
    for (const auto& c : cases) {
        const MemcardEdits edits = {{c.edit, "other.ps2"}};
        memcardAccept(edits, s, false);
        EXPECT_EQ(std::string(s.Slot1_Path), c.stored) << c.edit;
        EXPECT_EQ(std::string(s.Slot2_Path), "other.ps2");
    }
}

// While a state is live a slot is re-inserted when it is disabled or its text changed.
TEST_F(OptionsAccept, MemcardOkReinsertsDisabledOrChangedSlotsOfALiveState)
{
    // The edit is compared after the base is stripped, so the full path in the last row equals the
    // stored one. That comparison does respect case: "MCD001" counts as a new file. The enabled
    // flags come from the settings, since the edits carry nothing but paths.
    const struct {
        bool live;
        bool enabled1, enabled2;
        std::string edit1;
        bool reinsert1, reinsert2;
    } cases[] = {
        {false, true, true, "new.ps2", false, false},
        {false, false, false, "memcards/Mcd001.ps2", false, false},
        {true, true, true, "memcards/Mcd001.ps2", false, false},
        {true, true, true, "new.ps2", true, false},
        {true, false, true, "memcards/Mcd001.ps2", true, false},
        {true, true, false, "memcards/Mcd001.ps2", false, true},
        {true, true, true, "memcards/MCD001.ps2", true, false},
        {true, true, true, in("memcards/Mcd001.ps2"), false, false},
    };
    for (const auto& c : cases) {
        // memcardAccept overwrites the stored paths, so every row has to put them back before it
        // can test for a change.
        std::snprintf(s.Slot1_Path, sizeof s.Slot1_Path, "%s", "memcards/Mcd001.ps2");
        std::snprintf(s.Slot2_Path, sizeof s.Slot2_Path, "%s", "memcards/Mcd002.ps2");
        s.Slot1_Enabled = c.enabled1;
        s.Slot2_Enabled = c.enabled2;
        const MemcardEdits edits = {{c.edit1, "memcards/Mcd002.ps2"}};
        const MemcardAccepted r = memcardAccept(edits, s, c.live);
        EXPECT_EQ(r.reinsert[0], c.reinsert1) << c.edit1 << " live " << c.live;
        EXPECT_EQ(r.reinsert[1], c.reinsert2) << c.edit1 << " live " << c.live;
    }
}

// A path whose join with the base is too long throws, naming the path, and neither slot's
// setting changes.
TEST_F(OptionsAccept, MemcardPathTooLongLeavesBothSettings)
{
    std::snprintf(s.Slot1_Path, sizeof s.Slot1_Path, "%s", "one.ps2");
    std::snprintf(s.Slot2_Path, sizeof s.Slot2_Path, "%s", "two.ps2");
    // 240 characters fit on their own, but with the 16 of the base and a separator the joined path
    // reaches 257.
    const std::string longName(240, 'n');
    // The second pair has its bad path in slot 2. Slot 1 must still read "one.ps2" afterwards, so
    // both paths have to be checked before either is stored.
    for (const MemcardEdits& edits : {MemcardEdits{{longName, "fine.ps2"}}, MemcardEdits{{"fine.ps2", longName}}}) {
        try {
            memcardAccept(edits, s, true);
            ADD_FAILURE() << "no exception";
        } catch (const Exception::PathTooLong& ex) {
            EXPECT_NE(ex.message.find(longName), std::string::npos) << ex.message;
        }
        EXPECT_STREQ(s.Slot1_Path, "one.ps2");
        EXPECT_STREQ(s.Slot2_Path, "two.ps2");
    }
    // Browsing applies the same length check and the same stripping as OK, so a path it puts into
    // the edit is in the form OK would store.
    EXPECT_THROW(memcardBrowseText(longName), Exception::PathTooLong);
    EXPECT_EQ(memcardBrowseText(in("memcards/c.ps2")), "memcards/c.ps2");
    EXPECT_EQ(memcardBrowseText("/x/" + longName), "/x/" + longName) << "an absolute name joins to itself";
}

} // namespace
