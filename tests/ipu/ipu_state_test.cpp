// The "IPU" savestate section: its layout, a round trip, and what a load does with a
// decoder that was waiting and with the values a file can hold.
#include "dma/ipu_tables.h"
#include "foundation/state_archive.h"
#include "ipu_machine.h"

namespace {

class IpuState : public IpuMachine {
protected:
    static void save(SafeArray<uint8_t>& buffer)
    {
        StateArchiveMemWriter writer(buffer);
        ipuFreeze(writer);
        EXPECT_EQ(writer.position, 3 + 934);
    }
    static void load(SafeArray<uint8_t>& buffer)
    {
        StateArchiveMemReader reader(buffer);
        ipuFreeze(reader);
    }
    template <typename T>
    static T at(const SafeArray<uint8_t>& b, int offset)
    {
        T v;
        std::memcpy(&v, b.block + 3 + offset, sizeof(T));
        return v;
    }
    template <typename T>
    static void put(SafeArray<uint8_t>& b, int offset, T v)
    {
        std::memcpy(b.block + 3 + offset, &v, sizeof(T));
    }
};

TEST_F(IpuState, SectionRoundTripsInItsLayout)
{
    feedFifo(std::vector<uint8_t>(48, 0x3c));
    uint8_t b[4];
    ASSERT_TRUE(ipuGetBits32(b, true)); // one quadword into the look-ahead buffer
    g_nDMATransfer = 0x88;
    for (int i = 0; i < 64; ++i) {
        iq[i] = uint8_t(i);
        niq[i] = uint8_t(100 + i);
    }
    vqclut[3] = 0x7fff;
    s_thresh[1] = 9;
    coded_block_pattern = 0x21;
    g_nCmdPos[1] = 17;
    g_nCmdIndex = 5;
    ipuCurCmd = kIpuSetvq;
    g_decoder.quantScale = 13;
    g_decoder.scan = mpeg2_scan_norm.data(); // what a load sets with AS clear
    readbitsCursor = _readbits + 32;
    _readbits[70] = 0x99;

    SafeArray<uint8_t> file("ipu");
    save(file);
    EXPECT_EQ(std::memcmp(file.block, "IPU", 3), 0);
    EXPECT_EQ(at<uint32_t>(file, 0), 0x88u);
    EXPECT_EQ(at<int32_t>(file, 4), FIreadpos);
    EXPECT_EQ(at<int32_t>(file, 8), FIwritepos);
    EXPECT_EQ(at<uint16_t>(file, 280), g_BP.IFC);
    EXPECT_EQ(at<uint8_t>(file, 284 + 5), 105);
    EXPECT_EQ(at<uint8_t>(file, 348 + 5), 5);
    EXPECT_EQ(at<uint16_t>(file, 412 + 6), 0x7fff);
    EXPECT_EQ(at<uint8_t>(file, 445), 9);
    EXPECT_EQ(at<uint32_t>(file, 446), 0x21u);
    EXPECT_EQ(at<int32_t>(file, 450 + 0xa8), 13);
    EXPECT_EQ(at<uint8_t>(file, 706 + 1), mpeg2_scan_norm[1]);
    EXPECT_EQ(at<int32_t>(file, 838), 17);
    EXPECT_EQ(at<int32_t>(file, 842), 5);
    EXPECT_EQ(at<int32_t>(file, 846), kIpuSetvq);
    EXPECT_EQ(at<uint8_t>(file, 850 + 70), 0x99);
    EXPECT_EQ(at<int32_t>(file, 930), 32);

    const std::vector<uint8_t> saved(file.block, file.block + 937);
    SetUp();
    std::memset(iq, 0, 64);
    readbitsCursor = _readbits;
    load(file);
    EXPECT_EQ(readbitsCursor, _readbits + 32);
    EXPECT_EQ(iq[63], 63);
    EXPECT_EQ(g_nDMATransfer, 0x88u);
    EXPECT_EQ(ipuCurCmd, kIpuSetvq);
    SafeArray<uint8_t> again("again");
    save(again);
    for (int i = 0; i < 937; ++i)
        EXPECT_EQ(again.block[i], saved[size_t(i)]) << "offset " << i - 3;
}

TEST_F(IpuState, LoadSetsDecoderPointersAndScansAfresh)
{
    ipuReg(kIpuCtrl) = kIpuCtrlAs;
    SafeArray<uint8_t> file("ipu");
    save(file);
    put<uint32_t>(file, 450 + 0x8c, 0x12345678);  // mb8
    put<uint32_t>(file, 450 + 0xb0, 0xdeadbeef);  // intraQuantMatrix
    put<uint32_t>(file, 450 + 0xf4, 0x0badf00d);  // scan
    for (int i = 0; i < 128; ++i)
        file.block[3 + 706 + i] = 0xff;           // damaged or unpermuted scans
    put<int32_t>(file, 930, 0x7fffff00);          // cursor far out
    put<int32_t>(file, 4, -1000);                 // FIreadpos
    put<uint16_t>(file, 280, 900);                // IFC
    load(file);
    EXPECT_EQ(g_decoder.mb8, ipuMb8);
    EXPECT_EQ(g_decoder.intraQuantMatrix, iq);
    EXPECT_EQ(g_decoder.nonIntraQuantMatrix, niq);
    EXPECT_EQ(g_decoder.scan, mpeg2_scan_alt.data());
    EXPECT_EQ(g_decoder.stride, 16);
    EXPECT_EQ(g_decoder.pictureStructure, 3);
    EXPECT_EQ(mpeg2_scan_norm[1], ipuScanPermute(1));
    EXPECT_EQ(mpeg2_scan_alt[1], ipuScanPermute(8));
    EXPECT_GE(readbitsCursor, _readbits);
    EXPECT_LE(readbitsCursor, _readbits + 48);
    EXPECT_GE(FIreadpos, 0);
    EXPECT_LT(FIreadpos, 32);
    EXPECT_LE(g_BP.IFC, 8);
    uint8_t q[16];
    for (int i = 0; i < 10; ++i)
        ipuInFifoRead(q); // stays inside the ring
}

TEST_F(IpuState, DecoderSavedWhileWaitingIsDroppedOnLoad)
{
    ipuRegWrite32(0x10002000, 0x10000000); // IDEC, no data: waits
    ASSERT_TRUE(busy());
    ASSERT_EQ(ipuCurCmd, kIpuIdec);
    alignas(16) static const uint8_t block[32] = {};
    ipuOutPendingData = block; // as a decoder waiting for room leaves it
    ipuOutPendingQwc = 2;
    SafeArray<uint8_t> file("ipu");
    save(file);
    EXPECT_EQ(at<int32_t>(file, 846), kIpuIdec); // the continuation before the save still waits
    const std::vector<uint8_t> page(memHw + 0x2000, memHw + 0x2040);

    LogCapture log;
    SetUp();
    std::memcpy(memHw + 0x2000, page.data(), page.size()); // the page section comes first
    load(file);
    EXPECT_FALSE(busy());
    EXPECT_EQ(ipuCurCmd, -1);
    EXPECT_EQ(ipuReg(kIpuTopBusy) | ipuReg(kIpuCmdBusy), 0u);
    EXPECT_EQ(ipuCoroutine, nullptr);
    EXPECT_EQ(ipuOutPendingQwc, 0); // no output of the lost decoder for the FIFO window
    EXPECT_NE(log.text().find("dropped"), std::string::npos);

    // The next read neither crashes nor resumes anything.
    feedFifo(std::vector<uint8_t>(16, 1));
    ipuRegRead32(0x10002010);
    EXPECT_FALSE(busy());
    EXPECT_EQ(g_BP.IFC, 1);
}

// The page and the channel registers are loaded before the section: a continuation run
// for the load would pull IPU1 against them.
TEST_F(IpuState, LoadDoesNotRunTheLiveMachinesPendingCommand)
{
    SafeArray<uint8_t> file("ipu");
    save(file);
    ipuRegWrite32(0x10002000, 0x50000000); // SETIQ waits in the live machine
    ASSERT_TRUE(busy());
    writePattern(0x10000, 4, 0);
    ipu1().madr = 0x10000;
    ipu1().qwc = 4;
    ipu1().chcr = kChcrStr;
    load(file);
    EXPECT_EQ(ipu1().qwc, 4u);
    EXPECT_EQ(ipu1().madr, 0x10000u);
}

} // namespace
