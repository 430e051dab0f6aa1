// Remote debugging: a TCP server that takes one host debugger's connection and answers its
// DECI2 packets on a server thread, and a run thread that steps the EE on the host's behalf.
// The connection window (or the command line's console) sees the conversation through the
// view hooks; neither thread ever waits on it.
#pragma once

#include <cstdint>

#include "foundation/hostsocket.h"
#include "foundation/threads.h"

inline constexpr int kRemoteDebugDefaultPort = 8510;
inline constexpr uint32_t kRemoteDebugBufferSize = 0x20000;
inline constexpr int kRemoteBreakpointMax = 32;

// One breakpoint as it goes over the wire: the EE pc, and the hits left (-1 every hit,
// n > 0 stops at the n-th hit and is then 0, 0 spent).
struct RemoteBreakpoint {
    uint32_t address;
    int32_t count;
};
static_assert(sizeof(RemoteBreakpoint) == 8);

struct RemoteBreakpointTable {
    RemoteBreakpoint entries[kRemoteBreakpointMax];
    int32_t count;
};

// The status a connection window shows after every debug request.
struct RemoteDebugStatusTexts {
    char eePc[16];
    char iopPc[16];
    char eeCycle[16];
    char iopCycle[16];
};

// Stop modes: the codes of CONTINUE, and RUN's.
inline constexpr int32_t kRemoteStepCont = 0;
inline constexpr int32_t kRemoteStepStep = 1;
inline constexpr int32_t kRemoteStepNext = 2;
inline constexpr int32_t kRemoteStepRun = 255;

class RemoteDebugServerThread;
class RemoteDebugRunThread;

struct RemoteDebugState {
    int remoteDebugPort = kRemoteDebugDefaultPort;
    HostSocket listenSocket = kHostNoSocket;
    HostSocket connectionSocket = kHostNoSocket;
    volatile int32_t connected = 0;
    volatile int32_t runState = 0; // 1 while the run thread steps
    volatile int32_t quitRequested = 0; // both threads end: the run thread at its next wake
    volatile int32_t stepMode = kRemoteStepCont;
    volatile int32_t stepCount = 0; // 0: no limit
    volatile uint32_t breakAddress = 0; // 0: none
    volatile uint32_t breakAfterCycles = 0; // 0: none
    RemoteBreakpointTable eeBreakpoints{};
    RemoteBreakpointTable iopBreakpoints{};
    HostSemaphore* runSemaphore = nullptr;
    int cpuChoice = 0; // 0 EE, 1 IOP
    char logText[1024] = {};
    alignas(16) uint8_t receiveBuffer[kRemoteDebugBufferSize] = {};
    alignas(16) uint8_t replyBuffer[kRemoteDebugBufferSize] = {};
    RemoteDebugStatusTexts status{};
    RemoteDebugServerThread* serverThread = nullptr;
    RemoteDebugRunThread* runThread = nullptr;
    // Held around each step of the run thread and each debug request of the server thread.
    HostMutex stepLock;
    // Held around every send: packets of the threads never interleave. Recursive, so that
    // a packet built in a shared buffer is filled and sent under one hold.
    HostMutex sendLock{true};
};

extern RemoteDebugState remoteDebugState;

// What a connection window shows. Every hook may be called from the server or the run
// thread and must return without waiting on the window's thread; null hooks are skipped.
struct RemoteDebugView {
    void (*log)(const char* line);
    void (*status)(const RemoteDebugStatusTexts& texts);
    // The break-after count was spent: the window shows the new value.
    void (*breakAfterChanged)(uint32_t cycles);
};

extern RemoteDebugView remoteDebugView;

// A port typed by the user: the C library's decimal value, 65535 for anything above it
// (negative values too, as unsigned numbers), 0 for an empty text.
int remoteDebugPortFromText(const char* text);

// Starts the sockets and listens on the port (127.0.0.1 unless the settings widen it);
// 1 when listening, 0 after an error box.
int remoteDebugListen(int port);
// Server thread body: one connection, its packets, their replies. 0 when no connection
// could be accepted, 1 after the connection ended.
int remoteDebugServe();
// Run thread body: steps the EE while the run state is 1; returns only when told to quit.
int remoteDebugRun();
// One packet of the connection into buffer (kRemoteDebugBufferSize bytes, zero past the
// packet); its length, or 0 when the connection failed, closed or sent a length below the
// header's. Bytes of the next packet that came with it are kept for the next call.
uint32_t remoteDebugRecv(uint8_t* buffer);
// Sends as many bytes as the packet's own length field says, in one call; 0 on error.
int remoteDebugSend(const uint8_t* packet);

// What the connection window does when it opens: listen on remoteDebugPort, then start the
// run and server threads. False (plugins closed, nothing left running) on failure.
bool remoteDebugSessionOpen();
// Waits until the server thread has ended (its connection closed or was never made).
void remoteDebugSessionWaitServer();
// "E&xit": closes the connection, ends and joins both threads, releases the semaphore,
// the listening socket and the sockets, and closes the plugins.
void remoteDebugSessionClose();

// Writes a line through the view's log hook.
void remoteDebugLog(const char* line);
void remoteDebugLogFmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
