// Upper instructions. Stand-in: until the FMAC recompilers exist, every upper instruction
// other than NOP analyses and emits nothing, so programs built on them do not run right.
#include "microvu/microvu_ops.h"

void mvuEmitNOP(MicroVuInstance&, int) { }

// Stand-in for the FMAC family, ABS, FTOI, ITOF, OPMULA, OPMSUB and CLIP.
void mvuEmitUpperStandIn(MicroVuInstance&, int) { }
