/*
 * Writes a text dump of one EE block: symbol, disassembly, a legend of the liveness bits, then a
 * table with a row per instruction. recDumpBlock picks the register columns once, from record 0,
 * and passes the same lists to writeColumns for each row, so values stay under their headings.
 */
#include "recompiler/debug_hooks.h"

#include <cstdio>
#include <string>

#include "debugger/ee_disasm.h"
#include "debugger/symbol_map.h"
#include "ee/registers.h"
#include "ee/vtlb.h"
#include "foundation/console.h"
#include "foundation/paths.h"
#include "recompiler/ee_inst_info.h"
#include "recompiler/ee_rec.h"

void recDumpRegsHook(uint32_t, uint32_t) { }

namespace {

// Each name is two characters wide, like a hex byte, which keeps the heading aligned with the
// rows.
const char* const kGprNames[34] = { "r0", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3",
    "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp",
    "sp", "fp", "ra", "hi", "lo" };

// A row's values in columns; a separator after every eighth and after the last.
void writeColumns(FILE* f, const uint8_t* bytes, const int* columns, int count)
{
    for (int j = 1; j <= count; ++j)
        std::fprintf(f, "%2.2x%s", bytes[columns[j - 1]], j % 8 == 0 || j >= count ? " " : "_");
}

} // namespace

void recDumpBlock(uint32_t start)
{
    conPrintInfo("dump1 %x:%x, %x", 0, start, recPc, cpuRegs.cycle);
    // fopen does not create directories, so the folder has to exist first.
    pathMakeDir(pathToHost("dumps"));
    char name[64];
    std::snprintf(name, sizeof name, "dumps\\R5900dump%.8X.txt", start);
    std::fflush(stdout);
    FILE* f = std::fopen(pathToHost(name).c_str(), "w");
    if (f == nullptr) {
        conPrintErr("Cannot create the block dump %s", 0, name);
        return;
    }
    if (const char* symbol = symbolMapFind(start))
        std::fprintf(f, "%s\n", symbol);
    std::string text;
    for (uint32_t a = start; a < recBlockEnd; a += 4) {
        eeDisassemble(text, vtlbRead32(a), a);
        std::fputs(text.c_str(), f);
    }
    std::fprintf(f, "\n\nlive0 - %x, live1 - %x, live2 - %x, lastuse - %x\nmmx - %x, xmm - %x, used - %x\n",
        kInstLive0, kInstLive1, kInstLive2, kInstLastUse, kInstPrefMmx, kInstPrefXmm, kInstUsed);

    // The liveness pass starts each record as a copy of the following one, so record 0 also
    // carries the use flags of later instructions, up to the first one that resets the state.
    const EeInstInfo& first = pInstCache[0];
    int gprColumns[34], fprColumns[33];
    int g = 0, fc = 0;
    for (int i = 0; i < 34; ++i)
        if ((first.gpr[i] & kInstUsed) != 0)
            gprColumns[g++] = i;
    for (int i = 0; i < 33; ++i)
        if ((first.fpr[i] & kInstUsed) != 0)
            fprColumns[fc++] = i;

    // Seven blanks cover the row prefix, as in " 1: 10 ".
    std::fputs("       ", f);
    for (int j = 0; j < g; ++j)
        std::fprintf(f, "%2d ", gprColumns[j]);
    for (int j = 0; j < fc; ++j)
        std::fprintf(f, "%2d ", fprColumns[j]);
    std::fputs("\n       ", f);
    for (int j = 0; j < g; ++j)
        std::fprintf(f, "%s ", kGprNames[gprColumns[j]]);
    for (int j = 0; j < fc; ++j)
        std::fprintf(f, "%s ", fprColumns[j] < 32 ? "FR" : "FA");
    std::fputs("\n", f);

    // The test keeps the unsigned difference from wrapping; 0x1000 to 0x1010 gives 4 rows.
    const int n = recBlockEnd > start ? int((recBlockEnd - start) / 4) : 0;
    for (int k = 1; k <= n; ++k) {
        // Record k describes the instruction at start + 4 * (k - 1).
        const EeInstInfo& r = pInstCache[k];
        std::fprintf(f, "%2d: %2.2x ", k, r.info);
        writeColumns(f, r.gpr, gprColumns, g);
        writeColumns(f, r.fpr, fprColumns, fc);
        std::fputs("\n", f);
    }
    std::fclose(f);
}
