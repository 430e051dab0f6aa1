// Trace names of the IOP hardware registers, by physical address. The 32-bit accesses name
// a few registers by the whole word they cover.
#include <cstdint>

#include "iop/hw.h"

namespace {

// One row per register address. There is no size field, so a row matches just the address it
// names: an access to 0x1f801071, inside IREG, finds no row and ends up as "Unknown".
struct RegName {
    uint32_t address;
    const char* name;
    const char* name32; // null: the same as name
};

// Rows are matched by equality in a linear search, so their order is free, but a second row with
// the same address would never be reached. No row lies inside a range tested by rangeName; one
// added there would take precedence over the range's name. name32 is filled where a 32-bit access
// spans two 16-bit registers: at 0x1f8010a4 a halfword access is "DMA2 BCR_size", a word access
// "DMA2 BCR".
constexpr RegName kRegNames[] = {
    {0x1f801000, "SSBUS spd_addr", nullptr},
    {0x1f801004, "SSBUS pio_addr", nullptr},
    {0x1f801008, "SSBUS spd_delay", nullptr},
    {0x1f80100c, "SSBUS dev1_delay", nullptr},
    {0x1f801010, "SSBUS rom_delay", nullptr},
    {0x1f801014, "SSBUS spu_delay", nullptr},
    {0x1f801018, "SSBUS dev5_delay", nullptr},
    {0x1f80101c, "SSBUS pio_delay", nullptr},
    {0x1f801020, "SSBUS com_delay", nullptr},
    {0x1f801400, "SSBUS dev1_addr", nullptr},
    {0x1f801404, "SSBUS spu_addr", nullptr},
    {0x1f801408, "SSBUS dev5_addr", nullptr},
    {0x1f80140c, "SSBUS spu1_addr", nullptr},
    {0x1f801410, "SSBUS dev9_addr3", nullptr},
    {0x1f801414, "SSBUS spu1_delay", nullptr},
    {0x1f801418, "SSBUS dev9_delay2", nullptr},
    {0x1f80141c, "SSBUS dev9_delay3", nullptr},
    {0x1f801420, "SSBUS dev9_delay1", nullptr},
    {0x1f801060, "RAM_SIZE", nullptr},
    {0x1f801450, "ICFG", nullptr},
    {0x1f8014c0, "RTC_HOLDMODE", nullptr},

    {0x1f801040, "SIO", nullptr},
    {0x1f801044, "SIO STAT", nullptr},
    {0x1f801048, "SIO MODE", "SIO_MODE+CTRL"},
    {0x1f80104a, "SIO CTRL", nullptr},
    {0x1f80104e, "SIO BAUD", nullptr},

    {0x1f801070, "IREG", nullptr},
    {0x1f801072, "IREG_hi", nullptr},
    {0x1f801074, "IMASK", nullptr},
    {0x1f801076, "IMASK_hi", nullptr},
    {0x1f801078, "ICTRL", nullptr},
    {0x1f80107a, "ICTRL_hi", nullptr},

    {0x1f8010a0, "DMA2 MADR", nullptr},
    {0x1f8010a4, "DMA2 BCR_size", "DMA2 BCR"},
    {0x1f8010a6, "DMA2 BCR_count", nullptr},
    {0x1f8010a8, "DMA2 CHCR", nullptr},
    {0x1f8010ac, "DMA2 TADR", nullptr},
    {0x1f8010b0, "DMA3 MADR", nullptr},
    {0x1f8010b4, "DMA3 BCR_size", "DMA3 BCR"},
    {0x1f8010b6, "DMA3 BCR_count", nullptr},
    {0x1f8010b8, "DMA3 CHCR", nullptr},
    {0x1f8010bc, "DMA3 TADR", nullptr},
    {0x1f8010c0, "[SPU]DMA4 MADR", nullptr},
    {0x1f8010c4, "DMA4 BCR_size", "DMA4 BCR"},
    {0x1f8010c6, "[SPU]DMA4 BCR_count", nullptr},
    {0x1f8010c8, "[SPU]DMA4 CHCR", nullptr},
    {0x1f8010cc, "[SPU]DMA4 TADR", nullptr},
    {0x1f8010f0, "DMA PCR", nullptr},
    {0x1f8010f4, "DMA ICR", nullptr},
    {0x1f8010f6, "DMA ICR_hi", nullptr},
    {0x1f801500, "[SPU2]DMA7 MADR", nullptr},
    {0x1f801504, "DMA7 BCR_size", "DMA7 BCR"},
    {0x1f801506, "[SPU2]DMA7 BCR_count", nullptr},
    {0x1f801508, "[SPU2]DMA7 CHCR", nullptr},
    {0x1f80150c, "[SPU2]DMA7 TADR", nullptr},
    {0x1f801520, "DMA9 MADR", nullptr},
    {0x1f801524, "DMA9 BCR_size", "DMA9 BCR"},
    {0x1f801526, "DMA9 BCR_count", nullptr},
    {0x1f801528, "DMA9 CHCR", nullptr},
    {0x1f80152c, "DMA9 TADR", nullptr},
    {0x1f801530, "DMA10 MADR", nullptr},
    {0x1f801534, "DMA10 BCR_size", "DMA10 BCR"},
    {0x1f801536, "DMA10 BCR_count", nullptr},
    {0x1f801538, "DMA10 CHCR", nullptr},
    {0x1f80153c, "DMA10 TADR", nullptr},
    {0x1f801570, "DMA PCR2", nullptr},
    {0x1f801574, "DMA ICR2", nullptr},
    {0x1f801576, "DMA ICR2_hi", nullptr},

    {0x1f80146e, "DEV9_R_REV/DATA", nullptr},
    {0x1f801800, "CDROM DATA0", nullptr},
    {0x1f801801, "CDROM DATA1", nullptr},
    {0x1f801802, "CDROM DATA2", nullptr},
    {0x1f801803, "CDROM DATA3", nullptr},
    {0x1f80380c, "STDOUT", nullptr},
    {0x1f808264, "SIO2 FIFO", nullptr},
    {0x1f808268, "SIO2 CTRL", nullptr},
    {0x1f80826c, "SIO2 RECV1", nullptr},
    {0x1f808270, "SIO2 RECV2", nullptr},
    {0x1f808274, "SIO2 RECV3", nullptr},
    {0x1f808278, "SIO2 8278", nullptr},
    {0x1f80827c, "SIO2 827C", nullptr},
    {0x1f808280, "SIO2 INTR", nullptr},
};

// Works on the offset within a 16-byte counter block, so the name tells the register but not which
// counter it belongs to. For example, 0x1f801114 has offset 4 and gives "CNT16_MODE", and
// 0x1f8014a8 has offset 8 and gives "CNT32_TARGET".
const char* counterName(uint32_t address, bool wide)
{
    switch (address & 0xf) {
    case 0x0: return wide ? "CNT32_COUNT" : "CNT16_COUNT";
    // Upper halves have a name just for the 32-bit counters: 0x1f801482 is "CNT32_COUNT_hi", while
    // 0x1f801102 is "Invalid Counter".
    case 0x2: return wide ? "CNT32_COUNT_hi" : "Invalid Counter";
    case 0x4: return wide ? "CNT32_MODE" : "CNT16_MODE";
    case 0x8: return wide ? "CNT32_TARGET" : "CNT16_TARGET";
    case 0xa: return wide ? "CNT32_TARGET_hi" : "Invalid Counter";
    default: return "Invalid Counter";
    }
}

// Fallback for addresses without a row of their own. Both ends of a range are inclusive and the
// ranges do not overlap, so the tests may stand in any order.
const char* rangeName(uint32_t address)
{
    // 0x30 bytes, which makes three 16-byte counter blocks; the wide range below has the same
    // size.
    if (address >= 0x1f801100 && address <= 0x1f80112f)
        return counterName(address, false);
    if (address >= 0x1f801480 && address <= 0x1f8014af)
        return counterName(address, true);
    if (address >= 0x1f801600 && address <= 0x1f8016ff)
        return "USB";
    if (address >= 0x1f801c00 && address <= 0x1f801dff)
        return "SPU2";
    if (address >= 0x1f808400 && address <= 0x1f808550)
        return "FW";
    if (address >= 0x1f808200 && address <= 0x1f80823f)
        return "SIO2 param";
    if (address >= 0x1f808240 && address <= 0x1f80825f)
        return "SIO2 send";
    // A literal rather than null, so callers can pass the result straight to a %s format.
    return "Unknown";
}

// Exact rows come first, then the ranges. The result points to a string literal: it stays valid
// for the whole run and must not be freed or modified.
const char* lookup(uint32_t address, bool word)
{
    for (const RegName& r : kRegNames)
        if (r.address == address)
            return word && r.name32 != nullptr ? r.name32 : r.name;
    return rangeName(address);
}

} // namespace

const char* iopHwRegName(uint32_t address) { return lookup(address, false); }
const char* iopHwRegName32(uint32_t address) { return lookup(address, true); }
