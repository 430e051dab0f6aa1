// A micro program in a unit's own exact-size micro memory, built into superVU's block graph
// and analysed the way a compile does before it emits code, with a compact rendering of the
// graph for table tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "supervu/supervu.h"
#include "supervu/svu_builder.h"
#include "supervu/svu_passes.h"
#include "vu/micro_machine.h"

class SvuProgramTest : public MicroMachine {
protected:
    void SetUp() override
    {
        MicroMachine::SetUp();
        savedMicro_[0] = vu0State.microMem;
        savedMicro_[1] = vu1State->microMem;
        for (int vu = 0; vu < 2; ++vu) {
            micro_[vu].assign(svuMicroSize[vu], 0);
            unit(vu).microMem = micro_[vu].data();
        }
    }
    void TearDown() override
    {
        destroyBlocks();
        vu0State.microMem = savedMicro_[0];
        vu1State->microMem = savedMicro_[1];
        MicroMachine::TearDown();
    }

    static VuUnitState& unit(int vu) { return vu == 0 ? vu0State : *vu1State; }

    // Pairs from byte address at of the unit's micro memory.
    void write(int vu, std::initializer_list<VuPair> pairs, uint32_t at = 0) { program(unit(vu), pairs, at); }
    // Every pair of the unit's memory set to p.
    void fill(int vu, VuPair p)
    {
        for (uint32_t at = 0; at < svuMicroSize[vu]; at += 8)
            program(unit(vu), { p }, at);
    }

    static void destroyBlocks()
    {
        for (SvuBlock* b : svuBlocks)
            SuperVUBlockDestroy(b);
        svuBlocks.clear();
    }

    // The graph of the program at startPc: the scan and the parent lists, as a compile
    // builds them; with passes, the analysis passes too.
    SvuBlock* build(int vu, uint32_t startPc, bool passes = false)
    {
        destroyBlocks();
        svuCurVu = vu;
        svuCurVuState = &unit(vu);
        program_.startPc = startPc;
        svuCurProgram = &program_;
        std::memset(svuBlockSlots[vu], 0, svuMicroSize[vu] / 8 * sizeof(SvuBlock*));
        SvuPipeSnapshot empty;
        SvuBlock* start = SuperVUScanBlock(nullptr, startPc, empty);
        for (SvuBlock* b : svuBlocks)
            for (SvuBlock* child : b->children)
                child->parents.push_back(b);
        svuBlocks.front()->flags |= kSvuBlockEntry;
        if (passes) {
            for (SvuBlock* b : svuBlocks)
                SuperVUSeedLiveness(b);
            SuperVUPropagateLiveness();
            SuperVUPruneFlagWrites();
            xmmCacheReset();
            SuperVUAssignRegs();
        }
        return start;
    }

    static SvuBlock* blockAt(uint32_t pc)
    {
        for (SvuBlock* b : svuBlocks)
            if (b->startPc == pc)
                return b;
        return nullptr;
    }

    // One block: "start-end f<flags> c<cycles> ><children>:" then per instruction
    // "<type>@<cycle>", with "q<pqCycles>" and "v<viCached>" when set.
    static std::string render(const SvuBlock* b)
    {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%x-%x f%x c%d >", b->startPc, b->endPc, b->flags, b->cycles);
        std::string s = buf;
        for (size_t i = 0; i < b->children.size(); ++i) {
            std::snprintf(buf, sizeof buf, "%s%x", i != 0 ? "," : "", b->children[i]->startPc);
            s += buf;
        }
        s += ":";
        for (const SvuInst& inst : b->insts) {
            std::snprintf(buf, sizeof buf, " %x@%d", inst.type, int(inst.info.cycle));
            s += buf;
            if (inst.pqCycles != 0) {
                std::snprintf(buf, sizeof buf, "q%d", inst.pqCycles);
                s += buf;
            }
            if (inst.viCached >= 0) {
                std::snprintf(buf, sizeof buf, "v%d", inst.viCached);
                s += buf;
            }
        }
        return s;
    }
    // Every block in creation order, one per line.
    static std::vector<std::string> renderAll()
    {
        std::vector<std::string> out;
        for (const SvuBlock* b : svuBlocks)
            out.push_back(render(b));
        return out;
    }

    // The real instruction at pc of the block.
    static SvuInst& instAt(SvuBlock* b, uint32_t pc) { return *svuFindInstAtPc(b, pc); }

private:
    std::vector<uint8_t> micro_[2];
    uint8_t* savedMicro_[2] {};
    SvuProgram program_;
};

// Encoded pairs used across the superVU graph tests.
namespace svuenc {
using namespace vuenc;
inline constexpr VuPair kIdle { kNopUpper, kNopLower };
inline constexpr VuPair kEnd { kNopUpper | kE, kNopLower };
// ADD vf[fd] = vf[fs] + vf[ft] in the lanes of dest.
constexpr uint32_t add(uint32_t fd, uint32_t fs, uint32_t ft, uint32_t dest = 0xf) { return up(0x28, dest, ft, fs, fd); }
constexpr uint32_t iaddiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x08, imm >> 11, it, is, imm); }
constexpr uint32_t iadd(uint32_t id, uint32_t is, uint32_t it) { return los(0x30, it, is, id); }
// Branch words by the address of the branch and of its target.
constexpr uint32_t imm(uint32_t pc, uint32_t target) { return uint32_t(int32_t(target - pc - 8) / 8); }
constexpr uint32_t b(uint32_t pc, uint32_t target) { return lo(0x20, 0, 0, 0, imm(pc, target)); }
constexpr uint32_t ibne(uint32_t it, uint32_t is, uint32_t pc, uint32_t target) { return lo(0x29, 0, it, is, imm(pc, target)); }
constexpr uint32_t ibeq(uint32_t it, uint32_t is, uint32_t pc, uint32_t target) { return lo(0x28, 0, it, is, imm(pc, target)); }
constexpr uint32_t jr(uint32_t is) { return lo(0x24, 0, 0, is, 0); }
constexpr uint32_t jalr(uint32_t it, uint32_t is) { return lo(0x25, 0, it, is, 0); }
// DIV q = vf1.x / vf2.x; MULq vf2 = vf1 * q.
inline constexpr uint32_t kDiv = lox(0, 0x0e, comps(0, 0), 2, 1);
inline constexpr uint32_t kMulQ = up(0x1c, 0xf, 0, 1, 2);
// FSAND vi[it] = status & imm; FMAND vi[it] = MAC & vi[is].
constexpr uint32_t fsand(uint32_t it, uint32_t mask) { return lo(0x16, 0, it, 0, mask); }
constexpr uint32_t fmand(uint32_t it, uint32_t is) { return lo(0x1a, 0, it, is, 0); }
// MOVE vf[ft] = vf[fs].
constexpr uint32_t move(uint32_t ft, uint32_t fs) { return lox(0, 0x0c, 0xf, ft, fs); }
} // namespace svuenc
