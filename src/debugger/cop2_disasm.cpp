// VU0 macro instructions in EE code: the COP2 record decodes the rest of the word through
// four tables of its own.
#include "debugger/ee_disasm.h"

#include "ee/registers.h"
#include "foundation/format.h"

namespace {

using Routine = void (*)(std::string&);

// The decoders take the instruction word from cpuRegs.code and not from a parameter, so the caller
// must store it there before calling disasmCOP2. It is read again at each table step and for each
// field, so it must stay unchanged until the text is appended.
inline uint32_t code() { return cpuRegs.code; }
// One bit field serves several register files: bits 16-20 name a general, vector or integer
// register depending on which name table is indexed. The mask keeps the index within 0 to 31.
inline const char* gprRt() { return disasmGprNames[(code() >> 16) & 0x1f]; }
inline const char* vfFt() { return disasmVfNames[(code() >> 16) & 0x1f]; }
inline const char* vfFs() { return disasmVfNames[(code() >> 11) & 0x1f]; }
inline const char* vfFd() { return disasmVfNames[(code() >> 6) & 0x1f]; }
inline const char* viIt() { return disasmViNames[(code() >> 16) & 0x1f]; }
inline const char* viIs() { return disasmViNames[(code() >> 11) & 0x1f]; }
inline const char* viId() { return disasmViNames[(code() >> 6) & 0x1f]; }
inline uint32_t imm5() { return (code() >> 6) & 0x1f; }
// The order matters twice: a two-bit selector indexes it directly, 0 for x to 3 for w, and
// disasmDestMask maps bits 24 down to 21 onto it.
constexpr char kLetters[4] = {'x', 'y', 'z', 'w'};

// The signed 16-bit offset counts words from the one after disasmPc. With disasmPc 0x1000 and an
// offset field of 0xfffe, -2 words are -8 bytes and the target is 0xffc. The cast back to unsigned
// comes before the shift so that no negative value is shifted.
inline uint32_t branchTarget() { return disasmPc + 4 + (uint32_t(int32_t(int16_t(code() & 0xffff))) << 2); }

// Both directions of a move print the general register first, so the mnemonic alone tells which
// side is written. The control moves look up the same fs bits in the integer register names.
void qmfc2(std::string& out) { strAppendFormat(out, "qmfc2\t%s, %s", gprRt(), vfFs()); }
void cfc2(std::string& out) { strAppendFormat(out, "cfc2\t%s, %s", gprRt(), viIs()); }
void qmtc2(std::string& out) { strAppendFormat(out, "qmtc2\t%s, %s", gprRt(), vfFs()); }
void ctc2(std::string& out) { strAppendFormat(out, "ctc2\t%s, %s", gprRt(), viIs()); }

#define BC2(fn, mn)                                  \
    void fn(std::string& out)                        \
    {                                                \
        out += mn "\t";                              \
        disasmAppendTarget(out, branchTarget());     \
    }
BC2(bc2f, "bc2f")
BC2(bc2t, "bc2t")
BC2(bc2fl, "bc2fl")
BC2(bc2tl, "bc2tl")
#undef BC2

// Broadcast forms: the component letter is part of the mnemonic and follows ft.
#define BCAST4(fn, mn, tail)                                                                            \
    void fn##x(std::string& out) { strAppendFormat(out, mn "x.%s " tail "x", disasmDestMask(), vfFd(), vfFs(), vfFt()); } \
    void fn##y(std::string& out) { strAppendFormat(out, mn "y.%s " tail "y", disasmDestMask(), vfFd(), vfFs(), vfFt()); } \
    void fn##z(std::string& out) { strAppendFormat(out, mn "z.%s " tail "z", disasmDestMask(), vfFd(), vfFs(), vfFt()); } \
    void fn##w(std::string& out) { strAppendFormat(out, mn "w.%s " tail "w", disasmDestMask(), vfFd(), vfFs(), vfFt()); }
BCAST4(vadd, "vadd", "%s, %s, %s")
BCAST4(vsub, "vsub", "%s, %s, %s")
BCAST4(vmadd, "vmadd", "%s, %s, %s")
BCAST4(vmsub, "vmsub", "%s, %s, %s")
BCAST4(vmax, "vmax", "%s, %s, %s")
BCAST4(vmini, "vmini", "%s, %s, %s")
BCAST4(vmul, "vmul", "%s,%s,%s")
#undef BCAST4

#define FD_FS_FIXED(fn, mn, reg) \
    void fn(std::string& out) { strAppendFormat(out, mn ".%s %s,%s," reg, disasmDestMask(), vfFd(), vfFs()); }
FD_FS_FIXED(vmulq, "vmulq", "Q")
FD_FS_FIXED(vaddq, "vaddq", "Q")
FD_FS_FIXED(vmaddq, "vmaddq", "Q")
FD_FS_FIXED(vsubq, "vsubq", "Q")
FD_FS_FIXED(vmsubq, "vmsubq", "Q")
FD_FS_FIXED(vmaxi, "vmaxi", "I")
FD_FS_FIXED(vmuli, "vmuli", "I")
FD_FS_FIXED(vminii, "vminii", "I")
FD_FS_FIXED(vaddi, "vaddi", "I")
FD_FS_FIXED(vmaddi, "vmaddi", "I")
FD_FS_FIXED(vsubi, "vsubi", "I")
FD_FS_FIXED(vmsubi, "vmsubi", "I")
#undef FD_FS_FIXED

#define FD_FS_FT(fn, mn) \
    void fn(std::string& out) { strAppendFormat(out, mn ".%s %s, %s, %s", disasmDestMask(), vfFd(), vfFs(), vfFt()); }
FD_FS_FT(vadd, "vadd")
FD_FS_FT(vmadd, "vmadd")
FD_FS_FT(vmul, "vmul")
FD_FS_FT(vmax, "vmax")
FD_FS_FT(vsub, "vsub")
FD_FS_FT(vmsub, "vmsub")
FD_FS_FT(vmini, "vmini")
#undef FD_FS_FT
void vopmsub(std::string& out) { strAppendFormat(out, "vopmsub.xyz %s, %s, %s", vfFd(), vfFs(), vfFt()); }

// Integer registers have a single component, so no destination mask is printed; id, is and it come
// from the bits that hold fd, fs and ft elsewhere.
#define VI3(fn, mn) \
    void fn(std::string& out) { strAppendFormat(out, mn " %s, %s, %s", viId(), viIs(), viIt()); }
VI3(viadd, "viadd")
VI3(visub, "visub")
VI3(viand, "viand")
VI3(vior, "vior")
#undef VI3
void viaddi(std::string& out) { strAppendFormat(out, "viaddi %s, %s, 0x%x", viIt(), viIs(), imm5()); }
void vcallms(std::string& out) { out += "vcallms"; }
void callmsr(std::string& out) { out += "callmsr"; }

// SPECIAL2 members.
#define ACC_BCAST4(fn, mn)                                                                              \
    void fn##x(std::string& out) { strAppendFormat(out, mn "x.%s ACC,%s,%sx", disasmDestMask(), vfFs(), vfFt()); } \
    void fn##y(std::string& out) { strAppendFormat(out, mn "y.%s ACC,%s,%sy", disasmDestMask(), vfFs(), vfFt()); } \
    void fn##z(std::string& out) { strAppendFormat(out, mn "z.%s ACC,%s,%sz", disasmDestMask(), vfFs(), vfFt()); } \
    void fn##w(std::string& out) { strAppendFormat(out, mn "w.%s ACC,%s,%sw", disasmDestMask(), vfFs(), vfFt()); }
// In this group the fd bits are part of the table index, so no routine from here to the tables
// reads fd: the sums and products go to ACC, the conversions and moves to ft.
ACC_BCAST4(vadda, "vadda")
ACC_BCAST4(vsuba, "vsuba")
ACC_BCAST4(vmadda, "vmadda")
ACC_BCAST4(vmsuba, "vmsuba")
ACC_BCAST4(vmula, "vmula")
#undef ACC_BCAST4

#define FT_FS(fn, mn) \
    void fn(std::string& out) { strAppendFormat(out, mn ".%s %s, %s", disasmDestMask(), vfFt(), vfFs()); }
FT_FS(vitof0, "vitof0")
FT_FS(vitof4, "vitof4")
FT_FS(vitof12, "vitof12")
FT_FS(vitof15, "vitof15")
FT_FS(vftoi0, "vftoi0")
FT_FS(vftoi4, "vftoi4")
FT_FS(vftoi12, "vftoi12")
FT_FS(vftoi15, "vftoi15")
FT_FS(vabs, "vabs")
#undef FT_FS

#define ACC_FIXED(fn, mn, reg) \
    void fn(std::string& out) { strAppendFormat(out, mn ".%s ACC %s, " reg, disasmDestMask(), vfFs()); }
ACC_FIXED(vmulaq, "vmulaq", "Q")
ACC_FIXED(vaddaq, "vaddaq", "Q")
ACC_FIXED(vmaddaq, "vmaddaq", "Q")
ACC_FIXED(vsubaq, "vsubaq", "Q")
ACC_FIXED(vmsubaq, "vmsubaq", "Q")
ACC_FIXED(vmulai, "vmulai", "I")
ACC_FIXED(vaddai, "vaddai", "I")
ACC_FIXED(vmaddai, "vmaddai", "I")
ACC_FIXED(vsubai, "vsubai", "I")
ACC_FIXED(vmsubai, "vmsubai", "I")
#undef ACC_FIXED

#define ACC_FS_FT(fn, mn) \
    void fn(std::string& out) { strAppendFormat(out, mn ".%s ACC %s, %s", disasmDestMask(), vfFs(), vfFt()); }
ACC_FS_FT(vadda, "vadda")
ACC_FS_FT(vmadda, "vmadda")
ACC_FS_FT(vmula, "vmula")
ACC_FS_FT(vsuba, "vsuba")
ACC_FS_FT(vmsuba, "vmsuba")
#undef ACC_FS_FT

void vclip(std::string& out) { strAppendFormat(out, "vclip %sxyz, %sw", vfFs(), vfFt()); }
void vopmula(std::string& out) { strAppendFormat(out, "vopmula.xyz %sxyz, %sxyz", vfFs(), vfFt()); }
void vnop(std::string& out) { out += "vnop"; }
void vmove(std::string& out) { strAppendFormat(out, "vmove.%s, %s, %s", disasmDestMask(), vfFt(), vfFs()); }
void vmr32(std::string& out) { strAppendFormat(out, "vmr32.%s, %s, %s", disasmDestMask(), vfFt(), vfFs()); }
// Loads and stores use different fields: a load has its data register in ft and its address in is,
// a store has its data in fs and its address in it. A trailing ++ steps the address register after
// the access, a leading -- before it.
void vlqi(std::string& out) { strAppendFormat(out, "vlqi %s%s, (%s++)", vfFt(), disasmDestMask(), viIs()); }
void vsqi(std::string& out) { strAppendFormat(out, "vsqi %s%s, (%s++)", vfFs(), disasmDestMask(), viIt()); }
void vlqd(std::string& out) { strAppendFormat(out, "vlqd %s%s, (--%s)", vfFt(), disasmDestMask(), viIs()); }
void vsqd(std::string& out) { strAppendFormat(out, "vsqd %s%s, (--%s)", vfFs(), disasmDestMask(), viIt()); }
void vdiv(std::string& out)
{
    // The bits that hold the destination mask elsewhere hold two component selectors here, bits
    // 21-22 for fs and 23-24 for ft. With 1001 in bits 24 to 21, fs gets y (01) and ft gets z
    // (10).
    strAppendFormat(out, "vdiv Q, %s%c, %s%c", vfFs(), kLetters[(code() >> 21) & 3], vfFt(), kLetters[(code() >> 23) & 3]);
}
void vsqrt(std::string& out) { strAppendFormat(out, "vsqrt Q, %s%c", vfFt(), kLetters[(code() >> 23) & 3]); }
void vrsqrt(std::string& out)
{
    strAppendFormat(out, "vrsqrt Q, %s%c, %s%c", vfFs(), kLetters[(code() >> 21) & 3], vfFt(), kLetters[(code() >> 23) & 3]);
}
void vwaitq(std::string& out) { out += "vwaitq"; }
// One component moves into an integer register, so a single selector letter follows fs; vmfir goes
// the other way and can write several components, so it prints the whole mask.
void vmtir(std::string& out) { strAppendFormat(out, "vmtir %s, %s%c", viIt(), vfFs(), kLetters[(code() >> 21) & 3]); }
void vmfir(std::string& out) { strAppendFormat(out, "vmfir %s%s, %s", vfFt(), disasmDestMask(), viIs()); }
void vilwr(std::string& out) { strAppendFormat(out, "vilwr %s, (%s)%s", viIt(), viIs(), disasmDestMask()); }
void viswr(std::string& out) { strAppendFormat(out, "viswr %s, (%s)%s", viIt(), viIs(), disasmDestMask()); }
void vrnext(std::string& out) { strAppendFormat(out, "vrnext %s%s, R", viIt(), disasmDestMask()); }
void vrget(std::string& out) { strAppendFormat(out, "vrget %s%s, R", viIt(), disasmDestMask()); }
void vrinit(std::string& out) { strAppendFormat(out, "vrinit R, %s%s", viIs(), disasmDestMask()); }
void vrxor(std::string& out) { strAppendFormat(out, "vrxor R, %s%s", viIs(), disasmDestMask()); }

template <size_t N>
struct Table {
    Routine slot[N];
};

template <size_t N>
constexpr Table<N> makeTable(std::initializer_list<std::pair<int, Routine>> entries)
{
    Table<N> t{};
    // Filling each slot before the entries are placed means an unlisted encoding reaches
    // disasmCOP2_Unknown and never a null pointer.
    for (auto& s : t.slot)
        s = disasmCOP2_Unknown;
    // An index listed twice would keep the later routine. The tables are constexpr, so an index
    // beyond N stops the build instead of writing past the slots.
    for (const auto& [index, routine] : entries)
        t.slot[index] = routine;
    return t;
}

// Indexed by bits 21-25. From 16 up the top bit is set and the lower four are operand bits, the
// destination mask or the selectors, which is why all sixteen slots lead to the same routine.
constexpr Table<32> cop2Table = makeTable<32>({
    {1, qmfc2}, {2, cfc2}, {5, qmtc2}, {6, ctc2}, {8, disasmCOP2_BC2},
    {16, disasmCOP2_SPECIAL1}, {17, disasmCOP2_SPECIAL1}, {18, disasmCOP2_SPECIAL1}, {19, disasmCOP2_SPECIAL1},
    {20, disasmCOP2_SPECIAL1}, {21, disasmCOP2_SPECIAL1}, {22, disasmCOP2_SPECIAL1}, {23, disasmCOP2_SPECIAL1},
    {24, disasmCOP2_SPECIAL1}, {25, disasmCOP2_SPECIAL1}, {26, disasmCOP2_SPECIAL1}, {27, disasmCOP2_SPECIAL1},
    {28, disasmCOP2_SPECIAL1}, {29, disasmCOP2_SPECIAL1}, {30, disasmCOP2_SPECIAL1}, {31, disasmCOP2_SPECIAL1},
});

constexpr Table<4> bc2Table = makeTable<4>({{0, bc2f}, {1, bc2t}, {2, bc2fl}, {3, bc2tl}});

// Indexed by the low six bits. The first 28 slots come in fours whose low two bits are the
// broadcast component: 27 is 011011, group 6 (vmul) with component 3, so vmulw. The last four all
// go on to special2Table, whose index uses those two bits again.
constexpr Table<64> special1Table = makeTable<64>({
    {0, vaddx}, {1, vaddy}, {2, vaddz}, {3, vaddw}, {4, vsubx}, {5, vsuby}, {6, vsubz}, {7, vsubw},
    {8, vmaddx}, {9, vmaddy}, {10, vmaddz}, {11, vmaddw}, {12, vmsubx}, {13, vmsuby}, {14, vmsubz}, {15, vmsubw},
    {16, vmaxx}, {17, vmaxy}, {18, vmaxz}, {19, vmaxw}, {20, vminix}, {21, vminiy}, {22, vminiz}, {23, vminiw},
    {24, vmulx}, {25, vmuly}, {26, vmulz}, {27, vmulw}, {28, vmulq}, {29, vmaxi}, {30, vmuli}, {31, vminii},
    {32, vaddq}, {33, vmaddq}, {34, vaddi}, {35, vmaddi}, {36, vsubq}, {37, vmsubq}, {38, vsubi}, {39, vmsubi},
    {40, vadd}, {41, vmadd}, {42, vmul}, {43, vmax}, {44, vsub}, {45, vmsub}, {46, vopmsub}, {47, vmini},
    {48, viadd}, {49, visub}, {50, viaddi}, {52, viand}, {53, vior}, {56, vcallms}, {57, callmsr},
    {60, disasmCOP2_SPECIAL2}, {61, disasmCOP2_SPECIAL2}, {62, disasmCOP2_SPECIAL2}, {63, disasmCOP2_SPECIAL2},
});

constexpr Table<128> special2Table = makeTable<128>({
    {0, vaddax}, {1, vadday}, {2, vaddaz}, {3, vaddaw}, {4, vsubax}, {5, vsubay}, {6, vsubaz}, {7, vsubaw},
    {8, vmaddax}, {9, vmadday}, {10, vmaddaz}, {11, vmaddaw}, {12, vmsubax}, {13, vmsubay}, {14, vmsubaz},
    {15, vmsubaw}, {16, vitof0}, {17, vitof4}, {18, vitof12}, {19, vitof15}, {20, vftoi0}, {21, vftoi4},
    {22, vftoi12}, {23, vftoi15}, {24, vmulax}, {25, vmulay}, {26, vmulaz}, {27, vmulaw}, {28, vmulaq},
    {29, vabs}, {30, vmulai}, {31, vclip}, {32, vaddaq}, {33, vmaddaq}, {34, vaddai}, {35, vmaddai},
    {36, vsubaq}, {37, vmsubaq}, {38, vsubai}, {39, vmsubai}, {40, vadda}, {41, vmadda}, {42, vmula},
    {44, vsuba}, {45, vmsuba}, {46, vopmula}, {47, vnop}, {48, vmove}, {49, vmr32}, {52, vlqi}, {53, vsqi},
    {54, vlqd}, {55, vsqd}, {56, vdiv}, {57, vsqrt}, {58, vrsqrt}, {59, vwaitq}, {60, vmtir}, {61, vmfir},
    {62, vilwr}, {63, viswr}, {64, vrnext}, {65, vrget}, {66, vrinit}, {67, vrxor},
});

// Room for all four letters and the terminator. The one buffer is shared by all calls, so a
// returned mask holds until the next disasmDestMask call; each format above asks for it at most
// once.
char destText[5];

} // namespace

const char* disasmDestMask()
{
    char* p = destText;
    // Bit 24 is x and bit 21 is w, so the letters come out in xyzw order: bits 24 and 21 set give
    // "xw", and none set gives an empty string.
    for (int bit = 24; bit >= 21; --bit)
        if ((code() >> bit) & 1)
            *p++ = kLetters[24 - bit];
    *p = '\0';
    return destText;
}

char disasmFsfLetter() { return kLetters[(code() >> 21) & 3]; }
char disasmFtfLetter() { return kLetters[(code() >> 23) & 3]; }

// In this and the next three functions the mask matches the table's size, so no word can index
// past the end: 0x1f for 32 slots, 3 for 4, 0x3f for 64, and 0x7c joined with 3 for 128.
void disasmCOP2(std::string& out) { cop2Table.slot[(code() >> 21) & 0x1f](out); }
void disasmCOP2_BC2(std::string& out) { bc2Table.slot[(code() >> 16) & 3](out); }
void disasmCOP2_SPECIAL1(std::string& out) { special1Table.slot[code() & 0x3f](out); }
// Joins bits 6-10 and bits 0-1 into one index. For a word ending in 0x2ff, the shift and the mask
// leave 0x2c, and the low bits 3 make it 0x2f, which is slot 47, vnop.
void disasmCOP2_SPECIAL2(std::string& out) { special2Table.slot[((code() >> 4) & 0x7c) | (code() & 3)](out); }
void disasmCOP2_Unknown(std::string& out) { out += "COP2 ??"; }
