// An IOP guest program started by the project's boot ROM drives a card through SEND3 and
// DMA 11/12: the probe's status words and replies, and a read of page 16.
#include <string>

#include "ee/boot_machine.h"
#include "iop/memory.h"
#include "iop/registers.h"
#include "iop_sio2.h"
#include "sio/sio_machine.h"

namespace {

// Prepares a card image and a guest program, boots the machine, and runs EE slices until the guest
// stores its done word or the slice limit is reached. The guest leaves its replies at fixed
// offsets in IOP RAM, where the test compares them with the image. Image, program and marker must
// all be in place before the boot ROM runs.
constexpr uint32_t kMarker = 0x10b0071e;
constexpr uint32_t kProgram = 0x10000;
constexpr uint32_t kDone = 0x1fffc;
constexpr uint32_t kResults = 0x20000;

class Sio2Program : public BootMachine {
protected:
    uint32_t iopWord(uint32_t offset) const
    {
        uint32_t v;
        std::memcpy(&v, iopRam + offset, 4);
        return v;
    }
    Bytes iopBytes(uint32_t offset, size_t n) const { return Bytes(iopRam + offset, iopRam + offset + n); }

    CardFolder cards;
};

TEST_F(Sio2Program, ACardAnswersTheGuestsProbeAndRead)
{
    Bytes image(8650752, 0xff);
    // Page 16 starts at 16 * 528 = 8448; its first 128 bytes get distinct values, starting at
    // 0x01.
    for (size_t i = 8448; i < 8448 + 128; ++i)
        image[i] = uint8_t(i * 5 + 1);
    CardFolder::writeFile(cards.cardPath(0), image);
    const uint32_t savedFlags = DevLogFlags;
    DevLogFlags = 0;

    coldReset();
    std::memcpy(iopRam + kProgram, guest_iop_sio2, guest_iop_sio2_size);
    std::memcpy(iopRam + kProgram - 4, &kMarker, 4);
    // A MIPS branch to itself with a nop in the delay slot keeps the EE idle.
    const uint32_t idle[] = {0x1000ffff, 0};
    std::memcpy(memRam + 0x00100008, idle, sizeof idle);
    ExecuteBios();
    for (int i = 0; i < 200000 && iopWord(kDone) != 0x600dd00e; ++i)
        eeInterpProvider.runSlice();
    // Restored before the assertion, which leaves the test at once on failure.
    DevLogFlags = savedFlags;
    ASSERT_EQ(iopWord(kDone), 0x600dd00eu) << "pc " << std::hex << iopCpuState.pc;

    EXPECT_EQ(iopWord(kResults), 0x1100u);
    EXPECT_EQ(iopWord(kResults + 4), 0x8cu);
    EXPECT_EQ(iopWord(kResults + 8), 0x8cu << 16);
    EXPECT_NE(iopWord(kResults + 12) & (1u << 17), 0u);
    EXPECT_EQ(iopBytes(kResults + 0x100, 4), (Bytes{0xff, 0xff, 0x2b, 0x55}));
    EXPECT_EQ(iopBytes(kResults + 0x200 + 7, 2), (Bytes{0x2b, 0x55}));
    const Bytes read = iopBytes(kResults + 0x300, 136);
    EXPECT_EQ(Bytes(read.begin() + 3, read.begin() + 4), Bytes{0x2b});
    // The data follows four leading bytes of the reply.
    EXPECT_EQ(Bytes(read.begin() + 4, read.begin() + 132), Bytes(image.begin() + 8448, image.begin() + 8576));
    EXPECT_EQ(read[133], 0x55);
}

} // namespace
