// VU1's XGKICK and the GIF DMA's hand-off to path 3 with and without the GS thread, into the
// project's recording GS: the same records in the same order both ways, and the GS thread's
// cut of a path-1 packet at its end and at the top of VU1 data memory.
#include "gs_fake.h"
#include "gs_recorder.h"

#include <array>

#include "dma/gif.h"
#include "support/vu_state.h"
#include "vu/lower.h"

namespace {

// XGKICK VI02.
constexpr uint32_t kXgkickVi2 = 0x800006fc | 2u << 11;

class GsPathsTest : public GsRecorderTest {
protected:
    void SetUp() override
    {
        GsRecorderTest::SetUp();
        vuMicroMemInit();
        vuClearState(*vu1State);
        std::memset(vu1State->dataMem, 0, 0x4000);
        vu1State->instrWord = kXgkickVi2;
        emuSettings.videoModeFlags = 0;
        emuSettings.Options = 0x400;
    }

    static uint32_t* vu1Words(uint32_t address) { return reinterpret_cast<uint32_t*>(vu1State->dataMem + address); }

    // XGKICK of the packet at byte address (VI02 = address / 16 plus what the start drops).
    static void kick(uint32_t vi)
    {
        vu1State->vi[2].u = vi;
        vuXGKICK(*vu1State);
    }

    // As the GIF DMA hands a block over: in pieces until all is taken.
    static void path3(std::vector<uint32_t> data)
    {
        const uint8_t* d = reinterpret_cast<const uint8_t*>(data.data());
        for (uint32_t qwc = uint32_t(data.size() / 4); qwc > 0;) {
            const uint32_t taken = gifTransfer(d, qwc);
            ASSERT_GT(taken, 0u);
            d += taken * 16;
            qwc -= taken;
        }
    }

    void openGs(bool threaded)
    {
        emuSettings.Options = threaded ? 0x400 | optMtgs : 0x400;
        ASSERT_EQ(gsOpen(), 0);
        ASSERT_EQ(gsRingThread != nullptr, threaded);
    }
    std::vector<std::string> closeGs()
    {
        gsClose();
        std::vector<std::string> lines = recordLines();
        clearRecord();
        return lines;
    }

    static std::vector<std::string> gifLines(const std::vector<std::string>& lines)
    {
        std::vector<std::string> gif;
        for (const std::string& line : lines)
            if (line.rfind("path", 0) == 0)
                gif.push_back(line);
        return gif;
    }

    // Path-1 packets between register writes, path-3 data and vsyncs; each packet ends at
    // the top of VU1 data memory, where the GS thread hands its copy over.
    void runScript()
    {
        const uint64_t pmode[2] = {0x8067, 0};
        gsRegWrite64Page0(0x12000000, pmode);
        gifTag(vu1Words(0x3fb0), 1, false, 1, 2, 0x21);
        vu1Words(0x3fc0)[0] = 7;
        gifTag(vu1Words(0x3fd0), 2, true, 0, 1, 0xe);
        adWrite(vu1Words(0x3fe0), 0x99, 0xffffffff, 0x62);
        adWrite(vu1Words(0x3ff0), 0x1, 0x1, 0x60);
        kick(0x3fb);
        std::vector<uint32_t> image(3 * 4, 0);
        gifTag(image.data(), 2, true, 2, 0);
        path3(image);
        gsRegWrite32(0x12000090, 0xabcd);
        gsVsyncEvent(1);

        // The memory changes right after the kick: what was kicked has gone already.
        gifTag(vu1Words(0x3fe0), 1, true, 2, 0);
        kick(0x3fe);
        std::memset(vu1State->dataMem + 0x3fe0, 0xff, 0x20);
        path3(image);
        gsVsyncEvent(1);
    }
};

TEST_F(GsPathsTest, Path1AndPath3ReachThePluginAsInDirectMode)
{
    openGs(false);
    runScript();
    const std::vector<std::string> direct = closeGs();

    std::memset(gsRegisterCopy, 0, sizeof gsRegisterCopy);
    std::memset(vu1State->dataMem, 0, 0x4000);
    openGs(true);
    runScript();
    const std::vector<std::string> threaded = closeGs();

    EXPECT_EQ(direct, threaded);
    const std::vector<std::string> gif = {
        "path1 addr=3fb0 tag(1,1,2,0) tag(2,0,1,1)",
        "path3 qwc=3 tag(2,2,16,1)",
        "path1 addr=3fe0 tag(1,2,16,1)",
        "path3 qwc=3 tag(2,2,16,1)",
    };
    EXPECT_EQ(gifLines(threaded), gif) << testing::PrintToString(threaded);
    // The walk wrote SIGNAL and LABEL on the EE side.
    EXPECT_EQ(gsRegCopy32(kGsSiglblid + 4), 0x99u);
}

// Through the GS thread the kick queues the packet up to its end, at most up to the top of
// VU1 data memory, and the plugin is told it ends there; direct mode hands over the start.
// (A GS plugin double here: an empty path-1 transfer points 16 KB below its ring position.)
TEST_F(GsPathsTest, Path1ThroughTheGsThreadIsCutAtThePacketEndAndAtTheTop)
{
    struct Case {
        const char* what;
        uint32_t vi;
        // GIF tags at the start: nloop, eop, flg, nreg; zero data quadwords follow each.
        std::vector<std::array<uint32_t, 4>> tags;
        uint32_t size; // quadwords queued through the GS thread
        uint32_t directAddr;
    };
    const Case cases[] = {
        {"a packet of two tags below a third", 0x100, {{1, 0, 2, 0}, {2, 1, 0, 1}, {5, 1, 2, 0}}, 5, 0x1000},
        {"last quadword, a tag without data", 0x3ff, {{0, 1, 2, 0}}, 1, 0x3ff0},
        {"last quadword, a tag needing data", 0x3ff, {{2, 1, 0, 1}}, 0, 0x3ff0},
        {"start wrapping onto the last quadword", 0x7fff, {{0, 1, 2, 0}}, 1, 0x3ff0},
        {"a packet running past the top", 0x3fe, {{3, 1, 2, 0}}, 0, 0x3fe0},
    };
    auto place = [&](const Case& c) {
        std::memset(vu1State->dataMem, 0, 0x4000);
        uint32_t at = (c.vi * 16) & 0x3fff;
        for (const auto& t : c.tags) {
            if (at >= 0x4000)
                break;
            gifTag(vu1Words(at), t[0], t[1] != 0, t[2], t[3]);
            const uint32_t nreg = t[3] ? t[3] : 16;
            at += 16 * (1 + (t[2] == 2 ? t[0] : t[0] * nreg));
        }
    };
    for (const bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "threaded" : "direct");
        FakeGs f;
        fakeGsBind(f);
        openGs(threaded);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            place(c);
            const uint32_t before = threaded ? gsRingThread->writePos() : 0;
            kick(c.vi);
            if (threaded) {
                EXPECT_EQ(gsRingThread->writePos() - before, c.size + 1);
            }
        }
        gsClose();
        std::vector<std::string> expect, seen;
        char line[32];
        for (const Case& c : cases) {
            snprintf(line, sizeof line, "path1 %x", threaded ? 0x4000 - 16 * c.size : c.directAddr);
            expect.push_back(line);
        }
        for (const std::string& call : f.calls)
            if (call.rfind("path1", 0) == 0)
                seen.push_back(call);
        EXPECT_EQ(seen, expect);
    }
}

} // namespace
