// The project's own plugins as the host drives them: the image disc source, the recording
// GS, the scripted pad and the null devices.
#include <cstdlib>

#include "foundation/hostmem.h"
#include "gs/gs_link.h"
#include "iop/disc.h"
#include "plugin_fixture.h"
#include "system/memory_setup.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kIso = KOVRA_TEST_ISO;

// A GIF tag: NLOOP and EOP in the low word, FLG and NREG at the top of the second.
void gifTag(uint32_t* q, uint32_t nloop, bool eop, uint32_t flg, uint32_t nreg)
{
    q[0] = nloop | (eop ? 0x8000u : 0);
    q[1] = (flg << 26) | (nreg << 28);
    q[2] = q[3] = 0;
}

uint32_t vsyncDigest(const std::string& line)
{
    size_t at = line.find("regs=");
    return at == std::string::npos ? 0 : uint32_t(strtoul(line.c_str() + at + 5, nullptr, 16));
}

} // namespace

TEST_F(PluginHostTest, TheImageDiscSourceReadsTheIsoSectors)
{
    openAll();
    const std::string iso = readFile(kIso);
    ASSERT_GT(iso.size(), 17u * 2048);
    ASSERT_EQ(iso.size() % 2048, 0u);
    const uint32_t sectors = uint32_t(iso.size() / 2048);
    CdvdTD td{};
    ASSERT_EQ(activeDiscSource.CDVDgetTD(0, &td), 0);
    EXPECT_EQ(td.lsn, sectors);

    // The plugin has no CDVDreadSector or CDVDgetBuffer2: the host's defaults read for it.
    EXPECT_EQ(activeDiscSource.CDVDreadSector, defaultCDVDreadSector);
    std::vector<uint8_t> buffer(2352);
    for (uint32_t lsn = 0; lsn < sectors; ++lsn) {
        ASSERT_EQ(discReadSector(buffer.data(), lsn, 3), 0) << lsn;
        ASSERT_EQ(std::memcmp(buffer.data(), iso.data() + lsn * 2048, 2048), 0) << lsn;
    }
    EXPECT_EQ(discLastReadSize, 2048);
    ASSERT_EQ(discReadSector(buffer.data(), 16, 3), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()) + 1, 5), "CD001");

    // Raw modes: sync, header of sector 16 (00:02:16), then the data at its mode's offset.
    const struct {
        int32_t mode;
        int32_t size;
        size_t header;
        size_t data;
    } modes[] = {{0, 2352, 12, 24}, {1, 2340, 0, 12}, {2, 2328, SIZE_MAX, 0}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        std::fill(buffer.begin(), buffer.end(), 0xEE);
        ASSERT_EQ(discReadSector(buffer.data(), 16, m.mode), 0);
        EXPECT_EQ(discLastReadSize, m.size);
        EXPECT_EQ(buffer[m.size - 1], 0);
        if (m.size < 2352) {
            EXPECT_EQ(buffer[m.size], 0xEE) << "copied past the mode's size";
        }
        if (m.mode == 0) {
            EXPECT_EQ(buffer[0], 0);
            EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 1, buffer.begin() + 11), std::vector<uint8_t>(10, 0xFF));
        }
        if (m.header != SIZE_MAX) {
            EXPECT_EQ(buffer[m.header], 0x00);
            EXPECT_EQ(buffer[m.header + 1], 0x02);
            EXPECT_EQ(buffer[m.header + 2], 0x16);
            EXPECT_EQ(buffer[m.header + 3], 2);
        }
        EXPECT_EQ(std::memcmp(buffer.data() + m.data, iso.data() + 16 * 2048, 2048), 0);
    }

    EXPECT_EQ(discReadSector(buffer.data(), sectors, 3), -1);
    int32_t dualType = -1;
    uint32_t layer1 = 0;
    EXPECT_EQ(activeDiscSource.CDVDgetDualInfo(&dualType, &layer1), 1);
    EXPECT_EQ(dualType, 0);

    // With the image closed there is no buffer to copy from.
    pluginsClose(true);
    EXPECT_EQ(activeDiscSource.CDVDgetBuffer2(buffer.data()), -1);
    EXPECT_EQ(discReadSector(buffer.data(), 16, 3), -1);
}

TEST_F(PluginHostTest, TheRecordingGsWritesWhatItReceives)
{
    openAll();
    std::filesystem::remove(gsRecord_);

    alignas(16) uint32_t path2[5 * 4] = {};
    gifTag(path2, 2, false, 0, 1);
    gifTag(path2 + 12, 1, true, 2, 0);
    GSgifTransfer2(path2, 5);
    // A packet whose data runs past what was handed over.
    alignas(16) uint32_t path3[3 * 4] = {};
    gifTag(path3, 4, false, 0, 1);
    GSgifTransfer3(path3, 3);
    // Path 1 ends at the end of VU1's data memory.
    std::vector<uint32_t> vu1(0x4000 / 4);
    gifTag(vu1.data() + 0x3FE0 / 4, 5, true, 0, 1);
    GSgifTransfer1(vu1.data(), 0x3FE0);

    std::memset(gsRegisterCopy, 0, sizeof gsRegisterCopy);
    GSvsync(1);
    gsRegisterCopy[0x10] = 0x55;
    GSvsync(0);
    gsRegisterCopy[0x1000] = 0x77;
    GSvsync(1);
    GSwriteCSR(0x1F);
    GSreset();
    GSsetFrameSkip(1);
    GSgifSoftReset(7);

    Lines lines = gsRecord();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "path2 qwc=5 tag(2,0,1,0) tag(1,2,16,1)");
    EXPECT_EQ(lines[1], "path3 qwc=3 tag(4,0,1,0) cut");
    EXPECT_EQ(lines[2], "path1 addr=3fe0 tag(5,0,1,1) cut");
    EXPECT_EQ(lines[3].substr(0, 13), "vsync field=1");
    EXPECT_EQ(lines[4].substr(0, 13), "vsync field=0");
    // The digest covers the first register page, which the GS reads from the host's copy.
    EXPECT_NE(vsyncDigest(lines[3]), vsyncDigest(lines[4]));
    EXPECT_EQ(vsyncDigest(lines[4]), vsyncDigest(lines[5]));
    EXPECT_EQ(Lines(lines.begin() + 6, lines.end()), (Lines{"csr 0000001f", "reset", "frameskip 1", "softreset 7"}));

    uint64_t fifo[6] = {};
    GSreadFIFO(fifo);
    EXPECT_EQ(fifo[0], 0xA5A5A5A500000000ull);
    EXPECT_EQ(fifo[1], 0xA5A5A5A500000001ull);
    GSreadFIFO2(fifo, 3);
    for (uint32_t n = 0; n < 6; ++n)
        EXPECT_EQ(fifo[n], 0xA5A5A5A500000000ull | n);
}

// The recording GS's own state: a vsync count and a digest of its GIF data, shown on every
// vsync line, started afresh by GSopen, carried through GSfreeze; a record that is not its
// own is refused and changes nothing.
TEST_F(PluginHostTest, TheRecordingGsFreezesItsOwnState)
{
    openAll();
    std::filesystem::remove(gsRecord_);
    alignas(16) uint32_t packet[2 * 4] = {};
    gifTag(packet, 1, true, 0, 1);
    packet[4] = 0x1234;
    auto vsyncLine = [&] {
        GSvsync(0);
        return gsRecord().back();
    };

    const std::string fresh = vsyncLine();
    EXPECT_EQ(fresh.substr(fresh.find(" frame=")), " frame=1 stream=811c9dc5");
    GSgifTransfer3(packet, 2);
    const std::string afterData = vsyncLine();
    EXPECT_EQ(afterData.substr(afterData.find(" frame=") + 7, 1), "2");
    EXPECT_NE(afterData.substr(afterData.find(" stream=")), fresh.substr(fresh.find(" stream=")));

    PluginFreezeData data{0, nullptr};
    ASSERT_EQ(GSfreeze(kFreezeSize, &data), 0);
    ASSERT_GT(data.size, 0);
    EXPECT_EQ(gsRecord().back(), afterData) << "a size query is no save";
    std::vector<uint8_t> saved(size_t(data.size));
    data.data = saved.data();
    ASSERT_EQ(GSfreeze(kFreezeSave, &data), 0);
    EXPECT_EQ(data.size, int32_t(saved.size()));
    EXPECT_EQ(gsRecord().back(), "freeze save frame=2");
    const std::string next = vsyncLine(); // frame 3, no data since the save

    // Each path moves the digest on.
    std::vector<uint32_t> vu1(0x4000 / 4);
    gifTag(vu1.data() + 0x3FE0 / 4, 1, true, 0, 1);
    GSgifTransfer1(vu1.data(), 0x3FE0);
    std::string moved = vsyncLine();
    for (auto transfer : {GSgifTransfer2, GSgifTransfer3}) {
        transfer(packet, 2);
        const std::string line = vsyncLine();
        EXPECT_NE(line.substr(line.find(" stream=")), moved.substr(moved.find(" stream=")));
        moved = line;
    }
    EXPECT_NE(moved.substr(moved.find(" stream=")), next.substr(next.find(" stream=")));

    ASSERT_EQ(GSfreeze(kFreezeLoad, &data), 0);
    EXPECT_EQ(gsRecord().back(), "freeze load frame=2");
    EXPECT_EQ(vsyncLine(), next);

    // Foreign, short, long and missing records.
    std::vector<uint8_t> foreign = saved;
    foreign[0] ^= 1;
    std::vector<uint8_t> longer = saved;
    longer.push_back(0);
    const struct {
        const char* what;
        PluginFreezeData data;
    } bad[] = {
        {"foreign", {int32_t(foreign.size()), foreign.data()}},
        {"short", {int32_t(saved.size()) - 1, saved.data()}},
        {"long", {int32_t(longer.size()), longer.data()}},
        {"empty", {0, saved.data()}},
        {"no data", {int32_t(saved.size()), nullptr}},
    };
    const std::string before = vsyncLine(); // frame 4
    for (auto c : bad) {
        EXPECT_EQ(GSfreeze(kFreezeLoad, &c.data), -1) << c.what;
        EXPECT_EQ(gsRecord().back(), before) << c.what;
    }
    const std::string after = vsyncLine();
    EXPECT_EQ(after.substr(after.find(" frame=")), " frame=5" + before.substr(before.find(" stream=")));

    // A fresh open is a fresh device.
    GSclose();
    ASSERT_EQ(GSopen(nullptr, "KOVRA", 0), 0);
    EXPECT_EQ(vsyncLine(), fresh);
}

// The digest of the GIF data depends on every byte, but not on how the stream was cut into
// transfers (the GS thread and the DMA hand the same data over in different pieces).
TEST_F(PluginHostTest, TheRecordingGsDigestSeesEveryByteAndNotTheCuts)
{
    openAll();
    alignas(16) uint32_t packet[4 * 4] = {};
    gifTag(packet, 3, true, 2, 0);
    for (uint32_t i = 4; i < 16; ++i)
        packet[i] = 0x01010101u * i;
    auto streamAfter = [&](auto transfers) {
        GSclose();
        EXPECT_EQ(GSopen(nullptr, "KOVRA", 0), 0);
        transfers();
        GSvsync(0);
        const std::string line = gsRecord().back();
        return line.substr(line.find(" stream="));
    };
    const std::string whole = streamAfter([&] { GSgifTransfer3(packet, 4); });
    EXPECT_EQ(streamAfter([&] {
        GSgifTransfer3(packet, 1);
        GSgifTransfer2(packet + 4, 2);
        GSgifTransfer3(packet + 12, 1);
    }), whole);
    for (uint32_t byte = 16; byte < 64; byte += 5) {
        uint8_t* bytes = reinterpret_cast<uint8_t*>(packet);
        bytes[byte] ^= 0x40;
        EXPECT_NE(streamAfter([&] { GSgifTransfer3(packet, 4); }), whole) << "byte " << byte;
        bytes[byte] ^= 0x40;
    }
}

// The GS thread hands an empty path-1 packet over as address 0x4000 with the memory pointer 16 KB
// before the packet's place; nothing may be read there (here it is a page that cannot be read).
TEST_F(PluginHostTest, TheRecordingGsReadsNothingOfAnEmptyPath1Transfer)
{
    openAll();
    std::filesystem::remove(gsRecord_);
    constexpr size_t kSize = 0x5000;
    uint8_t* block = static_cast<uint8_t*>(hostPagesMap(nullptr, kSize));
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(hostPagesAccess(block, 0x4000, kPagesNoAccess, false));
    GSgifTransfer1(reinterpret_cast<uint32_t*>(block), 0x4000);
    hostPagesUnmap(block, kSize);
    EXPECT_EQ(gsRecord(), (Lines{"path1 addr=4000"}));
}

TEST_F(PluginHostTest, TheScriptedPadReleasesOneKeyPerTurnAtItsFields)
{
    const auto script = folder_ / "keys.txt";
    std::ofstream(script) << "# field key event\n1 0x41 press\n1 0x41 release\n3 27 press\nbad line\n";
    setEnv("KOVRA_PAD_SCRIPT", script.string());
    openAll();

    struct Got {
        int turn;
        uint32_t field;
        uint32_t key;
        uint32_t evt;
        bool operator==(const Got&) const = default;
    };
    std::vector<Got> got;
    uint32_t field = 0;
    for (int turn = 0; turn < 12; ++turn) {
        PluginKeyEvent* first = PAD1keyEvent();
        PluginKeyEvent* second = PAD2keyEvent();
        EXPECT_FALSE(first && second) << "two events in turn " << turn;
        for (PluginKeyEvent* e : {first, second}) {
            if (e)
                got.push_back({turn, field, e->key, e->evt});
        }
        // A vsync every second turn.
        if (turn % 2 == 1) {
            PAD1update(0);
            PAD2update(1);
            ++field;
        }
    }
    EXPECT_EQ(got, (std::vector<Got>{{2, 1, 0x41, kKeyPress}, {3, 1, 0x41, kKeyRelease}, {6, 3, 27, kKeyPress}}));

    EXPECT_EQ(PAD1query(), 3u);
    EXPECT_EQ(PAD1startPoll(1), 0xFF);
    std::vector<uint8_t> answer;
    for (uint8_t command : {0x42, 0, 0, 0, 0, 0, 0, 0})
        answer.push_back(PAD1poll(command));
    EXPECT_EQ(answer, (std::vector<uint8_t>{0x73, 0x5A, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80}));
}

TEST_F(PluginHostTest, TheNullPluginsHonourTheirCallbacks)
{
    // The completion callbacks end the IOP channels in the machine's register image.
    static const bool allocated = sysAllocMemory();
    ASSERT_TRUE(allocated);
    openAll();
    clearJournal();
    uint16_t dma[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    SPU2writeDMA4Mem(dma, 8);
    SPU2readDMA7Mem(dma, 8);
    EXPECT_EQ(journal(), (Lines{"SPU2writeDMA4Mem 8", "SPU2interruptDMA4", "SPU2readDMA7Mem 8", "SPU2interruptDMA7"}));
    EXPECT_EQ(std::count(std::begin(dma), std::end(dma), 0), 8);

    ASSERT_NE(dev9IrqHandler, nullptr);
    ASSERT_NE(usbIrqHandler, nullptr);
    EXPECT_EQ(dev9IrqHandler(), 0);
    EXPECT_EQ(usbIrqHandler(), 0);
    EXPECT_EQ(DEV9read32(0x10000004), 0u);
    EXPECT_EQ(SPU2read(0x1F900000), 0u);
    EXPECT_EQ(FWread32(0x1F808400), 0u);
}
