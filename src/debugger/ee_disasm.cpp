#include "debugger/ee_disasm.h"

// The disassembler proper fills these in; until then every record yields no text.
#define EE_DEFINE_DISASM(name, cost) \
    void eeDis##name(std::string&) {}
EE_OPCODES_ALL(EE_DEFINE_DISASM)
#undef EE_DEFINE_DISASM
