/*
 * Holds the patch table and writes its entries into EE and IOP memory. Loaders turn names and
 * hexadecimal text into numbers with the lookups and patchParseHex, then append through
 * patchAddEntry; patchApplyAll later walks the table for one place and hands each enabled entry to
 * applyEe or applyIop. patchCount bounds both the append and the walk, and patchClear sets it back
 * to 0.
 */
#include "system/patch.h"

#include <cctype>
#include <cstring>

#include "ee/exceptions.h"
#include "ee/vtlb.h"
#include "foundation/console.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "foundation/simdstate.h"
#include "iop/memory.h"
#include "settings/settings.h"
#include "system/patch_extended.h"

PatchEntry patchTable[kPatchTableSize];
int32_t patchCount;
char gameTitle[kGameTitleMax + 1];
uint32_t gsGameOptions;

namespace {

constexpr PatchName kTypeNames[] = {
    {"byte", kPatchByte}, {"short", kPatchShort}, {"word", kPatchWord},
    {"double", kPatchDouble}, {"extended", kPatchExtended},
};
constexpr PatchName kCpuNames[] = {{"EE", kPatchCpuEe}, {"IOP", kPatchCpuIop}};

void applyEe(const PatchEntry& p)
{
    switch (p.type) {
    case kPatchByte:
        vtlbWrite8(p.address, uint8_t(p.data));
        break;
    case kPatchShort:
        vtlbWrite16(p.address, uint16_t(p.data));
        break;
    case kPatchWord:
        vtlbWrite32(p.address, uint32_t(p.data));
        break;
    case kPatchDouble:
        vtlbWrite64(p.address, &p.data);
        break;
    case kPatchExtended:
        patchRunExtended(p);
        break;
    // Type 0, which patchTypeByName returns for an unknown name, ends up here and writes nothing.
    default:
        break;
    }
}

void applyIop(const PatchEntry& p)
{
    switch (p.type) {
    case kPatchByte:
        iopBusWrite8(p.address, uint32_t(p.data & 0xff));
        break;
    case kPatchShort:
        iopBusWrite16(p.address, uint32_t(p.data & 0xffff));
        break;
    case kPatchWord:
        iopBusWrite32(p.address, uint32_t(p.data));
        break;
    default:
        break; // the IOP has no double or extended patches
    }
}

} // namespace

int32_t patchTypeByName(const std::string& name) { return patchLookUp(kTypeNames, name.c_str()); }
int32_t patchCpuByName(const std::string& name) { return patchLookUp(kCpuNames, name.c_str()); }

bool patchParseHex(const std::string& text, unsigned bits, uint64_t& out)
{
    size_t i = 0;
    // A bare "0x" is not long enough to count as a prefix, so its x fails the digit test below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        i = 2;
    if (i == text.size())
        return false;
    const uint64_t limit = bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c))
            return false;
        const unsigned digit = std::isdigit(c) ? unsigned(c - '0') : unsigned(std::tolower(c) - 'a' + 10);
        // Tested before the shift, so value cannot overflow even with a 64-bit limit. With 8 bits
        // the limit is 0xff: "100" stands at 0x10 after two digits, which exceeds 0xf, and is
        // refused.
        if (value > (limit >> 4))
            return false;
        value = (value << 4) | digit;
        // Decides only for widths under four bits, where a single digit can already exceed the
        // limit: 9 with 3 bits, limit 7.
        if (value > limit)
            return false;
    }
    out = value;
    return true;
}

int32_t patchRoundingByName(const std::string& word)
{
    static constexpr PatchName kRoundings[] = {{"near", 0}, {"down", 0x2000}, {"up", 0x4000}, {"chop", 0x6000}};
    std::string lower = word;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const PatchName& entry : kRoundings)
        if (lower == entry.name)
            return entry.value;
    return -1;
}

void patchApplyRounding(int32_t eeRounding, int32_t vuRounding)
{
    auto with = [](uint32_t image, int32_t rounding) {
        // The old rounding bits are cleared first, or they would mix with the new: image 0x7F80
        // with "up" becomes 0x1F80, then 0x5F80.
        return rounding < 0 ? image : (image & ~kMxcsrRoundingMask) | uint32_t(rounding);
    };
    applyMxcsrConfig(with(emuSettings.sseMXCSR, eeRounding), with(emuSettings.sseVUMXCSR, vuRounding));
}

// Returns the index of the new entry. patchClear does not wipe the slots, so a reused one can
// still carry enabled from an earlier patch; setting it is up to the caller.
int patchAddEntry(int32_t place, int32_t cpu, uint32_t address, int32_t type, uint64_t data)
{
    if (patchCount >= kPatchTableSize)
        return -1;
    PatchEntry& p = patchTable[patchCount];
    p.placeToPatch = place;
    p.cpu = cpu;
    p.address = address;
    p.type = type;
    p.data = data;
    return patchCount++;
}

void patchClear()
{
    patchCount = 0;
    extForgetRefusedCopy();
}

void patchApplyAll(int32_t place)
{
    if (place == 0)
        conPrintLine(" patchnumber: %d", 0, patchCount);
    // One handler for the whole pass: a patch whose access faults is reported, switched off
    // so that it is not reported again at every vertical blank, and the pass goes on after it.
    int32_t i = 0;
    // The index lives outside the try block, so the handler knows which entry faulted and can step
    // past it: with entry 1 of 0 to 2 faulting, 0 is applied, 1 is switched off and the walk
    // resumes at 2.
    while (i < patchCount) {
        try {
            for (; i < patchCount; ++i) {
                const PatchEntry& p = patchTable[i];
                if (p.placeToPatch != place || p.enabled == 0)
                    continue;
                if (p.cpu == kPatchCpuEe)
                    applyEe(p);
                else if (p.cpu == kPatchCpuIop)
                    applyIop(p);
            }
        } catch (const R5900Exception::BaseExcept& fault) {
            PatchEntry& p = patchTable[i];
            conPrintErr("Patch ERROR: the patch at %8.8x raised a guest fault (%s); it is switched off.", 0,
                        p.address, fault.message.c_str());
            p.enabled = 0;
            // An extended patch that faulted must leave nothing pending for the next extended
            // entry to pick up.
            if (p.type == kPatchExtended)
                extPending = 0;
            ++i;
        }
    }
}

std::string patchFilePath(const char* pattern, const std::string& name)
{
    return pathToHost(pathJoin(emuSettings.folders.workingFolder, strFromFormat(pattern, name.c_str())));
}
