// The passes over a program's block graph, run in this order before emission: liveness seeding
// per block, the liveness fixpoint, the pruning of delayed flag writes nobody reads, and the
// choice of XMM registers per operand and of the VI registers that groups of connected blocks
// keep in x86 registers across their edges. They only fill records; no code is emitted.
#pragma once

#include <vector>

#include "recompiler/x86_cache.h"

struct SvuBlock;

// Runs of 8 records, one per x86 register: the VI registers a block group keeps.
extern std::vector<X86CacheSlot> svuX86States;
extern std::vector<SvuBlock*> svuStartGroup;
extern std::vector<SvuBlock*> svuEndGroup;

void SuperVUSeedLiveness(SvuBlock* block);
void SuperVUPropagateLiveness();
void SuperVUPruneFlagWrites();
void SuperVUAssignRegs();
void SuperVUAssignXmm(SvuBlock* block);
// role 0: the block is entered through the group's edges; 1: it leaves through them.
void SuperVUGroupViRegs(SvuBlock* block, int role);
