// The remote-debugging server's side of one connection, on a booted machine: the packet
// framing of remoteDebugRecv and the handlers of every protocol (DBGP for the EE and the
// IOP, control, ILOADP, NETMP), as a connected host feeds them.
//
// Input: the bytes the host sends, as they arrive on the socket; packets are cut by their
// own length fields. A loopback client sends them and closes its side, the server accepts
// and serves until the stream ends, and the client drains the replies meanwhile. No run
// thread runs: RUN and CONTINUE only leave their state behind, which each input starts
// afresh, as it does the EE and IOP registers (a cold reset per input would cost more than
// the input; what WRMEM writes into guest memory stays). The handlers' pauses for that
// thread are skipped (the link wraps hostSleepMs).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include "debugger/remote_debug.h"
#include "ee/registers.h"
#include "iop/registers.h"
#include "foundation/hostsocket.h"
#include "fuzz_support.h"

extern "C" void __wrap__Z11hostSleepMsj(uint32_t) {}

namespace {

uint16_t listenPort;
EeRegisterFile bootEe;
Cop1RegisterFile bootFpu;
IopCpuState bootIop;

int connectClient()
{
    const int c = socket(AF_INET, SOCK_STREAM, 0);
    if (c < 0)
        std::abort();
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(listenPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(c, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        std::abort();
    return c;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietProcess();
    fuzz::bootMachineOnce();
    fuzz::coldReset();
    RemoteDebugState& st = remoteDebugState;
    if (!remoteDebugListen(0))
        std::abort();
    uint8_t address[4];
    if (!hostSocketLocalAddress(st.listenSocket, address, &listenPort))
        std::abort();
    bootEe = cpuRegs;
    bootFpu = cop1Regs;
    bootIop = iopCpuState;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RemoteDebugState& st = remoteDebugState;
    st.quitRequested = 0;
    st.runState = 0;
    st.stepCount = 0;
    st.eeBreakpoints.count = st.iopBreakpoints.count = 0;
    cpuRegs = bootEe;
    cop1Regs = bootFpu;
    iopCpuState = bootIop;

    const int client = connectClient();
    // The replies are read as they come, so that no send of the server waits on a full buffer.
    std::thread drain([client, data, size] {
        for (size_t sent = 0; sent < size;) {
            const ssize_t n = send(client, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
        shutdown(client, SHUT_WR);
        char sink[4096];
        while (recv(client, sink, sizeof sink, 0) > 0) {
        }
    });
    remoteDebugServe();
    // Reset rather than closed: a million connections would leave their ports in TIME_WAIT
    // and use up the ephemeral range.
    const linger reset {1, 0};
    setsockopt(int(st.connectionSocket), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    hostSocketClose(st.connectionSocket);
    st.connectionSocket = kHostNoSocket;
    drain.join();
    close(client);
    return 0;
}
