#include "iop/cdrom.h"

// No controller state exists yet, so there is nothing to reset.
void cdrReset() {}
