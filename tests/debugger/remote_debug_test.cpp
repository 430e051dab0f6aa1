// The remote-debugging server in the test process: a booted machine, a session on a free
// loopback port and a host connection made here. What the command-line client cannot
// reach: the break address and break-after count, faults on the run thread, the VU
// invalidation of a micro-memory write, the listening address and the end of a session.
#include <chrono>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debugger/deci2_dbgp.h"
#include "debugger/remote_debug.h"
#include "ee/boot_machine.h"
#include "ee/registers.h"
#include "iop/registers.h"
#include "foundation/threads.h"
#include "foundation/timing.h"
#include "settings/settings.h"
#include "vu/vumicro.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kNop = 0;
constexpr uint32_t kAddiuV0 = 0x24420001; // addiu v0, v0, 1
constexpr uint32_t kBackTwo = 0x1000fffe; // beq zero, zero, . - 4

// Log lines and view calls from the server's threads.
struct ViewRecord {
    HostMutex lock;
    std::vector<std::string> lines;
    std::vector<uint32_t> breakAfter;

    std::vector<std::string> snapshot()
    {
        lock.acquire();
        std::vector<std::string> copy = lines;
        lock.release();
        return copy;
    }
};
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
        ASSERT_EQ(hostSocketSend(sock, p.data(), int(p.size())), int(p.size()));
    }

    // The next packet, or nothing after five seconds or a close.
    Bytes packet(int timeoutMs = 5000)
    {
        for (;;) {
            if (held.size() >= 2 && held.size() >= deci2Get16(held.data())) {
                const size_t n = deci2Get16(held.data());
                Bytes p(held.begin(), held.begin() + long(n));
                held.erase(held.begin(), held.begin() + long(n));
                return p;
            }
            if (hostSocketWaitReadable(sock, timeoutMs) != 1)
                return {};
            uint8_t chunk[4096];
            const int got = hostSocketRecv(sock, chunk, sizeof chunk);
            if (got <= 0)
                return {};
            held.insert(held.end(), chunk, chunk + got);
        }
    }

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
        record = &view;
        remoteDebugView = RemoteDebugView{recordLog, nullptr, recordBreakAfter};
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
        const Bytes reply = host->ask(dbgp('E', 22, code, count));
        EXPECT_EQ(reply.at(10), 23);
        return host->packet();
    }

    ViewRecord view;
    std::unique_ptr<Host> host;
    uint16_t port = 0;
    uint8_t listenAddress[4] = {};
};

TEST(RemoteDebugPort, TextsAboveTheRangeOrNegativeGiveTheTop)
{
    const struct {
        const char* text;
        int port;
    } cases[] = {{"8510", 8510}, {"70000", 65535}, {"-1", 65535}, {"", 0}, {"65535", 65535}, {"65536", 65535},
        {"99999999999", 65535}, {"12ab", 12}};
    for (const auto& c : cases)
        EXPECT_EQ(remoteDebugPortFromText(c.text), c.port) << c.text;
}

TEST_F(RemoteDebugTest, ListensOnLoopbackAndLogsTheConnectionInOrder)
{
    EXPECT_EQ(std::vector<uint8_t>(listenAddress, listenAddress + 4), (std::vector<uint8_t>{127, 0, 0, 1}));
    const std::vector<std::string> lines = view.snapshot();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("[KOVRA] ", 0), 0u);
    EXPECT_NE(lines[0].find(" status="), std::string::npos);
    EXPECT_EQ(lines[1], "[KOVRA] Port 0 is opened");
    EXPECT_EQ(lines[2], "[KOVRA] Listening for a connection to establish...");
    EXPECT_EQ(lines[3], "[KOVRA] Connected to 127.0.0.1 on remote port " + std::to_string(host->localPort));
    EXPECT_EQ(lines[4], "[KOVRA] Start serving...");
    EXPECT_EQ(remoteDebugState.connected, 1);

    // The setting widens it to every address.
    host.reset();
    remoteDebugSessionClose();
    emuSettings.RemoteDebugAnyAddress = 1;
    ASSERT_TRUE(open());
    EXPECT_EQ(std::vector<uint8_t>(listenAddress, listenAddress + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    emuSettings.RemoteDebugAnyAddress = 0;
}

TEST_F(RemoteDebugTest, StopsAtTheBreakAddressTheBreakAfterCountAndTheThirdHit)
{
    host->writeMem(0x00200000, words({kNop, kNop, kNop, kNop, kNop, kNop}));
    host->setPc(0x00200000);
    remoteDebugState.breakAddress = 0x00200010;
    Bytes stop = runUntilStop();
    ASSERT_EQ(stop.size(), 16u);
    EXPECT_EQ(stop[10], kDbgpStopReportType);
    EXPECT_EQ(stop[12], kDbgpBreakRunning);
    EXPECT_EQ(cpuRegs.pc, 0x00200010u);
    remoteDebugState.breakAddress = 0;
    // The stopped run thread leaves both EPCs at their pcs.
    for (int i = 0; i < 100 && cpuRegs.CP0[cop0EPC] != cpuRegs.pc; ++i)
        hostSleepMs(10);
    EXPECT_EQ(cpuRegs.CP0[cop0EPC], 0x00200010u);
    EXPECT_EQ(iopCpuState.CP0[14], iopCpuState.pc);

    // A NOP moves no cycle: the count equals the counter right after it, once.
    remoteDebugState.breakAfterCycles = cpuRegs.cycle;
    stop = runUntilStop();
    EXPECT_EQ(stop.at(12), kDbgpBreakRunning);
    EXPECT_EQ(cpuRegs.pc, 0x00200014u);
    EXPECT_EQ(remoteDebugState.breakAfterCycles, 0u);
    EXPECT_EQ(view.breakAfter, std::vector<uint32_t>{0});

    // A table entry with count 3 lets two hits pass and is spent at the third.
    host->writeMem(0x00200100, words({kAddiuV0, kBackTwo, kNop}));
    host->setPc(0x00200100);
    cpuRegs.GPR[2].UD[0] = 0;
    Bytes table = words({0x00200100, 3});
    ASSERT_EQ(host->ask(dbgp('E', 18, 0, 1, table)).at(12), 0);
    stop = runUntilStop();
    EXPECT_EQ(stop.at(12), kDbgpStopBreakpoint);
    EXPECT_EQ(cpuRegs.pc, 0x00200100u);
    EXPECT_EQ(cpuRegs.GPR[2].UL[0], 3u);
    const Bytes listed = host->ask(dbgp('E', 16));
    ASSERT_EQ(listed.size(), 24u);
    EXPECT_EQ(deci2Get32(listed.data() + 20), 0u);
    // Spent: the loop now runs until a BREAK.
    EXPECT_EQ(host->ask(dbgp('E', 22)).at(10), 23);
    hostSleepMs(50);
    EXPECT_EQ(host->ask(dbgp('E', 20)).at(12), kDbgpBreakRunning);
    EXPECT_GT(cpuRegs.GPR[2].UL[0], 3u);
}

TEST_F(RemoteDebugTest, AFaultInAStepEndsTheRunAndTheServerGoesOn)
{
    // Nothing maps this user page: the fetch raises a TLB miss on the run thread.
    host->setPc(0x50000000);
    const Bytes stop = runUntilStop();
    ASSERT_EQ(stop.size(), 16u);
    EXPECT_EQ(stop[10], kDbgpStopReportType);
    EXPECT_EQ(stop[12], kDbgpBreakRunning);
    EXPECT_TRUE(waitForLine("(EE) PC: 0x50000000"));
    const Bytes conf = host->ask(dbgp('E', 0, 0, 0, Bytes(68)));
    ASSERT_EQ(conf.size(), 84u);
    EXPECT_EQ(deci2Get32(conf.data() + 24), 0x230u);
}

std::vector<std::pair<int, uint32_t>>* invalidated;
void vu0Invalidated(uint32_t addr, uint32_t size)
{
    invalidated->push_back({0, addr << 16 | size});
}
void vu1Invalidated(uint32_t addr, uint32_t size)
{
    invalidated->push_back({1, addr << 16 | size});
}

TEST_F(RemoteDebugTest, AWriteIntoMicroMemoryInvalidatesThatUnit)
{
    std::vector<std::pair<int, uint32_t>> calls;
    invalidated = &calls;
    const VuCpuProvider saved0 = vu0ActiveProvider, saved1 = vu1ActiveProvider;
    vu0ActiveProvider.invalidateRange = vu0Invalidated;
    vu1ActiveProvider.invalidateRange = vu1Invalidated;
    const Bytes code = words({0x11111111, 0x22222222, 0x33333333, 0x44444444});
    host->writeMem(0x100, code, 1, 1);
    host->writeMem(0x2100, code, 1, 2);
    host->writeMem(0x100, code, 2, 1);
    vu0ActiveProvider = saved0;
    vu1ActiveProvider = saved1;
    EXPECT_EQ(calls, (std::vector<std::pair<int, uint32_t>>{{0, 0x100 << 16 | 16}, {1, 0x2100u << 16 | 16}}));
    EXPECT_EQ(std::memcmp(vu0State.microMem + 0x100, code.data(), 16), 0);
    EXPECT_EQ(std::memcmp(vu1State->microMem + 0x2100, code.data(), 16), 0);
    invalidated = nullptr;
}

TEST_F(RemoteDebugTest, ExitWhileTheRunThreadStepsReturnsAndANewSessionServes)
{
    host->writeMem(0x00200100, words({kAddiuV0, kBackTwo, kNop}));
    host->setPc(0x00200100);
    EXPECT_EQ(host->ask(dbgp('E', 22)).at(10), 23);
    hostSleepMs(50);
    ASSERT_EQ(remoteDebugState.runState, 1);
    host.reset();
    const auto start = std::chrono::steady_clock::now();
    remoteDebugSessionClose();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(remoteDebugState.runState, 0);
    EXPECT_EQ(remoteDebugState.listenSocket, kHostNoSocket);

    ASSERT_TRUE(open());
    const Bytes conf = host->ask(dbgp('E', 0, 0, 0, Bytes(68)));
    ASSERT_EQ(conf.size(), 84u);

    // And a session nobody connected to ends too.
    host.reset();
    remoteDebugSessionClose();
    ASSERT_TRUE(remoteDebugSessionOpen());
    remoteDebugSessionClose();
    EXPECT_TRUE(waitForLine("[KOVRA] Commmunication lost. THE END"));
}

} // namespace
