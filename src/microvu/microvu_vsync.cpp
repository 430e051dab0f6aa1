// Kept apart from the recompiler's entry points so that a test can replace those at link
// time while the EE video timing still finds this one.
#include "microvu/microvu.h"

#include "foundation/console.h"
#include "microvu/microvu_internal.h"

// Once per field: programs unused for 30 fields are searched last, and after 3600 fields
// one is dropped unless it is the current program.
void microVUVsyncAge(int vuIndex)
{
    MicroVuInstance& mVU = microVUInstance(vuIndex);
    if (mVU.progs == nullptr)
        return;
    for (int i = 0; i <= mVU.maxSlot; ++i) {
        MicroProgram& prog = mVU.progs[i];
        if (prog.isDead != 0)
            continue;
        if (prog.used != 0) {
            prog.used = 0;
            prog.lastFrame = mVU.vsyncCount;
            continue;
        }
        const uint32_t age = mVU.vsyncCount - prog.lastFrame;
        if (age >= 3600 && i != mVU.curProg) {
            mVU.cachedCount -= 1;
            microVUClearSlot(mVU, i);
            conPrintInfo("microVU%d: Killing Dead Program [%03d]", 0, mVU.index, i + 1);
        } else if (age >= 30 && prog.isOld == 0) {
            prog.isOld = 1;
        }
    }
    mVU.vsyncCount += 1;
}
