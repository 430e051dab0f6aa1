// The GS thread: the GS plugin runs on a thread of its own and executes, in order, the
// 16-byte packets the emulation thread puts into a single-producer, single-consumer ring.
// GIF data is walked for its tags on the emulation thread before it is queued (gif_path.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/safearray.h"
#include "foundation/threads.h"
#include "gs/gif_path.h"

struct GsRingPacket {
    uint32_t command;
    uint32_t a;
    uint32_t b;
    uint32_t c;
};
static_assert(sizeof(GsRingPacket) == 16);

enum GsPacketCommand : uint32_t {
    kGsPacketRestart = 0,
    kGsPacketPath1 = 1,
    kGsPacketPath2 = 2,
    kGsPacketPath3 = 3,
    kGsPacketVsync = 4,
    kGsPacketFrameSkipOff = 5,
    kGsPacketWrite8 = 6,
    kGsPacketWrite16 = 7,
    kGsPacketWrite32 = 8,
    kGsPacketWrite64 = 9,
    kGsPacketFreeze = 10,
    kGsPacketRecording = 11,
    kGsPacketReset = 12,
    kGsPacketSoftReset = 13,
    kGsPacketCsr = 14,
    kGsPacketVsyncRate = 15,
    kGsPacketLimiterTicks = 16,
    kGsPacketQuit = 17,
};

inline constexpr uint32_t kGsRingSize = 0x80000; // units
inline constexpr uint32_t kGsRingMask = kGsRingSize - 1;
inline constexpr uint32_t kGsRingRegsUnit = kGsRingSize;
inline constexpr int32_t kGsRingUnits = kGsRingSize + 0x2000 / 16;
// Commits wake the thread after more units than this, or after more commits than the next.
inline constexpr int32_t kGsWakeUnits = 0x8000;
inline constexpr int32_t kGsWakeCommits = 16;
// The emulation thread runs at most this many frames ahead of the GS thread.
inline constexpr int32_t kGsMaxQueuedFrames = 8;

class StateArchive;

class GsRingThread : public HostThread {
public:
    GsRingThread();
    ~GsRingThread() override;

    // Launches the thread and waits until it opened the plugin; Exception::PluginFailure when
    // GSopen failed there.
    void start();
    // Quit packet, then waits until the thread has ended.
    void close();
    void launch() override { start(); }
    void abort() override { close(); }
    int threadBody() override;

    void sendSimplePacket(uint32_t command, uint32_t a, uint32_t b, uint32_t c);
    void sendPacket3(uint32_t command, uint32_t a, uint32_t b);

    // Walks the GIF tags of qwc quadwords of path (0-2) and reserves a data packet for the part
    // to queue: the number of quadwords to copy to writePointer() before commitWrite().
    uint32_t prepareGifPacket(int path, const uint8_t* data, uint32_t qwc);
    uint8_t* writePointer();
    void commitWrite();

    void queueVsync(int arg);
    void waitIdle();
    void reset();
    void softReset(uint32_t mask);
    void freeze(StateArchive& archive);

    uint32_t ringPos() const { return m_RingPos.load(std::memory_order_acquire); }
    uint32_t writePos() const { return m_WritePos.load(std::memory_order_acquire); }
    int32_t queuedFrames() const { return __atomic_load_n(&m_QueuedFrames, __ATOMIC_ACQUIRE); }
    bool busy() const { return __atomic_load_n(&m_Busy, __ATOMIC_ACQUIRE) != 0; }
    const GsRingPacket& unit(uint32_t index) const { return *m_Ring.elementAddress(int32_t(index)); }
    GifPathState& path(int index) { return m_Path[index]; }
    uint8_t* gsRegs() const { return m_GsRegs; }

private:
    void wake();
    // Spins with the pause hint while keepWaiting() holds; the GS thread ending stops the wait.
    template <typename Cond>
    void spinWhile(Cond keepWaiting);
    void failIfEnded();
    // The reader lies in (lo, hi]. The reader only moves on towards the writer, so an old
    // position that lies outside still rules a conflict out; only one inside is read again.
    bool readerWithin(uint32_t lo, uint32_t hi);
    void storeRingPos(uint32_t pos) { m_RingPos.store(pos, std::memory_order_release); }
    void storeWritePos(uint32_t pos) { m_WritePos.store(pos, std::memory_order_release); }
    void writeUnit(uint32_t pos, uint32_t command, uint32_t a, uint32_t b, uint32_t c);
    void writeUnit3(uint32_t pos, uint32_t command, uint32_t a, uint32_t b);
    // Waits while the ring is full; the unit for a simple packet.
    uint32_t simplePacketRoom();
    void reserve(uint32_t size);
    // Executes the packet at the read position; false when the thread is to end.
    bool executePacket();

    // Reader's position under its own cache line, writer's under another; neither side pulls
    // the other's line per packet (each keeps the other's position as last seen).
    alignas(64) std::atomic<uint32_t> m_RingPos{0};
    alignas(64) std::atomic<uint32_t> m_WritePos{0};
    uint32_t m_RingPosSeen = 0;
    alignas(64) HostSemaphore m_OpenDone;
    int32_t m_OpenResult = 0; // GSopen's result, set before m_OpenDone is signalled
    HostMutex m_RestartLock;
    int32_t m_CommitCount = 0;
    int32_t m_QueuedUnits = 0;
    // What the GS thread writes (m_Busy, the frame count), what the emulation thread writes per
    // packet (from m_PacketSize on) and what both only read (the ring) sit on lines of their own.
    alignas(64) int32_t m_Busy = 0;
    int32_t m_QueuedFrames = 0;
    HostMutex m_FrameCountLock;
    alignas(64) uint32_t m_PacketSize = 0;
    uint32_t m_PacketStart = 0;
    GifPathState m_Path[3] = {};
    alignas(64) AlignedSafeArray<GsRingPacket> m_Ring;
    uint8_t* m_GsRegs;
};

// The GS thread while it runs; null in direct mode.
extern GsRingThread* gsRingThread;
// The result of the last freeze packet, for the caller that waits for the thread.
extern int32_t mtgsFreezeResult;
// The hotkeys' render switch: GSopen on the GS thread gets 2 instead of 1 while set.
extern bool gsRenderSwitch;

// Starts the GS thread when the Options word asks for it: true when it runs with the plugin
// open; false (direct mode) when it is off or could not be created.
bool mtgsOpen();
void mtgsWaitIdle();
// The savestate section "mtgs": the three path states.
void mtgsFreeze(StateArchive& archive);

// The path-prepare forms of the GIF data protocol; both have one body.
uint32_t prepareGifPacket(int path, const uint8_t* data, uint32_t qwc);
uint32_t prepareGifPacketAlt(int path, const uint8_t* data, uint32_t qwc);
// Hands a GIF path's data to the GS thread: walks it to the end of its GS packet, copies
// that much into the ring and commits it. The quadwords taken.
uint32_t gsRingSendGifPacket(int path, const uint8_t* data, uint32_t qwc);
