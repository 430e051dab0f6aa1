// The memory-access code generator: the dispatch stubs and their handler-call routine, the
// per-site records that give a handler the guest pc of its access, the inline lookup and the
// constant-address forms, and the fault paths of the handler calls.
#include <cstddef>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "ee/exceptions.h"
#include "ee/memory.h"
#include "ee/registers.h"
#include "ee/vtlb.h"
#include "foundation/exceptions.h"
#include "foundation/hostmem.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_rec.h"
#include "recompiler/ee_rec_hooks.h"
#include "recompiler/rec_call.h"
#include "recompiler/simd_cache.h"
#include "recompiler/vtlb_codegen.h"
#include "recompiler/x86_cache.h"
#include "settings/settings.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/output.h"

uint8_t* vtlbStubBuffer;
RecQword recDummyQword;

namespace {

constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kIntcStat = 0x1000f000;
constexpr uint32_t kFxsaveBytes = 512;
constexpr uint32_t kSaveDepth = 16;

// Page 0 the stubs, page 1 the handler-call routine.
uint8_t* stubPages;
uint8_t* simdCallRoutine;

// The save stack of handler calls: one spare area past the last usable one, since the
// depth check runs after the save.
alignas(16) uint8_t simdSaveAreas[kSaveDepth + 1][kFxsaveBytes];
uint32_t simdSaveTop = uint32_t(uintptr_t(simdSaveAreas[0]));

uint32_t addr32(const void* p)
{
    return uint32_t(uintptr_t(p));
}

// What the handler-call routine saves around a site's handler; a site it cannot find gets
// the whole x87/MMX/XMM state saved by FXSAVE. SIMD registers are caller-saved: only those
// the caches hold at the site carry guest values.
enum SaveKind : uint8_t {
    kSaveXmm = 2, // the XMM cache holds registers
    kSaveMmx = 4, // the MMX cache holds registers (EMMS follows the save)
    kSaveEmms = 8, // MMX in use with nothing cached: EMMS only
};

// One handler call in compiled code, keyed by the address its stub returns to.
struct Site {
    uint32_t returnPoint; // first: the routine compares it with EBX
    uint32_t pc; // the guest pc past the access
    uint32_t faultPath; // where the block goes on when the call faulted
    uint8_t delay; // in a delay slot: branchPending 1 during the call
    uint8_t saveKind;
};

// Sites are found from their return point through a table over the code buffer with one
// entry per 16 bytes: two return points are always further apart than that (the shortest
// handler call is 17 bytes), so an entry holds at most one site; a clash goes to the map.
// The handler-call routine reads the table before any C++ runs and hands the site on.
constexpr uint32_t kSiteGranule = 16;
constexpr uint32_t kSiteEntries = kRecCodeSize / kSiteGranule;
Site* siteRef[kSiteEntries];
std::deque<Site> siteStore; // stays in place as it grows
std::unordered_map<uint32_t, Site> siteClashes;
uint32_t lastSite;

int32_t siteEntry(uint32_t returnPoint)
{
    const uint32_t offset = returnPoint - addr32(recCodeBase);
    return recCodeBase != nullptr && offset < kRecCodeSize ? int32_t(offset / kSiteGranule) : -1;
}

Site* findSite(uint32_t returnPoint)
{
    const int32_t e = siteEntry(returnPoint);
    if (e >= 0 && siteRef[e] != nullptr && siteRef[e]->returnPoint == returnPoint)
        return siteRef[e];
    const auto found = siteClashes.find(returnPoint);
    return found != siteClashes.end() ? &found->second : nullptr;
}

void clearSites()
{
    for (const Site& site : siteStore) {
        const int32_t e = siteEntry(site.returnPoint);
        if (e >= 0)
            siteRef[e] = nullptr;
    }
    siteStore.clear();
    siteClashes.clear();
}

uint8_t saveKindHere()
{
    uint8_t kind = 0;
    for (const XmmCacheSlot& x : xmmCache)
        if (x.inUse != 0)
            kind |= kSaveXmm;
    for (const MmxCacheSlot& m : mmxCache)
        if (m.inUse != 0)
            kind |= kSaveMmx;
    if ((kind & kSaveMmx) == 0 && mmxStateUsed != 0)
        kind |= kSaveEmms;
    return kind;
}

void addSite(const Site& site)
{
    const int32_t e = siteEntry(site.returnPoint);
    if (e < 0 || siteRef[e] != nullptr) {
        siteClashes[site.returnPoint] = site;
        return;
    }
    siteStore.push_back(site);
    siteRef[e] = &siteStore.back();
}

// The compile state at a handler call of the block being compiled, from which its fault
// path is emitted once the block is complete.
struct FaultState {
    void (*thunk)(); // a misaligned access: the interpreter routine's guard, else null
    uint32_t* jumpField; // the misaligned test's jump
    uint32_t code;
    uint8_t delay;
    uint32_t returnPoint;
    uint32_t cycles;
    uint32_t pc;
    EeInstInfo* instInfo;
    X86CacheSlot x86[8];
    MmxCacheSlot mmx[8];
    XmmCacheSlot xmm[8];
    int32_t xmmTypes[8];
    uint32_t constMask, constFlushed;
    uint64_t constValue[32];
    uint32_t upperLive, upperLivePrev, signExt, signExtPrev;
    uint16_t mmxUsed;
};
std::vector<FaultState> pendingFaults;
uint8_t* pendingBlock; // the block start the pending states belong to

// ---- handler calls ----

template <int S, int M> uint32_t callHandler(uint32_t id, uint32_t addr, uint32_t value)
{
    uint64_t* buffer = reinterpret_cast<uint64_t*>(uintptr_t(value));
    if constexpr (M == 0) {
        if constexpr (S == 0)
            return vtlbHandlers.r8[id](addr);
        else if constexpr (S == 1)
            return vtlbHandlers.r16[id](addr);
        else if constexpr (S == 2)
            return vtlbHandlers.r32[id](addr);
        else if constexpr (S == 3)
            vtlbHandlers.r64[id](addr, buffer);
        else
            vtlbHandlers.r128[id](addr, buffer);
    } else {
        if constexpr (S == 0)
            vtlbHandlers.w8[id](addr, uint8_t(value));
        else if constexpr (S == 1)
            vtlbHandlers.w16[id](addr, uint16_t(value));
        else if constexpr (S == 2)
            vtlbHandlers.w32[id](addr, value);
        else if constexpr (S == 3)
            vtlbHandlers.w64[id](addr, buffer);
        else
            vtlbHandlers.w128[id](addr, buffer);
    }
    return 0;
}

// Entered by the stubs through the handler-call routine: the result in EAX, and in EDX the
// fault path to leave through, or 0 to return to the block.
// site: what the handler-call routine found for the return point, or null.
template <int S, int M>
uint64_t stubThunk(uint32_t id, uint32_t addr, uint32_t value, uint32_t returnPoint, const Site* site)
{
    if (site == nullptr)
        site = findSite(returnPoint);
    if (site != nullptr) {
        cpuRegs.pc = site->pc;
        if (site->delay != 0)
            cpuRegs.branchPending = 1;
    }
    cpuAccessFaulted = 0;
    uint32_t result = 0;
    try {
        if (simdSaveTop > addr32(simdSaveAreas[kSaveDepth - 1]))
            throw Exception::LogicError("EE recompiler: handler calls nest too deeply");
        result = callHandler<S, M>(id, addr, value);
    } catch (...) {
        recCallKeepException();
    }
    uint32_t exit = 0;
    // A guest exception (the handler's own TLB miss, or an interrupt a register write let
    // through) moved pc: the block goes on at the vector.
    const bool moved = site != nullptr && cpuRegs.pc != site->pc;
    if (cpuAccessFaulted != 0 || recCallPending != 0 || moved) {
        exit = site != nullptr && site->faultPath != 0 ? site->faultPath : addr32(recCallPendingExit);
        if (site == nullptr && recCallPending == 0) {
            // No record of the access: nothing is known to resume at; stop the run.
            try {
                throw Exception::LogicError("EE recompiler: a handler call without its site record faulted");
            } catch (...) {
                recCallKeepException();
            }
        }
    } else if (site != nullptr && site->delay != 0) {
        cpuRegs.branchPending = 0;
    }
    return (uint64_t(exit) << 32) | result;
}

using StubThunk = uint64_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, const Site*);
const StubThunk kThunks[2][5] = {
    { stubThunk<0, 0>, stubThunk<1, 0>, stubThunk<2, 0>, stubThunk<3, 0>, stubThunk<4, 0> },
    { stubThunk<0, 1>, stubThunk<1, 1>, stubThunk<2, 1>, stubThunk<3, 1>, stubThunk<4, 1> },
};

void write8(uint8_t b)
{
    emitWrite8(b);
}
void write32(uint32_t v)
{
    emitWrite32(v);
}
void writeBytes(std::initializer_list<uint8_t> bytes)
{
    for (uint8_t b : bytes)
        write8(b);
}

// Offsets in one 512-byte area of the save stack for the partial saves.
constexpr uint32_t kAreaXmm = 0; // eight 16-byte registers
constexpr uint32_t kAreaMmx = 128; // eight 8-byte registers
constexpr uint32_t kAreaMxcsr = 192;
constexpr uint32_t kAreaMxcsrAfter = 196;
constexpr uint32_t kAreaSite = 204;

constexpr int kRegEcx = 1;
constexpr int kRegEdx = 2;

// [base + disp32] with a register field.
void atBase(int base, int reg, uint32_t disp)
{
    write8(uint8_t(0x80 | (reg << 3) | base));
    write32(disp);
}

// The thunk in EAX with the stub's four arguments and the site: PUSH site (pushSite);
// PUSH dword [ESP+20] four times; CALL EAX; ADD ESP, 20.
template <typename PushSite> void emitThunkCall(PushSite pushSite)
{
    pushSite();
    for (int k = 0; k < 4; ++k)
        writeBytes({ 0xff, 0x74, 0x24, 0x14 }); // PUSH dword [ESP+20]
    writeBytes({ 0xff, 0xd0 }); // CALL EAX
    writeBytes({ 0x83, 0xc4, 0x14 }); // ADD ESP, 20
}

void emitPop(uint32_t top)
{
    writeBytes({ 0x8b, 0x0d }); // MOV ECX, [top]
    write32(top);
    writeBytes({ 0x8d, 0x89 }); // LEA ECX, [ECX - 512]
    write32(uint32_t(-int32_t(kFxsaveBytes)));
    writeBytes({ 0x89, 0x0d }); // MOV [top], ECX
    write32(top);
}

// One partial form of the routine for a site found in the table, its record in EDX: MXCSR,
// the XMM and MMX registers when the caches hold some, EMMS when MMX is in use (the handler
// finds the x87 unit empty; without MMX in use it is empty already). MXCSR is reloaded only
// when the handler changed it. There is one form per save kind, so none tests the kind.
void emitPartialSave(uint32_t top, uint8_t kind)
{
    const bool xmm = (kind & kSaveXmm) != 0;
    const bool mmx = (kind & kSaveMmx) != 0;
    writeBytes({ 0x8b, 0x0d }); // MOV ECX, [top]
    write32(top);
    write8(0x89); // MOV [ECX + site], EDX
    atBase(kRegEcx, kRegEdx, kAreaSite);
    writeBytes({ 0x0f, 0xae }); // STMXCSR [ECX + before]
    atBase(kRegEcx, 3, kAreaMxcsr);
    if (xmm)
        for (int x = 0; x < 8; ++x) {
            writeBytes({ 0x0f, 0x29 }); // MOVAPS [ECX + disp], xmm
            atBase(kRegEcx, x, kAreaXmm + 16u * uint32_t(x));
        }
    if (mmx)
        for (int m = 0; m < 8; ++m) {
            writeBytes({ 0x0f, 0x7f }); // MOVQ [ECX + disp], mm
            atBase(kRegEcx, m, kAreaMmx + 8u * uint32_t(m));
        }
    if ((kind & (kSaveMmx | kSaveEmms)) != 0)
        writeBytes({ 0x0f, 0x77 }); // EMMS
    writeBytes({ 0x8d, 0x89 }); // LEA ECX, [ECX + 512]
    write32(kFxsaveBytes);
    writeBytes({ 0x89, 0x0d }); // MOV [top], ECX
    write32(top);
    emitThunkCall([] {
        writeBytes({ 0xff, 0xb1 }); // PUSH dword [ECX - 512 + site]
        write32(kAreaSite - kFxsaveBytes);
    });
    emitPop(top);
    // A handler may return with MMX in use (MMX code without EMMS): unless the saved MMX
    // registers come back below, the x87 unit is left empty as the site had it or as its
    // next call expects.
    if (!mmx)
        writeBytes({ 0x0f, 0x77 }); // EMMS
    writeBytes({ 0x0f, 0xae }); // STMXCSR [ECX + after]
    atBase(kRegEcx, 3, kAreaMxcsrAfter);
    write8(0x52); // PUSH EDX
    write8(0x8b); // MOV EDX, [ECX + after]
    atBase(kRegEcx, kRegEdx, kAreaMxcsrAfter);
    write8(0x3b); // CMP EDX, [ECX + before]
    atBase(kRegEcx, kRegEdx, kAreaMxcsr);
    write8(0x5a); // POP EDX
    uint8_t* same = emitJump8(kCondE, 0);
    writeBytes({ 0x0f, 0xae }); // LDMXCSR [ECX + before]
    atBase(kRegEcx, 2, kAreaMxcsr);
    patchJump8(same);
    if (xmm)
        for (int x = 0; x < 8; ++x) {
            writeBytes({ 0x0f, 0x28 }); // MOVAPS xmm, [ECX + disp]
            atBase(kRegEcx, x, kAreaXmm + 16u * uint32_t(x));
        }
    if (mmx)
        for (int m = 0; m < 8; ++m) {
            writeBytes({ 0x0f, 0x6f }); // MOVQ mm, [ECX + disp]
            atBase(kRegEcx, m, kAreaMmx + 8u * uint32_t(m));
        }
    write8(0xc3); // RET
}

// The partial forms by save kind / 2 (bit 0 XMM, bit 1 MMX, bit 2 EMMS only).
uint32_t partialForms[8];

// Saves the SIMD state on the save stack, calls the thunk in EAX with the four arguments
// the stub pushed and the site, and restores the state; EAX and EDX come back from the
// thunk. The site table (found from the return point in EBX) tells how much to save: a
// return point it does not hold gets the whole x87/MMX/XMM state saved by FXSAVE and the
// x87 stack emptied, and the thunk looks its site up itself.
void emitSimdCallRoutine()
{
    const uint32_t top = addr32(&simdSaveTop);
    writeBytes({ 0x89, 0xd9 }); // MOV ECX, EBX
    writeBytes({ 0x2b, 0x0d }); // SUB ECX, [recCodeBase]
    write32(addr32(&recCodeBase));
    writeBytes({ 0x81, 0xf9 }); // CMP ECX, kRecCodeSize
    write32(kRecCodeSize);
    uint8_t* outside = emitJump8(kCondAE, 0);
    writeBytes({ 0xc1, 0xe9, 0x04 }); // SHR ECX, 4
    writeBytes({ 0x8b, 0x14, 0x8d }); // MOV EDX, [ECX*4 + siteRef]
    write32(addr32(siteRef));
    writeBytes({ 0x85, 0xd2 }); // TEST EDX, EDX
    uint8_t* none = emitJump8(kCondE, 0);
    writeBytes({ 0x39, 0x1a }); // CMP [EDX], EBX
    uint32_t* found = emitJump32(kCondE, 0);

    patchJump8(outside);
    patchJump8(none);
    writeBytes({ 0x8b, 0x0d }); // MOV ECX, [top]
    write32(top);
    writeBytes({ 0x0f, 0xae, 0x01 }); // FXSAVE [ECX]
    writeBytes({ 0x8d, 0x89 }); // LEA ECX, [ECX + 512]
    write32(kFxsaveBytes);
    writeBytes({ 0x89, 0x0d }); // MOV [top], ECX
    write32(top);
    writeBytes({ 0x0f, 0x77 }); // EMMS
    emitThunkCall([] { writeBytes({ 0x6a, 0x00 }); }); // PUSH 0: no site
    emitPop(top);
    writeBytes({ 0x0f, 0xae, 0x09 }); // FXRSTOR [ECX]
    write8(0xc3); // RET

    patchJump32(found);
    writeBytes({ 0x0f, 0xb6, 0x4a, uint8_t(offsetof(Site, saveKind)) }); // MOVZX ECX, byte [EDX + kind]
    writeBytes({ 0xff, 0x24, 0x4d }); // JMP [ECX*2 + forms]: the kind's even, so forms[kind / 2]
    write32(addr32(partialForms));
    for (uint8_t k = 0; k < 8; ++k) {
        partialForms[k] = addr32(emitGetOutPtr());
        emitPartialSave(top, uint8_t(k * 2));
    }
    if (emitGetOutPtr() > simdCallRoutine + kPage)
        throw Exception::LogicError("vtlb: the handler-call routine overruns its page");
}

// Entered by a JL/JS from the lookup with EAX the map entry (its low byte the handler set)
// and ECX the address plus the entry; EBX holds the return point.
void emitStub(int s, int m)
{
    writeBytes({ 0x0f, 0xb6, 0xc0 }); // MOVZX EAX, AL
    writeBytes({ 0x81, 0xe9, 0x00, 0x00, 0x00, 0x80 }); // SUB ECX, 0x80000000
    writeBytes({ 0x29, 0xc1 }); // SUB ECX, EAX
    writeBytes({ 0x53, 0x52, 0x51, 0x50 }); // PUSH EBX; PUSH EDX; PUSH ECX; PUSH EAX
    write8(0xb8); // MOV EAX, thunk
    write32(addr32(reinterpret_cast<const void*>(kThunks[m][s])));
    emitCALL_rel32(simdCallRoutine);
    writeBytes({ 0x83, 0xc4, 0x10 }); // ADD ESP, 16
    writeBytes({ 0x85, 0xd2 }); // TEST EDX, EDX
    writeBytes({ 0x75, 0x02 }); // JNZ +2
    writeBytes({ 0xff, 0xe3 }); // JMP EBX
    writeBytes({ 0xff, 0xe2 }); // JMP EDX
}

uint8_t* stubOf(int s, int m)
{
    return vtlbStubBuffer + (uint32_t(s) + 5u * uint32_t(m)) * kVtlbStubSpacing;
}

int sizeIndex(int bits)
{
    switch (bits) {
    case 8:
        return 0;
    case 16:
        return 1;
    case 32:
        return 2;
    case 64:
        return 3;
    case 128:
        return 4;
    default:
        throw Exception::LogicError("Incorrect usage of jNO_DEFAULT detected (default case is not unreachable!)");
    }
}

// ---- sites and fault paths ----

void recordState(uint32_t returnPoint, void (*thunk)(), uint32_t* jumpField)
{
    if (pendingBlock != recCodePtr) {
        pendingFaults.clear();
        pendingBlock = recCodePtr;
    }
    FaultState f;
    f.thunk = thunk;
    f.jumpField = jumpField;
    f.code = cpuRegs.code;
    f.delay = recInDelaySlot;
    f.returnPoint = returnPoint;
    f.cycles = eeScaleBlockCyclesMin1();
    f.pc = recPc;
    f.instInfo = curInstInfo;
    std::memcpy(f.x86, x86Cache, sizeof(f.x86));
    std::memcpy(f.mmx, mmxCache, sizeof(f.mmx));
    std::memcpy(f.xmm, xmmCache, sizeof(f.xmm));
    std::memcpy(f.xmmTypes, xmmRegDataType, sizeof(f.xmmTypes));
    f.constMask = constGprMask;
    f.constFlushed = constGprFlushed;
    std::memcpy(f.constValue, constGprValue, sizeof(f.constValue));
    f.upperLive = gprUpperLiveMask;
    f.upperLivePrev = gprUpperLiveMaskPrev;
    f.signExt = gprSignExtMask;
    f.signExtPrev = gprSignExtMaskPrev;
    f.mmxUsed = mmxStateUsed;
    pendingFaults.push_back(f);
}

void recordSite(uint32_t returnPoint)
{
    if (returnPoint <= lastSite)
        clearSites(); // the code buffer was rewound
    lastSite = returnPoint;
    addSite({ returnPoint, recPc, 0, recInDelaySlot, saveKindHere() });
    recordState(returnPoint, nullptr, nullptr);
}

// ---- operands of the generated accesses ----

// A memory operand: [reg] for reg 0-7 (not ESP or EBP), else the absolute address.
struct Mem {
    int reg;
    uint32_t abs;
};
Mem atReg(int reg)
{
    return { reg, 0 };
}
Mem atAbs(uint32_t abs)
{
    return { -1, abs };
}

void modrm(int reg, const Mem& m, int32_t disp = 0)
{
    if (m.reg < 0) {
        write8(uint8_t((reg << 3) | 5));
        write32(m.abs + uint32_t(disp));
    } else if (disp == 0) {
        write8(uint8_t((reg << 3) | m.reg));
    } else {
        write8(uint8_t(0x40 | (reg << 3) | m.reg));
        write8(uint8_t(disp));
    }
}

void copy64(const Mem& dst, const Mem& src)
{
    if (xmmHasFreeSlot()) {
        const int t = xmmAllocTemp(0, -1);
        writeBytes({ 0xf3, 0x0f, 0x7e }); // MOVQ xmm, m64
        modrm(t, src);
        writeBytes({ 0x66, 0x0f, 0xd6 }); // MOVQ m64, xmm
        modrm(t, dst);
        xmmFreeSlot(t);
        return;
    }
    for (int32_t half = 0; half < 8; half += 4) {
        write8(0x8b); // MOV EAX, m32
        modrm(0, src, half);
        write8(0x89); // MOV m32, EAX
        modrm(0, dst, half);
    }
}

// Unaligned moves: LQC2 and SQC2 addresses keep their low bits, as the interpreter's.
alignas(16) uint8_t copyStash[16];
void copy128(const Mem& dst, const Mem& src)
{
    const bool own = xmmHasFreeSlot();
    const int t = own ? xmmAllocTemp(0, -1) : 0;
    if (!own) {
        writeBytes({ 0x0f, 0x29 }); // MOVAPS [stash], xmm0
        modrm(0, atAbs(addr32(copyStash)));
    }
    writeBytes({ 0x0f, 0x10 }); // MOVUPS xmm, m128
    modrm(t, src);
    writeBytes({ 0x0f, 0x11 }); // MOVUPS m128, xmm
    modrm(t, dst);
    if (own) {
        xmmFreeSlot(t);
    } else {
        writeBytes({ 0x0f, 0x28 }); // MOVAPS xmm0, [stash]
        modrm(0, atAbs(addr32(copyStash)));
    }
}

constexpr int kEcx = 1;
constexpr int kEdx = 2;

// The access itself on a host address: [ECX] for the dynamic forms, absolute for the
// constant ones. Reads leave 8-32 bits in EAX; 64 and 128 bits move between there and [EDX].
void emitDirect(int bits, int mode, bool signExtend, const Mem& at)
{
    if (mode == 0) {
        switch (bits) {
        case 8:
            writeBytes({ 0x0f, uint8_t(signExtend ? 0xbe : 0xb6) });
            modrm(0, at);
            break;
        case 16:
            writeBytes({ 0x0f, uint8_t(signExtend ? 0xbf : 0xb7) });
            modrm(0, at);
            break;
        case 32:
            write8(0x8b);
            modrm(0, at);
            break;
        case 64:
            copy64(atReg(kEdx), at);
            break;
        default:
            copy128(atReg(kEdx), at);
            break;
        }
        return;
    }
    switch (bits) {
    case 8:
        write8(0x88);
        modrm(kEdx, at);
        break;
    case 16:
        writeBytes({ 0x66, 0x89 });
        modrm(kEdx, at);
        break;
    case 32:
        write8(0x89);
        modrm(kEdx, at);
        break;
    case 64:
        copy64(at, atReg(kEdx));
        break;
    default:
        copy128(at, atReg(kEdx));
        break;
    }
}

// Generated code clobbers EAX-EDX: nothing may stay cached there.
void freeScratch()
{
    for (int r = 0; r < 4; ++r)
        if (x86Cache[r].inUse != 0)
            x86FreeSlot(r);
}

// MOVSX or MOVZX EAX, AL / AX at a handler's return point.
void emitExtend(int bits, bool signExtend)
{
    if (bits == 8)
        writeBytes({ 0x0f, uint8_t(signExtend ? 0xbe : 0xb6), 0xc0 });
    else if (bits == 16)
        writeBytes({ 0x0f, uint8_t(signExtend ? 0xbf : 0xb7), 0xc0 });
}

void emitDyn(int bits, int mode, bool signExtend, bool extend)
{
    const int s = sizeIndex(bits);
    freeScratch();
    writeBytes({ 0x89, 0xc8 }); // MOV EAX, ECX
    writeBytes({ 0xc1, 0xe8, 0x0c }); // SHR EAX, 12
    writeBytes({ 0x8b, 0x04, 0x85 }); // MOV EAX, [EAX*4 + vtlbVirtMap]
    write32(addr32(vtlbVirtMap));
    write8(0xbb); // MOV EBX, return point
    uint8_t* retImm = emitGetOutPtr();
    write32(0);
    writeBytes({ 0x01, 0xc1 }); // ADD ECX, EAX
    // Handler targets are negative; on the top page one can carry past 2^32 to below
    // kVtlbDirectMin, so the test is a signed compare rather than the sign alone.
    writeBytes({ 0x81, 0xf9 }); // CMP ECX, kVtlbDirectMin
    write32(uint32_t(kVtlbDirectMin));
    emitJumpTo(kCondL, stubOf(s, mode));
    emitDirect(bits, mode, signExtend, atReg(kEcx));
    uint8_t* ret = emitGetOutPtr();
    std::memcpy(retImm, &ret, 4);
    recordSite(addr32(ret));
    // The thunks return 8- and 16-bit results zero-extended; a signed load extends here.
    if (extend && signExtend)
        emitExtend(bits, true);
}

// A constant address on a handler page: the stub's entry state built from immediates.
void emitConstHandler(int bits, int mode, bool signExtend, uint32_t sum, int32_t entry)
{
    const int s = sizeIndex(bits);
    write8(0xb9); // MOV ECX, address + entry
    write32(sum);
    write8(0xb8); // MOV EAX, entry
    write32(uint32_t(entry));
    write8(0xbb); // MOV EBX, return point
    uint8_t* retImm = emitGetOutPtr();
    write32(0);
    emitJumpTo(kJumpAlways, stubOf(s, mode));
    uint8_t* ret = emitGetOutPtr();
    std::memcpy(retImm, &ret, 4);
    recordSite(addr32(ret));
    if (mode == 0 && signExtend)
        emitExtend(bits, true);
}

void emitConst(int bits, int mode, bool signExtend, uint32_t address)
{
    freeScratch();
    const int32_t e = vtlbVirtMap[address >> 12];
    const uint32_t p = address + uint32_t(e);
    if (int32_t(p) >= kVtlbDirectMin) {
        emitDirect(bits, mode, signExtend, atAbs(p));
        return;
    }
    // An unmapped page (or one beyond the physical space) may be mapped by a TLB write
    // before the access runs, even in the same block: it is looked up at run time.
    const int id = int(uint32_t(e) & 0xff);
    if (id == vtlbMissUserId || id == vtlbMissKernelId || id == vtlbBusErrorLowId || id == vtlbBusErrorHighId) {
        write8(0xb9); // MOV ECX, address
        write32(address);
        emitDyn(bits, mode, signExtend, mode == 0);
        return;
    }
    const uint32_t physical = p - (uint32_t(e) & 0xff) - 0x80000000u;
    if (mode == 0 && bits == 32 && physical == kIntcStat && emuSettings.INTCSTATSlow == 0) {
        write8(0xa1); // MOV EAX, [memHw + 0xF000]
        write32(addr32(memHw + 0xf000));
        return;
    }
    emitConstHandler(bits, mode, signExtend, p, e);
}

} // namespace

void vtlbGenDispatchStubs()
{
    if (stubPages == nullptr) {
        stubPages = static_cast<uint8_t*>(hostPagesMap(nullptr, 2 * kPage));
        if (stubPages == nullptr)
            throw Exception::OutOfMemory("vtlb: failed to map the memory-access stub page.");
    }
    hostPagesAccess(stubPages, 2 * kPage, kPagesReadWrite, false);
    std::memset(stubPages, 0xcc, 2 * kPage);
    vtlbStubBuffer = stubPages;
    simdCallRoutine = stubPages + kPage;

    uint8_t* const saved = emitGetOutPtr();
    emitSetOutPtr(simdCallRoutine);
    emitSimdCallRoutine();
    for (int m = 0; m < 2; ++m)
        for (int s = 0; s < 5; ++s) {
            emitSetOutPtr(stubOf(s, m));
            emitStub(s, m);
        }
    emitSetOutPtr(saved);
    hostPagesAccess(stubPages, 2 * kPage, kPagesReadOnly, true);
    simdSaveTop = addr32(simdSaveAreas[0]);
}

uint32_t vtlbSimdSaveDepth()
{
    return (simdSaveTop - addr32(simdSaveAreas[0])) / kFxsaveBytes;
}

void vtlbEmitDynRead(int bits)
{
    emitDyn(bits, 0, false, false);
}

void vtlbEmitDynReadExt(int bits, bool signExtend)
{
    emitDyn(bits, 0, signExtend, true);
}

void vtlbEmitDynWrite(int bits)
{
    emitDyn(bits, 1, false, false);
}

void vtlbEmitConstRead(int bits, bool signExtend, uint32_t address)
{
    if (bits > 32)
        throw Exception::LogicError("Incorrect usage of jNO_DEFAULT detected (default case is not unreachable!)");
    emitConst(bits, 0, signExtend, address);
}

void vtlbEmitConstRead64(int bits, uint32_t address)
{
    if (bits != 64 && bits != 128)
        throw Exception::LogicError("Incorrect usage of jNO_DEFAULT detected (default case is not unreachable!)");
    emitConst(bits, 0, false, address);
}

void vtlbEmitConstWrite(int bits, uint32_t address)
{
    emitConst(bits, 1, false, address);
}

void vtlbEmitCopy64(int dstReg, int srcReg)
{
    copy64(atReg(dstReg), atReg(srcReg));
}

void vtlbEmitCopy128(int dstReg, int srcReg)
{
    copy128(atReg(dstReg), atReg(srcReg));
}

void vtlbEmitAlignCheck(uint32_t mask, void (*thunk)())
{
    freeScratch();
    writeBytes({ 0xf6, 0xc1, uint8_t(mask) }); // TEST CL, mask
    recordState(0, thunk, emitJump32(kCondNE, 0));
}

void vtlbEmitFaultPaths()
{
    if (pendingBlock != recCodePtr) {
        pendingFaults.clear();
        return;
    }
    for (const FaultState& f : pendingFaults) {
        std::memcpy(x86Cache, f.x86, sizeof(f.x86));
        std::memcpy(mmxCache, f.mmx, sizeof(f.mmx));
        std::memcpy(xmmCache, f.xmm, sizeof(f.xmm));
        std::memcpy(xmmRegDataType, f.xmmTypes, sizeof(f.xmmTypes));
        constGprMask = f.constMask;
        constGprFlushed = f.constFlushed;
        std::memcpy(constGprValue, f.constValue, sizeof(f.constValue));
        gprUpperLiveMask = f.upperLive;
        gprUpperLiveMaskPrev = f.upperLivePrev;
        gprSignExtMask = f.signExt;
        gprSignExtMaskPrev = f.signExtPrev;
        mmxStateUsed = f.mmxUsed;
        recPc = f.pc;
        curInstInfo = f.instInfo;

        const uint32_t path = addr32(emitGetOutPtr());
        if (f.jumpField != nullptr)
            patchJump32(f.jumpField);
        x86FreeAll();
        xmmFreeAll();
        mmxFreeAll();
        constFlushAll();
        recEmitEndMmx();
        if (f.thunk != nullptr) {
            // The interpreter's routine raises the address error with pc and the delay slot
            // as its own step has them.
            emitMOV_m32_i32(addr32(&cpuRegs.code), int32_t(f.code));
            emitMOV_m32_i32(addr32(&cpuRegs.pc), int32_t(f.pc));
            if (f.delay != 0)
                emitMOV_m32_i32(addr32(&cpuRegs.branchPending), 1);
            emitCALL_rel32(reinterpret_cast<const void*>(f.thunk));
        }
        // A thrown exception leaves through the run loop, a guest exception through the
        // dispatcher at its vector.
        writeBytes({ 0x80, 0x3d }); // CMP byte [recCallPending], 0
        write32(addr32(&recCallPending));
        write8(0);
        emitJumpTo(kCondNE, recCallPendingExit);
        writeBytes({ 0x81, 0x05 }); // ADD dword [cpuRegs.cycle], cycles
        write32(addr32(&cpuRegs.cycle));
        write32(f.cycles);
        emitJumpTo(kJumpAlways, eeRecDispatch);
        Site* site = f.thunk == nullptr ? findSite(f.returnPoint) : nullptr;
        if (site != nullptr)
            site->faultPath = path;
    }
    pendingFaults.clear();
    pendingBlock = nullptr;
}

void vtlbDropFaultPaths()
{
    pendingFaults.clear();
    pendingBlock = nullptr;
}
