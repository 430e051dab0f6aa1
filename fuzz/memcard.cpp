// mcdOpenFile on a card file from outside, then reads, writes and erases through it.
//
// Input:
//   u8   slot (bit 0) and the card file's size (bits 1-3): 0 the content bytes as they are,
//        1 131,136 and 2 134,976 bytes (the two sizes with a header), 3 a whole card of
//        8,650,752 bytes, 4 no file at all (a blank card is made); the content is cut or
//        padded with 0xFF to the size
//   u16  n, then n content bytes: the start of the file
//   then operations until the input ends, each a u8 kind (0 read, 1 write, 2 erase,
//   3 checksum), a u32 card offset and a u8 high offset byte (a 40-bit offset), and for
//   reads and writes a u16 size; a write's data follows it (cut at the end of the input,
//   the rest 0xFF).

#include <vector>

#include "fuzz_support.h"
#include "iop/memcard.h"

namespace {

constexpr long kSizes[] = {0, 131136, 134976, long(kMcdSize)};
constexpr int kMaxOperations = 64;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietProcess();
    std::filesystem::create_directories(fuzz::workPath("memcards"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t head = in.u8();
    const int slot = head & 1;
    const int sizeKind = (head >> 1) & 7;
    size_t got;
    const uint8_t* content = in.bytes(in.u16(), got);

    const std::string path = settingsDefaultCardPath(emuSettings, slot);
    std::remove(path.c_str());
    if (sizeKind < 4) {
        std::vector<uint8_t> file(content, content + got);
        if (sizeKind != 0)
            file.resize(size_t(kSizes[sizeKind]), 0xFF);
        fuzz::writeFile(path, file.data(), file.size());
    }

    mcdFiles[slot] = mcdOpenFile(slot);
    std::vector<uint8_t> buffer;
    for (int op = 0; op < kMaxOperations && in.left() > 0; ++op) {
        const uint8_t kind = in.u8() & 3;
        const uint64_t offset = in.u32() | uint64_t(in.u8()) << 32;
        switch (kind) {
        case 0: {
            // Never empty: the card's callers always hand it a buffer.
            const uint16_t n = in.u16();
            buffer.assign(n + 1u, 0);
            mcdRead(slot, buffer.data(), offset, n);
            break;
        }
        case 1: {
            const uint16_t n = in.u16();
            size_t have;
            const uint8_t* bytes = in.bytes(n, have);
            buffer.assign(n + 1u, 0xFF);
            std::memcpy(buffer.data(), bytes, have);
            mcdWrite(slot, buffer.data(), offset, n);
            break;
        }
        case 2:
            mcdErase(slot, offset);
            break;
        default:
            mcdChecksum(slot);
            break;
        }
    }
    mcdCloseAll();
    return 0;
}
