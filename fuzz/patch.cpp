// dovexLoadFile or xmlPatchLoad, then patchApplyAll at game start and at a vertical blank,
// on a booted machine.
//
// Input: one byte choosing the format (bit 0 clear: "patches\<crc>.dovex", set:
// "patches\<crc>.xml"), then the text of that file byte for byte. The patches it loads are
// applied to EE and IOP memory, once for the start-up place and once for the per-field place.
// The same text also goes through what the patch dialogs make of text: the browser's title
// and label, and the code pairs with their conversion.

#include <xmmintrin.h>

#include <string>
#include <vector>

#include "foundation/exceptions.h"
#include "fuzz_support.h"
#include "iop/memory.h"
#include "system/patch.h"
#include "system/patch_browser.h"
#include "system/patch_editor.h"
#include "system/patch_dovex.h"
#include "system/patch_xml.h"

namespace {

constexpr const char kCrc[] = "0badf00d";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietProcess();
    fuzz::bootMachineOnce();
    fuzz::coldReset();
    std::filesystem::create_directories(fuzz::workPath("patches"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool xml = (data[0] & 1) != 0;
    static const std::string dovexPath = fuzz::workPath(std::string("patches/") + kCrc + ".dovex");
    static const std::string xmlPath = fuzz::workPath(std::string("patches/") + kCrc + ".xml");
    fuzz::writeFile(xml ? xmlPath : dovexPath, data + 1, size - 1);
    try {
        if (xml)
            xmlPatchLoad(kCrc);
        else
            dovexLoadFile(kCrc);
        patchApplyAll(0);
        patchApplyAll(1);
    } catch (const Exception::BaseException&) {
        // Reported by the caller.
    }
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    patchBrowserLabelFile(patchBrowserLabel(patchBrowserTitle(text, std::string(kCrc) + ".dovex"), kCrc));
    patchBrowserEditText(text);
    std::vector<CodePair> pairs;
    if (parseCodePairs(text.c_str(), pairs))
        patchConvertCodes(pairs);
    std::remove((xml ? xmlPath : dovexPath).c_str());
    patchClear();
    gameTitle[0] = 0;
    gsGameOptions = 0;
    fuzz::resetSettings();
    // A file may set the rounding modes; the fuzzer's own arithmetic wants the host default.
    _mm_setcsr(0x1F80);
    return 0;
}
