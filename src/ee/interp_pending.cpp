// Stand-ins for the FPU, MMI and COP0 routines until their own units land; each behaves as
// its table's unknown instruction. Delete a group here when its real routines arrive.
#include "ee/opcodes.h"

#define EE_PENDING_FPU(name, cost) \
    void interp##name() { interpCOP1_Unknown(); }
EE_OPCODES_FPU(EE_PENDING_FPU)
#undef EE_PENDING_FPU

#define EE_PENDING_MMI(name, cost) \
    void interp##name() { interpMMI_Unknown(); }
EE_OPCODES_MMI(EE_PENDING_MMI)
#undef EE_PENDING_MMI

#define EE_PENDING_COP0(name, cost) \
    void interp##name() { interpCOP0_Unknown(); }
EE_OPCODES_COP0(EE_PENDING_COP0)
#undef EE_PENDING_COP0
