#include "microvu/microvu.h"

#include "microvu/microvu_instance.h"

#include "foundation/exceptions.h"
#include "settings/settings.h"
#include "vu/vumicro.h"

// Stand-in until the microVU code generator exists.

MicroVuInstance microVU0;
MicroVuInstance microVU1;

// Fails only for a unit whose microVU option is set; superVU serves the others.
void microVUInit(VuUnitState&, int vuIndex)
{
    if ((emuSettings.Options & (vuIndex == 0 ? optVu0MicroVU : optVu1MicroVU)) == 0)
        return;
    throw Exception::HardwareDeficiency(vuIndex == 0
        ? "microVU: no VU0 recompiler is built into this program."
        : "microVU: no VU1 recompiler is built into this program.");
}

void microVUClose(int) {}
void microVUResetState(int) {}
void microVUInvalidateRange(int) {}

// With nothing compiled the program ends at once, so that no caller waits on it.
void microVURunProgram(uint32_t, uint32_t, int vuIndex) { vpuStat &= vuIndex == 0 ? ~0x1u : ~0x100u; }
