#include "iop/sif.h"

// No SIF transfer runs yet, so a completion has nothing to finish.
void sif0EeDmaEnd() {}
void sif1EeDmaEnd() {}

// Stand-ins until the SIF lands: a channel start moves nothing and there is no state.
void dmaSIF0() {}
void dmaSIF1() {}
void dmaSIF2() {}
void sifClearState() {}
