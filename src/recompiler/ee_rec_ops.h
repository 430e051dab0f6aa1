// The recompile routine of every R5900 instruction record, rec plus the mnemonic.
#pragma once

#include "ee/opcode_list.h"

#define EE_DECLARE_REC(name, cost) void rec##name();
EE_OPCODES_ALL(EE_DECLARE_REC)
#undef EE_DECLARE_REC
