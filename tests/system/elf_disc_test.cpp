// The ELF on a disc image: found through SYSTEM.CNF and by "cdrom0:" paths, read through
// the ISO 9660 file driver, and its CRC.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elf_machine.h"
#include "foundation/format.h"
#include "iop/disc.h"
#include "iop/iso9660.h"
#include "iop/iso_reader.h"
#include "system/boot.h"

namespace {

// Loads a program from prepared ISO images and compares the outcome with the host file
// KOVRA_RUN_ELF, which supplies the expected entry point and CRC. A test inserts its image before
// it reads; the base class starts with none open and closes the last one at tear-down.
class ElfDisc : public ElfDiscMachine {
protected:
    void insert(const std::string& disc) { insertImage(std::string(KOVRA_TEST_DISCS) + "/" + disc); }

    // Works the CRC out apart from the loader: a 10-byte file would give the words at 0 and 4, and
    // its last two bytes would not count.
    static uint32_t runElfCrc()
    {
        const std::vector<uint8_t> bytes = readBytes(KOVRA_RUN_ELF);
        uint32_t crc = 0;
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
            crc ^= wordAt(bytes, i);
        return crc;
    }
};

} // namespace

TEST_F(ElfDisc, SystemCnfNamesTheElfThatLoadsFromTheDisc)
{
    insert("boot.iso");
    char path[264] = {};
    ASSERT_EQ(bootReadSystemCnf(path), 2);
    EXPECT_STREQ(path, "cdrom0:\\MAIN.ELF;1");

    captureLogBegin();
    ASSERT_EQ(loadElfFile(path), 0);
    const std::string log = captureLogEnd();
    EXPECT_NE(log.find("Loading from a CD rom or CD image"), std::string::npos) << log;
    EXPECT_EQ(cpuRegs.pc, wordAt(readBytes(KOVRA_RUN_ELF), 24));
    EXPECT_EQ(gameElfCrc, runElfCrc());
    EXPECT_NE(log.find(strFromFormat("loadElfFile: %s; CRC = %8.8X", path, runElfCrc())), std::string::npos)
        << log;
    // argv[0] is what follows the last backslash.
    EXPECT_EQ(ramText(ram32(cpuRegs.GPR[4].UL[0] + 8)), "MAIN.ELF;1");
    // The boot ROM left its own boot path here; the load replaces it with the disc path.
    EXPECT_EQ(ramText(0x1100), path);

    EXPECT_EQ(loadElfCRC(path), runElfCrc());
}

TEST_F(ElfDisc, DiscPathsInAnyCaseAndFilesNotOnTheDisc)
{
    insert("nocnf.iso");
    // Drive 0 or 1 and a name with or without ";1" reach the same file, and no SYSTEM.CNF is
    // needed for a direct path.
    for (const char* path : { "CDROM0:\\MAIN.ELF;1", "cdrom1:\\main.elf", "CdRoM0:\\MAIN.ELF" }) {
        SCOPED_TRACE(path);
        coldReset();
        captureLogBegin();
        EXPECT_EQ(loadElfFile(path), 0);
        captureLogEnd();
        EXPECT_EQ(gameElfCrc, runElfCrc());
    }

    coldReset();
    captureLogBegin();
    EXPECT_EQ(loadElfFile("cdrom0:\\OTHER.ELF;1"), -1);
    EXPECT_EQ(loadElfCRC("cdrom0:\\OTHER.ELF;1"), 0u);
    captureLogEnd();
}

TEST_F(ElfDisc, SystemCnfIsReadToIts255thByteAndMayBeMissing)
{
    insert("longcnf.iso");
    char path[264] = {};
    // A path shortened by the cut still counts as a BOOT2 result.
    ASSERT_EQ(bootReadSystemCnf(path), 2);
    EXPECT_STREQ(path, "cdrom0:") << "the path is cut where the 255 bytes end";

    insert("nocnf.iso");
    path[0] = 'x';
    captureLogBegin();
    EXPECT_EQ(bootReadSystemCnf(path), 0);
    const std::string log = captureLogEnd();
    EXPECT_NE(log.find("Boot Error > SYSTEM.CNF not found"), std::string::npos) << log;
}
