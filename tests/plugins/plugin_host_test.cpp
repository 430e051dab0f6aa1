/*
 * Takes the plugin host through loading, initialising, opening, closing, shutting down and
 * releasing, and checks what each step did. The evidence comes from three places: the journal that
 * the project's plugins write, the captured message boxes and log, and the host's own globals such
 * as pluginOpenMask and pluginsLoaded. The expected journals are built from the order tables
 * below, joined with concat. Tests clear the journal just before the step they examine, so that it
 * holds that step's lines alone. Some tests replace a bound entry point or bind a deliberately
 * incomplete library to reach the failure paths.
 */
#include <algorithm>
#include <functional>

#include "gs/gs_link.h"
#include "iop/disc.h"
#include "plugin_fixture.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kIso = KOVRA_TEST_ISO;

// The PAD line appears twice because the version is asked once per port, although both ports use
// the same file.
const Lines kLoadOrder = {
    "PS2EgetLibVersion2 GS",   "PS2EgetLibVersion2 PAD",  "PS2EgetLibVersion2 PAD", "PS2EgetLibVersion2 SPU2",
    "PS2EgetLibVersion2 CDVD", "PS2EgetLibVersion2 DEV9", "PS2EgetLibVersion2 USB", "PS2EgetLibVersion2 FW",
};

const Lines kInitOrder = {
    "GSinit", "PADinit 1", "PADinit 2", "SPU2init", "CDVDinit", "DEV9init", "USBinit", "FWinit",
};

// The disc source opens before the GS, and the GS before the pads, which are handed its driver
// information, once for each port. Callbacks are registered before the plugin they belong to is
// opened.
Lines openOrder()
{
    return {
        // The disc layer identifies the disc as soon as the source has opened it.
        "CDVDopen " + kIso,
        "CDVDgetTrayStatus",
        "CDVDgetDiskType",
        "GSsetBaseMem",
        "GSirqCallback",
        "GSopen KOVRA 0",
        "GSsetFrameLimit 1",
        "GSgetDriverInfo",
        "PADgsDriverInfo record",
        "PADgsDriverInfo record",
        "PADopen",
        "PADopen",
        "SPU2irqCallback",
        "SPU2open",
        "DEV9irqCallback",
        "DEV9irqHandler",
        "DEV9open",
        "USBirqCallback",
        "USBirqHandler",
        "USBsetRAM",
        "USBopen",
        "FWirqCallback",
        "FWopen",
        // The drive controller identifies the game; no boot file is read here, so the CRC is 0.
        "GSsetGameCRC 00000000 0",
    };
}

// This is not the opening order reversed: the pads close before the GS, and SPU2 closes last. The
// failed-open cases below expect parts of this same sequence.
const Lines kCloseOrder = {
    "PADclose", "PADclose", "GSclose", "CDVDclose", "DEV9close", "USBclose", "FWclose", "SPU2close",
};

const Lines kShutdownOrder = {
    "GSshutdown",   "PADshutdown",  "PADshutdown", "SPU2shutdown",
    "CDVDshutdown", "DEV9shutdown", "USBshutdown", "FWshutdown",
};

// The libraries unload in release order; the pad's file goes with its second handle.
const Lines kReleaseOrder = {
    "unload GS", "unload PAD", "unload SPU2", "unload CDVD", "unload DEV9", "unload USB", "unload FW",
};

Lines concat(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Compares whole lines, so "CDVDopen " matches only an open that was given no path, not one
// followed by a file name.
bool contains(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Stands in for a pad's or the FW's open entry. Any nonzero result would do, as the host takes
// zero for success.
int32_t PS2E_CALL refuseOpen(void*)
{
    return 1;
}

// GSopen takes three arguments, so it needs a refusing function of its own.
int32_t PS2E_CALL refuseGsOpen(void*, const char*, int32_t)
{
    return 1;
}

} // namespace

TEST_F(PluginHostTest, LifeCycleRunsInTheOrdersOfTheHost)
{
    // Blanked so that the name checked below must have come from the ini.
    memset(emuSettings.PAD2, 0, sizeof emuSettings.PAD2);
    loadIniNamingProjectLibraries();
    EXPECT_STREQ(emuSettings.PAD2, libName("padScript").c_str());
    EXPECT_EQ(emuSettings.Options, 1024u);
    ASSERT_EQ(pluginsLoadAll(), 0) << boxes();
    EXPECT_TRUE(pluginsLoaded);
    // Loading only asks for versions; no init or open entry is called yet.
    EXPECT_EQ(journal(), kLoadOrder);
    // One pad file for both ports is one module.
    EXPECT_EQ(pluginLibPAD1, pluginLibPAD2);

    clearJournal();
    activeDiscSource = cdvdPluginSource;
    ASSERT_EQ(pluginsOpen(kIso.c_str()), 0) << boxes();
    EXPECT_TRUE(pluginsInited);
    // One bit for each of the eight plugins, so 0xFF means that everything is open.
    EXPECT_EQ(pluginOpenMask, 0xFF);
    EXPECT_TRUE(gsOpened);
    // The first open also initialises, since nothing has done so before. All init calls come ahead
    // of the first open call.
    EXPECT_EQ(journal(), concat({kInitOrder, openOrder()}));

    clearJournal();
    // True closes the GS along with the rest, while false would leave it open.
    pluginsClose(true);
    EXPECT_EQ(pluginOpenMask, 0);
    EXPECT_FALSE(gsOpened);
    pluginsShutdown();
    EXPECT_FALSE(pluginsInited);
    pluginsRelease();
    EXPECT_FALSE(pluginsLoaded);
    EXPECT_EQ(pluginLibGS, nullptr);
    EXPECT_EQ(pluginLibFW, nullptr);
    // The journal was last cleared before the close, so it covers closing, shutting down and
    // releasing in one run.
    EXPECT_EQ(journal(), concat({kCloseOrder, kShutdownOrder, kReleaseOrder}));
    EXPECT_TRUE(capturedBoxes().empty()) << boxes();
}

TEST_F(PluginHostTest, CloseWithoutGsKeepsTheGsOpenAndReleaseShutsDownFirst)
{
    openAll();
    clearJournal();
    pluginsClose(false);
    // Only the GS bit is left, which lets the next open skip the GS and open the other seven.
    EXPECT_EQ(pluginOpenMask, kPluginOpenGS);
    EXPECT_TRUE(gsOpened);
    // Reopening opens what was closed and identifies the disc again.
    ASSERT_EQ(pluginsOpen(kIso.c_str()), 0);
    EXPECT_EQ(pluginOpenMask, 0xFF);
    // Everything open: a further open opens nothing.
    ASSERT_EQ(pluginsOpen(kIso.c_str()), 0);

    clearJournal();
    pluginsRelease();
    // A single release call on open plugins does the closing and shutting down itself, in the same
    // order as the three separate calls.
    EXPECT_EQ(journal(), concat({kCloseOrder, kShutdownOrder, kReleaseOrder}));
}

TEST_F(PluginHostTest, AFailedOpenClosesEveryPluginOpenedBefore)
{
    ASSERT_EQ(pluginsLoadAll(), 0);
    activeDiscSource = cdvdPluginSource;
    // Each plugin in turn refuses to open; what opened before it closes in the close order.
    const struct {
        const char* name;
        std::function<void()> refuse;
        // The initialiser in the capture copies the entry point while the table is being built.
        // That has to happen after the load has bound the real function and before refuse replaces
        // it.
        std::function<void()> restore;
        // The expected tail of the journal. When PAD2 refuses, only PAD1 is open, hence a single
        // PADclose; when FW refuses, the other seven are closed.
        Lines closes;
    } cases[] = {
        {"GS", [] { GSopen = refuseGsOpen; }, [saved = GSopen] { GSopen = saved; }, {"CDVDclose"}},
        {"PAD2", [] { PAD2open = refuseOpen; }, [saved = PAD2open] { PAD2open = saved; },
         {"PADclose", "GSclose", "CDVDclose"}},
        {"FW", [] { FWopen = refuseOpen; }, [saved = FWopen] { FWopen = saved; },
         {"PADclose", "PADclose", "GSclose", "CDVDclose", "DEV9close", "USBclose", "SPU2close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearJournal();
        capturedBoxes().clear();
        c.refuse();
        EXPECT_EQ(pluginsOpen(kIso.c_str()), -1);
        // Restored before the checks, so that the next case starts with working plugins.
        c.restore();
        EXPECT_EQ(pluginOpenMask, 0);
        EXPECT_FALSE(gsOpened);
        EXPECT_EQ(capturedBoxes(), Lines{"Error Opening " + std::string(c.name) + " Plugin"});
        Lines calls = journal();
        // Guards the iterator arithmetic below, which would step before the beginning if fewer
        // calls were recorded than expected.
        ASSERT_GE(calls.size(), c.closes.size());
        // Only the tail is compared, because the journal also holds the open calls that came
        // before the refusal and, in the first case, the init calls.
        EXPECT_EQ(Lines(calls.end() - c.closes.size(), calls.end()), c.closes);
    }
}

TEST_F(PluginHostTest, ACdvdOpenFailureWhileRunningAnElfGoesOnWithoutTheDisc)
{
    ASSERT_EQ(pluginsLoadAll(), 0);
    activeDiscSource = cdvdPluginSource;
    // This mode is what turns a disc failure into a warning. With the 0 from SetUp the same
    // failure ends the open, as the next test shows.
    bootMode = 1;
    captureLogBegin();
    // With no path the image plugin cannot open a disc, yet the host still reports success.
    EXPECT_EQ(pluginsOpen(nullptr), 0) << boxes();
    std::string log = captureLogEnd();
    EXPECT_NE(log.find("Running ELF File Without CDVD Plugin Support!"), std::string::npos) << log;
    EXPECT_TRUE(cdvdPluginMissing);
    // Everything but the disc source is open.
    EXPECT_EQ(pluginOpenMask, 0xFF & ~kPluginOpenCDVD);
    Lines calls = journal();
    EXPECT_TRUE(contains(calls, "CDVDopen "));
    EXPECT_TRUE(capturedBoxes().empty()) << boxes();

    // Until an initialisation clears the mark, the disc source is not tried again.
    pluginsClose(true);
    clearJournal();
    // Even with a valid path the open succeeds without touching the disc source, because
    // cdvdPluginMissing is still set.
    EXPECT_EQ(pluginsOpen(kIso.c_str()), 0);
    EXPECT_FALSE(contains(journal(), "CDVDopen " + kIso));
    // After a shutdown the next open has to initialise again, and that clears the mark.
    pluginsShutdown();
    EXPECT_EQ(pluginsOpen(kIso.c_str()), 0);
    EXPECT_FALSE(cdvdPluginMissing);
    EXPECT_TRUE(pluginOpenMask & kPluginOpenCDVD);
}

TEST_F(PluginHostTest, ACdvdOpenFailureOtherwiseFailsTheOpen)
{
    ASSERT_EQ(pluginsLoadAll(), 0);
    activeDiscSource = cdvdPluginSource;
    // An empty path fails the disc open just as a null one does, but bootMode is 0 here, so the
    // host shows a box and leaves nothing open.
    EXPECT_EQ(pluginsOpen(""), -1);
    EXPECT_EQ(capturedBoxes(), Lines{"Error Opening CDVD Plugin"});
    EXPECT_EQ(pluginOpenMask, 0);
    EXPECT_FALSE(cdvdPluginMissing);
}

TEST_F(PluginHostTest, WithNoDiscSourceChosenTheImageReaderStandsIn)
{
    ASSERT_EQ(pluginsLoadAll(), 0);
    // activeDiscSource is still zeroed by SetUp, so the host has to choose a source itself.
    ASSERT_EQ(pluginsOpen(kIso.c_str()), 0) << boxes();
    EXPECT_EQ(activeDiscSource.CDVDinit, isoDiscSource.CDVDinit);
    // The CDVD plugin is loaded but is not the active source, so its init entry is not called.
    EXPECT_FALSE(contains(journal(), "CDVDinit"));
}

TEST_F(PluginHostTest, ClosingPadsAndGsAndReinitialisingTheGs)
{
    // Before initialisation there is no GS to restart.
    pluginsReinitGs();
    EXPECT_TRUE(journal().empty());

    openAll();
    clearJournal();
    pluginsReinitGs();
    // The GS is initialised again but not reopened, so a pluginsOpen must follow before it can be
    // used. The parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(journal(), (Lines{"PADclose", "PADclose", "GSclose", "GSshutdown", "GSinit"}));
    EXPECT_EQ(pluginOpenMask, 0xFF & ~(kPluginOpenPAD1 | kPluginOpenPAD2 | kPluginOpenGS));

    ASSERT_EQ(pluginsOpen(kIso.c_str()), 0);
    clearJournal();
    pluginsClosePadsAndGs();
    EXPECT_EQ(journal(), (Lines{"PADclose", "PADclose", "GSclose"}));
    EXPECT_EQ(pluginOpenMask, 0xFF & ~(kPluginOpenPAD1 | kPluginOpenPAD2 | kPluginOpenGS));
}

TEST_F(PluginHostTest, ReleaseAfterAPartialLoadDoesNothing)
{
    // The load takes GS, PAD1, PAD2 in that order, so a missing PAD2 stops it with the first two
    // already bound.
    snprintf(emuSettings.PAD2, sizeof emuSettings.PAD2, "%s", libName("noSuchPad").c_str());
    EXPECT_EQ(pluginsLoadAll(), -1);
    EXPECT_FALSE(pluginsLoaded);
    void* gs = pluginLibGS;
    ASSERT_NE(gs, nullptr);
    clearJournal();
    pluginsRelease();
    // pluginsLoaded was not set, so the release leaves the handles as they are. TearDown's reload
    // gets rid of them.
    EXPECT_EQ(pluginLibGS, gs);
    EXPECT_NE(pluginLibPAD1, nullptr);
    EXPECT_TRUE(journal().empty());
}

TEST_F(PluginHostTest, ABadLibraryIsRefusedWithTheSystemsReasonAndALaterLoadWorks)
{
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the host tries to load it.
    std::ofstream(folder_ / libName("notALibrary")) << "this is text, not a library\n";
    const std::string folderText = folder_.string();
    const struct {
        std::string name;
        // An empty name yields the folder alone, with no separator after it.
        std::string pathInBox;
    } cases[] = {
        {libName("noSuchGs"), folderText + kPathSeparator + libName("noSuchGs")},
        {libName("notALibrary"), folderText + kPathSeparator + libName("notALibrary")},
        {"", folderText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        snprintf(emuSettings.folders.PluginsDir, sizeof emuSettings.folders.PluginsDir, "%s", folderText.c_str());
        snprintf(emuSettings.GS, sizeof emuSettings.GS, "%s", c.name.c_str());
        capturedBoxes().clear();
        EXPECT_EQ(pluginsLoadAll(), -1);
        // GS is the first library loaded, so its failure leaves no handle and produces exactly one
        // box.
        EXPECT_EQ(pluginLibGS, nullptr);
        ASSERT_EQ(capturedBoxes().size(), 1u);
        const std::string prefix = "Could Not Load GS Plugin '" + c.pathInBox + "': ";
        const std::string& box = capturedBoxes()[0];
        EXPECT_EQ(box.substr(0, prefix.size()), prefix);
        // The reason is the system's own wording and differs between platforms, so only its
        // presence is checked.
        EXPECT_GT(box.size(), prefix.size()) << "no reason given: " << box;
    }
    nameProjectLibraries();
    capturedBoxes().clear();
    EXPECT_EQ(pluginsLoadAll(), 0) << boxes();
}

TEST_F(PluginHostTest, TheKindAndVersionCheckAndMandatoryExports)
{
    const std::string testDir = KOVRA_TEST_PLUGINS_DIR;
    // Binds one library directly, without the settings, so the full path is passed in. The box
    // names the file without its folder, and gives the version found before the version wanted.
    EXPECT_EQ(pluginBindGs(pathJoin(testDir, libName("gsWrongVersion"))), -1);
    EXPECT_EQ(capturedBoxes(),
              Lines{"Can't load '" + libName("gsWrongVersion") + "', wrong PS2E version (5 != 6)"});

    capturedBoxes().clear();
    EXPECT_EQ(pluginBindGs(pathJoin(testDir, libName("gsNoReadFifo"))), -1);
    ASSERT_EQ(capturedBoxes().size(), 1u);
    const std::string prefix = libName("gsNoReadFifo") + ": Error loading GSreadFIFO: ";
    EXPECT_EQ(capturedBoxes()[0].substr(0, prefix.size()), prefix);
    EXPECT_GT(capturedBoxes()[0].size(), prefix.size()) << "no reason given";

    // A pad file is no GS: the pad kind's version is 2.
    capturedBoxes().clear();
    EXPECT_EQ(pluginBindGs(pathJoin(KOVRA_PLUGINS_DIR, libName("padScript"))), -1);
    EXPECT_EQ(capturedBoxes(), Lines{"Can't load '" + libName("padScript") + "', wrong PS2E version (2 != 6)"});
}

TEST_F(PluginHostTest, MissingOptionalExportsGetTheirDefaults)
{
    ASSERT_EQ(pluginBindGs(pathJoin(KOVRA_TEST_PLUGINS_DIR, libName("gsMinimal"))), 0) << boxes();
    // These have no default and stay null, so a caller has to test them before calling.
    for (void* fn : {(void*)GSsetFrameSkip, (void*)GSsetFrameLimit, (void*)GSgifSoftReset, (void*)GSsetGameCRC,
                     (void*)GSreadFIFO2, (void*)GSgetDriverInfo, (void*)GSgetLastTag})
        EXPECT_EQ(fn, nullptr);
    EXPECT_EQ(GSkeyEvent, defaultGSkeyEvent);
    EXPECT_EQ(GSirqCallback, defaultGSirqCallback);

    // From here on the defaults are called to show that they can be: those without a result only
    // have to return.
    PluginKeyEvent key{1, kKeyPress};
    GSkeyEvent(&key);
    GSmakeSnapshot("snaps");
    GSirqCallback(gsRaiseIrq);
    GSconfigure();
    GSabout();
    EXPECT_EQ(GStest(), 0);
    for (int32_t mode : {kFreezeLoad, kFreezeSave, kFreezeSize}) {
        // 77 is a marker that shows whether the default wrote the size. The GS default sets it to
        // 0 in all three modes.
        PluginFreezeData data{77, nullptr};
        EXPECT_EQ(GSfreeze(mode, &data), 0);
        EXPECT_EQ(data.size, 0) << mode;
    }

    // The pad and the null plugins rely on the defaults for the rest.
    ASSERT_EQ(pluginsLoadAll(), 0) << boxes();
    PluginFreezeData data{77, nullptr};
    EXPECT_EQ(PAD1freeze(kFreezeSave, &data), 0);
    // The pad default differs from the GS one: a save leaves the size at 77, and only the size
    // query sets it to 0.
    EXPECT_EQ(data.size, 77);
    EXPECT_EQ(PAD2freeze(kFreezeSize, &data), 0);
    EXPECT_EQ(data.size, 0);
    EXPECT_EQ(PAD1setSlot(1, 1), 1);
    EXPECT_EQ(PAD2setSlot(2, 2), 0);
    EXPECT_EQ(PAD1queryMtap(1), 0);
    EXPECT_EQ(PAD1test(), 0);
    PAD1configure();
    PAD2about();
    const struct {
        const char* name;
        int32_t (*freeze)(int32_t, PluginFreezeData*);
        int32_t (*test)();
        void (*configure)();
        void (*about)();
    } nulls[] = {
        {"SPU2", SPU2freeze, SPU2test, SPU2configure, SPU2about},
        {"DEV9", DEV9freeze, DEV9test, DEV9configure, DEV9about},
        {"USB", USBfreeze, USBtest, USBconfigure, USBabout},
        {"FW", FWfreeze, FWtest, FWconfigure, FWabout},
        {"CDVD", nullptr, CDVDtest, CDVDconfigure, CDVDabout},
    };
    for (const auto& n : nulls) {
        SCOPED_TRACE(n.name);
        // CDVD has no freeze entry in this table, so its row holds null and the check is skipped.
        if (n.freeze) {
            PluginFreezeData record{55, nullptr};
            EXPECT_EQ(n.freeze(kFreezeSave, &record), 0);
            // On a save these defaults clear the size, unlike the pad's.
            EXPECT_EQ(record.size, 0);
        }
        EXPECT_EQ(n.test(), 0);
        n.configure();
        n.about();
    }
    CDVDnewDiskCB(cdvdNewDiscCallback);
}

TEST_F(PluginHostTest, AGsWithoutOptionalExportsOpensWithTheNotice)
{
    // A rooted name is taken as it is, outside the plugins folder.
    snprintf(emuSettings.GS, sizeof emuSettings.GS, "%s",
             pathJoin(KOVRA_TEST_PLUGINS_DIR, libName("gsMinimal")).c_str());
    // Capturing starts before the load, so that a notice from either loading or opening is caught.
    captureLogBegin();
    openAll();
    std::string log = captureLogEnd();
    EXPECT_NE(log.find("Notice: GS Plugin does not implement GSsetFrameLimit."), std::string::npos) << log;
    // The minimal GS exports no GSgetDriverInfo, and the host must skip the call instead of going
    // through a null pointer.
    EXPECT_FALSE(contains(journal(), "GSgetDriverInfo"));
    EXPECT_TRUE(gsOpened);
}

TEST_F(PluginHostTest, GsprintfCutsALongLineToItsBuffer)
{
    ASSERT_EQ(pluginBindGs(pathJoin(KOVRA_TEST_PLUGINS_DIR, libName("gsMinimal"))), 0) << boxes();
    // Makes sure that the host's default is under test and not a function exported by the library.
    ASSERT_EQ(GSprintf, defaultGSprintf);
    const std::string longText(2000, 'x');
    captureLogBegin();
    GSprintf(0, "%d:%s", 42, longText.c_str());
    std::string log = captureLogEnd();
    // "42:" takes 3 characters and 508 more make 511, which with the terminating zero fills a
    // buffer of 512.
    EXPECT_NE(log.find("42:" + std::string(508, 'x')), std::string::npos);
    // One more x in a row would mean that the text ran past that limit.
    EXPECT_EQ(log.find(std::string(509, 'x')), std::string::npos);
}
