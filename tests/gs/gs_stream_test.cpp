// One scripted stream of GS events through the project's recording GS, once on the emulation
// thread and once through the GS thread: the plugin must see the same thing both ways.
#include <algorithm>
#include <cstdlib>

#include "gs_recorder.h"

namespace {

// Consecutive path-3 transfers as one: the GS thread cuts path 3 at every packet end.
std::vector<std::string> joinPath3(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    uint32_t qwc = 0;
    std::string tags;
    bool open = false;
    auto flush = [&] {
        if (open)
            out.push_back("path3 qwc=" + std::to_string(qwc) + tags);
        open = false;
        qwc = 0;
        tags.clear();
    };
    for (const std::string& line : lines) {
        if (line.rfind("path3 qwc=", 0) == 0) {
            char* end = nullptr;
            qwc += uint32_t(strtoul(line.c_str() + 10, &end, 10));
            tags += end;
            open = true;
            continue;
        }
        flush();
        out.push_back(line);
    }
    flush();
    return out;
}

class GsStreamTest : public GsRecorderTest {
protected:
    void SetUp() override
    {
        GsRecorderTest::SetUp();
        emuSettings.videoModeFlags = 0;
        emuSettings.Options = 0x400;
        vu1_.assign(0x4000 / 4, 0);
    }

    // The GIF data hand-offs as their callers make them in each mode.
    void path1(uint32_t address)
    {
        if (!gsRingThread) {
            gsPath1Transfer(reinterpret_cast<uint8_t*>(vu1_.data()), address);
            return;
        }
        const uint8_t* data = reinterpret_cast<const uint8_t*>(vu1_.data()) + address;
        const uint32_t size = prepareGifPacket(0, data, (0x4000 - address) >> 4);
        std::memcpy(gsRingThread->writePointer(), data, size * 16);
        gsRingThread->commitWrite();
    }
    void path2(const std::vector<uint32_t>& data)
    {
        const uint32_t qwc = uint32_t(data.size() / 4);
        if (!gsRingThread) {
            gsPath2Transfer(data.data(), qwc);
            return;
        }
        const uint32_t size = prepareGifPacketAlt(1, reinterpret_cast<const uint8_t*>(data.data()), qwc);
        EXPECT_EQ(size, qwc);
        std::memcpy(gsRingThread->writePointer(), data.data(), size * 16);
        gsRingThread->commitWrite();
    }
    // As the GIF DMA feeds path 3: prepare, copy, commit until everything is queued.
    void path3(const std::vector<uint32_t>& data)
    {
        uint32_t qwc = uint32_t(data.size() / 4);
        if (!gsRingThread) {
            gsPath3Transfer(data.data(), qwc);
            return;
        }
        const uint8_t* d = reinterpret_cast<const uint8_t*>(data.data());
        while (qwc > 0) {
            const uint32_t size = prepareGifPacket(2, d, qwc);
            ASSERT_GT(size, 0u);
            std::memcpy(gsRingThread->writePointer(), d, size * 16);
            gsRingThread->commitWrite();
            d += size * 16;
            qwc -= size;
        }
    }

    static std::vector<uint32_t> quadwords(uint32_t count) { return std::vector<uint32_t>(count * 4, 0); }

    void runScript()
    {
        ASSERT_EQ(gsOpen(), 0);
        gsResetState();

        // Registers of every width, on both windows and on a folded page.
        const uint64_t pmode[2] = {0x0000000000008067ull, 0};
        gsRegWrite64Page0(0x12000000, pmode);
        gsRegWrite16(0x12000010, 0x6000); // SMODE1: PAL
        gsRegWrite32(0x12000020, 1);      // SMODE2: interlaced
        gsRegWrite8(0x12000042, 0x5A);
        const uint64_t q[2] = {0x1122334455667788ull, 0x99AABBCCDDEEFF00ull};
        gsRegWrite128Page0(0x120000A0, q);
        gsRegWrite128(0x12002400, q); // folds onto PMODE's quadword
        const uint64_t dispfb = 0x0000000000001400ull;
        gsRegWrite64(0x12000070, &dispfb);
        gsRegWrite8(0x12001020, 0x11);
        gsVsyncEvent(1);

        // CSR and IMR: SIGNAL and FINISH on, nothing masked.
        gsRegWrite32(0x12001000, 0x3);
        gsRegWrite32(0x12001010, 0);
        gsRegWrite8(0x12001000, 0x8);

        // Path 2: SIGNAL, FINISH and LABEL writes, then an IMAGE packet.
        std::vector<uint32_t> p2 = quadwords(7);
        gifTag(&p2[0], 1, true, 0, 3, 0xEEE);
        adWrite(&p2[4], 0x1234, 0xFFFF, 0x60);
        adWrite(&p2[8], 0, 0, 0x61);
        adWrite(&p2[12], 0x55, 0xFF, 0x62);
        gifTag(&p2[16], 2, true, 2, 0);
        p2[20] = 0xCAFE;
        path2(p2);
        const uint64_t csrWide[2] = {0x1, 0};
        gsRegWrite64Page1(0x12001000, csrWide);

        // Path 1 at the top of VU1's data memory: a REGLIST and a PACKED packet.
        gifTag(vu1_.data() + 0x3FB0 / 4, 1, false, 1, 2, 0x21);
        vu1_[0x3FC0 / 4] = 7;
        gifTag(vu1_.data() + 0x3FD0 / 4, 2, true, 0, 1, 0xE);
        adWrite(vu1_.data() + 0x3FE0 / 4, 0x99, 0xFFFFFFFF, 0x62);
        adWrite(vu1_.data() + 0x3FF0 / 4, 0x1, 0x1, 0x60);
        path1(0x3FB0);
        gsVsyncEvent(1);

        // Path 3: three packets in one transfer, then one in two pieces.
        std::vector<uint32_t> p3 = quadwords(9);
        gifTag(&p3[0], 2, true, 0, 1, 0x1);
        gifTag(&p3[12], 1, true, 1, 2, 0x54);
        gifTag(&p3[20], 3, true, 2, 0);
        path3(p3);
        std::vector<uint32_t> head = quadwords(3), tail = quadwords(2);
        gifTag(&head[0], 4, true, 2, 0);
        path3(head);
        path3(tail);
        gsVsyncEvent(1);

        // Resets: through CSR, of one GIF path, and a second vsync in a row.
        gsRegWrite16(0x12001000, 0x0200);
        EXPECT_TRUE(gsGifSoftReset(2));
        gsVsyncEvent(1);
        gsRegWrite32(0x12000090, 0xABCD);
        gsVsyncEvent(1);
        gsClose();
    }

    std::vector<std::string> recording() const { return joinPath3(recordLines()); }

    std::vector<uint32_t> vu1_;
};

TEST_F(GsStreamTest, DirectAndThreadedModesGiveThePluginTheSameStream)
{
    runScript();
    const std::vector<std::string> direct = recording();
    clearRecord();

    std::memset(gsRegisterCopy, 0, sizeof gsRegisterCopy);
    gsCsrWritten = 0;
    emuSettings.videoModeFlags = 0;
    emuSettings.Options = 0x400 | optMtgs;
    runScript();
    const std::vector<std::string> threaded = recording();

    EXPECT_EQ(direct, threaded);
    // The stream reached the plugin: five vsyncs with the first page's digest changing.
    int vsyncs = 0;
    for (const std::string& line : direct)
        vsyncs += line.rfind("vsync", 0) == 0;
    EXPECT_EQ(vsyncs, 5);
    ASSERT_GE(direct.size(), 4u);
    EXPECT_EQ(direct[0], "framelimit 1");
    // The three transfers of path 3 joined: every packet of the first, then the cut one.
    const std::string path3 = "path3 qwc=14 tag(2,0,1,1) tag(1,1,2,1) tag(3,2,16,1) tag(4,2,16,1) cut";
    EXPECT_NE(std::find_if(direct.begin(), direct.end(),
                           [&](const std::string& line) { return line.rfind(path3, 0) == 0; }),
              direct.end())
        << testing::PrintToString(direct);
    EXPECT_NE(std::find(direct.begin(), direct.end(), "softreset 2"), direct.end());
}

TEST_F(GsStreamTest, TheTagWalkAppliesSignalFinishAndLabelOnTheEeSide)
{
    emuSettings.Options = 0x400 | optMtgs;
    runScript();
    // SIGID: 0x1234 masked by 0xFFFF from path 2, then bit 0 from path 1; LBLID 0x99 from path 1.
    EXPECT_EQ(gsRegCopy32(kGsSiglblid), 0x1235u);
    EXPECT_EQ(gsRegCopy32(kGsSiglblid + 4), 0x99u);
    EXPECT_EQ(hwReg(kHwIntcStat) & 1, 1u);
}

} // namespace
