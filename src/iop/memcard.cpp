#include "iop/memcard.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/console.h"
#include "foundation/paths.h"
#include "settings/settings.h"

FILE* mcdFiles[2];

namespace {

std::string slotPath(int slot)
{
    const char* path = slot == 0 ? emuSettings.Slot1_Path : emuSettings.Slot2_Path;
    // An empty path takes the slot's own default file, never the other slot's.
    return path[0] != '\0' ? std::string(path) : settingsDefaultCardPath(emuSettings, slot);
}

// A card whose file refused a write has said so once; it says it again after a reopen.
bool writeFailureShown[2];

// The result of writing a card's bytes: a failure (a full disk, a file that cannot be written)
// is reported once per card, since the guest's save is lost.
bool writeDone(int slot, FILE* f, size_t wrote, size_t size)
{
    const bool flushed = std::fflush(f) == 0;
    if (wrote == size && flushed)
        return true;
    std::clearerr(f);
    if (!writeFailureShown[slot]) {
        writeFailureShown[slot] = true;
        const std::string path = slotPath(slot);
        conPrintErr("MemoryCard > Could not write to the card file of slot %d (%s); the data written is lost.", 0,
            slot + 1, path.c_str());
    }
    return false;
}

// File sizes that carry a header ahead of the card, and the header's length.
constexpr long kHeaderedSmall = 131136;
constexpr long kHeaderedLarge = 134976;

struct CardSpan {
    long header;   // file offset of card offset 0
    uint64_t size; // card bytes the file holds
};

// The header rule by the file's size, taken afresh each time.
CardSpan cardSpan(FILE* f)
{
    std::fseek(f, 0, SEEK_END);
    const long fileSize = std::ftell(f);
    const long header = fileSize == kHeaderedSmall ? 64 : fileSize == kHeaderedLarge ? 3904 : 0;
    return {header, fileSize > header ? uint64_t(fileSize - header) : 0};
}

void mcdSeekTo(FILE* f, const CardSpan& span, uint64_t offset) { std::fseek(f, span.header + long(offset), SEEK_SET); }

// The part of [offset, offset + size) that lies on the card image.
uint32_t bytesOnCard(const CardSpan& span, uint64_t offset, uint32_t size)
{
    if (offset >= span.size)
        return 0;
    return uint32_t(std::min<uint64_t>(size, span.size - offset));
}

// A blank card that could not be written whole is removed: a short file would pass for a
// smaller card.
void mcdCreateBlank(const std::string& host)
{
    FILE* f = std::fopen(host.c_str(), "wb");
    if (f == nullptr)
        return;
    const std::vector<uint8_t> page(kMcdPageSize, 0xff);
    bool written = true;
    for (uint32_t i = 0; i < kMcdPages && written; ++i)
        written = std::fwrite(page.data(), 1, page.size(), f) == page.size();
    if (std::fclose(f) != 0 || !written) {
        conPrintErr("MemoryCard > Could not create the card file %s", 0, host.c_str());
        std::remove(host.c_str());
    }
}

} // namespace

FILE* mcdOpenFile(int slot)
{
    const std::string path = slotPath(slot);
    const std::string host = pathToHost(path);
    if (!statExists(path))
        mcdCreateBlank(host);
    ntfsSetCompression(path, emuSettings.EnableNTFS != 0);
    FILE* f = std::fopen(host.c_str(), "r+b");
    if (f == nullptr)
        showMsgBoxFmt("Failed loading MemoryCard from file: %hs", 0, &path);
    return f;
}

void mcdOpenAll()
{
    const uint8_t enabled[2] = {emuSettings.Slot1_Enabled, emuSettings.Slot2_Enabled};
    for (int slot = 0; slot < 2; ++slot)
        if (enabled[slot] != 0 && mcdFiles[slot] == nullptr)
            mcdFiles[slot] = mcdOpenFile(slot);
}

void mcdCloseFile(int slot)
{
    if (mcdFiles[slot] != nullptr)
        std::fclose(mcdFiles[slot]);
    mcdFiles[slot] = nullptr;
    writeFailureShown[slot] = false;
}

void mcdCloseAll()
{
    mcdCloseFile(0);
    mcdCloseFile(1);
}

bool mcdIsOpen(int slot) { return mcdFiles[slot] != nullptr; }

void mcdRead(int slot, uint8_t* dest, uint64_t offset, uint32_t size)
{
    FILE* f = mcdFiles[slot];
    if (f == nullptr) {
        conPrintErr("MemoryCard > Ignoring attempted read from disabled card.", 0);
        std::memset(dest, 0, size);
        return;
    }
    const CardSpan span = cardSpan(f);
    const uint32_t n = bytesOnCard(span, offset, size);
    std::memset(dest + n, 0xff, size - n);
    if (n == 0)
        return;
    mcdSeekTo(f, span, offset);
    const size_t got = std::fread(dest, 1, n, f);
    std::memset(dest + got, 0xff, n - got);
}

bool mcdWrite(int slot, const uint8_t* src, uint64_t offset, uint32_t size)
{
    FILE* f = mcdFiles[slot];
    if (f == nullptr) {
        conPrintErr("MemoryCard > Ignoring attempted save/write to disabled card.", 0);
        return true;
    }
    const CardSpan span = cardSpan(f);
    const uint32_t n = bytesOnCard(span, offset, size);
    if (n < size)
        conPrintWarn("MemoryCard > Ignoring write past the end of the card.", 0);
    if (n == 0)
        return true;
    std::vector<uint8_t> data(n, 0xff);
    mcdSeekTo(f, span, offset);
    std::fread(data.data(), 1, n, f);
    // Flash: a write can only clear bits.
    for (uint32_t i = 0; i < n; ++i) {
        if ((src[i] & data[i]) != src[i])
            conPrintWarn("MemoryCard : writing odd data", 0);
        data[i] &= src[i];
    }
    mcdSeekTo(f, span, offset);
    return writeDone(slot, f, std::fwrite(data.data(), 1, n, f), n);
}

bool mcdErase(int slot, uint64_t offset)
{
    FILE* f = mcdFiles[slot];
    if (f == nullptr) {
        conPrintWarn("MemoryCard > Ignoring seek for disabled card.", 0);
        return true;
    }
    const CardSpan span = cardSpan(f);
    const uint32_t n = bytesOnCard(span, offset, kMcdEraseBlock);
    if (n < kMcdEraseBlock)
        conPrintWarn("MemoryCard > Ignoring erase past the end of the card.", 0);
    if (n == 0)
        return true;
    const std::vector<uint8_t> blank(n, 0xff);
    mcdSeekTo(f, span, offset);
    return writeDone(slot, f, std::fwrite(blank.data(), 1, n, f), n);
}

uint64_t mcdChecksum(int slot)
{
    FILE* f = mcdFiles[slot];
    if (f == nullptr)
        return 0;
    mcdSeekTo(f, cardSpan(f), 0);
    std::vector<uint64_t> words(kMcdSize / 8);
    const size_t got = std::fread(words.data(), 8, words.size(), f);
    // Words past the end of a shorter file count as the last word read.
    const uint64_t last = got != 0 ? words[got - 1] : 0;
    uint64_t sum = 0;
    for (size_t i = 0; i < words.size(); ++i)
        sum ^= i < got ? words[i] : last;
    return sum;
}
