// Stand-ins for the COP0 routines until their own unit lands; each behaves as the COP0
// table's unknown instruction.
#include "ee/opcodes.h"

#define EE_PENDING_COP0(name, cost) \
    void interp##name() { interpCOP0_Unknown(); }
EE_OPCODES_COP0(EE_PENDING_COP0)
#undef EE_PENDING_COP0
