#include "iop/sif.h"

// No SIF transfer runs yet, so a completion has nothing to finish.
void sif0EeDmaEnd() {}
void sif1EeDmaEnd() {}
