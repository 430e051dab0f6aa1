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

#include "remote_session.h"

namespace {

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
