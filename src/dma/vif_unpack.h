// UNPACK: packed scalars and short vectors into 128-bit vectors of VU data memory, with
// masks, row/column fill, add modes and write cycles. SSE2 vector routines do the bulk;
// an element path handles partial vectors, partial cycles, filling writes and the wrap at
// the end of memory.
#pragma once

#include <array>
#include <cstdint>

#include "dma/vif.h"

// Writes `count` elements from src at the element position of the current unit's block;
// `avail` elements (at least `count`) may be read, anything past them reads as 0.
using VifElementFn = void (*)(uint32_t* dest, const uint8_t* src, uint32_t count, uint32_t avail);
// Unpacks whole vectors from bytes of source; returns the bytes left (less than a vector).
using VifVectorFn = uint32_t (*)(uint32_t* dest, const uint8_t* src, uint32_t bytes);

struct VifUnpackType {
    uint8_t elemBytes; // 0 for the invalid types
    uint8_t vectorBytes;
    uint8_t lanes; // handed to the element path for a whole vector
    uint8_t dataLanes; // lanes the format supplies from its data
    VifElementFn unsignedFn;
    VifElementFn signedFn;
};
extern const VifUnpackType vifUnpackTypes[16];

// [type][0: usn = 1, 1: usn = 0][3 × variant + MODE]; rows of invalid types are null.
extern const std::array<std::array<std::array<VifVectorFn, 9>, 2>, 16> vifUnpackVectorTable;

// Per nibble of a mask byte: D lower/upper, R lower/upper, C lower/upper, W lower/upper.
extern const std::array<std::array<uint16_t, 8>, 16> vifNibbleMasks;

// The unit being unpacked.
extern VifUnitState* vifCurUnit;
extern VifRegisterBlock* vifCurRegs;
extern VifVector* vifCurRow;
extern VifVector* vifCurCol;
extern VifMaskTable* vifCurMaskTable;

// Set, the element path does all the work the vector routines would do (tests, benches).
extern bool vifUnpackElementOnly;

void vifMaskSetup(VifMaskTable& table, uint32_t protect[4], uint32_t mask, uint32_t oldMask);

// Finishes a partly written vector and the rest of a partly written cycle; returns the
// words not used.
uint32_t vifUnpackAlign(const uint32_t* data, VifUnitState& unit, uint32_t words, int unitNumber);
// Unpacks from a cycle boundary.
void vifUnpack(VifUnitState& unit, const uint32_t* data, uint32_t words, int unitNumber);

// The data-phase entries of UNPACK: the words consumed from data.
int vif0UnpackData(const uint32_t* data);
int vif1UnpackData(const uint32_t* data);
