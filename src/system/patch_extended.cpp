#include "system/patch_extended.h"

#include "ee/vtlb.h"
#include "foundation/console.h"

#include <algorithm>
#include <vector>

uint32_t extSkipCount;
uint32_t extPending;
uint32_t extAddress;
uint32_t extStep;
uint32_t extCount;
uint32_t extWidth;

namespace {

// The copy code last refused, so that a refused copy in a per-frame patch warns once.
const PatchEntry* extRefusedCopy;
// The copy code waiting for its second line, and those cut short by unclaimed memory (each
// warns once per table).
const PatchEntry* extCopyEntry;
std::vector<const PatchEntry*> extCutCopies;

bool pointerValid(uint32_t p) { return (p & 0x0ffffffc) != 0; }

void writeWidth(uint32_t address, uint32_t width, uint32_t value)
{
    switch (width) {
    case 0:
        vtlbWrite8(address, uint8_t(value));
        break;
    case 1:
        vtlbWrite16(address, uint16_t(value));
        break;
    case 2:
        vtlbWrite32(address, value);
        break;
    default:
        break;
    }
}

// One pointer level: follow the pointer at extAddress and add the offset; true when it was
// the last level, after the final write.
bool pointerLevel(uint32_t from, uint32_t offset)
{
    const uint32_t p = vtlbRead32(from);
    extAddress = p + offset;
    if (--extCount != 0)
        return false;
    extPending = 0;
    if (pointerValid(p))
        writeWidth(extAddress, extWidth, extStep);
    return true;
}

void pointerFirstLine(uint32_t a, uint32_t d)
{
    if (extStep == 0) {
        // Single level: the offset's size picks the width.
        const uint32_t p = vtlbRead32(extAddress);
        if (a < 0x100) {
            extWidth = 0;
            extAddress = p + a;
        } else if (a < 0x1000) {
            extWidth = 1;
            extAddress = p + a * 2;
        } else {
            extWidth = 2;
            extAddress = p + a * 4;
        }
        extPending = 0;
        if (pointerValid(p))
            writeWidth(extAddress, extWidth, d);
        return;
    }
    extCount = (a & 0xffff) != 0 ? (a & 0xffff) : 1;
    extWidth = (a >> 16) & 0xf;
    if (!pointerLevel(extAddress, d))
        extPending = 0x6001;
}

// A copy stops where either side reaches a physical page no device claims: byte by byte
// through the default handlers it would log every byte of a range of megabytes.
void copyBytes(uint32_t from, uint32_t to, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t src = from + i, dst = to + i;
        if ((i == 0 || (src & 0xfff) == 0 || (dst & 0xfff) == 0) && (vtlbIsUnclaimed(src) || vtlbIsUnclaimed(dst))) {
            if (std::find(extCutCopies.begin(), extCutCopies.end(), extCopyEntry) == extCutCopies.end()) {
                conPrintWarn("Patch WARNING: copy code %8.8x stops at %u of %u bytes: no memory at %8.8x.", 0,
                             extCopyEntry != nullptr ? extCopyEntry->address : 0u, i, count,
                             vtlbIsUnclaimed(src) ? src : dst);
                extCutCopies.push_back(extCopyEntry);
            }
            return;
        }
        vtlbWrite8(dst, vtlbRead8(src));
    }
}

// Completes the code waiting in extPending with this line.
void completePending(uint32_t a, uint32_t d)
{
    const uint32_t pending = extPending;
    // This line ends the code unless pointer levels remain, which set the state again.
    extPending = 0;
    switch (pending) {
    case 0x4000:
        for (uint32_t i = 0; i < extCount; ++i)
            vtlbWrite32(extAddress + i * extStep, a + i * d);
        break;
    case 0x3040:
        vtlbWrite32(extAddress, vtlbRead32(extAddress) + a);
        break;
    case 0x3050:
        vtlbWrite32(extAddress, vtlbRead32(extAddress) - a);
        break;
    case 0x5000:
        copyBytes(extAddress, d, extCount);
        break;
    case 0x6000:
        pointerFirstLine(a, d);
        break;
    case 0x6001:
        extPending = 0x6001;
        if (pointerLevel(extAddress & 0x0fffffff, a))
            return;
        pointerLevel(extAddress, d);
        break;
    default:
        break;
    }
}

void testHalfword(uint32_t a, uint32_t d)
{
    const uint32_t kind = d >> 16;
    if (kind > 0x30 || (kind & 0xf) != 0)
        return;
    if (vtlbRead16(a) != (d & 0xffff))
        extSkipCount = 1;
}

void bitOperation(uint32_t a, uint32_t d)
{
    switch ((d >> 20) & 0xf) {
    case 0:
        vtlbWrite8(a, uint8_t(vtlbRead8(a) | (d & 0xff)));
        break;
    case 1:
        vtlbWrite16(a, uint16_t(vtlbRead16(a) | (d & 0xffff)));
        break;
    case 2:
        vtlbWrite8(a, uint8_t(vtlbRead8(a) & (d & 0xff)));
        break;
    case 3:
        vtlbWrite16(a, uint16_t(vtlbRead16(a) & (d & 0xffff)));
        break;
    case 4:
        vtlbWrite8(a, uint8_t(vtlbRead8(a) ^ (d & 0xff)));
        break;
    case 5:
        vtlbWrite16(a, uint16_t(vtlbRead16(a) ^ (d & 0xffff)));
        break;
    default:
        break;
    }
}

void startCopy(const PatchEntry& entry, uint32_t a, uint32_t d)
{
    extAddress = a;
    extCount = d;
    extPending = 0x5000;
    extCopyEntry = &entry;
    if (d <= kExtCopyMaxBytes)
        return;
    // Refused, but its second line still belongs to it: the copy runs with nothing to copy.
    extCount = 0;
    if (extRefusedCopy != &entry)
        conPrintWarn("Patch WARNING: copy code %8.8x asks for %u bytes, more than %u; nothing is copied.", 0,
                     entry.address, d, kExtCopyMaxBytes);
    extRefusedCopy = &entry;
}

} // namespace

void extForgetRefusedCopy()
{
    extRefusedCopy = nullptr;
    extCopyEntry = nullptr;
    extCutCopies.clear();
}

namespace {

// The line starts a new code.
void startCode(const PatchEntry& entry, uint32_t A, uint32_t D)
{
    const uint32_t a = A & 0x0fffffff;
    switch (A >> 28) {
    case 0x0:
        vtlbWrite8(a, uint8_t(D));
        return;
    case 0x1:
        vtlbWrite16(a, uint16_t(D));
        return;
    case 0x2:
        vtlbWrite32(a, D);
        return;
    case 0x3:
        switch (A >> 16) {
        case 0x3000:
            vtlbWrite8(D, uint8_t(vtlbRead8(D) + (A & 0xff)));
            return;
        case 0x3010:
            vtlbWrite8(D, uint8_t(vtlbRead8(D) - (A & 0xff)));
            return;
        case 0x3020:
            vtlbWrite16(D, uint16_t(vtlbRead16(D) + (A & 0xffff)));
            return;
        case 0x3030:
            vtlbWrite16(D, uint16_t(vtlbRead16(D) - (A & 0xffff)));
            return;
        case 0x3040:
        case 0x3050:
            extPending = A >> 16;
            extAddress = D;
            return;
        default:
            testHalfword(a, D);
            return;
        }
    case 0x4:
        extCount = D >> 16;
        extStep = (D & 0xffff) * 4;
        extAddress = a;
        extPending = 0x4000;
        return;
    case 0x5:
        startCopy(entry, a, D);
        return;
    case 0x6:
        extAddress = a;
        extCount = 0;
        extStep = D;
        extPending = 0x6000;
        return;
    case 0x7:
        bitOperation(a, D);
        return;
    case 0xe:
        if ((D >> 28) <= 3 && vtlbRead16(D & 0x0fffffff) != (A & 0xffff))
            extSkipCount = (A >> 16) & 0xfff;
        return;
    case 0xf:
        return;
    default: // 8 to D
        testHalfword(a, D);
        return;
    }
}

} // namespace

void patchRunExtended(const PatchEntry& entry)
{
    if (extSkipCount > 0) {
        --extSkipCount;
        return;
    }
    const uint32_t A = entry.address;
    const uint32_t D = uint32_t(entry.data);
    if (extPending != 0)
        completePending(A, D);
    else
        startCode(entry, A, D);
}
