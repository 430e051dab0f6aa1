// The GS thread and its ring against routines bound straight to the GS export pointers; the
// GS thread can be held inside a vsync packet so that the ring's positions are known.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "foundation/exceptions.h"
#include "gs_fake.h"
#include "support/log_capture.h"

namespace {

// Fixture for threaded runs: fake_ stands in for the plugin and logs calls as strings from the GS
// thread. A test therefore queues packets, lets waitIdle() drain them and only then compares the
// log.
class GsRingTest : public GsTest {
protected:
    void SetUp() override
    {
        GsTest::SetUp();
        fakeGsBind(fake_);
        emuSettings.Options = optMtgs;
    }

    void TearDown() override
    {
        // Let go before the base teardown, so that a test which stopped early does not leave the
        // GS thread sitting in a held vsync. The global fake is cleared last, once the plugin
        // routines are done with it.
        fake_.releaseVsync = true;
        GsTest::TearDown();
        fake = nullptr;
    }

    GsRingThread& openThreaded()
    {
        EXPECT_EQ(gsOpen(), 0);
        EXPECT_NE(gsRingThread, nullptr);
        // Drops what opening logged, so that tests compare only the calls caused by their own
        // packets.
        fake_.calls.clear();
        return *gsRingThread;
    }

    // Queues a vsync that the GS thread will sit in until release().
    void holdInVsync(GsRingThread& ring)
    {
        // Set before the packet is queued, because queueVsync() wakes the thread at once. After
        // the wait the read position stays on the vsync's unit, and what is queued next piles up
        // behind it.
        fake_.holdVsync = true;
        ring.queueVsync(1);
        ASSERT_TRUE(waitUntil([&] { return fake_.inVsync.load(); }));
    }
    void release() { fake_.releaseVsync = true; }

    // One path-2 data packet through the prepare, copy, commit protocol.
    static void queuePath2(GsRingThread& ring, const std::vector<uint32_t>& data)
    {
        const uint32_t qwc = uint32_t(data.size() / 4);
        // Path index 1 gives a kGsPacketPath2 header. The reservation may move the packet to unit
        // 0, so writePointer() is valid for this packet only after this call, and the thread may
        // read the data only after commitWrite().
        const uint32_t size = ring.prepareGifPacket(1, reinterpret_cast<const uint8_t*>(data.data()), qwc);
        ASSERT_EQ(size, qwc);
        std::memcpy(ring.writePointer(), data.data(), size * 16);
        ring.commitWrite();
    }

    // size quadwords of null tags, each word numbered, so that sums tell the data apart.
    static std::vector<uint32_t> nullTags(uint32_t qwc)
    {
        // Words 0 and 1 stay zero, so NLOOP is 0 and a quadword counts as a complete tag without
        // data. The number sits in word 2, among the register descriptors, which such a tag does
        // not use. Two quadwords sum to 1 + 2 = 3.
        std::vector<uint32_t> data(qwc * 4);
        for (uint32_t q = 0; q < qwc; ++q)
            data[q * 4 + 2] = q + 1;
        return data;
    }

    FakeGs fake_;
};

TEST_F(GsRingTest, TheThreadOpensThePluginInItsOrderAndDirectModeOpensItHere)
{
    // Seeded before the open: the threaded GS has a register block of its own, and this byte shows
    // that it was filled from gsRegisterCopy.
    gsRegisterCopy[0x10] = 0x55;
    EXPECT_EQ(gsOpen(), 0);
    ASSERT_NE(gsRingThread, nullptr);
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"irq null", "open KOVRA 1"}));
    EXPECT_EQ(fake_.baseMem, gsRingThread->gsRegs());
    EXPECT_EQ(gsRingThread->gsRegs()[0x10], 0x55) << "registers copied before GSopen";
    EXPECT_EQ(gsRegCopy32(kGsCsr), kGsCsrAfterReset);
    gsClose();
    EXPECT_EQ(gsRingThread, nullptr);
    EXPECT_EQ(fake_.calls.back(), "close");

    fake_.calls.clear();
    // Without optMtgs no thread is made: the plugin gets an interrupt callback and works on
    // gsRegisterCopy itself.
    emuSettings.Options = 0;
    EXPECT_EQ(gsOpen(), 0);
    EXPECT_EQ(gsRingThread, nullptr);
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"irq set", "open KOVRA 0"}));
    EXPECT_EQ(fake_.baseMem, gsRegisterCopy);
}

TEST_F(GsRingTest, APluginThatFailsToOpenOnTheThreadIsAPluginFailure)
{
    // The open fails on the GS thread, yet the exception has to surface in the caller of gsOpen(),
    // with neither a ring thread nor the opened flag left behind.
    fake_.openResult = -1;
    try {
        gsOpen();
        FAIL() << "no exception";
    } catch (const Exception::PluginFailure& e) {
        EXPECT_EQ(e.pluginName, "GS");
        EXPECT_EQ(e.message, "The GS plugin failed to open/initialize.");
    }
    EXPECT_EQ(gsRingThread, nullptr);
    EXPECT_FALSE(gsOpened);
}

TEST_F(GsRingTest, APacketThatExactlyFillsTheRingNeedsNoRestart)
{
    GsRingThread& ring = openThreaded();
    // One simple packet takes one unit, which moves both positions to 1 for the exact fit below.
    ring.sendSimplePacket(kGsPacketCsr, 1, 0, 0);
    ring.waitIdle();
    ASSERT_EQ(ring.writePos(), 1u);

    // The ring has 0x80000 units. The header goes to unit 1 and the 0x7FFFE quadwords to units 2
    // to 0x7FFFF, so the next position is 0x80000, which wraps to 0 without a restart packet.
    const std::vector<uint32_t> data = nullTags(kGsRingSize - 2);
    queuePath2(ring, data);
    EXPECT_EQ(ring.writePos(), 0u);
    EXPECT_EQ(ring.unit(1).command, kGsPacketPath2);
    EXPECT_EQ(ring.unit(1).a, kGsRingSize - 2);
    ring.waitIdle();
    EXPECT_EQ(ring.ringPos(), 0u);
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"csr 1", "path2 7fffe"}));
    EXPECT_EQ(fake_.wordSum, sumWords(data.data(), kGsRingSize - 2));
}

TEST_F(GsRingTest, APacketCrossingTheEndRestartsAtUnitZero)
{
    GsRingThread& ring = openThreaded();
    queuePath2(ring, nullTags(0x7FFEF)); // header and data end at unit 0x7FFF0
    ring.waitIdle();
    ASSERT_EQ(ring.ringPos(), 0x7FFF0u);
    fake_.calls.clear();
    // The sum adds up over transfers, so the filler packet's share has to go before the second
    // packet is checked.
    fake_.wordSum = 0;

    // Header and data need 0x21 units but only 0x10 are left from 0x7FFF0. A restart packet is put
    // there and the whole packet starts at unit 0, since its data must be contiguous; the write
    // position ends at 0x21.
    const std::vector<uint32_t> data = nullTags(0x20);
    queuePath2(ring, data);
    EXPECT_EQ(ring.unit(0x7FFF0).command, kGsPacketRestart);
    EXPECT_EQ(ring.unit(0).command, kGsPacketPath2);
    EXPECT_EQ(ring.unit(0).a, 0x20u);
    EXPECT_EQ(ring.writePos(), 0x21u);
    ring.waitIdle();
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"path2 20"}));
    EXPECT_EQ(fake_.wordSum, sumWords(data.data(), 0x20));
}

TEST_F(GsRingTest, APath1TagNeedingMoreThanGivenQueuesAnEmptyTransfer)
{
    GsRingThread& ring = openThreaded();
    alignas(16) uint32_t data[3 * 4] = {};
    // Four loops of one register need 4 quadwords after the tag, 5 in all, but only 3 are given.
    // The reservation returns 0, and the commit still queues a bare header of one unit.
    gifTag(data, 4, true, kGifFlgPacked, 1);
    EXPECT_EQ(ring.prepareGifPacket(0, reinterpret_cast<const uint8_t*>(data), 3), 0u);
    const uint32_t header = ring.writePos();
    ring.commitWrite();
    EXPECT_EQ(ring.writePos(), header + 1);
    EXPECT_EQ(ring.unit(header).command, kGsPacketPath1);
    EXPECT_EQ(ring.unit(header).a, 0u);
    EXPECT_EQ(ring.path(0).nloop(), 0u) << "the cut tag is forgotten";
    ring.waitIdle();
    // The address counts back from the 16 KB top of VU1 memory, 0x4000 - 16 * size, so an empty
    // transfer gives 0x4000.
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"path1 4000"}));
    EXPECT_EQ(fake_.path1Data, reinterpret_cast<const uint8_t*>(&ring.unit(header + 1)));
}

TEST_F(GsRingTest, ABadPacketDropsEverythingQueued)
{
    GsRingThread& ring = openThreaded();
    holdInVsync(ring);
    // The held vsync is unit 0, the bad command unit 1 and the CSR packet unit 2, which makes the
    // logged positions 1 and 3. The log prints the command in hex, so 18 appears as 12. The drop
    // moves past the CSR packet too, so "csr 5" is not logged.
    ring.sendSimplePacket(18, 0, 0, 0);
    ring.sendSimplePacket(kGsPacketCsr, 5, 0, 0);
    LogCapture log;
    release();
    ring.waitIdle();
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"vsync 0"}));
    EXPECT_NE(log.text().find("GSThreadProc, bad packet (12) at m_RingPos: 1, m_WritePos: 3"), std::string::npos)
        << log.text();
    // The ring goes on after the drop.
    ring.sendSimplePacket(kGsPacketCsr, 6, 0, 0);
    ring.waitIdle();
    EXPECT_EQ(fake_.calls.back(), "csr 6");
}

TEST_F(GsRingTest, SimplePacketsNeverWakeCommitsWakeAfterSixteenOrManyUnits)
{
    GsRingThread& ring = openThreaded();
    ring.sendSimplePacket(kGsPacketCsr, 1, 0, 0);
    EXPECT_TRUE(staysFalse([&] { return ring.ringPos() != 0; }));
    const std::vector<uint32_t> one = nullTags(1);
    // These 16 commits still leave the thread asleep; the next one wakes it. It then finds the CSR
    // packet and 17 path-2 packets, hence the 18 calls.
    for (int i = 0; i < kGsWakeCommits; ++i)
        queuePath2(ring, one);
    EXPECT_TRUE(staysFalse([&] { return ring.ringPos() != 0; }));
    queuePath2(ring, one);
    EXPECT_TRUE(waitUntil([&] { return ring.ringPos() == ring.writePos() && !ring.busy(); }));
    EXPECT_EQ(fake_.calls.size(), 18u);

    // More than 0x8000 units in one commit wake at once; exactly 0x8000 do not.
    queuePath2(ring, nullTags(kGsWakeUnits));
    EXPECT_TRUE(staysFalse([&] { return ring.ringPos() == ring.writePos(); }));
    // One quadword alone did not wake the thread above. Here it does because it adds to the 0x8000
    // already committed and takes the total over the limit.
    queuePath2(ring, nullTags(1));
    EXPECT_TRUE(waitUntil([&] { return ring.ringPos() == ring.writePos(); }));
}

TEST_F(GsRingTest, GifFifoWritesGoThroughTheRingWhileTheThreadRuns)
{
    GsRingThread& ring = openThreaded();
    alignas(16) uint64_t q[2] = {0x8000, 0}; // an empty PACKED tag with EOP
    fifoWriteGif(0x10006000, q);
    ring.waitIdle();
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"path3 1"}));
    EXPECT_EQ(gifPath3State, 2u);
}

class VsyncCaller : public HostThread {
public:
    explicit VsyncCaller(GsRingThread& ring) : ring_(ring) {}
    // Ends the thread here rather than in the base destructor, by which time done and the
    // threadBody() override would be gone.
    ~VsyncCaller() override { abort(); }
    int threadBody() override
    {
        ring_.queueVsync(1);
        // Set only once queueVsync() has returned, so a false value means the call is still
        // waiting.
        done = true;
        return 0;
    }
    std::atomic<bool> done{false};

private:
    GsRingThread& ring_;
};

class Path2Caller : public HostThread {
public:
    Path2Caller(GsRingThread& ring, const std::vector<uint32_t>& data) : ring_(ring), data_(data) {}
    ~Path2Caller() override { abort(); }
    int threadBody() override
    {
        const uint32_t qwc = uint32_t(data_.size() / 4);
        ring_.prepareGifPacket(1, reinterpret_cast<const uint8_t*>(data_.data()), qwc);
        // Separates the two stages: while this is false the caller is still inside the reservation
        // and has written nothing to the ring.
        reserved = true;
        std::memcpy(ring_.writePointer(), data_.data(), qwc * 16);
        ring_.commitWrite();
        done = true;
        return 0;
    }
    std::atomic<bool> reserved{false};
    std::atomic<bool> done{false};

private:
    GsRingThread& ring_;
    // Held by reference, so the vector must outlive the thread; the test declares it before the
    // caller.
    const std::vector<uint32_t>& data_;
};

// A packet that ends exactly at the ring's end leaves the write position at 0: while the
// GS thread still reads unit 0 that would make the ring look empty, so the reservation
// waits for it to move on.
TEST_F(GsRingTest, AnExactFitWaitsWhileTheThreadReadsUnitZero)
{
    GsRingThread& ring = openThreaded();
    holdInVsync(ring);
    ASSERT_EQ(ring.ringPos(), 0u);
    ASSERT_EQ(ring.writePos(), 1u);
    const std::vector<uint32_t> data = nullTags(kGsRingSize - 2);
    // The reservation blocks until release(), which this test itself calls later, so it has to run
    // on another thread.
    Path2Caller caller(ring, data);
    caller.launch();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(caller.reserved.load());
    EXPECT_EQ(ring.writePos(), 1u);
    release();
    // The commit must be in before waitIdle(); otherwise the ring could look empty while the
    // packet is still being copied.
    ASSERT_TRUE(waitUntil([&] { return caller.done.load(); }));
    EXPECT_EQ(ring.unit(1).command, kGsPacketPath2);
    ring.waitIdle();
    EXPECT_EQ(ring.ringPos(), 0u);
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"vsync 0", "path2 7fffe"}));
    EXPECT_EQ(fake_.wordSum, sumWords(data.data(), kGsRingSize - 2));
}

TEST_F(GsRingTest, AVsyncBeyondEightQueuedFramesWaitsForTheThread)
{
    GsRingThread& ring = openThreaded();
    holdInVsync(ring);
    for (int i = 0; i < kGsMaxQueuedFrames; ++i)
        ring.queueVsync(1);
    // The vsync being held is still counted: 1 + 8 = 9. A further one must wait, and it joins the
    // count only after its wait, so the number stays at 9 below.
    EXPECT_EQ(ring.queuedFrames(), kGsMaxQueuedFrames + 1);

    VsyncCaller caller(ring);
    caller.launch();
    EXPECT_TRUE(staysFalse([&] { return caller.done.load(); }));
    EXPECT_EQ(ring.queuedFrames(), kGsMaxQueuedFrames + 1);
    release();
    EXPECT_TRUE(waitUntil([&] { return caller.done.load(); }));
    ring.waitIdle();
    EXPECT_EQ(ring.queuedFrames(), 0);
    // The held vsync, the eight queued and the caller's one: 10 calls.
    EXPECT_EQ(fake_.calls.size(), size_t(kGsMaxQueuedFrames + 2));
}

// Each wait on the GS thread ends with a plugin failure once the thread has gone.
TEST_F(GsRingTest, WaitsOnAnEndedThreadFailInsteadOfSpinning)
{
    const struct {
        const char* name;
        std::function<void(GsRingThread&)> wait;
    } waits[] = {
        {"idle", [](GsRingThread& r) { r.waitIdle(); }},
        {"full ring",
         [](GsRingThread& r) {
             // A full ring cannot use its last unit, as equal positions mean empty, so this many
             // packets cannot fit with nobody reading.
             for (uint32_t i = 0; i < kGsRingSize; ++i)
                 r.sendSimplePacket(kGsPacketCsr, i, 0, 0);
         }},
        {"reservation",
         [](GsRingThread& r) {
             // The write position is 0x103 by now, leaving 0x7FEFD units to the end. The packet
             // needs 0x7FFF1, so it would have to restart at 0 and run over the read position near
             // 0x100.
             const std::vector<uint32_t> data = nullTags(kGsRingSize - 0x10);
             r.prepareGifPacket(1, reinterpret_cast<const uint8_t*>(data.data()), kGsRingSize - 0x10);
         }},
        {"throttle",
         [](GsRingThread& r) {
             // Ten vsyncs on top of the one queued behind the quit go past the limit of nine.
             for (int i = 0; i <= kGsMaxQueuedFrames + 1; ++i)
                 r.queueVsync(1);
         }},
    };
    for (const auto& w : waits) {
        SCOPED_TRACE(w.name);
        GsRingThread& ring = openThreaded();
        // The read position away from unit 0, then a quit with packets queued behind it.
        for (int i = 0; i < 0x100; ++i)
            ring.sendSimplePacket(kGsPacketCsr, 1, 0, 0);
        ring.waitIdle();
        ring.sendSimplePacket(kGsPacketQuit, 0, 0, 0);
        ring.sendSimplePacket(kGsPacketCsr, 1, 0, 0);
        // Simple packets do not wake the thread, so this vsync makes it reach the quit. It also
        // stays counted as a queued frame.
        ring.queueVsync(1);
        ASSERT_TRUE(waitUntil([&] { return ring.finished(); }));
        try {
            w.wait(ring);
            ADD_FAILURE() << "the wait returned";
        } catch (const Exception::PluginFailure& e) {
            EXPECT_EQ(e.pluginName, "GS");
        }
        gsClose();
    }
}

} // namespace
