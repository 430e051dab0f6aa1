/*
 * Appends each symbol to debugSymbols, cutting its name to 32 characters.
 */
#include "debugger/symbol_map_pending.h"

#include <cstring>

std::vector<DebugSymbol> debugSymbols;

void symbolMapAdd(uint32_t address, const char* name)
{
    debugSymbols.push_back({ address, std::string(name, strnlen(name, 32)) });
}
