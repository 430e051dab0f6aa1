#include "vu/cop2.h"

#include "ee/opcodes.h"

// Macro-mode instructions arrive with the VU interpreter; until then every entry is a no-op.
void cop2Unknown() {}

const Cop2Routine cop2Table[32] = {
    cop2Unknown, cop2Unknown, cop2Unknown, cop2Unknown, cop2Unknown, cop2Unknown, cop2Unknown,
    cop2Unknown, cop2Unknown, cop2Unknown, cop2Unknown, cop2Unknown, cop2Unknown, cop2Unknown,
    cop2Unknown, cop2Unknown, cop2Unknown, cop2Unknown, cop2Unknown, cop2Unknown, cop2Unknown,
    cop2Unknown, cop2Unknown, cop2Unknown, cop2Unknown, cop2Unknown, cop2Unknown, cop2Unknown,
    cop2Unknown, cop2Unknown, cop2Unknown, cop2Unknown,
};

// The VF registers these move arrive with the VU state.
void interpLQC2() { cop2Unknown(); }
void interpSQC2() { cop2Unknown(); }
