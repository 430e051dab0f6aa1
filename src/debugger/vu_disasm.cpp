#include "debugger/vu_disasm.h"

#include <cstdio>

#include "vu/optable.h"

namespace {

char disasmText[64];

// Operands are not rendered: the mnemonic is what the trace needs.
const char* render(uint32_t code, uint32_t pc, int slot)
{
    const char* name = vuMicroSlotName(slot);
    std::snprintf(disasmText, sizeof(disasmText), "%8.8x %8.8x: %s", pc, code, name != nullptr ? name : "???");
    return disasmText;
}

} // namespace

const char* vu0DisasmUpper(uint32_t code, uint32_t pc) { return render(code, pc, vuUpperSlot(code)); }
const char* vu0DisasmLower(uint32_t code, uint32_t pc) { return render(code, pc, vuLowerSlot(code)); }
const char* vu1DisasmUpper(uint32_t code, uint32_t pc) { return render(code, pc, vuUpperSlot(code)); }
const char* vu1DisasmLower(uint32_t code, uint32_t pc) { return render(code, pc, vuLowerSlot(code)); }
