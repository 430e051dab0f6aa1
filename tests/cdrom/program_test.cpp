// The CD-ROM guest program, run from the project's boot ROM with the raw image as the disc:
// the answers reach its interrupt handler and DMA 3 brings the sector's user data to RAM.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/boot_machine.h"
#include "iop/disc.h"
#include "iop/iso_reader.h"
#include "iop/memory.h"
#include "iop/registers.h"
#include "iop_cdrom.h"
#include "cdrom_image.h"
#include "support/log_capture.h"

namespace {

// Copies a guest program into IOP RAM, boots the machine and checks the record the program leaves
// there. Test and guest meet only at fixed addresses: the mode goes in at kMode, the results come
// out from kResults, and kDone says they are complete. boot() must therefore return true before
// the results are read.
constexpr uint32_t kMarker = 0x10b0071e;
constexpr uint32_t kProgram = 0x10000;
constexpr uint32_t kMode = 0x1fff8;
constexpr uint32_t kDone = 0x1fffc;
constexpr uint32_t kResults = 0x20000;

class CdromProgram : public BootMachine {
protected:
    void SetUp() override
    {
        BootMachine::SetUp();
        ASSERT_EQ(openRawImage(), 0);
    }
    void TearDown() override
    {
        discSourceClose();
        DevLogFlags = savedFlags_;
    }

    static uint32_t iopWord(uint32_t offset)
    {
        uint32_t v;
        std::memcpy(&v, iopRam + offset, 4);
        return v;
    }

    // coldReset() comes first so that the copies land in the RAM that is then run. The slice limit
    // stops a guest that never writes its done word, and the result is then false.
    bool boot(uint32_t mode)
    {
        coldReset();
        std::memcpy(iopRam + kProgram, guest_iop_cdrom, guest_iop_cdrom_size);
        std::memcpy(iopRam + kProgram - 4, &kMarker, 4);
        std::memcpy(iopRam + kMode, &mode, 4);
        // A MIPS branch to itself with a nop in its delay slot, which keeps the EE spinning if it
        // gets to this address.
        const uint32_t idle[] = {0x1000ffff, 0};
        std::memcpy(memRam + 0x00100008, idle, sizeof idle);
        ExecuteBios();
        for (int i = 0; i < 2000000 && iopWord(kDone) != 0x600dd00e; ++i)
            eeInterpProvider.runSlice();
        return iopWord(kDone) == 0x600dd00e;
    }

    struct Entry {
        uint32_t count, stat, first;
    };
    // Entries of 12 bytes follow a 16-byte header, so entry(2) starts at 0x20000 + 16 + 24 =
    // 0x20028.
    static Entry entry(uint32_t n)
    {
        const uint32_t at = kResults + 16 + 12 * n;
        return {iopWord(at), iopWord(at + 4), iopWord(at + 8)};
    }

    static std::vector<uint8_t> sector16()
    {
        std::vector<uint8_t> data(2048);
        FILE* f = std::fopen(imagePath("ps2cd.iso").c_str(), "rb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            std::fseek(f, 16 * 2048, SEEK_SET);
            EXPECT_EQ(std::fread(data.data(), 1, data.size(), f), data.size());
            std::fclose(f);
        }
        return data;
    }

    uint32_t savedFlags_ = DevLogFlags;
};

TEST_F(CdromProgram, ReadsSector16ThroughInterruptsAndDma3AtBothSpeeds)
{
    LogCapture log;
    for (uint32_t mode : {0u, 0x80u}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(boot(mode)) << "pc " << std::hex << iopCpuState.pc;
        // Mode 0x80 puts one more entry between Setloc and ReadN, so the acknowledge is entry 2
        // and the sector entry 3; with mode 0 they are 1 and 2.
        const uint32_t first = mode == 0 ? 1 : 2; // the read's acknowledge
        ASSERT_GE(iopWord(kResults), first + 2);
        EXPECT_EQ(entry(0).stat, 3u) << "Setloc";
        EXPECT_EQ(entry(first).stat, 3u) << "ReadN";
        EXPECT_EQ(entry(first).first, 0x02u);
        EXPECT_EQ(entry(first + 1).stat, 1u) << "the sector";
        EXPECT_EQ(entry(first + 1).first, 0x22u);

        // Both handler entries take as long to reach: the difference is the sector time.
        const uint32_t sectorTime = mode == 0 ? 41962 : 20981;
        // The two accepted ranges, 41898 to 42026 and 20917 to 21045, do not meet, so a drive that
        // ignored the mode fails one pass.
        const uint32_t between = entry(first + 1).count - entry(first).count;
        EXPECT_GE(between, sectorTime - 64);
        EXPECT_LE(between, sectorTime + 64);

        EXPECT_EQ(std::vector<uint8_t>(iopRam + 0x40000, iopRam + 0x40800), sector16());
        EXPECT_EQ(iopWord(kResults + 4) & 0x08000000, 0x08000000u) << "DMA 3 flag in ICR";
        EXPECT_EQ(iopWord(kResults + 8) & 0x01000000, 0u) << "CHCR done";
    }
}

} // namespace
