/*
 * Keeps address and name pairs in one growing heap array, in the order they are added, and answers
 * lookups by scanning it from the start. Lookups return pointers into that array, so a name lasts
 * just until the next growth or symbolMapClear. A name can fill all 32 bytes, so readers must
 * bound its length.
 */
#include "debugger/symbol_map.h"

#include <cstdlib>
#include <cstring>

SymbolMapEntry* symbolMapEntries = nullptr;
int symbolMapCount = 0;
int symbolMapCapacity = 0;
SymbolMapRealloc symbolMapRealloc = std::realloc;

void symbolMapAdd(uint32_t address, const char* name)
{
    if (symbolMapCount + 1 >= symbolMapCapacity) {
        // The first add makes 64 slots; the add that finds 63 entries grows them to 64 + 63 / 4 +
        // 64 = 143.
        symbolMapCapacity = symbolMapCapacity + symbolMapCount / 4 + 64;
        void* grown = symbolMapRealloc(symbolMapEntries, size_t(symbolMapCapacity) * sizeof(SymbolMapEntry));
        if (grown == nullptr)
            std::free(symbolMapEntries); // the entries are lost until the next clear
        symbolMapEntries = static_cast<SymbolMapEntry*>(grown);
    }
    // After a failed growth the capacity is already raised, so later adds end here until
    // symbolMapClear.
    if (symbolMapEntries == nullptr)
        return;
    SymbolMapEntry& e = symbolMapEntries[symbolMapCount];
    e.address = address;
    const size_t n = strnlen(name, sizeof(e.name));
    std::memcpy(e.name, name, n);
    std::memset(e.name + n, 0, sizeof(e.name) - n);
    ++symbolMapCount;
}

void symbolMapClear()
{
    std::free(symbolMapEntries);
    symbolMapEntries = nullptr;
    symbolMapCount = 0;
    symbolMapCapacity = 0;
}

const char* symbolMapFind(uint32_t address)
{
    if (symbolMapEntries == nullptr)
        return nullptr;
    for (int i = 0; i < symbolMapCount; ++i)
        if (symbolMapEntries[i].address == address)
            return symbolMapEntries[i].name;
    return nullptr;
}

const char* symbolMapFindBelow(uint32_t address)
{
    if (symbolMapEntries == nullptr)
        return nullptr;
    const SymbolMapEntry* best = nullptr;
    for (int i = 0; i < symbolMapCount; ++i) {
        const SymbolMapEntry& e = symbolMapEntries[i];
        if (e.address > 0 && e.address < address && (best == nullptr || e.address > best->address))
            best = &e;
    }
    return best != nullptr ? best->name : nullptr;
}

void symbolMapAppendName(std::string& out, uint32_t address)
{
    if (const char* name = symbolMapFind(address))
        out.append(name, strnlen(name, 32));
}
