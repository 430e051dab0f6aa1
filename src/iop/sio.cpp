#include "iop/sio.h"

// No port state and no card files exist yet.
void sioReset() {}
void sioShutdown() {}
