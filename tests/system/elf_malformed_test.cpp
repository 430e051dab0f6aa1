// The ELF loader on damaged disc images: copies of the test disc whose directory records
// were altered, read through the image reader and the file driver.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elf_machine.h"
#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "iop/iso_image.h"

namespace {

constexpr size_t kSector = 2048;

// The position of a file's directory record in the root directory of an image.
size_t rootRecord(const std::vector<uint8_t>& iso, const std::string& name)
{
    const size_t root = size_t(isoLoad32(iso.data() + 16 * kSector + 158)) * kSector;
    for (size_t pos = root; pos < root + kSector && iso[pos] != 0; pos += iso[pos]) {
        if (iso[pos + 32] == name.size() && std::memcmp(&iso[pos + 33], name.data(), name.size()) == 0)
            return pos;
    }
    ADD_FAILURE() << name << " not in the root directory";
    return 0;
}

// A both-endian 32-bit field of a directory record.
void putBoth(std::vector<uint8_t>& iso, size_t at, uint32_t value)
{
    putWord(iso, at, value);
    putWord(iso, at + 4, __builtin_bswap32(value));
}

class ElfMalformedDisc : public ElfDiscMachine {
protected:
    void insert(const std::string& name, const std::vector<uint8_t>& iso) { insertImage(writeElf(name, iso)); }

    static std::vector<uint8_t> bootIso() { return readBytes(std::string(KOVRA_TEST_DISCS) + "/boot.iso"); }
};

} // namespace

// A record that claims more bytes than the disc holds ends the load as a short read before
// a buffer of the claimed size exists: no size line, no gigabyte allocation.
TEST_F(ElfMalformedDisc, FileSizePastTheDiscEndIsAShortReadBeforeAnyBuffer)
{
    const std::vector<uint8_t> original = bootIso();
    ASSERT_FALSE(original.empty());
    const uint32_t pastEnd = uint32_t(original.size()) + 1;
    for (uint32_t size : {0x7fffffffu, 0x40000000u, pastEnd}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> iso = original;
        putBoth(iso, rootRecord(iso, "MAIN.ELF;1") + 10, size);
        insert("size.iso", iso);
        coldReset();
        captureLogBegin();
        EXPECT_THROW(loadElfFile("cdrom0:\\MAIN.ELF;1"), Exception::EndOfStream);
        EXPECT_THROW(loadElfCRC("cdrom0:\\MAIN.ELF;1"), Exception::EndOfStream);
        const std::string log = captureLogEnd();
        EXPECT_EQ(log.find(strFromFormat("loadElfFile: %d", int32_t(size))), std::string::npos) << log;
    }
}
