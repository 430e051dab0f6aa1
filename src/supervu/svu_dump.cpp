/*
 * Prints the block graph of the program being compiled as a text file, changing nothing in the
 * blocks. The entry point opens the file, writes a legend and then handles the blocks in the order
 * given. Each block gets two walks over its instruction list: one for the disassembly with the
 * delayed writes between the pairs, one for the analysis results. Micro code and x86 states are
 * read from the current unit's globals at the time of the call, so these must still belong to the
 * program the blocks came from.
 */
#include "supervu/svu_dump.h"

#include <cstdio>
#include <cstring>

#include "debugger/disasm_float.h"
#include "debugger/vu_disasm.h"
#include "foundation/console.h"
#include "foundation/paths.h"
#include "supervu/supervu.h"
#include "supervu/svu_builder.h"
#include "supervu/svu_passes.h"

namespace {

// The mask wraps the address into the unit's micro memory and aligns it to a word: with 4 KB,
// 0x1004 reads the word at 0x004. It relies on the size being a power of two.
uint32_t microWord(uint32_t addr)
{
    uint32_t w;
    std::memcpy(&w, svuCurVuState->microMem + (addr & (svuMicroSize[svuCurVu] - 4)), 4);
    return w;
}

// state indexes the first of eight consecutive slots; the caller must have checked that all eight
// exist.
void writeX86State(FILE* f, const char* label, int32_t state)
{
    std::fputs(label, f);
    for (uint32_t i = 0; i < 8; ++i) {
        const X86CacheSlot& s = svuX86States[uint32_t(state) + i];
        if (s.inUse != 0)
            std::fprintf(f, "%.2d ", s.reg);
        else
            std::fputs("-1 ", f);
    }
    std::fputs("\n", f);
}

void writeBlock(FILE* f, const SvuBlock* block)
{
    const uint32_t used = block->insts.empty() ? 0 : block->insts.front().usedVars[1];
    // endPc lies one pair past the block, hence the 8 taken off: a block from 0x100 with endPc
    // 0x120 prints as 100-118.
    std::fprintf(f, "block:%c %x-%x; children: ", (block->flags & kSvuBlockHasEnd) != 0 ? '*' : ' ', block->startPc,
        uint32_t(block->endPc) - 8);
    for (const SvuBlock* child : block->children)
        std::fprintf(f, "%x ", child->startPc);
    std::fprintf(f, "; vuxyz = %x, vuxy = %x\n", block->vuxyz & used, block->vuxy & used);

    uint32_t pc = block->startPc;
    for (const SvuInst& inst : block->insts) {
        if (inst.isPseudo()) {
            if ((inst.type & kSvuEndMarker) == 0 && inst.parentPc >= 0)
                std::fprintf(f, "writeback 0x%x (%x)\n", inst.type, inst.parentPc);
            // Pseudo-instructions occupy no micro memory, so pc must not advance here.
            continue;
        }
        const uint32_t lower = microWord(pc);
        const uint32_t upper = microWord(pc + 4);
        std::fprintf(f, "%.4x: %-40s", pc, vu1DisasmUpper(upper, pc));
        // With the top bit of the upper word set, the lower word is a float constant for I, not an
        // instruction.
        if ((upper & 0x80000000u) != 0)
            std::fprintf(f, " I=%f(%.8x)\n", disasmWidenFloat(lower), lower);
        else
            std::fprintf(f, "%s\n", vu1DisasmLower(lower, pc));
        pc += 8;
    }

    std::fputs("\n", f);
    // A negative index means no state was recorded; the sign test must precede the cast to size_t.
    const bool valid[2] = { block->x86StartState >= 0 && size_t(block->x86StartState) + 8 <= svuX86States.size(),
        block->x86EndState >= 0 && size_t(block->x86EndState) + 8 <= svuX86States.size() };
    if (valid[0] || valid[1]) {
        std::fputs("X86: AX CX DX BX SP BP SI DI\n", f);
        if (valid[0])
            writeX86State(f, "STR: ", block->x86StartState);
        if (valid[1])
            writeX86State(f, "END: ", block->x86EndState);
    }

    pc = block->startPc;
    for (const SvuInst& inst : block->insts) {
        if (pc >= block->endPc)
            break;
        if (inst.isPseudo())
            continue;
        char head[96];
        // Formatted into a buffer first, so that the whole upper part can be padded to 46 columns.
        std::snprintf(head, sizeof head, "%.4x:%x f:%.8x_%.8x", pc, inst.type, inst.liveVars[1], inst.usedVars[1]);
        std::fprintf(f, "%-46s i:%.8x_%.8x c:%d pq:%d\n", head, inst.liveVars[0], inst.usedVars[0], int(inst.info.cycle),
            int(inst.pqCycles));
        std::snprintf(head, sizeof head, "XMM r0:%d r1:%d w:%d a:%d t:%x;", inst.xmmRead0[1], inst.xmmRead1[1],
            inst.xmmWrite[1], inst.xmmAcc[1], inst.xmmTemps[1]);
        std::fprintf(f, "%-46s r0:%d r1:%d w:%d a:%d t:%x\n", head, inst.xmmRead0[0], inst.xmmRead1[0], inst.xmmWrite[0],
            inst.xmmAcc[0], inst.xmmTemps[0]);
        pc += 8;
    }
    std::fputs("\n---------------\n", f);
}

} // namespace

void SuperVUDumpProgram(const std::vector<SvuBlock*>& blocks)
{
    pathMakeDir(pathToHost("dumps"));
    char name[64];
    // The digit is the other unit's: '1' names VU0's dumps.
    std::snprintf(name, sizeof name, "dumps\\svu%cdump%.4X.txt", svuCurVu == 0 ? '1' : '0',
        svuCurProgram != nullptr ? svuCurProgram->startPc : 0u);
    FILE* f = std::fopen(pathToHost(name).c_str(), "w");
    if (f == nullptr) {
        conPrintErr("Cannot create the superVU dump %s", 0, name);
        return;
    }
    std::fputs("Format: upper_inst lower_inst\ntype f:vf_live_vars vf_used_vars i:vi_live_vars vi_used_vars inst_cycle pq_inst\n", f);
    // These values repeat the kSvu type bits by hand and must follow any change to them.
    std::fprintf(f, "Type: %.2x - qread, %.2x - pread, %.2x - clip_write, %.2x - status_write\n%.2x - mac_write, %.2x -qflush\n",
        0x1, 0x2, 0x40, 0x80, 0x100, 0x200);
    std::fputs("XMM: Upper: read0 read1 write acc temp; Lower: read0 read1 write acc temp\n\n", f);
    for (const SvuBlock* block : blocks)
        writeBlock(f, block);
    std::fclose(f);
}
