/*
 * Lets the emulation thread hand GS plugin work to a second thread through a ring of 16-byte
 * units. The sender writes a packet at the write position and then moves that position; the GS
 * thread executes the packet and then moves the read position, so equal positions mean an empty
 * ring. GIF data takes three steps in fixed order: prepareGifPacket() reserves room and writes the
 * header, the caller copies the data to writePointer(), and commitWrite() publishes both.
 * Publishing alone does not start a sleeping thread: wake() does, and the waits for room or for an
 * idle ring call it first.
 */
#include "gs/gs_thread.h"

#include <cstring>

#include "foundation/blockcopy.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/state_archive.h"
#include "foundation/timing.h"
#include "gs/frame_skip.h"
#include "gs/gs_link.h"
#include "plugin_host/plugins.h"
#include "settings/settings.h"

GsRingThread* gsRingThread = nullptr;
bool gsRenderSwitch = false;
int32_t mtgsFreezeResult = 0;

// The thread's register copy lies in the extra units behind the ring proper, where no packet is
// placed. m_GsRegs is declared after m_Ring, so the array exists by the time its address is taken.
GsRingThread::GsRingThread()
    : m_Ring(kGsRingUnits, "Unnamed"), m_GsRegs(reinterpret_cast<uint8_t*>(m_Ring.elementAddress(kGsRingRegsUnit)))
{
}

GsRingThread::~GsRingThread() = default;

void GsRingThread::start()
{
    m_OpenDone.reinit();
    HostThread::launch();
    m_OpenDone.await();
    if (m_OpenResult == 0)
        return;
    // A failed open ends the thread right after; it must be gone before this object may be.
    while (!finished())
        hostYield();
    throw Exception::PluginFailure("GS", "The GS plugin failed to open/initialize.");
}

void GsRingThread::close()
{
    conPutLine("MTGS > Closing GS thread...");
    if (!finished()) {
        sendSimplePacket(kGsPacketQuit, 0, 0, 0);
        wake();
        while (!finished())
            hostYield();
    }
}

void GsRingThread::wake()
{
    threadWake.signal();
    m_CommitCount = 0;
    m_QueuedUnits = 0;
}

// Called inside the waits: once the thread has ended, the read position no longer moves and the
// wait would never finish.
void GsRingThread::failIfEnded()
{
    if (finished())
        throw Exception::PluginFailure("GS", "The GS thread has ended; its queue is no longer read.");
}

template <typename Cond>
void GsRingThread::spinWhile(Cond keepWaiting)
{
    while (keepWaiting()) {
        failIfEnded();
        hostSpinPause();
    }
}

void GsRingThread::writeUnit(uint32_t pos, uint32_t command, uint32_t a, uint32_t b, uint32_t c)
{
    GsRingPacket* p = m_Ring.elementAddress(int32_t(pos));
    *p = {command, a, b, c};
}

// Leaves c with whatever an earlier packet put there, so this suits only commands that do not read
// c.
void GsRingThread::writeUnit3(uint32_t pos, uint32_t command, uint32_t a, uint32_t b)
{
    GsRingPacket* p = m_Ring.elementAddress(int32_t(pos));
    p->command = command;
    p->a = a;
    p->b = b;
}

bool GsRingThread::readerWithin(uint32_t lo, uint32_t hi)
{
    if (m_RingPosSeen <= lo || m_RingPosSeen > hi)
        return false;
    // The remembered position may be stale, so it is refreshed before a conflict is reported.
    m_RingPosSeen = ringPos();
    return m_RingPosSeen > lo && m_RingPosSeen <= hi;
}

uint32_t GsRingThread::simplePacketRoom()
{
    const uint32_t start = writePos();
    // One unit stays unused: if the write position caught up with the reader, a full ring would
    // look empty. At 0x7FFFF the next unit is 0.
    const uint32_t next = (start + 1) & kGsRingMask;
    if (m_RingPosSeen == next && (m_RingPosSeen = ringPos()) == next) {
        wake();
        hostYield();
        spinWhile([&] { return ringPos() == next; });
        m_RingPosSeen = ringPos();
    }
    return start;
}

void GsRingThread::sendSimplePacket(uint32_t command, uint32_t a, uint32_t b, uint32_t c)
{
    const uint32_t start = simplePacketRoom();
    writeUnit(start, command, a, b, c);
    storeWritePos((start + 1) & kGsRingMask);
}

void GsRingThread::sendPacket3(uint32_t command, uint32_t a, uint32_t b)
{
    const uint32_t start = simplePacketRoom();
    writeUnit3(start, command, a, b);
    storeWritePos((start + 1) & kGsRingMask);
}

uint32_t GsRingThread::prepareGifPacket(int path, const uint8_t* data, uint32_t qwc)
{
    const uint32_t size = gifPathWalk(m_Path[path], path, data, qwc);
    // This may move the write position to unit 0, so the header's address is taken only
    // afterwards.
    reserve(size);
    // The header's b and c stay as they were.
    GsRingPacket* header = m_Ring.elementAddress(int32_t(writePos()));
    // Paths count from 0 and the commands from 1: path 2 becomes kGsPacketPath3.
    header->command = uint32_t(path + 1);
    header->a = size;
    m_PacketStart = writePos() + 1;
    return size;
}

// Room for a header and size units at the write position, without overrunning units the GS
// thread has still to read; a packet that would cross the ring's end starts again at unit 0.
void GsRingThread::reserve(uint32_t size)
{
    const uint32_t start = writePos();
    const uint32_t total = size + 1;
    // The write position after the commit. With start 0x100 and size 4, the header is unit 0x100,
    // the data 0x101 to 0x104, and end is 0x105.
    const uint32_t end = start + total;
    m_PacketSize = size;
    if (end < kGsRingSize) {
        // A reader exactly at end also counts as a conflict, because committing would make the
        // positions equal and hide the unread packets. A reader at start means an empty ring and
        // is no obstacle.
        if (readerWithin(start, end)) {
            wake();
            hostYield();
            spinWhile([&] {
                const uint32_t r = ringPos();
                return start < r && r <= end;
            });
            m_RingPosSeen = ringPos();
        }
    } else {
        wake();
        hostYield();
        // The write position is about to become 0, here or at the commit. The reader must
        // therefore have left the units above start, and must not be at 0, where the ring would
        // look empty.
        spinWhile([&] {
            const uint32_t r = ringPos();
            return r > start || r == 0;
        });
        // A packet ending exactly at kGsRingSize still fits, and the mask in commitWrite() wraps
        // the position to 0. Only a longer one needs the restart.
        if (end > kGsRingSize) {
            m_RestartLock.acquire();
            writeUnit(start, kGsPacketRestart, 0, 0, 0);
            storeWritePos(0);
            m_RestartLock.release();
            wake();
            // The new packet will take units 0 to size, so a reader between 1 and total is in the
            // way. A reader at 0 has followed the restart and found the ring empty.
            spinWhile([&] {
                const uint32_t r = ringPos();
                return r != 0 && r <= total;
            });
        }
        m_RingPosSeen = ringPos();
    }
}

uint8_t* GsRingThread::writePointer()
{
    return reinterpret_cast<uint8_t*>(m_Ring.elementAddress(int32_t(m_PacketStart)));
}

void GsRingThread::commitWrite()
{
    storeWritePos((m_PacketStart + m_PacketSize) & kGsRingMask);
    // While the thread is busy it looks at the write position again before it sleeps, so commits
    // are counted only when it is idle. The 17th counted commit wakes it if the unit count has not
    // done so earlier.
    if (!busy()) {
        m_QueuedUnits += int32_t(m_PacketSize);
        if (m_QueuedUnits > kGsWakeUnits)
            wake();
        else if (++m_CommitCount > kGsWakeCommits)
            wake();
    }
    m_PacketSize = 0;
}

void GsRingThread::queueVsync(int arg)
{
    if (queuedFrames() > kGsMaxQueuedFrames) {
        while (queuedFrames() > kGsMaxQueuedFrames) {
            // An empty ring holds no vsync that could lower the count, so waiting on would never
            // end. The count starts again at 0.
            if (ringPos() == writePos() && queuedFrames() > kGsMaxQueuedFrames) {
                conPrintErr("MTGS > Queued framecount mismatch = %d", 0, queuedFrames());
                m_FrameCountLock.acquire();
                __atomic_store_n(&m_QueuedFrames, 0, __ATOMIC_RELEASE);
                m_FrameCountLock.release();
                break;
            }
            failIfEnded();
            hostSleepMs(2);
            hostSpinPause();
        }
    }
    m_FrameCountLock.acquire();
    // Counted before the packet is published, so the thread's decrement cannot come first.
    __atomic_add_fetch(&m_QueuedFrames, 1, __ATOMIC_ACQ_REL);
    m_FrameCountLock.release();
    // The field bit is sampled now, since the emulation thread's CSR may have changed by the time
    // the packet runs.
    sendSimplePacket(kGsPacketVsync, gsRegCopy32(kGsCsr) & kGsCsrField, uint32_t(arg), 0);
    wake();
}

void GsRingThread::waitIdle()
{
    wake();
    // Apart from a restart, the read position moves only after a packet has run, so equality means
    // the work is finished and not merely fetched.
    while (ringPos() != writePos()) {
        failIfEnded();
        hostYield();
    }
}

void GsRingThread::reset()
{
    storeRingPos(writePos());
    m_RingPosSeen = writePos();
    sendSimplePacket(kGsPacketReset, 0, 0, 0);
    sendSimplePacket(kGsPacketFrameSkipOff, 0, 0, 0);
    // The tag walk runs on the emulation thread, so its state is cleared directly instead of by a
    // packet.
    std::memset(m_Path, 0, sizeof m_Path);
}

void GsRingThread::softReset(uint32_t mask)
{
    for (int p = 0; p < 3; ++p) {
        if (mask & (1u << p))
            m_Path[p] = {};
    }
    // The check is made before queueing; executePacket() calls the function without testing it
    // again.
    if (GSgifSoftReset)
        sendSimplePacket(kGsPacketSoftReset, mask, 0, 0);
}

namespace {

// Tag and register index of paths 1-3, then their descriptors: 108 bytes.
void freezePaths(StateArchive& archive, GifPathState* paths)
{
    // Two passes fix the layout: all tags and indices come first, then all descriptors. Merging
    // the loops would reorder the bytes of the section.
    for (int p = 0; p < 3; ++p) {
        archive.freezeBytes(paths[p].tag, sizeof paths[p].tag);
        archive.freezeBytes(&paths[p].regIndex, sizeof paths[p].regIndex);
    }
    for (int p = 0; p < 3; ++p)
        archive.freezeBytes(paths[p].regs, sizeof paths[p].regs);
}

} // namespace

void GsRingThread::freeze(StateArchive& archive)
{
    freezePaths(archive, m_Path);
    // The GS reads the thread's copy of the registers: a loaded state replaces it too, once
    // the thread has run every packet that writes to it.
    if (!archive.isWriting()) {
        waitIdle();
        std::memcpy(m_GsRegs, gsRegisterCopy, kGsRegisterCopySize);
    }
}

int GsRingThread::threadBody()
{
    conPutLine("MTGS > Thread Started, Opening GS Plugin...");
    std::memcpy(m_GsRegs, gsRegisterCopy, kGsRegisterCopySize);
    GSsetBaseMem(m_GsRegs);
    GSirqCallback(nullptr);
    const int32_t result = GSopen(&gsWindowHandle, "KOVRA", gsRenderSwitch ? 2 : 1);
    conPrintLine("MTGS > GSopen Finished, return code: 0x%x", 0, result);
    // This is the emulation thread's copy, not m_GsRegs. Writing it from here works because
    // start() is still blocked on m_OpenDone.
    gsRegCopy32(kGsCsr) = kGsCsrAfterReset;
    gsRegCopy32(kGsCsr + 4) = 0;
    m_OpenResult = result;
    m_OpenDone.signal();
    if (result != 0)
        return result;
    // A commit that saw the thread busy counted nothing and woke nobody; its packet runs at
    // the next wake, which a vsync, a full ring or an idle wait brings soon enough.
    for (;;) {
        threadWake.await();
        __atomic_store_n(&m_Busy, 1, __ATOMIC_RELEASE);
        // The write position is read again only when the packets known so far are done.
        for (uint32_t write = writePos();;) {
            if (ringPos() == write) {
                write = writePos();
                if (ringPos() == write)
                    break;
            }
            if (!executePacket())
                return 0;
        }
        __atomic_store_n(&m_Busy, 0, __ATOMIC_RELEASE);
    }
}

bool GsRingThread::executePacket()
{
    const uint32_t pos = ringPos();
    const GsRingPacket p = *m_Ring.elementAddress(int32_t(pos));
    uint32_t units = 1;
    switch (p.command) {
    case kGsPacketRestart:
        // The restart unit has no successor to step to, so this case sets the position itself and
        // skips the common advance below. Taking the lock holds the thread until reserve() has
        // finished publishing the restart.
        storeRingPos(0);
        m_RestartLock.acquire();
        m_RestartLock.release();
        return true;
    case kGsPacketPath1: {
        uint8_t* d = reinterpret_cast<uint8_t*>(m_Ring.elementAddress(int32_t(pos + 1)));
        // The plugin gets a 16 KB memory base and a byte address in it, so the base is set back to
        // make the data end at 0x4000. Four quadwords give offset 0x3FC0, and the base plus that
        // offset is d again.
        const uint32_t offset = (0x400 - p.a) * 16;
        GSgifTransfer1(reinterpret_cast<uint32_t*>(d - offset), offset);
        units = p.a + 1;
        break;
    }
    case kGsPacketPath2:
    case kGsPacketPath3: {
        uint32_t* d = reinterpret_cast<uint32_t*>(m_Ring.elementAddress(int32_t(pos + 1)));
        (p.command == kGsPacketPath2 ? GSgifTransfer2 : GSgifTransfer3)(d, p.a);
        units = p.a + 1;
        break;
    }
    case kGsPacketVsync:
        GSvsync(int32_t(p.a));
        frameSkipStep();
        // Lowered only after GSvsync returns, so a frame still being presented counts towards the
        // limit in queueVsync().
        m_FrameCountLock.acquire();
        __atomic_sub_fetch(&m_QueuedFrames, 1, __ATOMIC_ACQ_REL);
        m_FrameCountLock.release();
        if (PAD1update)
            PAD1update(0);
        if (PAD2update)
            PAD2update(1);
        break;
    case kGsPacketFrameSkipOff:
        if (GSsetFrameSkip)
            GSsetFrameSkip(0);
        break;
    // The masks reduce an address to an offset in the 8 KB copy and align it to the access: a
    // 64-bit write to 0x12001084 lands at 0x1080.
    case kGsPacketWrite8: m_GsRegs[p.a & 0x1FFF] = uint8_t(p.b); break;
    case kGsPacketWrite16: {
        const uint16_t v = uint16_t(p.b);
        std::memcpy(m_GsRegs + (p.a & 0x1FFE), &v, 2);
        break;
    }
    case kGsPacketWrite32: std::memcpy(m_GsRegs + (p.a & 0x1FFC), &p.b, 4); break;
    // The eight bytes are b followed by c, so the sender has to fill in both.
    case kGsPacketWrite64: std::memcpy(m_GsRegs + (p.a & 0x1FF8), &p.b, 8); break;
    case kGsPacketFreeze:
        // The pointer travels as 32 bits in b. The block must stay valid until the packet has run,
        // and the result may be read only after waitIdle().
        mtgsFreezeResult = GSfreeze(int32_t(p.a), reinterpret_cast<PluginFreezeData*>(uintptr_t(p.b)));
        break;
    case kGsPacketRecording:
        if (GSsetupRecording)
            GSsetupRecording(int32_t(p.a), nullptr);
        if (SPU2setupRecording)
            SPU2setupRecording(int32_t(p.a), nullptr);
        break;
    case kGsPacketReset:
        if (GSreset)
            GSreset();
        break;
    case kGsPacketSoftReset: GSgifSoftReset(p.a); break;
    case kGsPacketCsr: GSwriteCSR(p.a); break;
    case kGsPacketVsyncRate: frameSkipSetRate(p.a, p.b); break;
    // The tick count is signed: 0xFFFFFFFF is widened to -1 and moves the base back by one.
    case kGsPacketLimiterTicks: frameSkipBase += uint64_t(int64_t(int32_t(p.a))); break;
    case kGsPacketQuit: GSclose(); return false;
    default:
        conPrintErr("GSThreadProc, bad packet (%x) at m_RingPos: %x, m_WritePos: %x", 0, p.command, pos, writePos());
        // The length of an unknown packet cannot be told, so everything queued is dropped. Vsyncs
        // lost this way stay in the frame count until queueVsync() finds the mismatch.
        storeRingPos(writePos());
        return true;
    }
    // Stored last, because it frees the units for the writer to overwrite.
    storeRingPos((pos + units) & kGsRingMask);
    return true;
}

bool mtgsOpen()
{
    if ((emuSettings.Options & optMtgs) == 0)
        return false;
    gsRingThread = new GsRingThread;
    try {
        gsRingThread->start();
    } catch (const Exception::ThreadCreationError&) {
        // Only a failure to create the thread falls back to direct mode. A plugin that refuses to
        // open is passed on to the caller, after the same cleanup.
        conPutErr("MTGS > Thread creation failed!");
        delete gsRingThread;
        gsRingThread = nullptr;
        return false;
    } catch (...) {
        delete gsRingThread;
        gsRingThread = nullptr;
        throw;
    }
    return true;
}

void mtgsWaitIdle()
{
    if (gsRingThread)
        gsRingThread->waitIdle();
}

void mtgsFreeze(StateArchive& archive)
{
    archive.freezeSection("mtgs");
    if (gsRingThread) {
        gsRingThread->freeze(archive);
        return;
    }
    // Without the thread: zero path states are saved and loaded ones dropped.
    GifPathState paths[3] = {};
    freezePaths(archive, paths);
}

uint32_t prepareGifPacket(int path, const uint8_t* data, uint32_t qwc)
{
    return gsRingThread->prepareGifPacket(path, data, qwc);
}

uint32_t prepareGifPacketAlt(int path, const uint8_t* data, uint32_t qwc)
{
    return prepareGifPacket(path, data, qwc);
}

uint32_t gsRingSendGifPacket(int path, const uint8_t* data, uint32_t qwc)
{
    // The walk may take fewer quadwords than qwc, so only size of them are copied and the caller
    // has to continue from there.
    const uint32_t size = prepareGifPacketAlt(path, data, qwc);
    mmxCopyBlock(gsRingThread->writePointer(), data, size * 16);
    gsRingThread->commitWrite();
    return size;
}
