// A booted machine with a remote-debugging session on a free loopback port, and the host
// debugger's end of its connection, for the server's in-process tests.
#pragma once

#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debugger/deci2_dbgp.h"
#include "debugger/remote_debug.h"
#include "ee/boot_machine.h"
#include "foundation/threads.h"
#include "foundation/timing.h"
#include "settings/settings.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kNop = 0;
// Followed by kBackTwo and kNop this is an endless loop that adds 1 to v0 per pass: a branch at
// 0x00200104 goes to 0x00200108 - 8 = 0x00200100, and the nop fills its delay slot.
constexpr uint32_t kAddiuV0 = 0x24420001; // addiu v0, v0, 1
constexpr uint32_t kBackTwo = 0x1000fffe; // beq zero, zero, . - 4

// Log lines and view calls from the server's threads.
struct ViewRecord {
    HostMutex lock;
    std::vector<std::string> lines;
    std::vector<uint32_t> breakAfter;

    // Copies under the lock, so the caller can walk the lines while server threads append more.
    std::vector<std::string> snapshot()
    {
        lock.acquire();
        std::vector<std::string> copy = lines;
        lock.release();
        return copy;
    }
};
// The callbacks below are plain functions with no context argument, so they reach the fixture's
// view through this pointer. They do not test it for null: it must be set before a session opens
// and stay set until it has closed.
ViewRecord* record;

void recordLog(const char* line)
{
    record->lock.acquire();
    record->lines.push_back(line);
    record->lock.release();
}

void recordBreakAfter(uint32_t cycles)
{
    record->lock.acquire();
    record->breakAfter.push_back(cycles);
    record->lock.release();
}

// The 16-byte header holds the length at 0, protocol at 4, source and destination at 6 and 7, unit
// at 8, type at 10, code at 11 and count at 13; the rest stays zero. The length includes the
// header, so 68 data bytes give 84, and its 16 bits limit data to 65519 bytes.
Bytes dbgp(
    uint8_t dst, uint8_t type, uint8_t code = 0, uint8_t count = 0, const Bytes& data = {}, uint16_t unit = 0)
{
    Bytes p(16 + data.size());
    deci2Put16(p.data(), uint16_t(p.size()));
    deci2Put16(p.data() + 4, dst == 'I' ? kDeci2ProtoIopDbgp : kDeci2ProtoEeDbgp);
    p[6] = 'H';
    p[7] = dst;
    deci2Put16(p.data() + 8, unit);
    p[10] = type;
    p[11] = code;
    p[13] = count;
    std::copy(data.begin(), data.end(), p.begin() + 16);
    return p;
}

// Low byte first whatever the host's byte order: 0x24420001 becomes 01 00 42 24.
Bytes words(std::initializer_list<uint32_t> list)
{
    Bytes b;
    for (uint32_t w : list)
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(w >> (8 * i)));
    return b;
}

// A host debugger's end of the connection.
class Host {
public:
    explicit Host(uint16_t port)
    {
        const uint8_t loopback[4] = {127, 0, 0, 1};
        sock = hostSocketCreateTcp();
        connected = sock != kHostNoSocket && hostSocketConnect(sock, loopback, port);
        hostSocketLocalAddress(sock, localAddress, &localPort);
    }
    ~Host() { hostSocketClose(sock); }

    void send(const Bytes& p) const
    {
        // A failed assertion returns from send alone, so ask still goes on to wait for a packet.
        ASSERT_EQ(hostSocketSend(sock, p.data(), int(p.size())), int(p.size()));
    }

    // The next packet, or nothing after five seconds or a close.
    Bytes packet(int timeoutMs = 5000)
    {
        for (;;) {
            // TCP keeps no packet boundaries, so bytes gather in held until the length given in
            // the first two is reached.
            if (held.size() >= 2 && held.size() >= deci2Get16(held.data())) {
                const size_t n = deci2Get16(held.data());
                Bytes p(held.begin(), held.begin() + long(n));
                // Bytes past the packet stay for the next call, as when a reply and a stop report
                // arrive in one read.
                held.erase(held.begin(), held.begin() + long(n));
                return p;
            }
            // The timeout applies to a single wait, so a packet that comes in pieces can take
            // longer in all.
            if (hostSocketWaitReadable(sock, timeoutMs) != 1)
                return {};
            uint8_t chunk[4096];
            const int got = hostSocketRecv(sock, chunk, sizeof chunk);
            if (got <= 0)
                return {};
            held.insert(held.end(), chunk, chunk + got);
        }
    }

    // Returns the next packet without matching it to the request, so a pending stop report must be
    // read with packet first.
    Bytes ask(const Bytes& request)
    {
        send(request);
        return packet();
    }

    void setPc(uint32_t pc)
    {
        Bytes entry = {2, 14, 0, 0};
        const Bytes value = words({pc, 0, 0, 0});
        entry.insert(entry.end(), value.begin(), value.end());
        ASSERT_EQ(ask(dbgp('E', 6, 0, 1, entry)).at(12), 0);
    }

    void writeMem(uint32_t address, const Bytes& data, uint8_t space = 0, uint16_t unit = 0)
    {
        Bytes body = words({uint32_t(space), address, uint32_t(data.size())});
        body.insert(body.end(), data.begin(), data.end());
        const Bytes r = ask(dbgp('E', 10, 0, 0, body, unit));
        // The reply is the header and 12 more bytes, whatever the size of the data; checking this
        // first keeps r[12] in range.
        ASSERT_EQ(r.size(), 28u);
        ASSERT_EQ(r[12], 0);
    }

    HostSocket sock;
    bool connected = false;
    uint8_t localAddress[4] = {};
    uint16_t localPort = 0;

private:
    Bytes held;
};

class RemoteDebugTest : public BootMachine {
protected:
    void SetUp() override
    {
        BootMachine::SetUp();
        coldReset();
        ExecuteBios();
        // Set before open, since the server's threads log through it while the session starts.
        record = &view;
        remoteDebugView = RemoteDebugView{recordLog, nullptr, recordBreakAfter};
        // Port 0 lets the system pick a free port; open reads the real one back from the listening
        // socket.
        remoteDebugState.remoteDebugPort = 0;
        remoteDebugState.breakAddress = 0;
        remoteDebugState.breakAfterCycles = 0;
        remoteDebugState.eeBreakpoints.count = 0;
        emuSettings.RemoteDebugAnyAddress = 0;
        ASSERT_TRUE(open());
    }

    void TearDown() override
    {
        host.reset();
        // A test may have closed its session already. The view and record are cleared after the
        // close, when the server no longer calls them.
        if (remoteDebugState.listenSocket != kHostNoSocket)
            remoteDebugSessionClose();
        remoteDebugView = RemoteDebugView{};
        record = nullptr;
    }

    bool open()
    {
        if (!remoteDebugSessionOpen())
            return false;
        uint8_t address[4];
        hostSocketLocalAddress(remoteDebugState.listenSocket, address, &port);
        std::memcpy(listenAddress, address, 4);
        host = std::make_unique<Host>(port);
        return host->connected && waitForLine("[KOVRA] Start serving...");
    }

    bool waitForLine(const std::string& text)
    {
        // Waits about five seconds at most. The whole log is searched from its start, so a line
        // written before the call counts.
        for (int i = 0; i < 500; ++i) {
            for (const std::string& line : view.snapshot())
                if (line.find(text) != std::string::npos)
                    return true;
            hostSleepMs(10);
        }
        return false;
    }

    // CONTINUE and the stop report that ends the run.
    Bytes runUntilStop(uint8_t code = 0, uint8_t count = 0)
    {
        // Two packets come back: the reply of type 23 at once, then the stop report when the run
        // ends.
        const Bytes reply = host->ask(dbgp('E', 22, code, count));
        EXPECT_EQ(reply.at(10), 23);
        return host->packet();
    }

    ViewRecord view;
    std::unique_ptr<Host> host;
    uint16_t port = 0;
    uint8_t listenAddress[4] = {};
};

} // namespace
