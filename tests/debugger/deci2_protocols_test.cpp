// Console text towards the host and the module list without IOP memory, in the test
// process: what the command-line client cannot reach. The protocols' exchanges are the
// client's (deci2_client.py).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debugger/deci2_protocols.h"
#include "foundation/console.h"
#include "foundation/trace.h"
#include "iop/memory.h"
#include "support/log_capture.h"

#include "remote_session.h"

namespace {

constexpr uint32_t kMfc0V0Status = 0x40026000; // mfc0 v0, $12: one COP0 trace line
constexpr uint32_t kBreakWord = 0x0000000d;

std::string textOf(const Bytes& ttyp)
{
    return std::string(ttyp.begin() + 12, ttyp.end());
}

class Deci2ProtocolTest : public RemoteDebugTest {
protected:
    void SetUp() override
    {
        RemoteDebugTest::SetUp();
        savedFlags = DevLogFlags;
        savedEnabled = logEnabled;
    }
    void TearDown() override
    {
        DevLogFlags = savedFlags;
        logEnabled = savedEnabled;
        RemoteDebugTest::TearDown();
    }

    uint32_t savedFlags = 0;
    bool savedEnabled = true;
};

TEST_F(Deci2ProtocolTest, TtypCarriesTheTextAndRefusesWhatA2048BytePacketCannotHold)
{
    const std::string fits(2036, 't');
    deci2TtypBuild(3, 'E', fits.c_str());
    const Bytes p = host->packet();
    ASSERT_EQ(p.size(), 2048u);
    EXPECT_EQ(deci2Get16(p.data() + 2), 0);
    EXPECT_EQ(deci2Get16(p.data() + 4), 0x0223);
    EXPECT_EQ(p[6], 'E');
    EXPECT_EQ(p[7], 'H');
    EXPECT_EQ(deci2Get32(p.data() + 8), 0u);
    EXPECT_EQ(textOf(p), fits);

    deci2TtypBuild(15, 'I', "iop");
    const Bytes q = host->packet();
    ASSERT_EQ(q.size(), 15u);
    EXPECT_EQ(deci2Get16(q.data() + 4), 0x011f);

    // One character more: an error line on the console, no packet, no box.
    LogCapture log;
    const std::string over(2037, 'o');
    deci2TtypBuild(0, 0, over.c_str());
    EXPECT_EQ(log.text(), "TTYP: Buffer overflow\n");
    EXPECT_TRUE(host->packet(300).empty());
    const Bytes conf = host->ask(dbgp('E', 0, 0, 0, Bytes(68)));
    EXPECT_EQ(conf.size(), 84u);
}

TEST_F(Deci2ProtocolTest, TracedStepsArriveInOrderAndNothingAfterTheConnectionEnds)
{
    logEnabled = true;
    DevLogFlags = traceMask(kTraceEeCop0);
    host->writeMem(0x00200000, words({kMfc0V0Status, kMfc0V0Status, kMfc0V0Status, kBreakWord}));
    host->setPc(0x00200000);
    EXPECT_EQ(host->ask(dbgp('E', 22)).at(10), 23);

    // One line per traced step, on channel 0 with node 0, then the stop at the BREAK word.
    for (uint32_t i = 0; i < 3; ++i) {
        const Bytes p = host->packet();
        ASSERT_GE(p.size(), 12u) << i;
        EXPECT_EQ(deci2Get16(p.data() + 4), 0x0110) << i;
        EXPECT_EQ(p[6], 0) << i;
        EXPECT_EQ(p[7], 'H') << i;
        // Stamped with the pc the step has moved on to.
        char pc[16];
        std::snprintf(pc, sizeof pc, "E/%08x ", 0x00200004 + 4 * i);
        EXPECT_EQ(textOf(p).rfind(pc, 0), 0u) << textOf(p);
    }
    const Bytes stop = host->packet();
    ASSERT_EQ(stop.size(), 16u);
    EXPECT_EQ(stop[10], kDbgpStopReportType);

    // Protocol 0 ends the serving; the socket stays open until the session closes, and no
    // trace line reaches it.
    Bytes end(8);
    deci2Put16(end.data(), 8);
    end[6] = 'H';
    end[7] = 'E';
    host->send(end);
    ASSERT_TRUE(waitForLine("[KOVRA] Connection closed. THE END"));
    EXPECT_EQ(remoteDebugState.connected, 0);
    traceEeCop0("after the end");
    EXPECT_TRUE(host->packet(300).empty());
}

// The reply to one ILOADP request, made by the handler itself.
Bytes iloadp(uint8_t code, uint32_t moduleId, uint32_t& length)
{
    Bytes request(kRemoteDebugBufferSize), reply(kRemoteDebugBufferSize);
    deci2Put16(request.data(), 16);
    deci2Put16(request.data() + 4, kDeci2ProtoIloadp);
    request[6] = 'H';
    request[7] = 'I';
    request[8] = code;
    deci2Put32(request.data() + 12, moduleId);
    char log[1024];
    deci2HandleIloadp(request.data(), reply.data(), log);
    length = deci2Get16(reply.data());
    return reply;
}

TEST_F(Deci2ProtocolTest, TheModuleListIsEmptyWhenIopPageZeroHasNoHostMemory)
{
    // One record at the list's start, id 7.
    const uint32_t record[10] = {0, 0, 0, 7};
    ASSERT_EQ(iopCopyToGuest(kIopModuleListStart, record, sizeof record), sizeof record);
    uint32_t length = 0;
    Bytes reply = iloadp(4, 0, length);
    ASSERT_EQ(length, 20u);
    EXPECT_EQ(deci2Get32(reply.data() + 16), 7u);

    uint8_t* const page0 = iopReadPages[0];
    iopReadPages[0] = nullptr;
    iloadp(4, 0, length);
    EXPECT_EQ(length, 16u);
    iloadp(6, 7, length);
    EXPECT_EQ(length, 16u);
    iopReadPages[0] = page0;
    host->packet(); // the first reply
    host->packet();
    host->packet();
}

TEST_F(Deci2ProtocolTest, HostTextsAreReadOnlyWithinTheirPacket)
{
    // Bytes behind a packet (the next one, or stale ones) are not part of its text.
    struct Case {
        uint8_t code;
        const char* log;
    };
    const Case cases[] = {{4, "[NETMP H->E/000D] code=MESSAGE abc"}, {10, "[NETMP H->E/000D] code=VERSION abc"}};
    for (const Case& c : cases) {
        Bytes request(kRemoteDebugBufferSize, 'X'), reply(kRemoteDebugBufferSize);
        deci2Put16(request.data(), 13);
        deci2Put16(request.data() + 2, 0);
        deci2Put16(request.data() + 4, kDeci2ProtoNetmp);
        request[6] = 'H';
        request[7] = 'E';
        request[8] = c.code;
        request[9] = 0;
        std::memcpy(request.data() + 10, "abc", 3);
        char log[1024];
        deci2HandleNetmp(request.data(), reply.data(), log);
        EXPECT_STREQ(log, c.log);
        EXPECT_EQ(host->packet().size(), c.code == 10 ? 15u : 10u);
    }
}

} // namespace
