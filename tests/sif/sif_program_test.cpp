// An EE and an IOP program, both started through the boot ROM, exchange data over SIF1 and
// SIF0 and meet through the SIF mailbox registers.
#include <string>

#include <gtest/gtest.h>

#include "ee/boot_machine.h"
#include "iop/memory.h"
#include "iop/registers.h"
#include "sif_ee.h"
#include "sif_iop.h"

namespace {

constexpr uint32_t kMarker = 0x10b0071e;
constexpr uint32_t kEeResult = 0xf0000;
constexpr uint32_t kIopResult = 0x20000;

class SifPrograms : public BootMachine {
protected:
    static uint32_t iopWord(uint32_t offset)
    {
        uint32_t v;
        std::memcpy(&v, iopRam + offset, 4);
        return v;
    }
    static void setIopWord(uint32_t offset, uint32_t v) { std::memcpy(iopRam + offset, &v, 4); }
    uint32_t eeResult(uint32_t offset) const { return ramWord(kEeResult + offset); }
    uint32_t iopResult(uint32_t offset) const { return iopWord(kIopResult + offset); }

    // Cold reset with both programs in place and the order word in both memories; then the
    // boot ROM runs and the EE slices go on until both programs are done.
    bool run(uint32_t eeSecond)
    {
        coldReset();
        std::memcpy(iopRam + 0x10000, guest_sif_iop, guest_sif_iop_size);
        setIopWord(0xfffc, kMarker);
        setIopWord(0x1fff0, eeSecond);
        std::memcpy(memRam + 0x00100008, guest_sif_ee, guest_sif_ee_size);
        std::memcpy(memRam + kEeResult + 0x100, &eeSecond, 4);
        ExecuteBios();
        for (int i = 0; i < 400000; ++i) {
            if (eeResult(0x1c) == 0x600dd00e && iopWord(0x1fffc) == 0x600dd00e)
                return true;
            eeInterpProvider.runSlice();
        }
        return false;
    }
};

TEST_F(SifPrograms, EeAndIopExchangeDataInBothStartOrders)
{
    for (uint32_t eeSecond : {0u, 1u}) {
        SCOPED_TRACE(eeSecond ? "EE starts second" : "EE starts first");
        ASSERT_TRUE(run(eeSecond)) << "EE pc " << std::hex << cpuRegs.pc << ", IOP pc " << iopCpuState.pc
                                   << ", EE results " << eeResult(0) << " " << eeResult(4) << ", IOP results "
                                   << iopResult(0) << " " << iopResult(4);
        // The EE: one interrupt for each channel, through the DMAC line.
        EXPECT_EQ(eeResult(0x00), 1u);
        EXPECT_EQ(eeResult(0x04), 1u);
        EXPECT_EQ(eeResult(0x08) & 0x7c, 0u);
        EXPECT_EQ(eeResult(0x08) & 0x800, 0x800u);
        EXPECT_EQ(eeResult(0x0c) & 0x60, 0x60u);
        EXPECT_EQ(eeResult(0x10), 1u) << "SIF0 data";
        EXPECT_EQ(eeResult(0x14) & 2, eeSecond ? 2u : 0u) << "INTC bit 1 only from an EE start that runs SIF0";
        EXPECT_EQ(eeResult(0x18), 0x10b01u) << "the IOP's verdict";
        // The IOP: channels 10 and 9 through ICR2 and IREG bit 3.
        EXPECT_EQ(iopResult(0x00), 1u);
        EXPECT_EQ(iopResult(0x04), 1u);
        EXPECT_EQ(iopResult(0x08) & 0x0c000000, 0x0c000000u);
        EXPECT_EQ(iopResult(0x0c) & 8, 8u);
        EXPECT_EQ(iopResult(0x10), 1u) << "SIF1 data";
        EXPECT_EQ(iopResult(0x14), 0xee01u) << "the EE's verdict";
    }
}

} // namespace
