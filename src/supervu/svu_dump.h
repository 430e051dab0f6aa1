// A developer aid: the analysed block graph of the program being compiled, written to
// "dumps" as text (blocks, children, disassembly, liveness masks, XMM and x86 choices).
// Nothing in the program calls it.
#pragma once

#include <vector>

struct SvuBlock;

void SuperVUDumpProgram(const std::vector<SvuBlock*>& blocks);
