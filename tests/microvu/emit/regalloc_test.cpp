// The microVU register cache, driven by scripted and random instruction sequences whose code
// runs against a VU register file. Two references watch it: a model of the cache's rules on
// values (slot choice, loads, write-backs and merges lane by lane), compared slot by slot at
// every step, and the plain meaning of the instructions (what each VU register must hold),
// compared through probes of the acquired registers and the register file after the flush.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mvu_emit_support.h"
#include "support/log_capture.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

namespace {

// The last host register, xmm7, lies outside the cache: a later test fills the slots with seven
// reads and treats 7 as an invalid number.
constexpr int kSlots = XmmRegAllocator::kSlotCount;
constexpr int kRegCount = 34; // VF0-VF31, ACC, I

// Generated MOVAPS instructions read these vectors by address, so they need the alignment and must
// stay unchanged until the snippet has run.
alignas(16) uint32_t writeValues[256][4];
// The snippet fills this while it runs, and checkRun reads it afterwards. The expected values are
// worked out earlier, at emission time.
alignas(16) uint32_t probeStore[256][4];

int laneOf(int mask)
{
    return singleLane(mask);
}

// The bytes body emits, written aside so that the snippet being emitted is not disturbed.
std::vector<uint8_t> expectedCode(const std::function<void()>& body)
{
    // The body must fit in these 256 bytes. Since the result is compared with code emitted
    // elsewhere, it must also encode the same at any address, which rules out position-relative
    // operands.
    static uint8_t aside[256];
    uint8_t* saved = emitGetOutPtr();
    emitSetOutPtr(aside);
    body();
    std::vector<uint8_t> code(aside, emitGetOutPtr());
    emitSetOutPtr(saved);
    return code;
}

// Runs body and returns what it emitted at the output position.
std::vector<uint8_t> emittedBy(const std::function<void()>& body)
{
    // Unlike expectedCode, this leaves the bytes in the snippet, so they are still run later; the
    // caller gets a copy.
    uint8_t* start = emitGetOutPtr();
    body();
    return std::vector<uint8_t>(start, emitGetOutPtr());
}

// The cache's rules, on values. Lanes the rules leave undefined are unknown; storing one is a
// fault of the model's reading.
class CacheModel {
public:
    // A vf of -1 marks a free slot or a temporary. The dirty field is a VU mask of the components
    // not yet stored: 0 is a clean copy, 15 a wholly written one. Needed means that the current
    // instruction holds the slot, which protects it from eviction. For a single dirty component
    // the value sits in lane 0, whichever component it is.
    struct Slot {
        int vf = -1, dirty = 0, lastUse = 0, needed = 0;
    };
    Slot slots[kSlots];
    uint32_t reg[kSlots][4] {};
    // A lane is known when the rules fix its value. Unknown lanes are skipped in comparisons, and
    // storing one fails the test.
    bool known[kSlots][4] {};
    uint32_t mem[kRegCount][4] {};
    int useCounter = 0;
    // The console lines the real cache should print, in order; runScript looks for them in the
    // captured log.
    std::vector<std::string> errors;

    // The lowest free slot wins. Otherwise the slot with the smallest lastUse is taken, and since
    // the test is <= a tie goes to the higher index: stamps 3, 3, 5 give slot 1.
    int chooseSlot()
    {
        for (int i = 0; i < kSlots; ++i) {
            if (!slots[i].needed && slots[i].vf < 0)
                return i;
        }
        int best = -1;
        for (int i = 0; i < kSlots; ++i) {
            if (!slots[i].needed && (best < 0 || slots[i].lastUse <= slots[best].lastUse))
                best = i;
        }
        if (best >= 0)
            return best;
        // With every slot held, the error is recorded and slot 0 is handed out although the
        // instruction still needs it.
        errors.push_back("microVU Allocation Error!");
        return 0;
    }

    // Passing -1 for load means nothing is loaded, and -1 for write means a read-only copy. A hit
    // is shared, cloned or taken over in place; a miss evicts a slot and loads it. Either way the
    // slot ends up stamped, needed and, for a write, dirty with the mask, even though the caller
    // has yet to write the new value.
    int acquire(int load, int write, int xyzw, bool clone)
    {
        ++useCounter;
        if (load >= 0) {
            for (int z = 0; z < kSlots; ++z) {
                // A partly written slot lacks some of its register's components, so it is no
                // source for a read. A wholly written VF0 is passed over too, because it holds a
                // scratch result and not the constant.
                if (slots[z].vf != load || !(slots[z].dirty == 0 || (slots[z].dirty == 15 && load != 0)))
                    continue;
                int result = z;
                if (write >= 0) {
                    if (clone) {
                        int x = chooseSlot();
                        writeBack(x, true);
                        // A single y, z or w has to move to lane 0. For x it is there already, so
                        // mask 8 takes the plain copy.
                        if (xyzw == 4 || xyzw == 2 || xyzw == 1)
                            pshufd(x, z, xyzw == 4 ? 1 : xyzw == 2 ? 2 : 3);
                        else
                            copy(x, z);
                        // The source counts as used too, which keeps it from being the next one
                        // evicted.
                        slots[z].lastUse = useCounter;
                        result = x;
                    } else {
                        // Taking the slot over replaces its dirty mask, so pending components must
                        // be stored first. If VF5 is wholly dirty and x is to be rewritten, the
                        // mask would shrink from 15 to 8 and y, z and w would never reach memory.
                        // A whole rewrite of the same register makes the old value worthless, so
                        // nothing is stored.
                        if (load != write || xyzw != 15)
                            writeBack(z, true);
                        if (xyzw == 4 || xyzw == 2 || xyzw == 1)
                            pshufd(z, z, xyzw == 4 ? 1 : xyzw == 2 ? 2 : 3);
                    }
                    slots[result].vf = write;
                    slots[result].dirty = xyzw;
                }
                slots[result].lastUse = useCounter;
                slots[result].needed = 1;
                return result;
            }
        }
        int x = chooseSlot();
        writeBack(x, true);
        if (write >= 0) {
            // VF0 is the constant (0, 0, 0, 1). If w, mask bit 0, is not wanted, the remaining
            // components are zero and no memory is read.
            if (load == 0 && (xyzw & 1) == 0)
                fill(x, 0, 0, 0, 0);
            else if (load == kMvuRegI)
                loadI(x, xyzw);
            else if (load >= 0)
                loadMasked(x, load, xyzw);
            slots[x].vf = write;
            slots[x].dirty = xyzw;
        } else {
            // A read-only copy ignores the mask and loads the full vector, because later
            // instructions may hit it for any component.
            if (load == kMvuRegI)
                loadI(x, 15);
            else if (load >= 0)
                loadMasked(x, load, 15);
            slots[x].vf = load;
            slots[x].dirty = 0;
        }
        slots[x].lastUse = useCounter;
        slots[x].needed = 1;
        return x;
    }

    // The slot has no register and a clean mask, so its contents are never stored and clearNeeded
    // has nothing to do but lower the flag.
    int temp()
    {
        ++useCounter;
        int x = chooseSlot();
        writeBack(x, true);
        slots[x] = { -1, 0, useCounter, 1 };
        return x;
    }

    // Stores what is pending and decides what becomes of the slot. A wholly dirty slot survives as
    // a clean, unheld copy; a partly dirty, clean or VF0 slot is freed. Calling this on a slot
    // before reusing it is how every eviction here keeps its data.
    void writeBack(int h, bool invalidate)
    {
        Slot& s = slots[h];
        // The test is vf > 0, so free slots, temporaries and writes to VF0 never reach memory.
        if (s.vf > 0 && s.dirty != 0) {
            if (s.vf == kMvuRegI)
                storeLane(h, 0, kMvuRegI, 0);
            else
                storeMasked(h, s.vf, s.dirty);
            if (invalidate) {
                // Other copies of the register are stale once memory has changed, so they are
                // dropped unless an instruction holds them. A partly written one loses its
                // components, which is reported.
                for (int i = 0; i < kSlots; ++i) {
                    if (i == h || slots[i].needed || slots[i].vf != s.vf)
                        continue;
                    if (slots[i].dirty > 0 && slots[i].dirty < 15)
                        errors.push_back("microVU Error: writeBackReg() [" + std::to_string(s.vf) + "]");
                    slots[i] = {};
                }
            }
            if (s.dirty == 15) {
                s.dirty = 0;
                s.lastUse = useCounter;
                s.needed = 0;
                return;
            }
        }
        s = {};
    }

    // Ends the instruction's hold on a slot and settles competing copies of its register. Clean
    // slots just stay cached. A whole write stays dirty in its slot and removes the other copies.
    // A partial write is merged into another copy, or stored at once if there is none.
    void clearNeeded(int h)
    {
        // The conversion to unsigned turns -1 into a huge number, so one comparison rejects both
        // ends of the range.
        if (unsigned(h) >= unsigned(kSlots))
            return;
        Slot& s = slots[h];
        s.needed = 0;
        if (s.dirty == 0)
            return;
        // A result written to VF0 is thrown away here, which keeps the constant intact.
        if (s.vf <= 0) {
            s = {};
            return;
        }
        // Here 1 means a partial write still looking for a copy to join, 2 that it has joined one,
        // and 0 that the slot is whole and needs no merge.
        int merge = s.dirty < 15 ? 1 : 0;
        for (int i = 0; i < kSlots; ++i) {
            if (i == h || slots[i].vf != s.vf)
                continue;
            if (slots[i].dirty > 0 && slots[i].dirty < 15)
                errors.push_back("microVU Error: clearNeeded() [" + std::to_string(s.vf) + "]");
            if (merge == 1) {
                // The copy supplies the components that were not written, so together they form
                // the whole register and the mask becomes 15. With VF5 clean in slot 0 and y dirty
                // in slot 1, lane 1 of slot 0 takes lane 0 of slot 1, and slot 1 is freed below.
                mergeInto(i, h, s.dirty);
                slots[i].dirty = 15;
                slots[i].lastUse = useCounter;
                merge = 2;
            } else {
                slots[i] = {};
            }
        }
        if (merge == 2)
            s = {};
        else if (merge == 1)
            writeBack(h, true);
    }

    // Without freeSlots the slots that were wholly dirty remain as clean copies; writeBack frees
    // the others in any case.
    void flushAll(bool freeSlots)
    {
        for (int i = 0; i < kSlots; ++i)
            writeBack(i, true);
        if (freeSlots) {
            for (Slot& s : slots)
                s = {};
        }
    }

    // Pending components are dropped without a store, so this suits values nobody needs any more.
    void discard(int vf)
    {
        for (Slot& s : slots) {
            if (s.vf == vf)
                s = {};
        }
    }

    void setRegister(int h, const uint32_t* v)
    {
        for (int c = 0; c < 4; ++c) {
            reg[h][c] = v[c];
            known[h][c] = true;
        }
    }

private:
    void fill(int x, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
    {
        const uint32_t v[4] = { a, b, c, d };
        setRegister(x, v);
    }
    void copy(int x, int z)
    {
        std::memcpy(reg[x], reg[z], 16);
        std::memcpy(known[x], known[z], sizeof known[z]);
    }
    // The immediates 1, 2 and 3 set just the lowest two-bit selector, so lanes 1 to 3 all receive
    // lane 0: (a, b, c, d) with lane 1 gives (b, a, a, a). The result is built aside first because
    // x and z may be the same register.
    void pshufd(int x, int z, int lane)
    {
        uint32_t v[4] = { reg[z][lane], reg[z][0], reg[z][0], reg[z][0] };
        bool k[4] = { known[z][lane], known[z][0], known[z][0], known[z][0] };
        std::memcpy(reg[x], v, 16);
        std::memcpy(known[x], k, sizeof k);
    }
    // A single component goes to lane 0 with zeros above it, as a scalar load leaves it; other
    // masks bring the full vector, unselected components included.
    void loadMasked(int x, int r, int mask)
    {
        if (mvuSingleComponent(mask))
            fill(x, mem[r][laneOf(mask)], 0, 0, 0);
        else
            setRegister(x, mem[r]);
    }
    void loadI(int x, int mask)
    {
        uint32_t i = mem[kMvuRegI][0];
        if (mvuSingleComponent(mask))
            fill(x, i, 0, 0, 0);
        else
            fill(x, i, i, i, i);
    }
    void storeLane(int h, int lane, int r, int c)
    {
        // This catches a cache rule that would write an undefined lane to a VU register, even if
        // the value happened to be right.
        EXPECT_TRUE(known[h][lane]) << "an undefined lane of xmm" << h << " is stored";
        mem[r][c] = reg[h][lane];
    }
    void storeMasked(int h, int r, int mask)
    {
        bool single = mvuSingleComponent(mask);
        for (int c = 0; c < 4; ++c) {
            if (mask == 0 || laneSelected(mask, c))
                storeLane(h, single ? 0 : c, r, c);
        }
        // A partial store may shuffle the register to bring components into place, so none of its
        // lanes can be relied on afterwards. A whole store leaves it as it was.
        if (mask != 0 && mask != 15)
            std::memset(known[h], 0, sizeof known[h]);
    }
    void mergeInto(int dst, int src, int mask)
    {
        bool single = mvuSingleComponent(mask);
        for (int c = 0; c < 4; ++c) {
            if (laneSelected(mask, c)) {
                reg[dst][c] = reg[src][single ? 0 : c];
                known[dst][c] = known[src][single ? 0 : c];
            }
        }
        // The merge may rearrange its source, and clearNeeded frees that slot right after, so its
        // lanes are forgotten.
        std::memset(known[src], 0, sizeof known[src]);
    }
};

// One expected lane of a register saved in the middle of a snippet. The source text tells whether
// the model or the plain meaning supplied the value, which shows at a failure which of the two
// disagrees.
struct Probe {
    int index;
    int lane;
    uint32_t value;
    const char* source;
};

// Drives the cache, the model and the plain meaning side by side while a snippet is emitted.
class Driver {
public:
    // The real cache emits code while the model tracks values, so after each step both must
    // describe the same slots.
    XmmRegAllocator alloc;
    CacheModel model;
    // What every VU register would hold if there were no cache and each instruction wrote straight
    // to it.
    uint32_t meaning[kRegCount][4] {};
    // What the cache's last acquire, clear or write-back emitted.
    std::vector<uint8_t> lastCode;

    explicit Driver(uint32_t seed)
        : rng_(seed)
    {
        // The register file is one static object that each driver fills anew, so a driver's script
        // has to be run and checked before the next driver is built.
        VuUnitState& vu = testVuRegs();
        std::memset(&vu, 0, sizeof vu);
        // VF0 is skipped and stays at zero apart from w, which is set to 1.0 below.
        for (int r = 1; r < 32; ++r)
            for (auto& w : vu.vf[r].u)
                w = rng_();
        vu.vf[0].u[3] = 0x3f800000;
        for (auto& w : vu.acc.u)
            w = rng_();
        vu.vi[kVuRegI].u = rng_();
        for (int r = 0; r < 32; ++r)
            std::memcpy(model.mem[r], vu.vf[r].u, 16);
        std::memcpy(model.mem[kMvuRegAcc], vu.acc.u, 16);
        model.mem[kMvuRegI][0] = vu.vi[kVuRegI].u;
        // All three views start equal: the register file, the model's memory and the plain
        // meaning.
        std::memcpy(meaning, model.mem, sizeof meaning);
        for (auto& v : writeValues)
            for (auto& w : v)
                w = rng_();
        alloc.bindRegs(&vu);
    }

    // One acquisition; probe stores the register so that its lanes can be checked.
    int acquire(int load, int write, int xyzw, bool clone, bool probe = true)
    {
        int h = -1;
        lastCode = emittedBy([&] { h = alloc.acquireReg(load, write, xyzw, clone); });
        int m = model.acquire(load, write, xyzw, clone);
        EXPECT_EQ(h, m) << "acquire(" << load << ", " << write << ", " << xyzw << ", " << clone << ")";
        compareSlots();
        // What was acquired is noted for each host register, so write can later tell which VU
        // components the result belongs to.
        if (h >= 0 && h < kSlots)
            acquired_[h] = { load, write, xyzw };
        // The probe's store is emitted after lastCode has been taken, so tests that compare
        // lastCode do not see it.
        if (probe && load >= 0)
            probeRegister(h, load, write, xyzw);
        return h;
    }

    int temp()
    {
        int h = alloc.acquireTemp();
        EXPECT_EQ(h, model.temp());
        compareSlots();
        acquired_[h] = { -1, -1, 0 };
        return h;
    }

    // The instruction's result: the whole host register replaced by a fresh vector.
    void write(int h)
    {
        const uint32_t* v = writeValues[nextValue_++ % 256];
        emitMOVAPS_xmm_m128(X86RegisterSSE(h), v);
        model.setRegister(h, v);
        const Acquired& a = acquired_[h];
        // Reads, temporaries and writes to VF0 change no VU register in the plain meaning.
        if (a.write <= 0)
            return;
        if (mvuSingleComponent(a.xyzw)) {
            meaning[a.write][a.write == kMvuRegI ? 0 : laneOf(a.xyzw)] = v[0];
        } else {
            for (int c = 0; c < 4; ++c) {
                if (laneSelected(a.xyzw, c))
                    meaning[a.write][c] = v[c];
            }
        }
    }

    void clear(int h)
    {
        lastCode = emittedBy([&] { alloc.clearNeeded(h); });
        model.clearNeeded(h);
        compareSlots();
    }

    void writeBack(int h, bool invalidate)
    {
        lastCode = emittedBy([&] { alloc.writeBackReg(h, invalidate); });
        model.writeBack(h, invalidate);
        compareSlots();
    }

    void flush(bool freeSlots)
    {
        alloc.flushAll(freeSlots);
        model.flushAll(freeSlots);
        compareSlots();
    }

    void discard(int vf)
    {
        alloc.discardReg(vf);
        model.discard(vf);
        compareSlots();
    }

    // The slots are compared while code is being emitted, so a wrong choice is reported at the
    // step that made it and not merely as a wrong value after the run.
    void compareSlots()
    {
        EXPECT_EQ(alloc.useCounter, model.useCounter);
        for (int i = 0; i < kSlots; ++i) {
            const XmmSlot& s = alloc.slots[i];
            const CacheModel::Slot& m = model.slots[i];
            EXPECT_TRUE(s.vfReg == m.vf && s.dirtyMask == m.dirty && s.lastUse == m.lastUse
                        && s.isNeeded == m.needed)
                << "slot " << i << ": {" << s.vfReg << ", " << s.dirtyMask << ", " << s.lastUse << ", "
                << int(s.isNeeded) << "} against the model's {" << m.vf << ", " << m.dirty << ", " << m.lastUse
                << ", " << m.needed << "}";
        }
    }

    // After the run: the probes, the host registers the model knows and the register file.
    void checkRun(const RegImage& image, bool checkMeaning = true)
    {
        for (const Probe& p : probes_) {
            EXPECT_EQ(probeStore[p.index][p.lane], p.value)
                << p.source << " probe " << p.index << " lane " << p.lane;
        }
        // Slot bookkeeping may already be cleared here, but the model still knows what many host
        // registers hold, and those lanes must match.
        for (int h = 0; h < kSlots; ++h) {
            for (int c = 0; c < 4; ++c) {
                if (model.known[h][c]) {
                    EXPECT_EQ(image.xmm[h][c], model.reg[h][c]) << "xmm" << h << " lane " << c;
                }
            }
        }
        const VuUnitState& vu = testVuRegs();
        for (int r = 0; r < kRegCount; ++r) {
            for (int c = 0; c < (r == kMvuRegI ? 1 : 4); ++c) {
                uint32_t got = r == kMvuRegI ? vu.vi[kVuRegI].u : r == kMvuRegAcc ? vu.acc.u[c] : vu.vf[r].u[c];
                EXPECT_EQ(got, model.mem[r][c]) << "register " << r << " component " << c << " (model)";
                // The model follows the cache even where it drops a write, so a script that
                // provokes such a loss turns this second comparison off.
                if (checkMeaning) {
                    EXPECT_EQ(got, meaning[r][c]) << "register " << r << " component " << c << " (meaning)";
                }
            }
        }
    }

    int probeCount() const { return nextProbe_; }

private:
    struct Acquired {
        int load = -1, write = -1, xyzw = 0;
    };

    void probeRegister(int h, int load, int write, int xyzw)
    {
        // Indices wrap at 256, and a reused entry would overwrite an earlier probe. The random
        // test stays below that with at most three acquisitions for each of 40 instructions, 120
        // in all.
        int index = nextProbe_++ % 256;
        emitMOVAPS_m128_xmm(probeStore[index], X86RegisterSSE(h));
        for (int c = 0; c < 4; ++c) {
            if (model.known[h][c])
                probes_.push_back({ index, c, model.reg[h][c], "model" });
        }
        // Snippets have no branches between steps, so the meaning at this point of emission is
        // also the value at this point of the run.
        const uint32_t* value = meaning[load];
        if (load == kMvuRegI) {
            int lanes = write >= 0 && mvuSingleComponent(xyzw) ? 1 : 4;
            for (int c = 0; c < lanes; ++c)
                probes_.push_back({ index, c, value[0], "meaning" });
        } else if (write >= 0 && mvuSingleComponent(xyzw)) {
            probes_.push_back({ index, 0, value[laneOf(xyzw)], "meaning" });
        } else {
            // For a write, only the selected lanes are promised. VF0 loaded with mask 14, for
            // instance, is all zeros, so its w lane must not be checked against 1.0.
            for (int c = 0; c < 4; ++c) {
                if (write < 0 || laneSelected(xyzw, c))
                    probes_.push_back({ index, c, value[c], "meaning" });
            }
        }
    }

    std::mt19937 rng_;
    Acquired acquired_[kSlots];
    std::vector<Probe> probes_;
    int nextValue_ = 0;
    int nextProbe_ = 0;
};

class MicroVuRegAlloc : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(runner_.ready()); }

    // Emits the script through a driver, runs it and checks the outcome.
    void runScript(Driver& d, const std::function<void()>& script, bool checkMeaning = true)
    {
        RegImage image {};
        LogCapture log;
        // The script executes during emission, inside the log capture, so the cache's console
        // lines are collected before the results are checked.
        runner_.run(image, script);
        d.checkRun(image, checkMeaning);
        std::string text = log.text();
        // Each search starts after the previous match, so the lines must appear in the model's
        // order and a repeated message needs its own occurrence.
        size_t at = 0;
        for (const std::string& e : d.model.errors) {
            size_t found = text.find(e, at);
            EXPECT_NE(found, std::string::npos) << "missing console line: " << e;
            if (found != std::string::npos)
                at = found + e.size();
        }
        if (d.model.errors.empty()) {
            EXPECT_EQ(text.find("microVU"), std::string::npos) << text;
        }
    }

    std::vector<uint8_t> bytes(const std::function<void()>& body) { return runner_.bytesOf(body); }

    CodeRunner runner_;
};

// ---- the cache's edge cases, with the code each one emits ----

TEST_F(MicroVuRegAlloc, SameRegisterWrittenWholeIsModifiedInPlace)
{
    Driver d(1);
    runScript(d, [&] {
        // VF5 fully modified and cached: the next full write in place stores nothing.
        int r = d.acquire(5, 5, 15, false);
        d.write(r);
        d.clear(r);
        // The slot is wholly dirty and the same register is rewritten whole, so the pending value
        // may be dropped without a store and the register reused as it stands.
        int w = d.acquire(5, 5, 15, false);
        EXPECT_TRUE(d.lastCode.empty()) << "no write-back, no move";
        EXPECT_EQ(w, r);
        d.write(w);
        d.clear(w);
        d.flush(true);
    });
}

TEST_F(MicroVuRegAlloc, CloneWriteOfOneComponentMergesIntoTheCleanCopy)
{
    for (bool on : sse41Modes()) {
        Sse41Override sse(on);
        Driver d(2);
        runScript(d, [&] {
            int clean = d.acquire(5, -1, 0, false);
            d.clear(clean);
            // Slot 0 is released but still occupied, so the clone goes to the free slot 1. Its y
            // arrives in lane 0 through shuffle immediate 1.
            int y = d.acquire(5, 5, 4, true);
            EXPECT_EQ(y, 1);
            EXPECT_EQ(d.lastCode, expectedCode([] { emitPSHUFD_xmm_xmm_i8(X86RegisterSSE(1), X86RegisterSSE(0), 1); }));
            d.write(y);
            d.clear(y);
            // Releasing the partial write stores nothing: it joins the clean copy in xmm0, which
            // from then on stands for the whole of VF5.
            EXPECT_EQ(d.lastCode, expectedCode([] { emitMergeMasked(0, 1, 4, true); }));
            EXPECT_EQ(d.alloc.slots[0].dirtyMask, 15);
            EXPECT_EQ(d.alloc.slots[1].vfReg, -1);
            d.writeBack(0, true);
            // After the merge one aligned whole-vector store is enough, although only y was
            // changed.
            EXPECT_EQ(d.lastCode,
                      expectedCode([] { emitMOVAPS_m128_xmm(&testVuRegs().vf[5], X86RegisterSSE(0)); }));
            d.flush(true);
        });
    }
}

TEST_F(MicroVuRegAlloc, Vf0LoadsForAWMaskAndClearsOtherwise)
{
    Driver d(3);
    const VuVector* vf0 = &testVuRegs().vf[0];
    struct Case {
        int mask;
        std::function<void()> code;
    };
    // Mask 1 loads w alone, 9 and 15 include w and need the vector, while 14 and 8 leave w out and
    // can be cleared without reading memory.
    const Case cases[] = {
        { 1, [&] { emitMOVSS_xmm_m32(X86RegisterSSE(0), &vf0->u[3]); } },
        { 9, [&] { emitMOVAPS_xmm_m128(X86RegisterSSE(0), vf0); } },
        { 15, [&] { emitMOVAPS_xmm_m128(X86RegisterSSE(0), vf0); } },
        { 14, [&] { emitPXOR_xmm_xmm(X86RegisterSSE(0), X86RegisterSSE(0)); } },
        { 8, [&] { emitPXOR_xmm_xmm(X86RegisterSSE(0), X86RegisterSSE(0)); } },
    };
    runScript(d, [&] {
        for (const Case& c : cases) {
            d.acquire(0, 3, c.mask, false, false);
            EXPECT_EQ(d.lastCode, expectedCode(c.code)) << c.mask;
            // Dropping VF3 frees xmm0 for the next case, which expects that register by number,
            // and keeps these never-written results out of VF3.
            d.discard(3);
        }
        // Scratch copies of VF0 go nowhere; VF0 stays (0, 0, 0, 1).
        int s = d.acquire(0, 0, 1, false);
        d.write(s);
        d.clear(s);
        int t = d.acquire(0, 0, 15, true);
        d.write(t);
        d.clear(t);
        d.flush(true);
    });
    EXPECT_EQ(testVuRegs().vf[0].u[3], 0x3f800000u);
}

TEST_F(MicroVuRegAlloc, IIsReadBroadcastAndWrittenAsOneFloat)
{
    Driver d(4);
    const VuSlot* i = &testVuRegs().vi[kVuRegI];
    runScript(d, [&] {
        int r = d.acquire(kMvuRegI, -1, 0, false);
        EXPECT_EQ(d.lastCode, expectedCode([&] {
            emitMOVSS_xmm_m32(X86RegisterSSE(0), i);
            emitSHUFPS_xmm_xmm_i8(X86RegisterSSE(0), X86RegisterSSE(0), 0);
        }));
        d.clear(r);
        // Without this the clean broadcast copy would be found again, and the next acquisition
        // would not emit the load being checked.
        d.discard(kMvuRegI);
        int w = d.acquire(kMvuRegI, kMvuRegI, 4, false);
        EXPECT_EQ(d.lastCode, expectedCode([&] { emitMOVSS_xmm_m32(X86RegisterSSE(0), i); }));
        d.write(w);
        d.clear(w);
        EXPECT_EQ(d.lastCode, expectedCode([&] { emitMOVSS_m32_xmm(i, X86RegisterSSE(0)); }));
        d.flush(true);
    });
}

TEST_F(MicroVuRegAlloc, AnEighthRegisterForOneInstructionReusesXmm0)
{
    Driver d(5);
    runScript(d, [&] {
        // Seven reads that are not released occupy slots 0 to 6, leaving nothing to evict for the
        // eighth.
        for (int r = 1; r <= 7; ++r)
            EXPECT_EQ(d.acquire(r, -1, 0, false), r - 1);
        EXPECT_EQ(d.acquire(8, -1, 0, false, false), 0);
        for (int h = 0; h < kSlots; ++h)
            d.clear(h);
        d.flush(true);
    });
    ASSERT_EQ(d.model.errors.size(), 1u);
}

// ---- slot choice, write-back and the error lines ----

TEST_F(MicroVuRegAlloc, SlotChoiceTakesTheOldestAndTheHigherOnATie)
{
    Driver d(6);
    runScript(d, [&] {
        for (int r = 1; r <= 3; ++r)
            d.clear(d.acquire(r, r, 15, true));
        // All three stay as clean copies stamped with the same use count.
        d.flush(false);
        for (int r = 4; r <= 7; ++r)
            d.clear(d.acquire(r, -1, 0, false));
        // Slots 0 to 2 share the stamp 3 from the flush, and slots 3 to 6 carry 4 to 7. The
        // three-way tie goes to slot 2; with that one held, the tie between 0 and 1 goes to slot
        // 1.
        EXPECT_EQ(d.acquire(9, -1, 0, false), 2);
        EXPECT_EQ(d.acquire(10, -1, 0, false), 1);
        d.clear(1);
        d.clear(2);
        // Freed slots come first, the lowest of them.
        d.discard(5);
        d.discard(4);
        // Discarding VF5 and VF4 freed slots 4 and 3. Slot 3 is taken although slot 0 has the
        // oldest stamp, because eviction is considered only when no slot is free.
        EXPECT_EQ(d.acquire(11, 11, 12, true), 3);
        d.write(3);
        d.clear(3);
        d.flush(true);
    });
}

TEST_F(MicroVuRegAlloc, PartialWritesGoBackComponentByComponent)
{
    for (bool on : sse41Modes()) {
        Sse41Override sse(on);
        for (int mask = 1; mask < 16; ++mask) {
            SCOPED_TRACE("mask " + std::to_string(mask) + " sse4.1 " + std::to_string(on));
            Driver d(uint32_t(100 + mask));
            runScript(d, [&] {
                // Not cached: loaded with the mask and stored with it.
                int h = d.acquire(6, 6, mask, true);
                d.write(h);
                d.clear(h);
                // Cached elsewhere: merged into that copy.
                int c = d.acquire(7, -1, 0, false);
                d.clear(c);
                // For masks below 15 the release merges into the clean copy and leaves it wholly
                // dirty; for mask 15 the new slot is complete and the clean copy is dropped.
                h = d.acquire(7, 7, mask, true);
                d.write(h);
                d.clear(h);
                // Into ACC from another register, in place.
                h = d.acquire(8, kMvuRegAcc, mask, false);
                d.write(h);
                d.clear(h);
                d.flush(true);
            });
        }
    }
}

TEST_F(MicroVuRegAlloc, CloneOfEachSingleComponentLandsInLaneZero)
{
    for (int mask : { 8, 4, 2, 1 }) {
        Driver d(uint32_t(200 + mask));
        runScript(d, [&] {
            // The source stays held while it is cloned, so the clone has to use another register.
            // VF12 has no other copy, so its single component is stored from lane 0 on release.
            int src = d.acquire(9, -1, 0, false);
            int x = d.acquire(9, 12, mask, true);
            EXPECT_NE(x, src);
            d.write(x);
            d.clear(src);
            d.clear(x);
            d.flush(true);
        });
    }
}

TEST_F(MicroVuRegAlloc, SecondCopiesWithPartialWritesAreReported)
{
    Driver d(7);
    LogCapture log;
    auto& s = d.alloc.slots;
    // Such states are set by hand as register, dirty mask, last use and needed flag. Two copies of
    // VF5 each hold a component the other lacks, x in slot 0 and y in slot 1. The release reports
    // this and still merges into slot 1.
    s[0] = { 5, 8, 1, 1 };
    s[1] = { 5, 4, 1, 0 };
    bytes([&] { d.alloc.clearNeeded(0); });
    EXPECT_NE(log.text().find("microVU Error: clearNeeded() [5]"), std::string::npos);
    EXPECT_EQ(s[1].dirtyMask, 15);
    EXPECT_EQ(s[0].vfReg, -1);

    s[2] = { 6, 15, 2, 0 };
    s[3] = { 6, 2, 2, 0 };
    // Slot 2 holds all of VF6, so storing it makes the partial copy in slot 3 stale; that copy is
    // reported and dropped, and slot 2 stays as a clean copy.
    bytes([&] { d.alloc.writeBackReg(2, true); });
    EXPECT_NE(log.text().find("microVU Error: writeBackReg() [6]"), std::string::npos);
    EXPECT_EQ(s[3].vfReg, -1);
    EXPECT_EQ(s[2].vfReg, 6);
    EXPECT_EQ(s[2].dirtyMask, 0);

    // Numbers outside the cache are ignored, -1 as well: nothing beside the slots changes.
    struct Guarded {
        XmmSlot below;
        XmmRegAllocator alloc;
        XmmSlot above;
    } g {};
    // Padding between the guard and the allocator would weaken the check, so their adjacency is
    // confirmed at compile time.
    static_assert(offsetof(Guarded, alloc) == sizeof(XmmSlot));
    g.alloc = d.alloc;
    // The guards look like held slots with a pending x component. If clearNeeded treated one as a
    // slot, it would change its fields or emit a store, and either is noticed below.
    g.below = g.above = { 9, 8, 1, 1 };
    Guarded before = g;
    for (int h : { 7, -1, 100 })
        EXPECT_TRUE(bytes([&] { g.alloc.clearNeeded(h); }).empty());
    EXPECT_EQ(0, std::memcmp(&before, &g, sizeof g));
}

TEST_F(MicroVuRegAlloc, APartlyWrittenCopyIsNeverASource)
{
    Driver d(8);
    runScript(d, [&] {
        int w = d.acquire(5, 5, 8, true);
        // The slot with x pending is no valid source, so this read misses and loads its own copy,
        // which then takes in x when the writer is released.
        int r = d.acquire(5, -1, 0, false); // VF5 as it is in memory
        EXPECT_NE(r, w);
        d.write(w);
        d.clear(w); // merged into the clean copy
        d.clear(r);
        d.flush(true);
    });
}

TEST_F(MicroVuRegAlloc, TemporariesAreFreedOnRelease)
{
    Driver d(9);
    runScript(d, [&] {
        int a = d.acquire(3, 3, 15, true);
        d.write(a);
        d.clear(a);
        int t = d.temp();
        int u = d.temp();
        EXPECT_NE(t, u);
        // A temporary carries no register and no dirty components, so the release emits no store
        // and the slot counts as free again.
        d.clear(t);
        d.clear(u);
        EXPECT_EQ(d.alloc.slots[t].vfReg, -1);
        d.flush(true);
    });
}

TEST_F(MicroVuRegAlloc, AFullCopyReleasedBeforeAPartialWriterDropsTheWrite)
{
    // The recompilers release the destination first; the other order loses its components
    // and says so.
    Driver d(10);
    runScript(
        d,
        [&] {
            int acc = d.acquire(kMvuRegAcc, kMvuRegAcc, 15, false);
            d.write(acc);
            d.clear(acc);
            int t = d.acquire(kMvuRegAcc, -1, 0, true);
            EXPECT_EQ(t, acc);
            // Mask 6 covers y and z. From here two slots stand for ACC: the whole dirty copy held
            // as an operand and this partly written one.
            int w = d.acquire(3, kMvuRegAcc, 6, true);
            d.write(w);
            // A wholly dirty slot removes every other copy of its register, held or not. The y and
            // z just written go with it, so the plain meaning is not compared in this test, while
            // the model, which drops them too, still is.
            d.clear(t);
            EXPECT_EQ(d.alloc.slots[w].vfReg, -1);
            d.clear(w);
            d.flush(true);
        },
        false);
    ASSERT_EQ(d.model.errors.size(), 1u);
    EXPECT_EQ(d.model.errors[0], "microVU Error: clearNeeded() [32]");
}

// ---- random instruction sequences ----

TEST_F(MicroVuRegAlloc, RandomInstructionsLeaveTheRegisterFileAsTheyMean)
{
    constexpr int loads[] = { 0, 1, 2, 3, 4, kMvuRegAcc, kMvuRegI };
    constexpr int writes[] = { 1, 2, 3, 4, kMvuRegAcc, 0 };
    for (bool on : sse41Modes()) {
        Sse41Override sse(on);
        for (uint32_t seed = 0; seed < 60; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " sse4.1 " + std::to_string(on));
            Driver d(1000 + seed);
            std::mt19937 rng(seed);
            auto pick = [&](const auto& table) { return table[rng() % (sizeof table / sizeof table[0])]; };
            runScript(d, [&] {
                for (int n = 0; n < 40; ++n) {
                    int kind = int(rng() % 8);
                    // The range is 1 to 15, since an instruction that writes no component is not
                    // part of these sequences.
                    int mask = int(rng() % 15) + 1;
                    std::vector<int> held;
                    if (kind == 0) {
                        // Flushes come at random points, with and without freeing, so later
                        // instructions start from both empty caches and caches full of clean
                        // copies.
                        d.flush(rng() % 2 == 0);
                        continue;
                    }
                    if (kind == 1) {
                        // A move: the source loaded in place into its destination.
                        int fs = pick(loads);
                        int fd = pick(writes);
                        if (fs == kMvuRegI)
                            fs = 1;
                        if (rng() % 2) {
                            // The same register written whole: modified in place.
                            fd = fs == 0 ? 1 : fs;
                            mask = 15;
                        }
                        held.push_back(d.acquire(fs, fd, mask, false));
                        d.write(held.back());
                    } else {
                        int operands = int(rng() % 3);
                        for (int k = 0; k < operands; ++k) {
                            int ft = pick(loads);
                            // Half of the operands are plain reads. The others are clones written
                            // to VF0, scratch copies that an instruction may alter and that vanish
                            // on release.
                            if (rng() % 2)
                                held.push_back(d.acquire(ft, -1, 0, true));
                            else
                                held.push_back(d.acquire(ft, 0, mask, true));
                        }
                        int fs = pick(loads);
                        if (fs == kMvuRegI)
                            fs = 2;
                        held.push_back(d.acquire(fs, pick(writes), mask, true));
                        d.write(held.back());
                    }
                    // The destination first, as the recompilers release: a fully written
                    // operand copy released before a partly written destination of the same
                    // register would drop the destination (with an error line).
                    std::reverse(held.begin(), held.end());
                    // Only the two operands trade places; the destination stays first, as the
                    // order above requires.
                    if (held.size() > 2 && rng() % 2)
                        std::swap(held[1], held[2]);
                    for (int h : held)
                        d.clear(h);
                }
                // The flush belongs to the script, so its stores are part of the snippet and the
                // register file is complete when checkRun reads it.
                d.flush(true);
            });
            // One wrong step tends to spoil what follows, so the test stops at the first failing
            // seed, which the trace names.
            if (HasFailure())
                return;
        }
    }
}

} // namespace
