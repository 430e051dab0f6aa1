/*
 * Lets a remote debugger drive the emulated machine over a TCP connection that carries DECI2
 * packets. Opening a session listens on the port and starts two threads: one accepts a single
 * connection and hands its packets to the protocol handlers, the other steps the EE while runState
 * is 1 and otherwise sleeps on the run semaphore. After each step the run thread looks for a
 * reason to stop, and a stop is reported to the host before the thread goes idle. stepLock covers
 * the processor state and sendLock the connection socket. Closing sets the quit request, wakes
 * both threads and joins them before it releases what they use.
 */
#include "debugger/remote_debug.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "debugger/deci2_dbgp.h"
#include "debugger/deci2_protocols.h"
#include "ee/cpu_provider.h"
#include "ee/exceptions.h"
#include "ee/registers.h"
#include "ee/vtlb.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "foundation/trace.h"
#include "iop/registers.h"
#include "settings/settings.h"
#include "system/plugin_lifecycle.h"

RemoteDebugState remoteDebugState;
RemoteDebugView remoteDebugView;

class RemoteDebugServerThread : public HostThread {
public:
    // The abort() call belongs in the derived destructor: once the base destructor runs, this
    // class's threadBody() is no longer the one in effect.
    ~RemoteDebugServerThread() override { abort(); }
    int threadBody() override { return remoteDebugServe(); }
};

class RemoteDebugRunThread : public HostThread {
public:
    ~RemoteDebugRunThread() override { abort(); }
    int threadBody() override { return remoteDebugRun(); }
};

namespace {

// The connection's byte stream: what arrived past the last packet waits here for the next.
uint8_t rxStream[kRemoteDebugBufferSize];
// The number of valid bytes at the front of rxStream. It is reset for a new connection so that an
// old remainder is not read as a packet.
uint32_t rxHeld;

// While connected, every trace line also goes to the host as console text.
const TraceRemoteText remoteConsole{&remoteDebugState.connected, deci2TtypBuild};

// A fault on the run thread ends the run with this stop reason.
constexpr uint8_t kStopFault = kDbgpBreakRunning;

// Copies the handle under the lock and lets go at once, so a receive that blocks on it doesn't
// hold up senders.
HostSocket connection()
{
    RemoteDebugState& st = remoteDebugState;
    st.sendLock.acquire();
    HostSocket s = st.connectionSocket;
    st.sendLock.release();
    return s;
}

// Copies both program counters into the EPC registers (number 14 on the IOP), so these hold the
// current position while the machine stands still. Callers hold stepLock.
void refreshEpcs()
{
    cpuRegs.CP0[cop0EPC] = cpuRegs.pc;
    iopCpuState.CP0[14] = iopCpuState.pc;
}

void writeStatus(RemoteDebugStatusTexts& t)
{
    std::snprintf(t.eePc, sizeof t.eePc, "%08X", cpuRegs.pc);
    std::snprintf(t.iopPc, sizeof t.iopPc, "%08X", iopCpuState.pc);
    std::snprintf(t.eeCycle, sizeof t.eeCycle, "%d", int(cpuRegs.cycle));
    std::snprintf(t.iopCycle, sizeof t.iopCycle, "%d", int(iopCpuState.cycle));
}

void showStatus()
{
    if (remoteDebugView.status != nullptr)
        remoteDebugView.status(remoteDebugState.status);
}

// The return address of a call that NEXT runs whole: JAL and JALR come back behind their
// delay slot, SYSCALL right behind itself.
bool callReturn(uint32_t word, uint32_t pc, uint32_t& back)
{
    const uint32_t op = word >> 26, funct = word & 0x3f;
    if (op == 3 || (op == 0 && funct == 9)) {
        back = pc + 8;
        return true;
    }
    if (op == 0 && funct == 0x0c) {
        back = pc + 4;
        return true;
    }
    return false;
}

// The word at the pc, for the BREAK test only: an unmapped pc reads as no BREAK, and the
// step that follows raises the fault.
uint32_t peekWord(uint32_t pc)
{
    try {
        // The 0 returned for an unmapped address cannot be mistaken for the BREAK word 0x0000000D.
        return vtlbRead32(pc);
    } catch (const Exception::BaseException&) {
        return 0;
    }
}

// One instruction under the step lock. The thread catches nothing of its own, so what the
// step throws ends the run here; false then.
bool lockedStep(uint32_t& pcAfter)
{
    RemoteDebugState& st = remoteDebugState;
    bool ok = false;
    st.stepLock.acquire();
    try {
        eeActiveCpu->stepOnce();
        ok = true;
    } catch (const R5900Exception::BaseExcept& ex) {
        remoteDebugLogFmt("[KOVRA] %s", ex.message.c_str());
        remoteDebugLogFmt("[KOVRA] (EE) PC: 0x%08x  Cycle: 0x%08x", ex.cpuState.pc, ex.cpuState.cycle);
    } catch (const Exception::BaseException& ex) {
        remoteDebugLogFmt("[KOVRA] %s", ex.message.c_str());
    } catch (const std::exception& ex) {
        remoteDebugLogFmt("[KOVRA] %s", ex.what());
    }
    // Set after a fault as well, so the caller has a pc in either case.
    pcAfter = cpuRegs.pc;
    st.stepLock.release();
    return ok;
}

// The stop reason after an instruction that ended at pc, 0 to keep running.
uint8_t stopReason(uint32_t pc)
{
    RemoteDebugState& st = remoteDebugState;
    // A stepCount of 0 means no limit; 3 stops after the third pass. This test comes first, so a
    // count that runs out on a breakpoint's address reports kDbgpStopCount and leaves the
    // breakpoint's own count alone.
    if (st.stepCount != 0) {
        st.stepCount = st.stepCount - 1;
        if (st.stepCount == 0)
            return kDbgpStopCount;
    }
    // Address 0 means that no break address is set.
    if (st.breakAddress != 0 && st.breakAddress == pc)
        return kDbgpBreakRunning;
    if (st.breakAfterCycles != 0 && st.breakAfterCycles == cpuRegs.cycle) {
        // This break works once: it is cleared here and the view is told the new value.
        st.breakAfterCycles = 0;
        if (remoteDebugView.breakAfterChanged != nullptr)
            remoteDebugView.breakAfterChanged(0);
        return kDbgpBreakRunning;
    }
    RemoteBreakpointTable& t = st.eeBreakpoints;
    // The limit keeps the loop inside the entries array whatever count says.
    const int32_t n = t.count < kRemoteBreakpointMax ? t.count : kRemoteBreakpointMax;
    for (int32_t i = 0; i < n; ++i) {
        RemoteBreakpoint& b = t.entries[i];
        if (b.address != pc || b.count == 0)
            continue;
        // A count of -1 stops on every hit and 0 disables the entry. A positive count is used up:
        // with 3, two hits run on and the third stops, leaving the entry disabled at 0.
        if (b.count == -1)
            return kDbgpStopBreakpoint;
        return --b.count == 0 ? kDbgpStopBreakpoint : 0;
    }
    return 0;
}

void serveConnection()
{
    RemoteDebugState& st = remoteDebugState;
    for (;;) {
        const uint32_t length = remoteDebugRecv(st.receiveBuffer);
        if (length == 0)
            return;
        const uint8_t* p = st.receiveBuffer;
        const uint16_t protocol = deci2Get16(p + 4);
        // Cleared for each packet, so a handler that writes no text doesn't cause the previous
        // packet's text to be logged again.
        st.logText[0] = '\0';
        switch (protocol) {
        case kDeci2ProtoClose:
            return;
        case kDeci2ProtoControl:
            deci2HandleControl(p, st.replyBuffer, st.logText);
            break;
        case kDeci2ProtoIopDbgp:
        case kDeci2ProtoEeDbgp:
            deci2HandleDbgp(p, st.replyBuffer, st.logText, st.status);
            break;
        case kDeci2ProtoIloadp:
            deci2HandleIloadp(p, st.replyBuffer, st.logText);
            break;
        case kDeci2ProtoNetmp:
            deci2HandleNetmp(p, st.replyBuffer, st.logText);
            break;
        default:
            remoteDebugLogFmt("[DECI2 %c->%c/%04X] Protocol=0x%04X", p[6], p[7], length, protocol);
            // An unknown protocol is logged and skipped without ending the connection; the status
            // display is not refreshed for it.
            continue;
        }
        if (st.logText[0] != '\0')
            remoteDebugLog(st.logText);
        showStatus();
    }
}

} // namespace

void remoteDebugLog(const char* line)
{
    if (remoteDebugView.log != nullptr)
        remoteDebugView.log(line);
}

void remoteDebugLogFmt(const char* fmt, ...)
{
    char line[1024];
    va_list args;
    va_start(args, fmt);
    // Longer text is cut to 1023 characters and still terminated.
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    remoteDebugLog(line);
}

// Text without a leading number gives 0, and "80x" gives 80. Values outside the range, such as
// "-1" or "70000", give 65535.
int remoteDebugPortFromText(const char* text)
{
    const long v = std::strtol(text, nullptr, 10);
    return v < 0 || v > 65535 ? 65535 : int(v);
}

// Returns 1 with listenSocket set, or 0 after a message box. On failure it has already closed its
// socket and cleaned up the socket layer, so the caller has nothing of this to undo.
int remoteDebugListen(int port)
{
    RemoteDebugState& st = remoteDebugState;
    std::string description, systemStatus;
    HostSocket s = kHostNoSocket;
    const bool started = hostSocketStartup(description, systemStatus);
    if (started)
        s = hostSocketCreateTcp();
    if (s == kHostNoSocket) {
        if (started)
            hostSocketCleanup();
        showMsgBox("Could not create socket\n[Is TCP/IP installed? WinSock 1.1 or above?]");
        return 0;
    }
    remoteDebugLogFmt("[KOVRA] %s status=%s", description.c_str(), systemStatus.c_str());

    // Loopback only, unless the user asked to be reachable from the network.
    std::string error;
    if (!hostSocketBind(s, uint16_t(port), emuSettings.RemoteDebugAnyAddress != 0)) {
        error = strFromFormat(
            "Could not bind to port %d\n[Is there another server running on that port?]", port);
    } else {
        remoteDebugLogFmt("[KOVRA] Port %d is opened", port);
        if (!hostSocketListen(s, 5))
            error = "Listening for a connection failed\n[dunno?]";
    }
    if (!error.empty()) {
        showMsgBox(error.c_str());
        hostSocketClose(s);
        hostSocketCleanup();
        return 0;
    }
    remoteDebugLog("[KOVRA] Listening for a connection to establish...");
    st.listenSocket = s;

    st.stepLock.acquire();
    refreshEpcs();
    writeStatus(st.status);
    st.stepLock.release();
    showStatus();
    return 1;
}

// Cuts the byte stream into packets, since one receive may bring part of a packet or several. If
// 30 bytes arrive and the first packet has 20, the call returns 20 and moves the other 10 to the
// front for the next call. It returns 0 when the connection ends or the length is unusable. buffer
// must hold kRemoteDebugBufferSize bytes.
uint32_t remoteDebugRecv(uint8_t* buffer)
{
    const HostSocket s = connection();
    for (;;) {
        if (rxHeld >= 2) {
            const uint32_t length = deci2Get16(rxStream);
            if (length < kDeci2HeaderSize) {
                remoteDebugLogFmt("[KOVRA] Packet length %u is shorter than the 8-byte header", length);
                return 0;
            }
            if (rxHeld >= length) {
                // Clearing the whole buffer means that nothing of an earlier, longer packet
                // remains behind a shorter one.
                std::memset(buffer, 0, kRemoteDebugBufferSize);
                std::memcpy(buffer, rxStream, length);
                rxHeld -= length;
                std::memmove(rxStream, rxStream + length, rxHeld);
                return length;
            }
        }
        // A packet is at most 65535 bytes: there is always room behind what is held.
        const int n = hostSocketRecv(s, rxStream + rxHeld, int(kRemoteDebugBufferSize - rxHeld));
        if (n <= 0)
            return 0;
        rxHeld += uint32_t(n);
    }
}

int remoteDebugSend(const uint8_t* packet)
{
    RemoteDebugState& st = remoteDebugState;
    const int length = deci2Get16(packet);
    // Held over the whole send, so that packets from different threads don't mix and the socket
    // isn't closed meanwhile. A missing connection and a failed send both return 0.
    st.sendLock.acquire();
    const int n
        = st.connectionSocket != kHostNoSocket ? hostSocketSend(st.connectionSocket, packet, length) : -1;
    st.sendLock.release();
    return n < 0 ? 0 : n;
}

int remoteDebugServe()
{
    RemoteDebugState& st = remoteDebugState;
    // The wait for a connection looks at the quit request between short polls, so that
    // "E&xit" ends this thread on every host.
    HostSocket c = kHostNoSocket;
    uint8_t peer[4] = {};
    uint16_t peerPort = 0;
    while (st.quitRequested == 0) {
        const int ready = hostSocketWaitReadable(st.listenSocket, 100);
        if (ready < 0)
            break;
        if (ready > 0) {
            c = hostSocketAccept(st.listenSocket, peer, &peerPort);
            break;
        }
    }
    if (c == kHostNoSocket) {
        remoteDebugLog("[KOVRA] Commmunication lost. THE END");
        return 0;
    }
    // The socket is published before quitRequested is tested below, while closing sets the request
    // before it shuts the socket down. Whichever side comes first, one of the two notices the
    // other.
    st.sendLock.acquire();
    st.connectionSocket = c;
    st.sendLock.release();
    rxHeld = 0;

    remoteDebugLogFmt(
        "[KOVRA] Connected to %d.%d.%d.%d on remote port %d", peer[0], peer[1], peer[2], peer[3], peerPort);
    remoteDebugLog("[KOVRA] Start serving...");
    atomicSwap(&st.connected, 1);
    // A quit that came before the socket was published could not shut it down.
    if (st.quitRequested == 0)
        serveConnection();
    atomicSwap(&st.connected, 0);
    remoteDebugLog("[KOVRA] Connection closed. THE END");
    return 1;
}

int remoteDebugRun()
{
    RemoteDebugState& st = remoteDebugState;
    for (;;) {
        if (st.runState != 1) {
            st.stepLock.acquire();
            // The EPC copies are brought up to date on each stop, before the thread goes to sleep.
            refreshEpcs();
            st.stepLock.release();
            st.runSemaphore->await();
            if (st.quitRequested != 0)
                return 0;
            atomicSwap(&st.runState, 1);
            continue;
        }

        st.stepLock.acquire();
        const uint32_t pc = cpuRegs.pc;
        const uint32_t word = peekWord(pc);
        st.stepLock.release();

        uint8_t result = 0;
        // Only code 0 matches the whole word; a BREAK with another code is stepped like any other
        // instruction.
        if (word == 0x0000000D) {
            // A BREAK with code 0 stops before it runs, every time the run reaches it.
            result = kDbgpStopBreakpoint;
        } else {
            uint32_t after = pc, back = 0;
            bool ok;
            if (st.stepMode == kRemoteStepNext && callReturn(word, pc, back)) {
                // The call runs until the pc reaches the return address, a step faults or runState
                // leaves 1. The lock is free between instructions, and stopReason() is asked once
                // afterwards, so the call uses up one unit of stepCount and breakpoints inside it
                // are not examined.
                do
                    ok = lockedStep(after);
                while (ok && after != back && st.runState == 1);
            } else {
                ok = lockedStep(after);
            }
            st.stepLock.acquire();
            result = ok ? stopReason(after) : kStopFault;
            st.stepLock.release();
        }
        if (result == 0)
            continue;
        deci2SendStopReport(kDeci2NodeEe, 0, uint8_t(st.stepMode), result, uint8_t(st.stepCount));
        atomicSwap(&st.runState, 0);
    }
}

bool remoteDebugSessionOpen()
{
    RemoteDebugState& st = remoteDebugState;
    st.quitRequested = 0;
    atomicSwap(&st.runState, 0);
    if (!remoteDebugListen(st.remoteDebugPort)) {
        pluginsClose(false);
        return false;
    }
    atomicSwap(&st.connected, 0);
    traceSetRemoteText(&remoteConsole);
    // Created before the launch because the run thread waits on it as soon as it starts.
    st.runSemaphore = new HostSemaphore;
    st.runThread = new RemoteDebugRunThread;
    st.serverThread = new RemoteDebugServerThread;
    bool started = false;
    try {
        st.runThread->launch();
        st.serverThread->launch();
        started = true;
    } catch (const Exception::ThreadCreationError&) {
    }
    if (!started) {
        showMsgBox(tr("Could not create threads or event"));
        // Closing handles a partly started session too, and it also closes the plugins.
        remoteDebugSessionClose();
        return false;
    }
    return true;
}

// Blocks until the serving thread has ended. The thread object stays for remoteDebugSessionClose()
// to delete.
void remoteDebugSessionWaitServer()
{
    if (remoteDebugState.serverThread != nullptr)
        remoteDebugState.serverThread->join();
}

void remoteDebugSessionClose()
{
    RemoteDebugState& st = remoteDebugState;
    atomicSwap(&st.connected, 0);
    atomicSwap(&st.quitRequested, 1);
    st.sendLock.acquire();
    // Shutting down ends a blocked receive while the handle stays valid; the socket is closed only
    // after the threads have been joined.
    hostSocketShutdown(st.connectionSocket);
    st.sendLock.release();
    // The run thread looks at quitRequested only after waking from the semaphore. Clearing
    // runState takes it out of its stepping loop, and the signal then lets it see the request.
    atomicSwap(&st.runState, 0);
    if (st.runSemaphore != nullptr)
        st.runSemaphore->signal();

    if (st.serverThread != nullptr)
        st.serverThread->join();
    if (st.runThread != nullptr)
        st.runThread->join();
    delete st.serverThread;
    delete st.runThread;
    st.serverThread = nullptr;
    st.runThread = nullptr;

    st.sendLock.acquire();
    hostSocketClose(st.connectionSocket);
    st.connectionSocket = kHostNoSocket;
    st.sendLock.release();
    delete st.runSemaphore;
    st.runSemaphore = nullptr;
    hostSocketClose(st.listenSocket);
    st.listenSocket = kHostNoSocket;
    hostSocketCleanup();
    pluginsClose(false);
}
