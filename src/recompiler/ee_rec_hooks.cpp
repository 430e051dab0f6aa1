#include "recompiler/ee_rec_hooks.h"

// No code generator yet, so there are no stubs to rebuild.
void vtlbGenDispatchStubs() {}
