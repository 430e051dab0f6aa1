// Stand-in for the debugger's symbol table until the debugger lands: the symbols are kept
// for it in load order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DebugSymbol {
    uint32_t address;
    std::string name; // at most 32 characters
};

extern std::vector<DebugSymbol> debugSymbols;

void symbolMapAdd(uint32_t address, const char* name);
