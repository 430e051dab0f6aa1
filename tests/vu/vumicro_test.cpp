// The VU state and memory block: layout, allocation, reset, the back-end choice and the
// recompiler providers, the "vuMicro" section, and the VU windows of the EE memory map.
#include <gtest/gtest.h>

#include "supervu/supervu.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ee/memory.h"
#include "ee/vtlb.h"
#include "fake_microvu.h"
#include "foundation/exceptions.h"
#include "foundation/simdstate.h"
#include "micro_machine.h"
#include "recompiler/ee_rec_hooks.h"
#include "settings/settings.h"
#include "support/log_capture.h"
#include "system/memory_setup.h"
#include "vu/vumicro.h"

namespace {

using Calls = std::vector<std::string>;

// The memories allocated as at start-up and the EE memory map built, with a one-page BIOS.
class VuMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before the assert: when it fails, the test body is skipped but TearDown still runs
        // and puts these settings back.
        savedSettings_ = emuSettings;
        ASSERT_TRUE(vuTestColdReset());
        vuMicroStateReset();
        vuSelectMicroProviders();
        // Selecting providers can log resets in the fake, so it is cleared last and a test starts
        // with an empty call list.
        fakeMicroVu = {};
    }
    void TearDown() override
    {
        vpuStat = 0;
        eeRecCodeActive = 0;
        sysRecFailMask = 0;
        emuSettings = savedSettings_;
    }

    EmuSettings savedSettings_;
};

// The checks fix the block's offsets: VU0 micro memory at 0, VU0 data at 0x1000, VU1 state at
// 0x5000, VU1 micro at 0x5800 and VU1 data at 0x9800. VU1's state thus lies 0x4000 past the start
// of VU0's data memory, which is how VU0 reaches VU1's registers with plain data addresses.
TEST_F(VuMachine, BlockLayoutAndTheVu0WindowOnVu1Registers)
{
    ASSERT_NE(vuMemBlock, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(vuMemBlock) % 16, 0u);
    EXPECT_EQ(vu0State.microMem, vuMemBlock);
    EXPECT_EQ(vu0State.dataMem, vuMemBlock + 0x1000);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(vu1State), vuMemBlock + 0x5000);
    EXPECT_EQ(vu1State->microMem, vuMemBlock + 0x5800);
    EXPECT_EQ(vu1State->dataMem, vuMemBlock + 0x9800);

    // Written through VU1's state and read back through VU0's data pointer: vf3.y is at 0x4000 + 3
    // * 16 + 4 = 0x4034 and vi5 at 0x4200 + 5 * 16 = 0x4250. Moving vf or vi within the state
    // breaks this window.
    vu1State->vf[3].u[1] = 0x11223344;
    vu1State->vi[5].u = 0x5566;
    uint32_t vf, vi;
    std::memcpy(&vf, vu0State.dataMem + 0x4000 + 3 * 16 + 4, 4);
    std::memcpy(&vi, vu0State.dataMem + 0x4200 + 5 * 16, 4);
    EXPECT_EQ(vf, 0x11223344u);
    EXPECT_EQ(vi, 0x5566u);
    EXPECT_EQ(vu0State.maxDataAddr, 0x47fcu);
}

TEST_F(VuMachine, InitTwiceKeepsTheBlockAndReleaseForgetsIt)
{
    uint8_t* block = vuMemBlock;
    // Marks in a memory and in the state show whether a second init allocates anew or clears what
    // is there.
    vu1State->dataMem[0x3ff0] = 0x77;
    vu1State->cycle = 1234;
    vuMicroMemInit();
    EXPECT_EQ(vuMemBlock, block);
    EXPECT_EQ(vu1State->dataMem[0x3ff0], 0x77);
    EXPECT_EQ(vu1State->cycle, 1234u);

    vuMicroMemRelease();
    EXPECT_EQ(vuMemBlock, nullptr);
    EXPECT_EQ(vu1State, nullptr);
    EXPECT_EQ(vu0State.dataMem, nullptr);
    vuMicroMemRelease();

    // A full mappable buffer: the allocation fails and nothing is set.
    const uint32_t used = vtlbBufferUsed;
    // Claims the whole buffer as used, so the request cannot fit. The real count is put back
    // before the init that has to succeed.
    vtlbBufferUsed = kVtlbBufferSize;
    try {
        vuMicroMemInit();
        ADD_FAILURE() << "no exception";
    } catch (const Exception::OutOfMemory& e) {
        EXPECT_EQ(e.message, "vuMicroMemInit > Failed to allocate VUmicro memory.");
    }
    vtlbBufferUsed = used;
    EXPECT_EQ(vuMemBlock, nullptr);
    EXPECT_EQ(vu1State, nullptr);

    vuMicroMemInit();
    ASSERT_NE(vuMemBlock, nullptr);
    EXPECT_EQ(vu1State->dataMem, vuMemBlock + 0x9800);
    vuMicroStateReset();
}

// Gives each group of fields its own value derived from the seed, so that a copy into the wrong
// field shows. The memory pointers and address limits are left alone, because the callers go on to
// use the memories through this state.
void scribble(VuUnitState& u, uint8_t seed)
{
    std::memset(u.vf, seed, sizeof(u.vf));
    std::memset(u.vi, seed + 1, sizeof(u.vi));
    std::memset(&u.acc, seed + 2, sizeof(u.acc));
    std::memset(&u.q, seed + 3, sizeof(u.q));
    std::memset(&u.p, seed + 4, sizeof(u.p));
    u.macFlag = 0x1000u + seed;
    u.statusFlag = 0x2000u + seed;
    u.clipFlag = 0x3000u + seed;
    u.cycle = 0x4000u + seed;
    u.runFlags = 3;
    u.instrWord = 0x5000u + seed;
    u.branchCountdown = 1;
    u.endCountdown = 2;
    u.branchTarget = 0x6000u + seed;
    std::memset(u.fmac, seed + 5, sizeof(u.fmac));
    std::memset(&u.fdiv, seed + 6, sizeof(u.fdiv));
    std::memset(&u.efu, seed + 7, sizeof(u.efu));
    std::memset(u.ialu, seed + 8, sizeof(u.ialu));
}

TEST_F(VuMachine, ResetClearsRegistersAndMemoriesOnly)
{
    struct Unit {
        VuUnitState* state;
        uint32_t memSize, maxData, maxMicro, vifOffset;
    };
    // VU0's address limit of 0x47fc exceeds its 0x1000 bytes of data memory because it takes in
    // the window on VU1's registers; memSize alone bounds what may be filled and checked here.
    const Unit units[] = {{&vu0State, 0x1000, 0x47fc, 0xffc, 0x3800},
                          {vu1State, 0x4000, 0x3ffc, 0x3ffc, 0x3c00}};
    std::vector<VuUnitState> before;
    for (const Unit& un : units) {
        scribble(*un.state, uint8_t(0x30 + before.size() * 0x10));
        un.state->maxDataAddr = un.state->maxMicroAddr = 0;
        std::memset(un.state->dataMem, 0xa5, un.memSize);
        std::memset(un.state->microMem, 0x5a, un.memSize);
        // Copies the struct with its pointers, not the memories behind them; it serves the
        // comparisons of fields that must survive.
        before.push_back(*un.state);
    }
    vuMicroStateReset();
    for (size_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const VuUnitState& u = *units[n].state;
        const VuUnitState& b = before[n];
        VuVector vf00 = {{0, 0, 0, 1.0f}};
        EXPECT_EQ(std::memcmp(&u.vf[0], &vf00, 16), 0);
        for (int r = 1; r < 32; ++r)
            EXPECT_EQ(u.vf[r].u[0] | u.vf[r].u[1] | u.vf[r].u[2] | u.vf[r].u[3], 0u) << r;
        for (int r = 0; r < 32; ++r)
            for (uint8_t byte : u.vi[r].bytes)
                EXPECT_EQ(byte, 0) << r;
        EXPECT_EQ(u.acc.u[0] | u.acc.u[1] | u.acc.u[2] | u.acc.u[3], 0u);
        for (uint32_t a = 0; a < units[n].memSize; ++a) {
            ASSERT_EQ(u.dataMem[a], 0) << a;
            ASSERT_EQ(u.microMem[a], 0) << a;
        }
        EXPECT_EQ(u.maxDataAddr, units[n].maxData);
        EXPECT_EQ(u.maxMicroAddr, units[n].maxMicro);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(u.vifRegBlock), memHw + units[n].vifOffset);
        // Left as they were.
        EXPECT_EQ(std::memcmp(&u.q, &b.q, sizeof(u.q)), 0);
        EXPECT_EQ(std::memcmp(&u.p, &b.p, sizeof(u.p)), 0);
        EXPECT_EQ(u.macFlag, b.macFlag);
        EXPECT_EQ(u.statusFlag, b.statusFlag);
        EXPECT_EQ(u.clipFlag, b.clipFlag);
        EXPECT_EQ(u.cycle, b.cycle);
        EXPECT_EQ(u.runFlags, b.runFlags);
        EXPECT_EQ(u.instrWord, b.instrWord);
        EXPECT_EQ(u.branchCountdown, b.branchCountdown);
        EXPECT_EQ(u.endCountdown, b.endCountdown);
        EXPECT_EQ(u.branchTarget, b.branchTarget);
        EXPECT_EQ(std::memcmp(u.fmac, b.fmac, sizeof(u.fmac)), 0);
        EXPECT_EQ(std::memcmp(&u.fdiv, &b.fdiv, sizeof(u.fdiv)), 0);
        EXPECT_EQ(std::memcmp(&u.efu, &b.efu, sizeof(u.efu)), 0);
        EXPECT_EQ(std::memcmp(u.ialu, b.ialu, sizeof(u.ialu)), 0);
    }
    EXPECT_EQ(vpuStat, 0u);
    EXPECT_EQ(vu0State.vi[kVuRegFbrst].u, 0u);
}

bool isRec(const VuCpuProvider& p, const VuCpuProvider& rec) { return p.runSlice == rec.runSlice; }

TEST_F(VuMachine, ChoiceFollowsTheOptionsUnlessTheRecompilerFailed)
{
    struct Case {
        uint32_t options;
        uint8_t failMask;
        bool vu0Rec, vu1Rec;
    };
    // In the fail mask 2 rules out VU0's recompiler and 4 rules out VU1's. The value 1 alone does
    // not stop VU0's, as the last row shows, and 7 leaves both units on their interpreters.
    const Case cases[] = {
        {0, 0, false, false},
        {optVu0Rec | optVu1Rec, 0, true, true},
        {optVu0Rec | optVu1Rec, 2, false, true},
        {optVu0Rec | optVu1Rec, 4, true, false},
        {optVu0Rec | optVu1Rec, 7, false, false},
        {optVu1Rec, 0, false, true},
        {optVu0Rec, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.options << " fail " << int(c.failMask));
        // The microVU options send a recompiler's reset to the fake, where it can be seen; without
        // them superVU would take it.
        emuSettings.Options = c.options | optVu0MicroVU | optVu1MicroVU;
        sysRecFailMask = c.failMask;
        mmxStateUsed = 1;
        fakeMicroVu = {};
        vuSelectMicroProviders();
        EXPECT_EQ(isRec(vu0ActiveProvider, vu0RecProvider), c.vu0Rec);
        EXPECT_EQ(isRec(vu1ActiveProvider, vu1RecProvider), c.vu1Rec);
        EXPECT_EQ(isRec(vu0ActiveProvider, vu0InterpProvider), !c.vu0Rec);
        EXPECT_EQ(isRec(vu1ActiveProvider, vu1InterpProvider), !c.vu1Rec);
        // The chosen back ends are reset, VU0 first.
        Calls resets;
        if (c.vu0Rec)
            resets.push_back("reset 0");
        if (c.vu1Rec)
            resets.push_back("reset 1");
        EXPECT_EQ(fakeMicroVu.calls, resets);
        EXPECT_EQ(mmxStateUsed, c.vu0Rec || c.vu1Rec ? 0 : 1);
    }
}

TEST_F(VuMachine, RecompilerReserveAllocatesSuperVuThenMicroVu)
{
    fakeMicroVu = {};
    vu0RecReserve();
    vu1RecReserve();
    EXPECT_EQ(fakeMicroVu.calls, (Calls{"init 0 vu0", "init 1 vu1"}));
    fakeMicroVu = {};
    vu0RecRelease();
    vu1RecRelease();
    EXPECT_EQ(fakeMicroVu.calls, (Calls{"close 0", "close 1"}));
    SuperVUFree(-1);
}

TEST_F(VuMachine, RecompilerProvidersChooseTheirRecompilerAtEveryCall)
{
    // These PCs come back in decimal in the fake's log: 0x120 is 288 and 0x2340 is 9024.
    vu0State.vi[kVuRegTpc].u = 0x120;
    vu1State->vi[kVuRegTpc].u = 0x2340;

    emuSettings.Options = optVu0MicroVU | optVu1MicroVU;
    eeRecCodeActive = 1;
    // Bit 0 marks VU0 as running and bit 8 VU1; a slice does nothing for a unit whose bit is
    // clear.
    vpuStat = 0x101;
    vu0RecProvider.runSlice();
    vu1RecProvider.runSlice();
    vu0RecProvider.invalidateRange(0x100, 8);
    vu1RecProvider.invalidateRange(0x200, 16);
    vu0RecProvider.resetState();
    EXPECT_EQ(fakeMicroVu.calls,
              (Calls{"run 288 768 0 xmm1", "run 9024 3000000 1 xmm1", "invalidate 0", "invalidate 1", "reset 0"}));
    EXPECT_EQ(g_globalXMMSaved, 0);

    // Not running: nothing happens.
    fakeMicroVu = {};
    // vpuStat is not written here, so this step relies on the runs above having cleared both
    // running bits.
    vu0RecProvider.runSlice();
    vu1RecProvider.runSlice();
    EXPECT_TRUE(fakeMicroVu.calls.empty());

    // superVU now: microVU sees none of it, and VU1 reports a PC past its micro memory.
    // Each unit runs a one-pair program that ends at once.
    vu0RecReserve();
    vu1RecReserve();
    for (int vu = 0; vu < 2; ++vu)
        SuperVUClearAll(vu);
    SuperVUClearAll(-1);
    // Lower word first, then upper. 0x40000000 is the E bit, which ends the program after one more
    // pair, so the second do-nothing pair is needed.
    const uint32_t endPair[4] = {0x8000033c, 0x2ff | 0x40000000u, 0x8000033c, 0x2ff};
    // VU0 still has its PC of 0x120 from the top of the test, so its program goes there.
    std::memcpy(vu0State.microMem + 0x120, endPair, sizeof endPair);
    // VU1's PC of 0x4000 is one past its 0x4000 bytes of micro memory and wraps to 0, hence a
    // program at the start.
    std::memcpy(vu1State->microMem, endPair, sizeof endPair);
    fakeMicroVu = {};
    // Only the options change and the providers are not selected again: the call itself has to
    // pick superVU.
    emuSettings.Options = 0;
    vpuStat = 0x101;
    vu1State->vi[kVuRegTpc].u = 0x4000;
    LogCapture log;
    vu0RecProvider.runSlice();
    vu1RecProvider.runSlice();
    vu0RecProvider.invalidateRange(0x100, 8);
    vu0RecProvider.resetState();
    EXPECT_TRUE(fakeMicroVu.calls.empty());
    EXPECT_EQ(vpuStat, 0u);
    EXPECT_NE(log.text().find("VU1 memory overflow!!: 4000"), std::string::npos);
    vu0RecRelease();
    vu1RecRelease();
    SuperVUFree(-1);
}

// A memory-backed archive with the two operations the section needs.
class TestArchive {
public:
    explicit TestArchive(std::vector<uint8_t>& buffer, bool writing) : buf_(buffer), writing_(writing) {}
    // The tag is stored as bare characters with no length or terminator, 7 bytes for vuMicro. When
    // reading, freezeBytes overwrites the copy with the stream's bytes and a mismatch throws; when
    // writing, the copy is unchanged and the check passes.
    void freezeSection(const char* name)
    {
        std::string tag(name);
        std::vector<char> bytes(tag.begin(), tag.end());
        freezeBytes(bytes.data(), uint32_t(bytes.size()));
        if (std::string(bytes.begin(), bytes.end()) != tag)
            throw Exception::BadSavedState("Tag: " + tag, "Savestate data is corrupted or incomplete");
    }
    void freezeBytes(void* data, uint32_t size)
    {
        if (writing_) {
            auto* p = static_cast<uint8_t*>(data);
            buf_.insert(buf_.end(), p, p + size);
        } else {
            // On a short stream the assert fails the test and returns from this method, leaving
            // both data and pos_ as they were.
            ASSERT_LE(pos_ + size, buf_.size());
            std::memcpy(data, buf_.data() + pos_, size);
        }
        pos_ += size;
    }
    size_t position() const { return pos_; }

private:
    std::vector<uint8_t>& buf_;
    bool writing_;
    size_t pos_ = 0;
};

// i * 7 alone repeats in its low byte after 256 steps; mixing in i >> 8 makes neighbouring
// 256-byte blocks differ, so a shifted copy is caught. With seed 1, p[0] is 1 but p[256] is 0.
void fillPattern(uint8_t* p, size_t n, uint32_t seed)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = uint8_t((i * 7 + seed) ^ (i >> 8));
}

TEST_F(VuMachine, SectionLayoutAndRoundTrip)
{
    VuUnitState* units[2] = {&vu0State, vu1State};
    const uint32_t memSizes[2] = {0x1000, 0x4000};
    for (int n = 0; n < 2; ++n) {
        VuUnitState& u = *units[n];
        // Must come before the patterns, which replace its vf, vi and acc; instrWord keeps the
        // scribbled 0x5040 or 0x5041.
        scribble(u, uint8_t(0x40 + n));
        fillPattern(reinterpret_cast<uint8_t*>(u.vf), sizeof(u.vf), 1 + n);
        fillPattern(reinterpret_cast<uint8_t*>(u.vi), sizeof(u.vi), 3 + n);
        fillPattern(reinterpret_cast<uint8_t*>(&u.acc), sizeof(u.acc), 5 + n);
        fillPattern(u.dataMem, memSizes[n], 7 + n);
        fillPattern(u.microMem, memSizes[n], 9 + n);
    }
    std::vector<uint8_t> stream;
    TestArchive writer(stream, true);
    freezeVuMicro(writer);
    // 7 bytes of tag, then per unit acc (16), instrWord (4), both memories, vf (512) and vi (512):
    // 7 + 0x2414 + 0x8414 = 0xa82f.
    ASSERT_EQ(stream.size(), 0xa82fu);
    EXPECT_EQ(std::string(stream.begin(), stream.begin() + 7), "vuMicro");
    struct Field {
        uint32_t offset;
        const void* data;
        uint32_t size;
    };
    // There is no padding between fields: each offset is the one before plus its size, such as
    // 0x001b + 4096 = 0x101b. Reordering or resizing a field changes the saved format and fails
    // here.
    const Field fields[] = {
        {0x0007, &vu0State.acc, 16},        {0x0017, &vu0State.instrWord, 4},
        {0x001b, vu0State.dataMem, 4096},   {0x101b, vu0State.microMem, 4096},
        {0x201b, vu0State.vf, 512},         {0x221b, vu0State.vi, 512},
        {0x241b, &vu1State->acc, 16},       {0x242b, &vu1State->instrWord, 4},
        {0x242f, vu1State->dataMem, 16384}, {0x642f, vu1State->microMem, 16384},
        {0xa42f, vu1State->vf, 512},        {0xa62f, vu1State->vi, 512},
    };
    for (const Field& f : fields)
        EXPECT_EQ(std::memcmp(stream.data() + f.offset, f.data, f.size), 0) << std::hex << f.offset;

    // Everything changes after the save; a load brings back only the section's fields.
    std::vector<VuUnitState> saved = {vu0State, *vu1State};
    // The saved structs hold pointers into the live block, so the memories need their own copy.
    std::vector<uint8_t> savedMem(vuMemBlock, vuMemBlock + kVuMemBlockSize);
    for (int n = 0; n < 2; ++n) {
        scribble(*units[n], uint8_t(0x90 + n));
        std::memset(units[n]->dataMem, 0xee, memSizes[n]);
        std::memset(units[n]->microMem, 0xdd, memSizes[n]);
    }
    std::vector<VuUnitState> live = {vu0State, *vu1State};
    TestArchive reader(stream, false);
    freezeVuMicro(reader);
    EXPECT_EQ(reader.position(), stream.size());
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const VuUnitState& u = *units[n];
        EXPECT_EQ(std::memcmp(u.vf, saved[n].vf, sizeof(u.vf)), 0);
        EXPECT_EQ(std::memcmp(u.vi, saved[n].vi, sizeof(u.vi)), 0);
        EXPECT_EQ(std::memcmp(&u.acc, &saved[n].acc, sizeof(u.acc)), 0);
        EXPECT_EQ(u.instrWord, saved[n].instrWord);
        EXPECT_EQ(std::memcmp(u.dataMem, n == 0 ? &savedMem[0x1000] : &savedMem[0x9800], memSizes[n]), 0);
        EXPECT_EQ(std::memcmp(u.microMem, n == 0 ? &savedMem[0] : &savedMem[0x5800], memSizes[n]), 0);
        // Not in the section: the live values stay.
        EXPECT_EQ(std::memcmp(&u.fdiv, &live[n].fdiv, sizeof(u.fdiv)), 0);
        EXPECT_EQ(std::memcmp(&u.q, &live[n].q, sizeof(u.q)), 0);
        EXPECT_EQ(u.cycle, live[n].cycle);
        EXPECT_EQ(u.statusFlag, live[n].statusFlag);
        EXPECT_EQ(u.endCountdown, live[n].endCountdown);
    }
    vuMicroStateReset();
}

TEST_F(VuMachine, EeStoresReachVuDataMemory)
{
    // 0xb1004000 is the uncached address of physical 0x11004000, the start of VU0's data window;
    // VU1's starts at 0x1100c000.
    vtlbWrite32(0xb1004000, 0xa1b2c3d4);
    vtlbWrite32(0xb100c010, 0x01020304);
    uint32_t w0, w1;
    std::memcpy(&w0, vu0State.dataMem, 4);
    std::memcpy(&w1, vu1State->dataMem + 0x10, 4);
    EXPECT_EQ(w0, 0xa1b2c3d4u);
    EXPECT_EQ(w1, 0x01020304u);
    // VU0's 0x1000 bytes repeat within their window: 0x11005010 is 0x1010 in, which folds to 0x10.
    // VU1's memory fills its window, so 0x3ff0 stays as it is.
    EXPECT_EQ(vtlbPhysToHost(0x11005010), vu0State.dataMem + 0x10);
    EXPECT_EQ(vtlbPhysToHost(0x1100fff0), vu1State->dataMem + 0x3ff0);
}

TEST_F(VuMachine, ChangedMicroMemoryReachesTheProvidersInvalidate)
{
    struct Case {
        uint8_t failMask;
        bool reaches;
    };
    // A fail mask of 6 (2 + 4) puts both units on their interpreters, so the same stores must
    // leave the fake untouched.
    for (const Case& c : {Case{0, true}, Case{6, false}}) {
        SCOPED_TRACE(int(c.failMask));
        emuSettings.Options = optVu0Rec | optVu1Rec | optVu0MicroVU | optVu1MicroVU;
        sysRecFailMask = c.failMask;
        // The virtual map takes the window handlers when the memory map is built.
        memColdReset();
        // Zeroes micro memory, so the first store really changes a word; the fake is cleared
        // afterwards to drop whatever was logged up to then.
        vuMicroStateReset();
        fakeMicroVu = {};
        vtlbWrite32(0xb100000c, 0x12345678);
        vtlbWrite32(0xb100000c, 0x12345678); // unchanged: nothing to drop
        vtlbWrite32(0xb1008ff0, 0x9abcdef0);
        uint32_t w0, w1;
        std::memcpy(&w0, vu0State.microMem + 0xc, 4);
        std::memcpy(&w1, vu1State->microMem + 0xff0, 4);
        EXPECT_EQ(w0, 0x12345678u);
        EXPECT_EQ(w1, 0x9abcdef0u);
        EXPECT_EQ(fakeMicroVu.calls, (c.reaches ? Calls{"invalidate 0", "invalidate 1"} : Calls{}));
    }
}

} // namespace
