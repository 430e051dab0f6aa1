// Seeded random R5900 programs for the differential tests: one stream per instruction
// class over a small register pool, ending in the stop loop.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "recompiler/r5900_asm.h"
#include "recompiler/rec_machine.h"

namespace recdiff {

// Cached: the values the cache translators (cache_translators.h) keep in MMX and XMM
// registers and as constants, over twelve registers, mixed with everything else.
// AluReg, AluImm: the three-register and the immediate integer ALU instructions (the
// trapping forms too) over five registers, next to constants (LUI/ORI) and 64-bit producers
// (DADDU, LD, DSLL32).
// Access: loads and stores of every kind through dynamic bases and through bases set by LUI
// (constants under a folding LUI), LQ/SQ and LQC2/SQC2 off their alignment, loads into r0,
// next to ALU work and cached values.
enum class GenClass { Alu, Mmi, Fpu, Memory, Branch, Loop, Trap, SlotBranch, Cached, AluReg, AluImm, Access };

class ProgramGen {
public:
    ProgramGen(uint32_t seed, GenClass cls)
        : rng_(seed)
        , cls_(cls)
    {
    }

    StartState build(int length)
    {
        StartState s;
        for (int r = 1; r < 20; ++r)
            for (int w = 0; w < 4; ++w)
                s.gpr[r].UL[w] = pickValue();
        setBase(s, 20, kDataBase + 0x800);
        setBase(s, 21, kDevicePage + 0x800);
        setBase(s, 22, 0x20000000 + kDataBase + 0x800);
        setBase(s, 23, 0x80000000 + kDataBase + 0x800);
        setBase(s, 24, 0x30000000 + kDataBase + 0x800);
        s.hi.UD[0] = next64();
        s.lo.UD[0] = next64();
        for (uint32_t& f : s.fpr)
            f = pickFloat();
        s.checkEvery = 1 + below(200);
        s.seedVf = cls_ == GenClass::Access;
        if (cls_ == GenClass::SlotBranch) {
            s.fcr31 = below(2) << 23; // the condition of the BC1 forms
            // Chain targets stay before these, so no chain reaches the stop loop.
            while (int(items_.size()) < length)
                emitClassItem(length);
            add(r5900::NOP);
            add(r5900::NOP);
        }

        while (int(items_.size()) < length)
            emitClassItem(length);
        const int stop = int(items_.size());
        items_.push_back({ r5900::kStopLoop, -1, 0 });
        items_.push_back({ r5900::NOP, -1, 0 });
        for (size_t i = 0; i < items_.size(); ++i) {
            Item& it = items_[i];
            if (it.target < 0)
                continue;
            int t = std::min(it.target, stop);
            while (t < stop && items_[size_t(t)].noTarget)
                ++t;
            if (it.kind == 0)
                it.word |= uint32_t(t - int(i) - 1) & 0xffff;
            else if (it.kind == 1)
                it.word |= ((kCodeBase + 4u * uint32_t(t)) >> 2) & 0x3ffffff;
            else if (it.kind == 2)
                it.word |= (kCodeBase + 4u * uint32_t(t)) >> 16;
            else
                it.word |= (kCodeBase + 4u * uint32_t(t)) & 0xffff;
        }
        for (const Item& it : items_)
            s.code.push_back(it.word);
        s.stopPc = kCodeBase + 4u * uint32_t(stop);
        return s;
    }

private:
    // kind: 0 branch offset, 1 jump index, 2 high half, 3 low half of an address.
    struct Item {
        uint32_t word;
        int target;
        int kind;
        bool noTarget = false; // inside a jump's address set-up: no branch lands here
    };

    uint32_t below(uint32_t n) { return uint32_t(rng_() % n); }
    uint64_t next64() { return (uint64_t(rng_()) << 32) | rng_(); }
    uint32_t reg()
    {
        if (cls_ == GenClass::AluReg || cls_ == GenClass::AluImm)
            return below(8) == 0 ? 0 : 1 + below(5);
        return cls_ == GenClass::Cached ? below(13) : 1 + below(8);
    }
    uint32_t pickImm()
    {
        static const uint32_t edges[] = { 0, 1, 0xffff, 0x8000, 0x7fff, 0xfffe, 0x0080 };
        return below(2) == 0 ? edges[below(std::size(edges))] : uint32_t(rng_()) & 0xffff;
    }

    // A value of a kind the 32-bit forms must not trust: constants and 64-bit results.
    void emitProducer()
    {
        using namespace r5900;
        const uint32_t r = 1 + below(5);
        switch (below(5)) {
        case 0:
            add(lui(r, pickImm()));
            if (below(2) != 0)
                add(ori(r, r, pickImm()));
            break;
        case 1:
            add(daddu(r, reg(), reg()));
            break;
        case 2:
            add(ld(r, 20, (below(64) * 8) & 0xffff));
            break;
        case 3:
            add(dsll32(r, reg(), below(32)));
            break;
        default:
            add(special(reg(), reg(), r, 0, 33)); // ADDU
            break;
        }
    }

    void emitAluReg()
    {
        static const uint32_t fn[] = { 32, 33, 34, 35, 36, 37, 38, 39, 42, 43, 44, 45, 46, 47 };
        if (below(4) == 0) {
            emitProducer();
            return;
        }
        const uint32_t f = fn[below(std::size(fn))];
        uint32_t d = reg(), s = reg(), t = reg();
        switch (below(6)) {
        case 0:
            s = t = d;
            break;
        case 1:
            s = d;
            break;
        case 2:
            t = d;
            break;
        default:
            break;
        }
        add(r5900::special(s, t, d, 0, f));
    }

    void emitAluImm()
    {
        static const uint32_t op[] = { 8, 9, 10, 11, 12, 13, 14, 24, 25 };
        if (below(4) == 0) {
            emitProducer();
            return;
        }
        const uint32_t t = reg();
        const uint32_t s = below(4) == 0 ? t : reg();
        add(r5900::iType(op[below(std::size(op))], s, t, pickImm()));
    }
    uint32_t pickValue()
    {
        switch (below(6)) {
        case 0:
            return 0;
        case 1:
            return 0xffffffff;
        case 2:
            return 0x80000000u >> below(32);
        case 3:
            return below(16);
        default:
            return uint32_t(rng_());
        }
    }
    uint32_t pickFloat()
    {
        static const uint32_t special[] = { 0, 0x80000000, 0x3f800000, 0xbf800000, 0x7f7fffff, 0x7f800000,
            0xff800000, 0x7fffffff, 0x00400000, 0x4b000000 };
        if (below(3) == 0)
            return special[below(10)];
        return (uint32_t(rng_()) & 0xbfffffff) | (below(2) << 30);
    }
    void setBase(StartState& s, int r, uint32_t address)
    {
        s.gpr[r] = {};
        s.gpr[r].SD[0] = int32_t(address);
    }
    void add(uint32_t w) { items_.push_back({ w, -1, 0 }); }
    int here() const { return int(items_.size()); }

    void emitAlu(bool single = false)
    {
        using namespace r5900;
        static const uint32_t specialFn[] = { 0, 2, 3, 4, 6, 7, 10, 11, 16, 17, 18, 19, 20, 22, 23, 24, 25,
            26, 27, 33, 35, 36, 37, 38, 39, 40, 41, 42, 43, 45, 47, 56, 58, 59, 60, 62, 63 };
        static const uint32_t immOp[] = { 9, 10, 11, 12, 13, 14, 15, 25 };
        static const uint32_t mmiCore[] = { 0, 1, 4, 16, 17, 18, 19, 24, 25, 26, 27, 32, 33 };
        switch (below(8)) {
        case 0:
        case 1:
        case 2:
            add(special(reg(), reg(), reg(), below(32), specialFn[below(std::size(specialFn))]));
            break;
        case 3:
        case 4:
            add(iType(immOp[below(std::size(immOp))], reg(), reg(), pickValue()));
            break;
        case 5: {
            if (single) {
                add(lui(reg(), uint32_t(rng_())));
                break;
            }
            const uint32_t r = reg();
            add(lui(r, uint32_t(rng_())));
            add(ori(r, r, uint32_t(rng_())));
            break;
        }
        case 6:
            add(rType(28, reg(), reg(), reg(), below(32), mmiCore[below(std::size(mmiCore))]));
            break;
        default:
            add(dsll32(reg(), reg(), below(32)));
            break;
        }
    }

    void emitMmi()
    {
        static const uint32_t groupFn[] = { 8, 9, 40, 41 };
        static const uint32_t shiftFn[] = { 48, 49, 52, 54, 55, 60, 62, 63 };
        if (below(4) == 0)
            add(r5900::rType(28, reg(), reg(), reg(), below(32), shiftFn[below(std::size(shiftFn))]));
        else
            add(r5900::rType(28, reg(), reg(), reg(), below(32), groupFn[below(4)]));
    }

    void emitFpu(int length)
    {
        using namespace r5900;
        static const uint32_t sFn[]
            = { 0, 1, 2, 3, 4, 5, 6, 7, 22, 24, 25, 26, 28, 29, 30, 31, 36, 40, 41, 48, 50, 52, 54 };
        const uint32_t fs = below(8), ft = below(8), fd = below(8);
        switch (below(7)) {
        case 0:
            add(mtc1(reg(), fs));
            break;
        case 1:
            add(rType(17, 0, reg(), fs, 0, 0)); // MFC1
            break;
        case 2:
            add(rType(17, 20, 0, fs, fd, 32)); // CVT.S.W
            break;
        case 3:
            if (here() + 3 < length) {
                items_.push_back({ bc1(below(4), 0), here() + 2 + int(below(6)), 0 });
                emitPlain();
                break;
            }
            [[fallthrough]];
        default:
            add(rType(17, 16, ft, fs, fd, sFn[below(std::size(sFn))]));
            break;
        }
    }

    void emitMemory()
    {
        using namespace r5900;
        struct Access {
            uint32_t op;
            uint32_t align;
        };
        static const Access ops[]
            = { { 32, 1 }, { 33, 2 }, { 35, 4 }, { 36, 1 }, { 37, 2 }, { 39, 4 }, { 55, 8 }, { 40, 1 },
                  { 41, 2 }, { 43, 4 }, { 63, 8 }, { 30, 16 }, { 31, 16 }, { 34, 1 }, { 38, 1 }, { 26, 1 },
                  { 27, 1 }, { 42, 1 }, { 46, 1 }, { 44, 1 }, { 45, 1 }, { 49, 4 }, { 57, 4 } };
        const Access& a = ops[below(std::size(ops))];
        // The device page takes accesses of every width; RAM through four mirrors.
        const uint32_t base = 20 + below(5);
        int32_t off = int32_t(below(0x400)) - 0x200;
        off &= ~int32_t(a.align - 1);
        if (below(40) == 0)
            off |= 1; // now and then a misaligned access and its address error
        const uint32_t rt = a.op == 49 || a.op == 57 ? below(8) : reg();
        add(iType(a.op, base, rt, uint32_t(off)));
    }

    void emitAccess()
    {
        using namespace r5900;
        struct Access {
            uint32_t op;
            uint32_t align; // 0: any offset
        };
        static const Access ops[] = { { 32, 1 }, { 33, 2 }, { 35, 4 }, { 36, 1 }, { 37, 2 }, { 39, 4 }, { 55, 8 },
            { 40, 1 }, { 41, 2 }, { 43, 4 }, { 63, 8 }, { 30, 0 }, { 31, 0 }, { 49, 4 }, { 57, 4 }, { 54, 0 },
            { 62, 0 }, { 26, 1 }, { 27, 1 }, { 34, 1 }, { 46, 1 } };
        static const uint32_t bases[] = { kDataBase + 0x800, kDevicePage + 0x800, 0x20000000 + kDataBase + 0x800,
            0x80000000 + kDataBase + 0x800 };
        const Access& a = ops[below(std::size(ops))];
        uint32_t base = 20 + below(5);
        if (below(3) == 0) {
            // A base set by LUI: a constant when LUI folds.
            base = 25 + below(3);
            add(lui(base, bases[below(std::size(bases))] >> 16));
        }
        int32_t off = int32_t(below(0x400)) - 0x200;
        if (base >= 25)
            off += 0x800;
        if (a.align != 0) {
            off &= ~int32_t(a.align - 1);
            if (below(60) == 0)
                off |= 1;
        }
        const bool cop = a.op == 49 || a.op == 57 || a.op == 54 || a.op == 62;
        uint32_t rt = cop ? below(8) : reg();
        if (!cop && a.op != 40 && a.op != 41 && a.op != 43 && a.op != 63 && a.op != 31 && below(8) == 0)
            rt = 0; // a load into r0 still accesses
        add(iType(a.op, base, rt, uint32_t(off)));
    }

    // The instructions the cache translators compile.
    void emitCachedOp()
    {
        using namespace r5900;
        switch (below(8)) {
        case 0:
            add(ori(reg(), reg(), pickValue()));
            break;
        case 1:
            add(lui(reg(), pickValue()));
            break;
        case 2:
            add(daddiu(reg(), reg(), pickValue()));
            break;
        case 3:
            add(special(reg(), reg(), reg(), 0, 37)); // OR
            break;
        case 4:
            add(daddu(reg(), reg(), reg()));
            break;
        case 5:
            add(rType(28, reg(), reg(), reg(), 18, 41)); // POR
            break;
        case 6:
            add(rType(28, reg(), reg(), reg(), 18, 9)); // PAND
            break;
        default:
            add(rType(28, reg(), reg(), reg(), 14, 9)); // PCPYLD
            break;
        }
    }

    // One word that may sit in a delay slot.
    void emitPlain()
    {
        if (cls_ == GenClass::Cached && below(3) != 0) {
            emitCachedOp();
            return;
        }
        switch (below(4)) {
        case 0:
            emitMemory();
            break;
        case 1:
            if (cls_ == GenClass::Trap || (cls_ == GenClass::SlotBranch && below(4) == 0)) {
                emitTrap();
                break;
            }
            [[fallthrough]];
        default:
            emitAlu(true);
            break;
        }
    }

    void emitTrap()
    {
        // Equal operands are rare, so most traps do not fire.
        static const uint32_t fn[] = { 48, 49, 50, 51, 52, 54 };
        if (below(2) == 0)
            add(r5900::special(reg(), reg(), 0, below(1024) >> 4, fn[below(6)]));
        else
            add(r5900::iType(1, reg(), 8 + below(7), pickValue())); // TGEI..TNEI (13 is no instruction)
    }

    void emitBranch(int length)
    {
        using namespace r5900;
        const int remaining = length - here();
        if (remaining < 4) {
            emitAlu();
            return;
        }
        int target = here() + 2 + int(below(uint32_t(std::min(remaining, 12))));
        const uint32_t rs = below(4) == 0 ? 0 : reg();
        const uint32_t rt = below(4) == 0 ? rs : reg();
        // Operands made constants in the block, so that the branch is decided at compile time.
        if (cls_ == GenClass::Cached && below(2) == 0)
            for (const uint32_t r : { rs, rt }) {
                const uint32_t v = below(3) == 0 ? 0 : pickValue();
                add(r5900::lui(r, v >> 16));
                add(r5900::ori(r, r, below(2) ? v : v & 0x8000));
                target += 2;
            }
        switch (below(9)) {
        case 0:
            items_.push_back({ beq(rs, rt, 0), target, 0 });
            break;
        case 1:
            items_.push_back({ bne(rs, rt, 0), target, 0 });
            break;
        case 2:
            items_.push_back({ below(2) ? beql(rs, rt, 0) : bnel(rs, rt, 0), target, 0 });
            break;
        case 3: {
            static const uint32_t op[] = { 6, 7, 22, 23 };
            items_.push_back({ iType(op[below(4)], rs, 0, 0), target, 0 });
            break;
        }
        case 4: {
            static const uint32_t kind[] = { 0, 1, 2, 3, 16, 17, 18, 19 };
            items_.push_back({ regimm(kind[below(8)], rs, 0), target, 0 });
            break;
        }
        case 5:
            items_.push_back({ below(2) ? j(0) : jal(0), target, 1 });
            break;
        case 6:
        case 7: {
            // A register jump through r25 (or r31 after a JAL-style link).
            items_.push_back({ lui(25, 0), target + 2, 2 });
            items_.push_back({ ori(25, 25, 0), target + 2, 3, true });
            const uint32_t rd = below(3) == 0 ? 25 : below(2) ? 31 : 0;
            items_.push_back({ below(2) ? jr(25) : jalr(rd, 25), -1, 0, true });
            break;
        }
        default:
            emitPlain();
            return;
        }
        // The delay slot; in the cached streams now and then a branch, whose target the outer
        // target runs as its slot.
        if (cls_ == GenClass::Cached && below(8) == 0) {
            const uint32_t a = reg(), b = reg();
            items_.push_back({ below(2) ? beq(a, b, 0) : bne(a, b, 0), here() + 2 + int(below(6)), 0 });
            return;
        }
        emitPlain();
    }

    void emitLoop(int length)
    {
        using namespace r5900;
        if (length - here() < 12) {
            emitAlu();
            return;
        }
        add(ori(30, 0, 1 + below(5)));
        const int head = here();
        const size_t first = items_.size();
        const int body = 1 + int(below(5));
        for (int k = 0; k < body; ++k)
            emitPlain();
        add(daddiu(30, 30, 0xffff));
        const int back = head - here() - 1;
        switch (below(3)) {
        case 0:
            add(bne(30, 0, back));
            break;
        case 1:
            add(bnel(30, 0, back));
            break;
        default:
            add(bgtz(30, back));
            break;
        }
        // No branch lands inside the loop: it would skip the counter's set-up.
        for (size_t i = first; i < items_.size(); ++i)
            items_[i].noTarget = true;
        emitPlain();
    }

    // A run of two to four branches and jumps of every kind, each in the delay slot of the
    // one before, then a plain slot. Every target lies ahead and before the program's end,
    // so every chain ends. Register jumps get their addresses first; a run holding one is
    // entered only from the start of its set-up, so no branch lands after that.
    void emitSlotChain(int length)
    {
        using namespace r5900;
        const int links = 2 + int(below(3));
        if (length - here() < 3 * links + 4) {
            emitPlain();
            return;
        }
        const int last = length - 1; // the last index a target may take
        int kinds[4];
        int registerJumps = 0;
        for (int k = 0; k < links; ++k) {
            kinds[k] = int(below(14));
            if (kinds[k] == 13)
                ++registerJumps;
        }
        // The run starts after the set-ups: two words per register jump.
        const int first = here() + 2 * registerJumps;
        auto targetOf = [&](int index) { return index + 2 + int(below(uint32_t(last - index - 1))); };
        const bool sealed = registerJumps > 0;
        uint32_t jumpReg = 25;
        std::vector<Item> run;
        for (int k = 0; k < links; ++k) {
            const int at = first + k;
            const int target = targetOf(at);
            const uint32_t rs = below(3) == 0 ? 0 : reg();
            const uint32_t rt = below(3) == 0 ? rs : reg();
            const uint32_t cop = below(4);
            Item it { 0, target, 0, sealed };
            switch (kinds[k]) {
            case 0:
                it.word = beq(rs, rt, 0);
                break;
            case 1:
                it.word = bne(rs, rt, 0);
                break;
            case 2:
                it.word = below(2) ? beql(rs, rt, 0) : bnel(rs, rt, 0);
                break;
            case 3: {
                static const uint32_t op[] = { 6, 7, 22, 23 };
                it.word = iType(op[below(4)], rs, 0, 0);
                break;
            }
            case 4:
            case 5: {
                static const uint32_t kind[] = { 0, 1, 2, 3, 16, 17, 18, 19 };
                it.word = regimm(kind[below(8)], rs, 0);
                break;
            }
            case 6:
            case 7:
                it.word = below(2) ? j(0) : jal(0);
                it.kind = 1;
                break;
            case 8:
            case 9:
                it.word = bc1(cop, 0);
                break;
            case 10:
                it.word = iType(16, 8, cop, 0); // BC0F, BC0T, BC0FL, BC0TL
                break;
            case 11:
                it.word = iType(18, 8, cop, 0); // BC2F, BC2T, BC2FL, BC2TL
                break;
            case 12:
                it.word = beq(0, 0, 0);
                break;
            default: {
                // The address goes into a register of its own before the run.
                items_.push_back({ lui(jumpReg, 0), target, 2, jumpReg != 25 });
                items_.push_back({ ori(jumpReg, jumpReg, 0), target, 3, true });
                const uint32_t rd = below(3) == 0 ? jumpReg : below(2) ? 31 : 0;
                it = { below(2) ? jr(jumpReg) : jalr(rd, jumpReg), -1, 0, true };
                ++jumpReg;
                break;
            }
            }
            run.push_back(it);
        }
        for (const Item& it : run)
            items_.push_back(it);
        emitPlain(); // the last one's slot
    }

    void emitClassItem(int length)
    {
        switch (cls_) {
        case GenClass::Alu:
            emitAlu();
            break;
        case GenClass::Mmi:
            below(3) ? emitMmi() : emitAlu();
            break;
        case GenClass::Fpu:
            below(3) ? emitFpu(length) : emitAlu();
            break;
        case GenClass::Memory:
            below(2) ? emitMemory() : emitAlu();
            break;
        case GenClass::Branch:
            below(3) ? emitPlain() : emitBranch(length);
            break;
        case GenClass::Loop:
            below(4) ? emitPlain() : emitLoop(length);
            break;
        case GenClass::Trap:
            below(2) ? emitPlain() : emitBranch(length);
            break;
        case GenClass::AluReg:
            below(6) ? emitAluReg() : emitAluImm();
            break;
        case GenClass::AluImm:
            below(6) ? emitAluImm() : emitAluReg();
            break;
        case GenClass::SlotBranch:
            below(3) ? emitPlain() : emitSlotChain(length);
            break;
        case GenClass::Access:
            switch (below(6)) {
            case 0:
                emitAlu();
                break;
            case 1:
                emitCachedOp();
                break;
            case 2:
                emitBranch(length);
                break;
            default:
                emitAccess();
                break;
            }
            break;
        case GenClass::Cached:
            switch (below(8)) {
            case 0:
                emitBranch(length);
                break;
            case 1:
                emitLoop(length);
                break;
            case 2:
                emitMemory();
                break;
            case 3:
                emitAlu();
                break;
            default:
                emitCachedOp();
                break;
            }
            break;
        }
    }

    std::mt19937 rng_;
    GenClass cls_;
    std::vector<Item> items_;
};

} // namespace recdiff
