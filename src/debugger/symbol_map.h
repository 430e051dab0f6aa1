// The debugger's symbol table: EE code addresses with names, filled from "System.map" at
// boot and read by the disassemblers beside branch and jump targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SymbolMapEntry {
    uint32_t address;
    char name[32]; // not terminated when the name has 32 characters or more
};
static_assert(sizeof(SymbolMapEntry) == 36);

// Entries in insertion order; duplicates are kept as they come.
extern SymbolMapEntry* symbolMapEntries;
extern int symbolMapCount;
extern int symbolMapCapacity;

// The reallocation of the table, replaceable so that a failed growth can be exercised.
using SymbolMapRealloc = void* (*)(void* block, size_t bytes);
extern SymbolMapRealloc symbolMapRealloc;

void symbolMapAdd(uint32_t address, const char* name);
void symbolMapClear();
// The first entry whose address is exactly address, or null.
const char* symbolMapFind(uint32_t address);
// The entry with the greatest address above 0 and below address (first of equals), or null.
const char* symbolMapFindBelow(uint32_t address);
// Appends the name of the symbol at exactly address, if there is one (at most 32 characters).
void symbolMapAppendName(std::string& out, uint32_t address);

