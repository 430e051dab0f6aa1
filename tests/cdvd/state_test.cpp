// The "cdvd" savestate section: a read saved on its way re-requests its track on load and
// ends as it would have unsaved; damaged records are refused. And the identification of
// a new disc: its boot file's CRC, once per game.
#include <climits>

#include "cdvd_machine.h"

#include "foundation/exceptions.h"
#include "foundation/state_archive.h"
#include "plugin_host/plugins.h"
#include "system/lifecycle.h"

namespace {

class CdvdState_ : public CdvdMachine {};

TEST_F(CdvdState_, AReadSavedOnItsWayEndsAsUnsaved)
{
    ASSERT_EQ(openImage("ps2cd.iso"), 0);
    setDma3(0x10000, 512, 3);
    readParams(20, 3);
    ncmd(0x06);
    runIop(12288000 + 2 * 20480);
    ASSERT_EQ(cdvd.Sector, 22u);

    SafeArray<uint8_t> state(0, "state");
    {
        StateArchiveMemWriter writer(state);
        freezeCdvd(writer);
    }
    const IopCpuState savedCpu = iopCpuState;
    std::vector<uint8_t> savedHw(iopHwRegs, iopHwRegs + 0x10000);

    const uint32_t unsavedCycles = runUntilReady();
    const std::string unsaved = ram(0x10000, 3 * 2048);
    ASSERT_EQ(unsaved, imageSector("ps2cd.iso", 20, 3));

    // Back to the saved moment, with the source's last track elsewhere and RAM cleared.
    std::memset(iopRam + 0x10000, 0, 3 * 2048);
    std::memcpy(iopRam + 0x10000, unsaved.data(), 2 * 2048);
    cdvdReset();
    iopCpuState = savedCpu;
    std::memcpy(iopHwRegs, savedHw.data(), savedHw.size());
    discReadTrack(300, 0);
    {
        StateArchiveMemReader reader(state);
        freezeCdvd(reader);
    }
    EXPECT_EQ(discLastReadLsn, 22u) << "the outstanding track was not requested again";
    EXPECT_EQ(cdvd.ReadError, 0);
    EXPECT_EQ(runUntilReady(), unsavedCycles);
    EXPECT_EQ(ram(0x10000, 3 * 2048), unsaved);
    EXPECT_EQ(cdvd.Sector, 23u);
    EXPECT_EQ(cdvd.IntrReason, 2);

    // Saved during the seek, the target is the track asked for.
    setDma3(0x10000, 512, 1);
    readParams(200, 1);
    ncmd(0x06);
    SafeArray<uint8_t> seeking(0, "state");
    {
        StateArchiveMemWriter writer(seeking);
        freezeCdvd(writer);
    }
    discReadTrack(300, 0);
    {
        StateArchiveMemReader reader(seeking);
        freezeCdvd(reader);
    }
    EXPECT_EQ(discLastReadLsn, 200u);
}

TEST_F(CdvdState_, DamagedRecordsAreRefusedAndChangeNothing)
{
    struct Case {
        const char* what;
        void (*damage)(CdvdState&);
    };
    const Case cases[] = {
        {"ParamC", [](CdvdState& s) { s.ParamC = 33; }},
        {"ParamP", [](CdvdState& s) { s.ParamP = 0xFF; }},
        {"ResultC", [](CdvdState& s) { s.ResultC = 40; }},
        {"ResultP", [](CdvdState& s) { s.ResultP = 33; }},
        {"ReadMode", [](CdvdState& s) { s.ReadMode = 5; }},
        {"ReadMode", [](CdvdState& s) { s.ReadMode = -1; }},
        {"BlockSize", [](CdvdState& s) { s.BlockSize = 4096; }},
        {"BlockSize", [](CdvdState& s) { s.BlockSize = 0; }},
        {"Speed", [](CdvdState& s) { s.Speed = 0; }},
        {"Speed", [](CdvdState& s) { s.Speed = 3; }},
        // The clock's tick counted on from INT32_MAX into signed overflow.
        {"RtcFrameCount", [](CdvdState& s) { s.RtcFrameCount = 60; }},
        {"RtcFrameCount", [](CdvdState& s) { s.RtcFrameCount = INT32_MAX; }},
        {"RtcFrameCount", [](CdvdState& s) { s.RtcFrameCount = -1; }},
    };
    for (const Case& c : cases) {
        CdvdState damaged = cdvd;
        c.damage(damaged);
        SafeArray<uint8_t> state(0, "state");
        {
            StateArchiveMemWriter writer(state);
            writer.freezeSection("cdvd");
            writer.freezeBytes(&damaged, sizeof damaged);
        }
        cdvd.NCMD = 0x42;
        StateArchiveMemReader reader(state);
        EXPECT_THROW(freezeCdvd(reader), Exception::BadSavedState) << c.what;
        EXPECT_EQ(cdvd.NCMD, 0x42) << c.what;
        EXPECT_EQ(cdvd.Speed, 4) << c.what;
        EXPECT_EQ(cdvd.BlockSize, 2064) << c.what;
    }
    // The limits themselves load.
    cdvd.ParamC = cdvd.ParamP = cdvd.ResultC = cdvd.ResultP = 32;
    cdvd.ReadMode = 4;
    cdvd.BlockSize = 2368;
    cdvd.Speed = 24;
    cdvd.RtcFrameCount = 59;
    SafeArray<uint8_t> state(0, "state");
    {
        StateArchiveMemWriter writer(state);
        freezeCdvd(writer);
    }
    StateArchiveMemReader reader(state);
    EXPECT_NO_THROW(freezeCdvd(reader));
}

uint32_t crcSeen = 0;
int crcCalls = 0;
void PS2E_CALL recordCrc(int32_t crc, int32_t)
{
    crcSeen = uint32_t(crc);
    ++crcCalls;
}

TEST_F(CdvdState_, NewDiscIsIdentifiedByItsBootFileOncePerGame)
{
    const auto savedGs = GSsetGameCRC;
    const int32_t savedPatching = emuSettings.Patching;
    GSsetGameCRC = recordCrc;
    emuSettings.Patching = 0;
    crcCalls = 0;
    gameElfCrc = 0;

    // The boot file named by SYSTEM.CNF, as the reference listing has it.
    uint32_t expected = 0;
    for (const RefEntry& e : references("ps2cd"))
        if (e.path == "SLUS_000.00;1" || e.path == "SLUS_000.00") {
            for (size_t i = 0; i + 4 <= e.data.size(); i += 4) {
                uint32_t w;
                std::memcpy(&w, e.data.data() + i, 4);
                expected ^= w;
            }
        }
    ASSERT_NE(expected, 0u);

    ASSERT_EQ(openImage("ps2cd.iso"), 0);
    cdvdNewDiscCallback();
    EXPECT_EQ(cdvd.Type, kDiscPs2Cd);
    EXPECT_EQ(gameElfCrc, expected);
    EXPECT_EQ(crcSeen, expected);
    EXPECT_EQ(crcCalls, 1);

    // A known game is not identified again; the type still follows the disc.
    ASSERT_EQ(openImage("ps2dvd.iso"), 0);
    cdvdNewDiscCallback();
    EXPECT_EQ(cdvd.Type, kDiscPs2Dvd);
    EXPECT_EQ(gameElfCrc, expected);
    EXPECT_EQ(crcCalls, 1);

    // A disc without a boot file gives CRC 0, and every change asks again.
    gameElfCrc = 0;
    ASSERT_EQ(openImage("other.iso"), 0);
    cdvdNewDiscCallback();
    cdvdNewDiscCallback();
    EXPECT_EQ(gameElfCrc, 0u);
    EXPECT_EQ(crcCalls, 3);
    EXPECT_EQ(crcSeen, 0u);

    GSsetGameCRC = savedGs;
    emuSettings.Patching = savedPatching;
    gameElfCrc = 0;
}

} // namespace
