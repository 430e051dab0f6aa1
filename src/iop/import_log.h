// The IRX import-call logger: IRX import stubs end in an ADDIU to r0 whose immediate is the
// function number. With the console window on, the interpreter hands every such ADDIU here;
// the call is named in the "Bios log" trace and the resident modules' console output is
// printed on the host console.
#pragma once

#include <cstdint>

struct IrxModuleNames {
    char name[16];
    char names[64][64];
    uint32_t count;
};
static_assert(sizeof(IrxModuleNames) == 4116);

inline constexpr int kIrxModuleCount = 14;
extern const IrxModuleNames irxModuleTable[kIrxModuleCount];

inline constexpr int kIntrmanIntrCount = 65;
extern const char* const intrmanIntrNames[kIntrmanIntrCount];

// The first word of a module's import table.
inline constexpr uint32_t kIrxImportMarker = 0x41e00000;
// How far below the stub the marker is looked for.
inline constexpr uint32_t kIrxMarkerScanBytes = 0x10000;

void iopLogImportCall();
