// The whole machine with the project's own plugin libraries: the scripted pad presses the
// keys at chosen fields, the recording GS shows the GS stream and keeps a state of its own
// (a vsync count and a digest of its GIF data on every vsync line) that only GSfreeze
// carries across a close or into a fresh start. A slot saved with F1 and loaded with F3,
// an Escape that closes the GS and a new run, and an F11 recording replayed all give the
// GS its state back and the same stream.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/interpreter.h"
#include "ee/vtlb.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "gs/gs_link.h"
#include "gs/gs_thread.h"
#include "iop/disc.h"
#include "savestate_fields.h"
#include "savestate_machine.h"
#include "support/test_env.h"
#include "system/function_keys.h"
#include "system/gui_run.h"
#include "system/patch.h"
#include "system/plugin_lifecycle.h"
#include "system/savestate.h"

namespace {

using Lines = std::vector<std::string>;

constexpr uint32_t kResult = 0x00180000;
constexpr uint32_t kKeyF3 = kKeyF1 + 2;
constexpr uint32_t kKeyF11 = kKeyF1 + 10;

#ifdef _WIN32
constexpr const char* kLibSuffix = ".dll";
#else
constexpr const char* kLibSuffix = ".so";
#endif

// Every export pointer of the seven kinds, kept and put back as one block.
struct PluginExports {
#define PLUGIN_FIELD(name, need, result, params) name##Fn name;
#define PLUGIN_PAD_FIELD(op, need, result, params) PAD##op##Fn PAD1##op, PAD2##op;
    PS2E_PLUGIN_EXPORTS(PLUGIN_FIELD, PLUGIN_PAD_FIELD, PLUGIN_FIELD)
#undef PLUGIN_FIELD
#undef PLUGIN_PAD_FIELD

    static PluginExports current()
    {
        PluginExports s;
#define PLUGIN_SAVE(name, need, result, params) s.name = ::name;
#define PLUGIN_PAD_SAVE(op, need, result, params) s.PAD1##op = ::PAD1##op, s.PAD2##op = ::PAD2##op;
        PS2E_PLUGIN_EXPORTS(PLUGIN_SAVE, PLUGIN_PAD_SAVE, PLUGIN_SAVE)
#undef PLUGIN_SAVE
#undef PLUGIN_PAD_SAVE
        return s;
    }
    void install() const
    {
#define PLUGIN_LOAD(name, need, result, params) ::name = name;
#define PLUGIN_PAD_LOAD(op, need, result, params) ::PAD1##op = PAD1##op, ::PAD2##op = PAD2##op;
        PS2E_PLUGIN_EXPORTS(PLUGIN_LOAD, PLUGIN_PAD_LOAD, PLUGIN_LOAD)
#undef PLUGIN_LOAD
#undef PLUGIN_PAD_LOAD
    }
};

// The recording GS, the scripted pad on both ports and the null SPU2, DEV9, USB and FW,
// bound once for the whole process. The library handles stay with this binding, so that no
// later load elsewhere unloads them; the disc source is left out (no disc).
const PluginExports& projectPlugins()
{
    static const PluginExports bound = [] {
        const PluginExports before = PluginExports::current();
        void** handles[] = {&pluginLibGS, &pluginLibPAD1, &pluginLibPAD2, &pluginLibSPU2, &pluginLibDEV9,
            &pluginLibUSB, &pluginLibFW};
        void* kept[std::size(handles)];
        for (size_t i = 0; i < std::size(handles); ++i) {
            kept[i] = *handles[i];
            *handles[i] = nullptr;
        }
        const std::string dir = KOVRA_PLUGINS_DIR;
        auto lib = [&](const char* stem) { return pathJoin(dir, std::string(stem) + kLibSuffix); };
        EXPECT_EQ(pluginBindGs(lib("gsRecord")), 0);
        EXPECT_EQ(pluginBindPad1(lib("padScript")), 0);
        EXPECT_EQ(pluginBindPad2(lib("padScript")), 0);
        EXPECT_EQ(pluginBindSpu2(lib("spu2Null")), 0);
        EXPECT_EQ(pluginBindDev9(lib("dev9Null")), 0);
        EXPECT_EQ(pluginBindUsb(lib("usbNull")), 0);
        EXPECT_EQ(pluginBindFw(lib("fwNull")), 0);
        EXPECT_EQ(GSinit(), 0);
        EXPECT_EQ(SPU2init(), 0);
        EXPECT_EQ(DEV9init(), 0);
        EXPECT_EQ(USBinit(), 0);
        EXPECT_EQ(FWinit(), 0);
        const PluginExports s = PluginExports::current();
        before.install();
        for (size_t i = 0; i < std::size(handles); ++i)
            *handles[i] = kept[i];
        return s;
    }();
    return bound;
}

struct ScriptLine {
    uint32_t field;
    uint32_t key;
};

struct RunResult {
    uint32_t done, checksum, fields;
    Lines record;
};

// The lines after the first one that starts with the marker.
Lines linesAfter(const Lines& lines, const std::string& marker)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(marker, 0) == 0)
            return Lines(lines.begin() + std::ptrdiff_t(i) + 1, lines.end());
    }
    return {};
}

// The first line that starts with the marker; empty when there is none.
std::string lineOf(const Lines& lines, const std::string& marker)
{
    for (const std::string& line : lines) {
        if (line.rfind(marker, 0) == 0)
            return line;
    }
    return {};
}

bool isPathLine(const std::string& line)
{
    return line.rfind("path", 0) == 0;
}

// Only what the guest's run put through the GS: its GIF packets and the vsyncs.
Lines streamLines(const Lines& lines)
{
    Lines out;
    for (const std::string& line : lines) {
        if (isPathLine(line) || line.rfind("vsync", 0) == 0)
            out.push_back(line);
    }
    return out;
}

// Two records of one run from the same point: the same lines as far as both go, and that
// reaches past the last GIF packet of the reference.
void expectSameStream(const Lines& got, const Lines& reference)
{
    size_t lastPath = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        if (isPathLine(reference[i]))
            lastPath = i + 1;
    }
    ASSERT_GT(lastPath, 0u) << "no GIF packet in the reference";
    const size_t common = std::min(got.size(), reference.size());
    ASSERT_GT(common, lastPath) << "the record stops before the guest's last packet";
    EXPECT_EQ(Lines(got.begin(), got.begin() + std::ptrdiff_t(common)),
        Lines(reference.begin(), reference.begin() + std::ptrdiff_t(common)));
}

// The number after "name=" in a record line.
uint32_t lineValue(const std::string& line, const char* name)
{
    const size_t at = line.find(std::string(" ") + name + "=");
    return at == std::string::npos ? ~0u : uint32_t(std::stoul(line.substr(at + std::strlen(name) + 2)));
}

// Parameter: the GS thread runs.
class SavestatePlugins : public SavestateMachine, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        SavestateMachine::SetUp();
        kept.keep(activeDiscSource, saveSlot, gsReplayPollKeys, eeActiveCpu);
        exportsBefore_ = PluginExports::current();
        projectPlugins().install();
        static int serial = 0;
        folder_ = std::filesystem::temp_directory_path()
                  / ("kovra_ssplugins_" + std::to_string(KOVRA_TEST_PID) + "_" + std::to_string(++serial));
        std::filesystem::create_directories(folder_);
        if (GetParam())
            emuSettings.Options |= optMtgs;
        emuSettings.CloseGsOnEscape = 0;
        pluginOpenMask = 0;
        cdvdPluginMissing = true;
        saveSlot = 1;
        gameTitle[0] = 0;
    }
    void TearDown() override
    {
        closePlugins();
        if (padInited_)
            PAD1shutdown();
        setEnv("KOVRA_PAD_SCRIPT", "");
        setEnv("KOVRA_GS_RECORD", "");
        exportsBefore_.install();
        SavestateMachine::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // Everything closed; the GS thread, when it runs, has handed every packet over and ended.
    static void closePlugins()
    {
        gsRecordStop();
        pluginsClose(true);
        if (gsRingThread != nullptr) {
            gsRingThread->close();
            delete gsRingThread;
            gsRingThread = nullptr;
            gsOpened = false;
        }
    }

    // The pad reads its script at its first init, so each run shuts it down and starts it again.
    void useScript(const std::vector<ScriptLine>& script)
    {
        const std::filesystem::path path = folder_ / ("keys" + std::to_string(++files_) + ".txt");
        FILE* file = std::fopen(path.string().c_str(), "wb");
        ASSERT_NE(file, nullptr);
        for (const ScriptLine& s : script)
            std::fprintf(file, "%u 0x%x press\n", s.field, s.key);
        std::fclose(file);
        setEnv("KOVRA_PAD_SCRIPT", path.string());
        if (padInited_)
            PAD1shutdown();
        ASSERT_EQ(PAD1init(1), 0);
        padInited_ = true;
    }

    // A GS record file of its own for what follows.
    void newRecord()
    {
        record_ = (folder_ / ("gs" + std::to_string(++files_) + ".txt")).string();
        setEnv("KOVRA_GS_RECORD", record_);
    }
    Lines recordLines() const { return readLines(record_); }

    static Lines readLines(const std::string& path)
    {
        Lines lines;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // A fresh machine: cold reset, the boot ROM to its hand-off, the guest put there, then
    // the pad on its script and the plugins opened on a new record.
    void boot(const std::vector<ScriptLine>& script)
    {
        closePlugins();
        stateRecoveryClear();
        setEnv("KOVRA_GS_RECORD", "");
        coldReset();
        ExecuteBios();
        ASSERT_EQ(cpuRegs.pc, 0x00100008u);
        for (size_t i = 0; i < guest_savestate_fields_size; ++i)
            vtlbWrite8(0x00100008 + uint32_t(i), guest_savestate_fields[i]);
        useScript(script);
        newRecord();
        ASSERT_EQ(pluginsOpen(nullptr), 0) << (shownBoxes.empty() ? "" : shownBoxes.back());
        ASSERT_NE(pluginOpenMask & kPluginOpenGS, 0);
        sysStateLive = true;
    }

    // The run as the pad's keys steer it; then everything closed and the record read.
    RunResult finish()
    {
        closePlugins();
        return {ramWord(kResult), ramWord(kResult + 4), ramWord(kResult + 8), recordLines()};
    }
    RunResult run()
    {
        guiRunEmulation();
        return finish();
    }

    PluginExports exportsBefore_;
    std::filesystem::path folder_;
    std::string record_;
    int files_ = 0;
    bool padInited_ = false;
};

// F1 mid-run, then a fresh start that loads the slot with F3: after the load the GS gets the
// same stream as after the save, and its vsync count and digest go on from the saved ones.
TEST_P(SavestatePlugins, F3GivesTheGsTheStateF1Saved)
{
    boot({{2, kKeyF1}, {16, kKeyEscape}});
    const RunResult saved = run();
    ASSERT_TRUE(std::filesystem::exists(stateSlotFileName(1)));
    ASSERT_EQ(saved.done, 1u);
    EXPECT_EQ(saved.fields, 8u);
    const Lines savedTail = linesAfter(saved.record, "freeze save");
    ASSERT_FALSE(savedTail.empty()) << "F1 saved no GS state";

    boot({{1, kKeyF3}, {16, kKeyEscape}});
    const RunResult loaded = run();
    EXPECT_EQ(loaded.done, 1u);
    EXPECT_EQ(loaded.checksum, saved.checksum);
    EXPECT_EQ(loaded.fields, saved.fields);
    const Lines loadedTail = linesAfter(loaded.record, "freeze load");
    ASSERT_FALSE(loadedTail.empty()) << "F3 loaded no GS state";
    expectSameStream(loadedTail, savedTail);
    // The load line names the saved count: the GS was not opened anew after the load.
    EXPECT_EQ(lineValue(lineOf(loaded.record, "freeze load"), "frame"),
        lineValue(lineOf(saved.record, "freeze save"), "frame"));
}

// Escape with CloseGsOnEscape closes the GS mid-run; the next run opens it again and gives
// it back the state kept at the close: the GS stream goes on as in a run never stopped.
TEST_P(SavestatePlugins, EscapeClosingTheGsThenANewRunGivesItsStateBack)
{
    emuSettings.CloseGsOnEscape = 1;
    boot({{16, kKeyEscape}});
    const RunResult whole = run();
    ASSERT_EQ(whole.done, 1u);

    boot({{3, kKeyEscape}, {16, kKeyEscape}});
    guiRunEmulation();
    ASSERT_EQ(pluginOpenMask & kPluginOpenGS, 0) << "Escape did not close the GS";
    ASSERT_NE(recoveryGsState, nullptr);
    EXPECT_EQ(ramWord(kResult), 0u) << "the Escape came after the guest's end";
    sysRunProgram(nullptr, false); // resumes from the recovery state
    const RunResult resumed = finish();
    EXPECT_EQ(resumed.done, 1u);
    EXPECT_EQ(resumed.checksum, whole.checksum);
    EXPECT_EQ(resumed.fields, whole.fields);

    // The GS was closed and opened again between a save and a load of its state ...
    const Lines afterSave = linesAfter(resumed.record, "freeze save");
    ASSERT_FALSE(afterSave.empty());
    ASSERT_FALSE(linesAfter(afterSave, "freeze load").empty());
    // ... and the first vsync after the load counts on from the last one before the close.
    uint32_t lastFrame = ~0u;
    for (const std::string& line : resumed.record) {
        if (line.rfind("freeze save", 0) == 0)
            break;
        if (line.rfind("vsync", 0) == 0)
            lastFrame = lineValue(line, "frame");
    }
    const std::string firstVsync = lineOf(linesAfter(afterSave, "freeze load"), "vsync");
    EXPECT_EQ(lineValue(firstVsync, "frame"), lastFrame + 1) << firstVsync;
    expectSameStream(streamLines(resumed.record), streamLines(whole.record));
}

// The GS reads its register page from the memory it was given: with the GS thread that is
// the thread's own copy, which a loaded state must reach as well as the host's.
TEST_P(SavestatePlugins, ALoadedStateGivesTheGsItsRegisterPage)
{
    boot({});
    auto writePmode = [](uint64_t value) { gsRegWrite64(0x12000000, &value); };
    auto vsyncRegs = [this] {
        gsVsyncEvent(0);
        mtgsWaitIdle();
        const std::string line = recordLines().back();
        const size_t at = line.find(" regs=");
        return at == std::string::npos ? line : line.substr(at, 14);
    };
    writePmode(0x0000000000000001ull);
    const std::string saved = vsyncRegs();
    saveTo("sstates/regs.bin");
    writePmode(0x0000000000000066ull);
    ASSERT_NE(vsyncRegs(), saved);
    loadFrom("sstates/regs.bin");
    EXPECT_EQ(vsyncRegs(), saved);
}

// Marks every key the pad hands out in the GS record, so that a test sees where in the
// stream it came (one thread: without the GS thread the lines come in call order).
PADkeyEventFn scriptedKeys;
std::string keyMarkFile;
PluginKeyEvent* PS2E_CALL markedKeys()
{
    PluginKeyEvent* event = scriptedKeys();
    if (event != nullptr && event->evt == kKeyPress) {
        if (FILE* file = std::fopen(keyMarkFile.c_str(), "ab")) {
            std::fprintf(file, "key %x\n", event->key);
            std::fclose(file);
        }
    }
    return event;
}

int replayVsyncs, replayStopAt;
void escapeAtReplayVsync()
{
    if (++replayVsyncs >= replayStopAt) {
        PluginKeyEvent escape = {kKeyEscape, kKeyPress};
        guiKeyEvent(&escape);
    }
}

// Path 1 replays from address 0 of its packet: the address is no part of the stream.
Lines withoutPath1Address(Lines lines)
{
    for (std::string& line : lines) {
        if (line.rfind("path1 addr=", 0) == 0)
            line = "path1" + line.substr(15);
    }
    return lines;
}

// F11 twice records a few frames of GS state file; its replay into the recording GS, from
// the state the file's GSfreeze gives back, shows the recorded stretch of the stream again.
TEST_P(SavestatePlugins, F11RecordingReplaysTheRecordedStream)
{
    const std::string file = pathJoin("sstates", gsStateFileName());
    if (GetParam()) {
        boot({{2, kKeyF11}, {16, kKeyEscape}});
        const RunResult r = run();
        EXPECT_EQ(r.done, 1u);
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_NE(log.text().find("Cannot make gsstates in MTGS mode"), std::string::npos);
        return;
    }
    boot({{2, kKeyF11}, {5, kKeyF11}, {16, kKeyEscape}});
    scriptedKeys = PAD1keyEvent;
    keyMarkFile = record_;
    PAD1keyEvent = markedKeys;
    const RunResult recorded = run();
    PAD1keyEvent = scriptedKeys;
    ASSERT_EQ(recorded.done, 1u);
    ASSERT_TRUE(std::filesystem::exists(file));

    // The stretch between the GS state and the second F11, up to its last vsync.
    const Lines afterFirst = linesAfter(recorded.record, "key " + strFromFormat("%x", kKeyF11));
    Lines stretch = linesAfter(afterFirst, "freeze save");
    const Lines afterStop = linesAfter(stretch, "key " + strFromFormat("%x", kKeyF11));
    ASSERT_FALSE(afterStop.empty()) << "no second F11";
    stretch.resize(stretch.size() - afterStop.size() - 1);
    while (!stretch.empty() && stretch.back().rfind("vsync", 0) != 0)
        stretch.pop_back();
    replayStopAt = 0;
    bool packets = false;
    for (const std::string& line : stretch) {
        replayStopAt += line.rfind("vsync", 0) == 0;
        packets |= isPathLine(line);
    }
    ASSERT_GE(replayStopAt, 2);
    ASSERT_TRUE(packets);

    // The replay on a fresh record: Escape at the stretch's last vsync.
    newRecord();
    replayVsyncs = 0;
    gsReplayPollKeys = escapeAtReplayVsync;
    gsStateReplay(gsStateFileName());
    const Lines replayed = recordLines();
    const Lines afterLoad = linesAfter(replayed, "freeze load");
    ASSERT_FALSE(afterLoad.empty()) << "the replay loaded no GS state";
    EXPECT_EQ(lineValue(lineOf(replayed, "freeze load"), "frame"), lineValue(lineOf(afterFirst, "freeze save"), "frame"));
    EXPECT_EQ(withoutPath1Address(afterLoad), withoutPath1Address(stretch));
}

INSTANTIATE_TEST_SUITE_P(GsThread, SavestatePlugins, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "ThreadOn" : "ThreadOff"; });

} // namespace
