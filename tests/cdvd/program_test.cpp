// The road of one read from guest code: an IOP program started by the boot ROM sets DMA 3,
// writes the read's parameters and command through the drive's registers and waits for
// the drive's interrupt; an EE program takes the drive's INTC line in its own handler.
#include <gtest/gtest.h>

#include "cdvd_machine.h"
#include "ee_cdvd_irq.h"
#include "iop/iso9660.h"
#include "iop_cdvd_read.h"

namespace {

constexpr uint32_t kMarker = 0x10b0071e;
constexpr uint32_t kProgram = 0x10000;
constexpr uint32_t kSectorWord = 0x1fff8;
constexpr uint32_t kDone = 0x1fffc;
constexpr uint32_t kResults = 0x20000;
constexpr uint32_t kEeResults = 0x10000;
constexpr uint32_t kMadr = 0x100000;

class CdvdProgram : public BootMachine {
protected:
    void TearDown() override
    {
        iopEventRoutines[kIopEventCdvdRead] = cdvdReadDoneEvent;
        discSourceClose();
        activeDiscSource = isoDiscSource;
    }

    static uint32_t iopWord(uint32_t offset)
    {
        uint32_t v;
        std::memcpy(&v, iopRam + offset, 4);
        return v;
    }

    // The read events as they come: the cycle each was due, and its delta.
    struct Due {
        uint32_t cycle;
        int32_t delta;
    };
    static inline std::vector<Due> dues;
    static void recordReadEvent()
    {
        dues.push_back({iopCpuState.eventStart[kIopEventCdvdRead] + uint32_t(iopCpuState.eventDelta[kIopEventCdvdRead]),
                        iopCpuState.eventDelta[kIopEventCdvdRead]});
        cdvdReadDoneEvent();
    }
};

TEST_F(CdvdProgram, OneReadLandsInIopRamWithOneInterruptOnEachCpu)
{
    activeDiscSource = isoDiscSource;
    isoImagePath[0] = 0;
    // Read before the source holds the file, which it does without sharing.
    const std::string wholeImage = readBytes(imagePath("ps2cd.iso"));
    ASSERT_EQ(discSourceOpen(imagePath("ps2cd.iso").c_str()), 0);
    isoFsDrvInit();
    IsoFsEntry entry;
    ASSERT_EQ(isoFsFindFile("SLUS_000.00;1", &entry), 1);
    const uint32_t lsn = entry.fileLBA;

    coldReset();
    std::memcpy(iopRam + kProgram, guest_iop_cdvd_read, guest_iop_cdvd_read_size);
    std::memcpy(iopRam + kSectorWord, &lsn, 4);
    std::memset(iopRam + kMadr, 0xAA, 4 * 2048);
    std::memcpy(memRam + 0x00100008, guest_ee_cdvd_irq, guest_ee_cdvd_irq_size);
    ExecuteBios();
    dues.clear();
    iopEventRoutines[kIopEventCdvdRead] = recordReadEvent;
    std::memcpy(iopRam + kProgram - 4, &kMarker, 4);

    // The spin-up alone is 12,288,000 IOP cycles: run until the program is done or well past.
    const uint32_t start = iopCpuState.cycle;
    while (iopWord(kDone) != 0x600dd00e && iopCpuState.cycle - start < 16000000)
        eeInterpProvider.runSlice();
    ASSERT_EQ(iopWord(kDone), 0x600dd00eu) << "IOP pc " << std::hex << iopCpuState.pc << " cycle " << iopCpuState.cycle << " dues " << dues.size() << " nready " << int(cdvd.NReady) << " ncmd " << int(cdvd.NCMD) << " pending " << iopCpuState.pendingEvents << " ee pc " << cpuRegs.pc;
    for (int i = 0; i < 200 && ramWord(kEeResults + 4) == 0; ++i)
        eeInterpProvider.runSlice();

    // Three sectors of the image at MADR, and nothing past them.
    const std::string image = wholeImage.substr(size_t(lsn) * 2048, 3 * 2048);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(iopRam + kMadr), 3 * 2048), image);
    EXPECT_EQ(iopRam[kMadr + 3 * 2048], 0xAA);

    // Spin-up, the seek step and two blocks, then the last block.
    ASSERT_EQ(dues.size(), 4u);
    EXPECT_EQ(dues[0].delta, 12288000);
    for (size_t i = 1; i < dues.size(); ++i)
        EXPECT_EQ(dues[i].delta, 20480) << i;
    const uint32_t command = dues[0].cycle - 12288000;
    const uint32_t done = dues[3].cycle;
    EXPECT_GE(done - command, 12288000u + 3 * 20480);
    EXPECT_LT(done - command, 12288000u + 3 * 20480 + 3 * 2048) << "the events ran late";

    EXPECT_EQ(iopWord(kResults + 0), 1u) << "drive interrupts in the IOP handler";
    EXPECT_EQ(iopWord(kResults + 4) & 4, 4u);
    EXPECT_EQ(iopWord(kResults + 8), kCdvdReady);
    EXPECT_EQ(iopWord(kResults + 12), kCdvdStatusSeekDone);
    EXPECT_EQ(cdvd.IntrReason, 0) << "the handler's acknowledge";
    EXPECT_EQ(ramWord(kEeResults + 0), 1u) << "the EE program never got ready";
    EXPECT_EQ(ramWord(kEeResults + 4), 1u) << "INTC line 1 interrupts in the EE handler";
    EXPECT_EQ(ramWord(kEeResults + 8) & 2, 2u);
    EXPECT_EQ(iopHwWord(kCdvdDmaChcr) & 0x01000000, 0u);
    EXPECT_EQ(iopHwWord(0x10F4) & 0x08000000, 0x08000000u) << "no DMA 3 flag in ICR";
    EXPECT_EQ(iopHwWord(kCdvdDmaMadr), kMadr + 3 * 2048);
    EXPECT_EQ(cdvd.Sector, lsn + 3);
    EXPECT_EQ(cdvd.nSectors, 0);
}

} // namespace
