// Stand-in for the machine life cycle's run-mode word until that unit lands: `bootMode` is
// 1 while an ELF file given on the command line is being run.
#pragma once

#include <cstdint>

extern int32_t bootMode;
