// A test instance of the microVU compiler's first pass. Until the recompiler entries exist,
// pass 0 and pass 3 of every instruction are carried here, by mnemonic (found through the
// VU op tables' slot lookup), with the steps the instruction recompilers take; the driver
// runs the analysis pass pair by pair as the compile loop does, with the flag look-ahead
// at branches, and then the flag-instance assignment.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "microvu/microvu_analysis.h"
#include "microvu/microvu_flags.h"
#include "microvu/microvu_instance.h"
#include "vu/optable.h"
#include "vu/vumicro.h"

namespace mvutest {

using Entry = std::function<void(MicroVuInstance&, int pass)>;

// Shifting bit 10 up to the sign bit and back arithmetically sign-extends the low 11 bits: 0x7ff
// gives -1, 0x400 gives -1024, 6 stays 6.
inline int32_t imm11Of(uint32_t code) { return int32_t(code << 21) >> 21; }
// Bits 6 to 10 hold the field; the left shift drops what lies above it and the arithmetic right
// shift drops what lies below, so 0x1f gives -1 and 0x10 gives -16.
inline int32_t imm5Of(uint32_t code) { return int32_t(code << 21) >> 27; }
// The immediate is split: bits 21 to 24 of the code become bits 11 to 14, above the low 11 bits.
// There is no sign extension, so the range is 0 to 0x7fff.
inline int32_t imm15Of(uint32_t code) { return int32_t(((code >> 10) & 0x7800) | (code & 0x7ff)); }

// Bit 8 of needExactMatch tells the look-ahead that a flag producer was met. It shares the field
// with the three need bits 1, 2 and 4, so compile() masks it off after the scan.
inline void markProducer(MicroVuInstance& mVU, int pass)
{
    if (pass == 3)
        mVU.workBlock.pState.needExactMatch |= 8;
}

// Both halves of a pair can ask for a wait, and the waits overlap instead of adding up: a request
// of 3 after one of 5 leaves 5.
inline void raise(MicroVuInstance& mVU, int stall)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    if (stall > info.stall)
        info.stall = uint8_t(stall);
}

// Upper entries: the FMAC family with its operand kinds, the converters, CLIP and NOP.
inline const std::unordered_map<std::string, Entry>& upperEntries()
{
    // Built on the first call and shared from then on. The stored closures must capture by value,
    // because the builder's locals are gone by the time an entry runs.
    static const std::unordered_map<std::string, Entry> table = [] {
        std::unordered_map<std::string, Entry> t;
        // Registers one mnemonic with its operand suffixes: "ADD" gives ADD, ADDi, ADDq and ADDx
        // to ADDw, and "ADDA" gives ADDA, ADDAi and so on. Pass 0 records the operands; pass 3
        // matters just for producers, which leave their mark for the look-ahead.
        auto family = [&t](const std::string& base, bool toAcc, bool noFlags, bool producer, bool hasQ) {
            auto add = [&](const std::string& name, int kind) {
                t[name] = [=](MicroVuInstance& mVU, int pass) {
                    if (pass == 0)
                        mvuAnalyzeFmac(mVU, kind, toAcc, noFlags);
                    else if (producer)
                        markProducer(mVU, pass);
                };
            };
            add(base, kFmacVector);
            add(base + "i", kFmacI);
            if (hasQ)
                add(base + "q", kFmacQ);
            for (const char* c : {"x", "y", "z", "w"})
                add(base + c, kFmacBroadcast);
        };
        for (const char* n : {"ADD", "SUB", "MUL", "MADD", "MSUB"}) {
            family(n, false, false, true, true);
            family(std::string(n) + "A", true, false, true, true);
        }
        // MAX and MINI leave the flags alone, so they are analysed with noFlags and leave no
        // producer mark: a look-ahead passing over them has not found new flag values. They have
        // no Q form.
        family("MAX", false, true, false, false);
        family("MINI", false, true, false, false);
        // The outer product reads two vectors and sets flags in both forms, but just OPMSUB has an
        // fd to record. Pass 3 must return before the records are touched, since the look-ahead
        // runs over code outside the block.
        auto cross = [](bool writesFd) {
            return [writesFd](MicroVuInstance& mVU, int pass) {
                if (pass == 3) {
                    markProducer(mVU, pass);
                    return;
                }
                MicroInstInfo& info = mvuCurInfo(mVU);
                const uint32_t code = mVU.code;
                info.status.updates = 1;
                readVf(mVU, info.upperRead[0], mvuFieldFs(code), mvuFieldMask(code));
                readVf(mVU, info.upperRead[1], mvuFieldFt(code), mvuFieldMask(code));
                if (writesFd)
                    writeVf(mVU, kMicroUpperSide, mvuFieldFd(code), mvuFieldMask(code));
            };
        };
        t["OPMULA"] = cross(false);
        t["OPMSUB"] = cross(true);
        for (const char* n :
             {"ABS", "FTOI0", "FTOI4", "FTOI12", "FTOI15", "ITOF0", "ITOF4", "ITOF12", "ITOF15"}) {
            t[n] = [](MicroVuInstance& mVU, int pass) {
                if (pass == 0)
                    mvuAnalyzeFmacUnary(mVU, mvuFieldFs(mVU.code), mvuFieldFt(mVU.code));
            };
        }
        t["CLIP"] = [](MicroVuInstance& mVU, int pass) {
            if (pass == 0)
                mvuAnalyzeClip(mVU, mvuFieldFs(mVU.code), mvuFieldFt(mVU.code));
        };
        // The entry does nothing but has to exist, because dispatch() fails the test for a named
        // slot that is not in the table.
        t["NOP"] = [](MicroVuInstance&, int) {};
        return t;
    }();
    return table;
}

// A conditional branch of kind k: no effect with offset 1, its VI reads recorded either way.
inline Entry condBranch(uint8_t kind, bool twoOperands)
{
    return [=](MicroVuInstance& mVU, int pass) {
        const uint32_t code = mVU.code;
        // Targets count from the pair after the branch, so offset 1 in pair n leads to pair n + 2.
        // Execution gets there after the delay slot anyway, so such a branch need not end the
        // block.
        const bool effective = imm11Of(code) != 1;
        if (pass == 3) {
            // The look-ahead learns of a branch through mVU.branch alone; no record is written in
            // this pass.
            if (effective)
                mVU.branch = kind;
            return;
        }
        if (pass != 0)
            return;
        MicroInstInfo& info = mvuCurInfo(mVU);
        if (effective) {
            mVU.branch = kind;
            info.branchType = kind;
        } else {
            info.lowerNop = 1;
        }
        // Recorded for the offset 1 case too, as the instruction still reads its registers even
        // when its code is dropped.
        readVi(mVU, info.viRead[0], mvuFieldIs(code));
        if (twoOperands)
            readVi(mVU, info.viRead[1], mvuFieldIt(code));
    };
}

inline const std::unordered_map<std::string, Entry>& lowerEntries()
{
    static const std::unordered_map<std::string, Entry> table = [] {
        std::unordered_map<std::string, Entry> t;
        using M = MicroVuInstance;
        // Adapts a plain analysis function to an entry that acts in pass 0 and is silent in pass
        // 3. The code word is taken from mVU.code at the call, so the caller must have loaded the
        // lower word there first.
        auto pass0 = [](void (*f)(M&, uint32_t)) {
            return [f](M& mVU, int pass) {
                if (pass == 0)
                    f(mVU, mVU.code);
            };
        };
        t["DIV"] = pass0([](M& m, uint32_t c) {
            mvuAnalyzeFdiv(m, mvuFieldFs(c), mvuFieldFsf(c), mvuFieldFt(c), mvuFieldFtf(c), 7);
        });
        // SQRT has a single operand, ft; the zeros stand in for the fs register and component that
        // DIV and RSQRT pass.
        t["SQRT"] = pass0([](M& m, uint32_t c) { mvuAnalyzeFdiv(m, 0, 0, mvuFieldFt(c), mvuFieldFtf(c), 7); });
        t["RSQRT"] = pass0([](M& m, uint32_t c) {
            mvuAnalyzeFdiv(m, mvuFieldFs(c), mvuFieldFsf(c), mvuFieldFt(c), mvuFieldFtf(c), 13);
        });
        // Waits out the whole remaining Q latency; raise() keeps a longer stall that the pair
        // already has.
        t["WAITQ"] = pass0([](M& m, uint32_t) { raise(m, m.workBlock.pState.q); });
        t["WAITP"] = pass0([](M& m, uint32_t) {
            const int p = m.workBlock.pState.p;
            // One cycle less than the remaining P latency: p = 5 stalls 4 cycles. An idle unit has
            // p = 0 and must give 0, not -1.
            raise(m, p != 0 ? p - 1 : 0);
        });
        // One row per EFU instruction; vector chooses between the analysis of a whole register and
        // that of the single component named by the fsf field.
        struct Efu {
            const char* name;
            bool vector;
            int latency;
        };
        // ESIN takes one component like the other single-operand forms.
        static const Efu kEfu[] = {{"ESADD", true, 11}, {"ERSADD", true, 18}, {"ELENG", true, 18},
                                   {"ERLENG", true, 24}, {"EATANxy", true, 54}, {"EATANxz", true, 54},
                                   {"ESUM", true, 12}, {"ESIN", false, 29}, {"ESQRT", false, 12},
                                   {"ERSQRT", false, 18}, {"ERCPR", false, 12}, {"EATAN", false, 54},
                                   {"EEXP", false, 44}};
        for (const Efu& e : kEfu) {
            t[e.name] = [e](M& mVU, int pass) {
                if (pass != 0)
                    return;
                if (e.vector)
                    mvuAnalyzeEfuVector(mVU, mvuFieldFs(mVU.code), e.latency);
                else
                    mvuAnalyzeEfuScalar(mVU, mvuFieldFs(mVU.code), mvuFieldFsf(mVU.code), e.latency);
            };
        }
        for (const char* n : {"IADD", "ISUB", "IAND", "IOR"})
            t[n] = pass0([](M& m, uint32_t c) { mvuAnalyzeIalu3(m, mvuFieldId(c), mvuFieldIs(c), mvuFieldIt(c)); });
        // IADDI has a signed 5-bit immediate and IADDIU an unsigned 15-bit one, yet both go
        // through the same analysis, so the value must be extended correctly here.
        t["IADDI"] = pass0([](M& m, uint32_t c) { mvuAnalyzeIaddi(m, mvuFieldIs(c), mvuFieldIt(c), imm5Of(c)); });
        t["IADDIU"] = pass0([](M& m, uint32_t c) { mvuAnalyzeIaddi(m, mvuFieldIs(c), mvuFieldIt(c), imm15Of(c)); });
        t["ISUBIU"] = pass0([](M& m, uint32_t c) { mvuAnalyzeIalu2(m, mvuFieldIs(c), mvuFieldIt(c)); });
        // A load into VI0 has no result to keep, so its code is dropped, but the read of the
        // address register is recorded first and still counts for the pair's timing.
        auto ilw = pass0([](M& m, uint32_t c) {
            MicroInstInfo& info = mvuCurInfo(m);
            readVi(m, info.viRead[0], mvuFieldIs(c));
            if (mvuFieldIt(c) == 0)
                info.lowerNop = 1;
            writeVi(m, mvuFieldIt(c), kMvuViLoadLatency);
        });
        t["ILW"] = ilw;
        t["ILWR"] = ilw;
        auto isw = pass0([](M& m, uint32_t c) {
            MicroInstInfo& info = mvuCurInfo(m);
            readVi(m, info.viRead[0], mvuFieldIs(c));
            readVi(m, info.viRead[1], mvuFieldIt(c));
        });
        t["ISW"] = isw;
        t["ISWR"] = isw;
        auto xtop = pass0([](M& m, uint32_t c) {
            if (mvuFieldIt(c) == 0)
                mvuCurInfo(m).lowerNop = 1;
            writeVi(m, mvuFieldIt(c), kMvuViLatency);
        });
        t["XTOP"] = xtop;
        t["XITOP"] = xtop;
        t["MOVE"] = pass0([](M& m, uint32_t c) { mvuAnalyzeMove(m, mvuFieldFs(c), mvuFieldFt(c)); });
        t["MR32"] = pass0([](M& m, uint32_t c) { mvuAnalyzeMr32(m, mvuFieldFs(c), mvuFieldFt(c)); });
        t["MFIR"] = pass0([](M& m, uint32_t c) {
            MicroInstInfo& info = mvuCurInfo(m);
            if (mvuFieldFt(c) == 0)
                info.lowerNop = 1;
            readVi(m, info.viRead[0], mvuFieldIs(c));
            writeVf(m, kMicroLowerSide, mvuFieldFt(c), mvuFieldMask(c));
        });
        // Moves one VF component to a VI register, so just the component chosen by fsf is recorded
        // as read, not the whole vector.
        t["MTIR"] = pass0([](M& m, uint32_t c) {
            MicroInstInfo& info = mvuCurInfo(m);
            if (mvuFieldIt(c) == 0)
                info.lowerNop = 1;
            readVfComponent(m, info.lowerRead[0], mvuFieldFs(c), mvuFieldFsf(c));
            writeVi(m, mvuFieldIt(c), kMvuViLatency);
        });
        t["MFP"] = pass0([](M& m, uint32_t c) { mvuAnalyzeMfp(m, mvuFieldFt(c)); });
        t["LQ"] = pass0([](M& m, uint32_t c) { mvuAnalyzeLoad(m, mvuFieldFt(c), mvuFieldIs(c), false); });
        t["LQD"] = pass0([](M& m, uint32_t c) { mvuAnalyzeLoad(m, mvuFieldFt(c), mvuFieldIs(c), true); });
        // The increment and decrement forms touch the same registers and share one entry. Copying
        // from the map while inserting is sound, since unordered_map references survive a rehash.
        t["LQI"] = t["LQD"];
        // The roles of the fields swap against the loads: a store takes its data from fs and its
        // address register from it, a load its address from is and its target from ft.
        t["SQ"] = pass0([](M& m, uint32_t c) { mvuAnalyzeStore(m, mvuFieldFs(c), mvuFieldIt(c), false); });
        t["SQD"] = pass0([](M& m, uint32_t c) { mvuAnalyzeStore(m, mvuFieldFs(c), mvuFieldIt(c), true); });
        t["SQI"] = t["SQD"];
        t["RINIT"] = pass0([](M& m, uint32_t c) { mvuAnalyzeRandomInit(m, mvuFieldFs(c), mvuFieldFsf(c)); });
        t["RXOR"] = t["RINIT"];
        t["RGET"] = pass0([](M& m, uint32_t c) { mvuAnalyzeRandomGet(m, mvuFieldFt(c), true); });
        t["RNEXT"] = pass0([](M& m, uint32_t c) { mvuAnalyzeRandomGet(m, mvuFieldFt(c), false); });
        t["XGKICK"] = pass0([](M& m, uint32_t c) { mvuAnalyzeXgkick(m, mvuFieldIs(c), 1); });

        // Pass 0 records the read in the pair; pass 3 adds the flag's need bit: 1 for status, 2
        // for MAC, 4 for clip. A path that reads MAC and clip thus yields 2 | 4 = 6.
        auto flagRead = [](uint8_t bit, void (*f)(M&, uint32_t)) {
            return [bit, f](M& mVU, int pass) {
                if (pass == 0)
                    f(mVU, mVU.code);
                else if (pass == 3)
                    mVU.workBlock.pState.needExactMatch |= bit;
            };
        };
        for (const char* n : {"FSAND", "FSOR", "FSEQ"})
            t[n] = flagRead(1, [](M& m, uint32_t c) { mvuAnalyzeStatusRead(m, mvuFieldIt(c)); });
        for (const char* n : {"FMAND", "FMOR", "FMEQ"})
            t[n] = flagRead(2, [](M& m, uint32_t c) { mvuAnalyzeMacRead(m, mvuFieldIs(c), mvuFieldIt(c)); });
        // These compare forms have no target field and leave their result in VI1, hence the fixed
        // 1; FCGET names its target in the it field.
        for (const char* n : {"FCAND", "FCOR", "FCEQ"})
            t[n] = flagRead(4, [](M& m, uint32_t) { mvuAnalyzeClipRead(m, 1); });
        t["FCGET"] = flagRead(4, [](M& m, uint32_t c) { mvuAnalyzeClipRead(m, mvuFieldIt(c)); });
        t["FSSET"] = pass0([](M& m, uint32_t) { mvuAnalyzeFsset(m); });
        t["FCSET"] = pass0([](M& m, uint32_t) { mvuCurInfo(m).clip.updates = 1; });

        // B and BAL count unless the offset is 1; BAL with a link register always does.
        auto branch = [](uint8_t kind) {
            // Kind 1 is B and kind 2 is BAL. The it field is looked at for BAL alone, so stray
            // bits there do not turn a B into a linking branch.
            return [kind](M& mVU, int pass) {
                const uint32_t code = mVU.code;
                const bool links = kind == 2 && mvuFieldIt(code) != 0;
                const bool counts = imm11Of(code) != 1 || links;
                if (pass == 3) {
                    if (counts)
                        mVU.branch = kind;
                    return;
                }
                if (pass != 0)
                    return;
                MicroInstInfo& info = mvuCurInfo(mVU);
                if (counts) {
                    mVU.branch = kind;
                    info.branchType = kind;
                } else {
                    info.lowerNop = 1;
                }
                // The return address is known while compiling, so the link register becomes a
                // constant, and a later JR through it in the same block can find its target.
                if (links) {
                    const int it = mvuFieldIt(code);
                    writeVi(mVU, it, kMvuViLatency);
                    mVU.viConst[it].valid = 1;
                    // Counted in pairs, not bytes: iPC / 2 is this pair and + 2 steps over the
                    // delay slot. The mask wraps at the end of micro memory: with 0x4000 bytes it
                    // is 0x7ff, so a BAL in pair 0x7ff links to pair 1.
                    mVU.viConst[it].value = int32_t(((mVU.iPC / 2) + 2) & (mVU.microMemSize / 8 - 1));
                }
            };
        };
        t["B"] = branch(1);
        t["BAL"] = branch(2);
        auto jump = [](uint8_t kind) {
            return [kind](M& mVU, int pass) {
                // Set in both passes, without the offset test of the other branches: a register
                // jump always ends the block.
                mVU.branch = kind;
                if (pass != 0)
                    return;
                MicroInstInfo& info = mvuCurInfo(mVU);
                const uint32_t code = mVU.code;
                const int is = mvuFieldIs(code), it = mvuFieldIt(code);
                info.branchType = kind;
                // The target has to be taken before the link below is written. In a JALR with is
                // equal to it, the jump would otherwise go to its own return address.
                if (mVU.viConst[is].valid) {
                    info.constJump = 1;
                    info.jumpTarget = uint32_t(mVU.viConst[is].value);
                }
                readVi(mVU, info.viRead[0], is);
                if (kind == 10 && it != 0) {
                    writeVi(mVU, it, kMvuViLatency);
                    mVU.viConst[it].valid = 1;
                    mVU.viConst[it].value = int32_t(((mVU.iPC / 2) + 2) & (mVU.microMemSize / 8 - 1));
                }
            };
        };
        t["JR"] = jump(9);
        t["JALR"] = jump(10);
        t["IBEQ"] = condBranch(3, true);
        t["IBEZ"] = condBranch(4, false); // IBGEZ
        t["IBGTZ"] = condBranch(5, false);
        t["IBLEZ"] = condBranch(6, false);
        t["IBLTZ"] = condBranch(7, false);
        t["IBNE"] = condBranch(8, true);
        return t;
    }();
    return table;
}

// Must return void, as ASSERT_NE leaves by a plain return. Slots without a name are skipped
// silently, while a named slot missing from the table fails the test before the end iterator could
// be dereferenced.
inline void dispatch(const std::unordered_map<std::string, Entry>& table, int slot, MicroVuInstance& mVU,
                     int pass)
{
    const char* name = vuMicroSlotName(slot);
    if (name == nullptr)
        return;
    auto it = table.find(name);
    ASSERT_NE(it, table.end()) << name;
    it->second(mVU, pass);
}

// The slot is decoded from mVU.code, so the caller sets that to the upper word here and to the
// lower word for lowerEntry().
inline void upperEntry(MicroVuInstance& mVU, int pass) { dispatch(upperEntries(), vuUpperSlot(mVU.code), mVU, pass); }
inline void lowerEntry(MicroVuInstance& mVU, int pass) { dispatch(lowerEntries(), vuLowerSlot(mVU.code), mVU, pass); }

// Upper comes first here, the reverse of micro memory, where the lower word has the lower address;
// place() swaps them.
struct Pair {
    uint32_t upper;
    uint32_t lower;
};

// One unit's micro memory and compiler instance, and the analysis pass over a block.
class Compiler {
public:
    // The look-ahead hooks are globals and the compiler instance is shared, so one Compiler should
    // be alive at a time. Micro memory is not filled here: load() has to come before place() and
    // compile().
    Compiler()
    {
        std::memset(&unit_, 0, sizeof unit_);
        unit_.microMem = reinterpret_cast<uint8_t*>(micro_);
        mvuLookAheadUpper = upperEntry;
        mvuLookAheadLower = lowerEntry;
        reset();
    }
    ~Compiler()
    {
        mvuLookAheadUpper = nullptr;
        mvuLookAheadLower = nullptr;
    }

    // Refers to the one static instance. Whatever reset() and compile() do not set, such as old
    // pair records, carries over from earlier tests in the process.
    MicroVuInstance& mVU = instance();

    // Micro memory: NOP pairs, then the given pairs from byte address at.
    void load(const std::vector<Pair>& pairs, uint32_t at = 0)
    {
        // The whole memory is rewritten, so no code of an earlier program is left for a look-ahead
        // to run into.
        for (uint32_t n = 0; n < 0x800; ++n) {
            micro_[2 * n] = kNopLower;
            micro_[2 * n + 1] = kNopUpper;
        }
        place(pairs, at);
    }
    void place(const std::vector<Pair>& pairs, uint32_t at)
    {
        for (size_t n = 0; n < pairs.size(); ++n) {
            // The byte address becomes a pair number, 8 * 8 being pair 8, and wraps at 0x800
            // pairs, so a list placed near the end continues at pair 0.
            const uint32_t pair = (at / 8 + uint32_t(n)) & 0x7ff;
            micro_[2 * pair] = pairs[n].lower;
            micro_[2 * pair + 1] = pairs[n].upper;
        }
    }

    void reset()
    {
        std::memset(&mVU.workBlock, 0, sizeof mVU.workBlock);
        std::memset(&entry_, 0, sizeof entry_);
        mVU.index = 1;
        mVU.microMemSize = 0x4000;
        // In 32-bit words: 0x1000 words are the 0x4000 bytes of microMemSize. iPC counts in this
        // unit too, which is why compile() wraps it with progSize - 1.
        mVU.progSize = 0x1000;
        mVU.regs = &unit_;
        mVU.curBlock = &entry_;
        mVU.flagHack = 0;
    }

    // The analysis pass from startPC with the given entry state (the compile loop's block
    // start and analysis steps, without the branch-delay VI checks), then the flag pass.
    // Returns the number of pairs analysed.
    uint32_t compile(uint32_t startPC, const MicroPipeState& entry = MicroPipeState{}, bool flagHack = false)
    {
        // The entry state is kept twice. The work block's copy is changed by the pass, while
        // entry_, reached through curBlock, keeps the incoming flag counters that are cleared from
        // the copy below.
        entry_.pState = entry;
        mVU.workBlock.pState = entry;
        MicroPipeState& st = mVU.workBlock.pState;
        st.blockType = 0;
        st.viBackupReg = 0;
        st.flags = 0;
        st.needExactMatch = 0;
        mVU.iPC = mVU.startIPC = startPC / 4;
        mVU.branch = 0;
        mVU.count = mVU.cycles = 0;
        mVU.pFlip = mVU.qFlip = 0;
        mVU.flagHack = flagHack ? 1 : 0;
        for (MicroViConst& c : mVU.viConst)
            c = MicroViConst{};
        // An entry state with a block type allows a single pair. Otherwise the limit is 0x4000 / 8
        // = 0x800 pairs, once round micro memory, which ends the loop for code without a branch or
        // E bit.
        const uint32_t endCount = entry.blockType != 0 ? 1 : mVU.microMemSize / 8;
        const uint32_t wrap = mVU.progSize - 1;
        // Counts down to the block's end: 1 means this pair has the E bit, 2 that the next pair is
        // the last, 3 that the next pair is a branch's delay slot. With an E bit in pair 0, e goes
        // 1, then 2, and pair 1 ends the block with a count of 2.
        int e = 0;
        while (mVU.count < endCount) {
            // iPC stands on the pair's lower word, the even one; the step reaches the upper word,
            // which is analysed first.
            mVU.iPC = (mVU.iPC + 1) & wrap;
            mVU.code = micro_[mVU.iPC];
            mvuBeginPair(mVU);
            mvuAdvanceCycles(mVU, 1);
            upperEntry(mVU, 0);
            MicroInstInfo& info = mvuCurInfo(mVU);
            const uint32_t upper = mVU.code;
            if ((upper & kE) && st.blockType != 1) {
                info.eBit = 1;
                e = 1;
            }
            if (upper & kM)
                info.mBit = 1;
            if (upper & kI) {
                info.lowerNop = 1;
                info.iBit = 1;
            } else {
                // The entries take their position and code from mVU, so both move to the lower
                // word for the call and are put back afterwards, since the rest of the loop
                // expects the upper word.
                mVU.iPC = (mVU.iPC - 1) & wrap;
                mVU.code = micro_[mVU.iPC];
                lowerEntry(mVU, 0);
                mVU.iPC = (mVU.iPC + 1) & wrap;
                mVU.code = upper;
            }
            mvuCommitPair(mVU);
            // Taken after the commit, so that a flip made there is included. Q and P each have two
            // copies, and the write goes to the one not being read: qFlip = 1 reads 1 and writes
            // 0.
            info.qRead = mVU.qFlip;
            info.qWrite = 1 - mVU.qFlip;
            info.pRead = mVU.pFlip;
            info.pWrite = 1 - mVU.pFlip;
            // Tested before e is advanced below, so the pair with the E bit or the branch does not
            // end the block itself; the one after it does.
            if (e >= 2) {
                info.endsBlock = 1;
                if (e == 3)
                    info.inBranchDelay = 1;
                mVU.count += 1;
                break;
            }
            if (e == 1)
                e = 2;
            if (mVU.branch != 0) {
                // Runs on the branch pair, before the delay slot is analysed, while mVU.branch
                // still holds the kind.
                mvuBranchLookAhead(mVU);
                // Drops the producer mark 8 that pass 3 may have set, leaving the three need bits.
                st.needExactMatch &= 7;
                e = 3;
                // Has to be cleared after the look-ahead, whose pass 3 entries may set it again; a
                // leftover value would make the delay slot look like a branch.
                mVU.branch = 0;
            }
            mVU.iPC = (mVU.iPC + 1) & wrap;
            mVU.count += 1;
        }
        lastIPC_ = mVU.iPC;
        // Flag instances can be assigned just now: the work needs the records of the whole block
        // and the successor's needs found at the branch.
        mvuSetFlags(mVU, cycles);
        mvuDropUnitLatency(mVU);
        return mVU.count;
    }

    // The record of pair n of the block that starts at pair 0.
    MicroInstInfo& info(uint32_t n) { return mVU.info[(mVU.startIPC / 2 + n) & 0x7ff]; }
    MicroBlock& entryBlock() { return entry_; }

    // Filled by the flag pass at the end of compile(), and kept so that tests can sort it or hand
    // it to mvuEmitFlagSetup().
    MicroFlagCycles cycles{};

    static constexpr uint32_t kNopUpper = 0x2ff;
    static constexpr uint32_t kNopLower = 0x8000033c;
    // These three are bits of the upper word, to be combined with an instruction there, as in
    // kNopUpper | kE.
    static constexpr uint32_t kE = 0x40000000;
    static constexpr uint32_t kI = 0x80000000;
    static constexpr uint32_t kM = 0x20000000;

private:
    static MicroVuInstance& instance()
    {
        static MicroVuInstance store;
        return store;
    }

    alignas(16) VuUnitState unit_;
    // 0x800 pairs of two words, lower word at even indices. The unit's microMem points here, so
    // the array has to live as long as the instance uses the unit.
    uint32_t micro_[0x1000];
    MicroBlock entry_;
    uint32_t lastIPC_ = 0;
};

} // namespace mvutest
