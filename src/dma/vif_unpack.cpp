/*
 * Writes the packed data of an UNPACK command into VU data memory, block by block, keeping its
 * place so a command can stop inside a vector or write cycle and go on later. An entry call first
 * completes what the last block left open through vifUnpackAlign, then hands the rest to
 * vifUnpack. That picks the filling write, the split path or a vector routine, and the element
 * path writes what is left over. The place is held in the block's offset and NUM and in the unit's
 * cl and addr, so these must stay in step.
 */
#include "dma/vif_unpack.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "foundation/console.h"
#include "foundation/simdstate.h"
#include "foundation/trace.h"
#include "vu/vumicro.h"

// selectUnit points these at one unit before any element or vector function runs. Those functions
// take no unit argument, so calling one without that step would use the unit of the previous
// unpack.
VifUnitState* vifCurUnit;
VifRegisterBlock* vifCurRegs;
VifVector* vifCurRow;
VifVector* vifCurCol;
VifMaskTable* vifCurMaskTable;
bool vifUnpackElementOnly;

namespace {

constexpr uint32_t kCodeMaskBit = 0x10000000;

// ---- Element path ----------------------------------------------------------------------

template <int Bytes, bool Signed>
uint32_t readElement(const uint8_t* p)
{
    // Elements are copied out with memcpy because the source can start at any byte, for example
    // after a three-byte V3-8 vector. The signed variants extend to 32 bits: byte 0x80 becomes
    // 0xffffff80, or 0x80 when unsigned.
    if constexpr (Bytes == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else if constexpr (Bytes == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return Signed ? uint32_t(int32_t(int16_t(v))) : v;
    } else {
        return Signed ? uint32_t(int32_t(int8_t(*p))) : *p;
    }
}

// One lane through the mask, the add mode and the row/column registers of the block.
void writeLane(uint32_t* dest, uint32_t lane, uint32_t v)
{
    const VifUnitState& unit = *vifCurUnit;
    VifRegisterBlock& regs = *vifCurRegs;
    // The mask and the column registers have four rows, so places in the cycle past the fourth
    // keep using row 3.
    const uint32_t row = std::min<uint32_t>(unit.cl, 3);
    // Each lane has a two-bit field, four lanes to a row: row 1, lane 2 is at bit 2 * (4 * 1 + 2)
    // = 12. With the mask bit of the code clear, every lane counts as field 0, plain data.
    const uint32_t field = (regs.code.v & kCodeMaskBit) ? (regs.mask.v >> (2 * (4 * row + lane))) & 3 : 0;
    switch (field) {
    case 0:
        // A V4-5 command skips the add mode. The test leaves out bit 0x10, so 0x6f and 0x7f both
        // match.
        if ((unit.cmd & 0x6f) == 0x6f) {
            dest[lane] = v;
            break;
        }
        switch (regs.mode.v & 3) {
        case 1: dest[lane] = regs.r[lane].v + v; break;
        // The sum goes back into the row register, so each vector builds on the one before it. The
        // order of lane writes therefore matters, and no lane may be written twice for one vector.
        case 2:
            regs.r[lane].v += v;
            dest[lane] = regs.r[lane].v;
            break;
        // Modes 0 and 3 both store the data unchanged.
        default: dest[lane] = v; break;
        }
        break;
    case 1: dest[lane] = regs.r[lane].v; break;
    case 2: dest[lane] = regs.c[row].v; break;
    // Field 3 is write protection: the lane in memory keeps its old value.
    default: break;
    }
}

// Element i of the source, or 0 when the block does not hold it.
template <int Bytes, bool Signed>
uint32_t elementAt(const uint8_t* src, uint32_t i, uint32_t avail)
{
    return i < avail ? readElement<Bytes, Signed>(src + i * Bytes) : 0;
}

// S formats: one element fills the vector.
template <int Bytes, bool Signed>
void elementS(uint32_t* dest, const uint8_t* src, uint32_t, uint32_t avail)
{
    // The element count is ignored because one element always gives a whole vector, so S formats
    // never leave a partial position behind.
    const uint32_t v = elementAt<Bytes, Signed>(src, 0, avail);
    for (uint32_t lane = 0; lane < 4; ++lane)
        writeLane(dest, lane, v);
}

// V2, V3 and V4: one lane per element from the element position; a completed V2 or V3
// vector gets its remaining lanes as the hardware fills them.
template <int Lanes, int Bytes, bool Signed>
void elementV(uint32_t* dest, const uint8_t* src, uint32_t count, uint32_t avail)
{
    // This is a reference to the block's offset, so the position outlives the call. A V3-32 vector
    // with two elements in one block leaves it at 2; the next block's first element then goes to
    // lane 2 and completes the vector.
    uint32_t& pos = vifCurRegs->offset;
    uint32_t i = 0;
    while (i < count && pos < uint32_t(Lanes)) {
        writeLane(dest, pos, elementAt<Bytes, Signed>(src, i, avail));
        ++i;
        ++pos;
    }
    if (pos < uint32_t(Lanes))
        return;
    if constexpr (Lanes == 2) {
        // z starts from the value already stored in lane x, after x's mask and add mode, and then
        // goes through its own. In mode 1 with no mask, z becomes x + r0 + r2.
        writeLane(dest, 2, dest[0]);
        writeLane(dest, 3, elementAt<Bytes, Signed>(src, i - 1, avail));
    } else if constexpr (Lanes == 3) {
        // w reads the element just after the vector without consuming it, so that element is still
        // the first of the next vector. At the end of the data it is 0.
        writeLane(dest, 3, elementAt<Bytes, Signed>(src, i, avail));
    }
    pos = 0;
}

// The 16 bits split into fields of 5, 5, 5 and 1, each moved to the top of a byte: 0x801f gives x
// = 0xf8, y = 0, z = 0 and w = 0x80.
void elementV45(uint32_t* dest, const uint8_t* src, uint32_t, uint32_t avail)
{
    const uint32_t v = elementAt<2, false>(src, 0, avail);
    writeLane(dest, 0, (v & 0x1f) << 3);
    writeLane(dest, 1, ((v >> 5) & 0x1f) << 3);
    writeLane(dest, 2, ((v >> 10) & 0x1f) << 3);
    writeLane(dest, 3, (v >> 15) << 7);
}

// The zero vectorBytes marks the type as invalid. unpackData tests it first, because later steps
// divide by it and call through the function pointers.
constexpr VifUnpackType kInvalid{0, 0, 0, 0, nullptr, nullptr};

template <int Bytes>
constexpr VifUnpackType typeS()
{
    return {Bytes, Bytes, 4, 1, elementS<Bytes, false>, elementS<Bytes, true>};
}

template <int Lanes, int Bytes>
constexpr VifUnpackType typeV()
{
    return {Bytes, Lanes * Bytes, Lanes, Lanes, elementV<Lanes, Bytes, false>, elementV<Lanes, Bytes, true>};
}

// ---- Mask expansion --------------------------------------------------------------------

constexpr std::array<std::array<uint16_t, 8>, 16> makeNibbleMasks()
{
    // A nibble holds the fields of two lanes. For 6 they are 2 and 1, so the lower lane is set in
    // C, the upper in R, and both in W. W is clear only for field 3.
    std::array<std::array<uint16_t, 8>, 16> t{};
    for (int n = 0; n < 16; ++n) {
        const int f[2] = {n & 3, n >> 2};
        for (int h = 0; h < 2; ++h) {
            t[n][0 + h] = f[h] == 0 ? 0xffff : 0;
            t[n][2 + h] = f[h] == 1 ? 0xffff : 0;
            t[n][4 + h] = f[h] == 2 ? 0xffff : 0;
            t[n][6 + h] = f[h] != 3 ? 0xffff : 0;
        }
    }
    return t;
}

// The vector routines combine lanes with bitwise and/or, so a lane's mask must be all ones or all
// zeros.
uint32_t widen(uint16_t m) { return m ? 0xffffffffu : 0; }

// ---- Unit selection --------------------------------------------------------------------

struct UnpackContext {
    uint8_t* mem;
    // Addresses wrap by masking with limit - 1, which works only while the size is a power of two.
    uint32_t limit;
    const VifUnpackType& type;
    VifElementFn element;
};

VifRegisterBlock& vifRegsOf(int unitNumber) { return unitNumber == 0 ? vif0Regs() : vif1Regs(); }

UnpackContext selectUnit(VifUnitState& unit, int unitNumber)
{
    vifCurUnit = &unit;
    vifCurRegs = &vifRegsOf(unitNumber);
    if (unitNumber == 0) {
        vifCurRow = &vifRowCopy0;
        vifCurCol = &vifColCopy0;
        vifCurMaskTable = &vifMaskTable0;
    } else {
        vifCurRow = &vifRowCopy1;
        vifCurCol = &vifColCopy1;
        vifCurMaskTable = &vifMaskTable1;
    }
    const VifUnpackType& type = vifUnpackTypes[unit.unpackCmd & 0xf];
    return {vuMemBlock + (unitNumber == 0 ? kVu0DataOffset : kVu1DataOffset),
            unitNumber == 0 ? kVu0MemSize : kVu1MemSize, type, unit.usn ? type.unsignedFn : type.signedFn};
}

// The element path adds to the row registers of the block, while the vector routines start from
// this copy. Without the refresh, a vector routine running after a mode 2 element write would
// begin from old sums.
void rowCopyFromBlock()
{
    for (int i = 0; i < 4; ++i)
        vifCurRow->u[i] = vifCurRegs->r[i].v;
}

void rowCopyIfMode2()
{
    if ((vifCurRegs->mode.v & 3) == 2)
        rowCopyFromBlock();
}

bool traceOn() { return DevLogFlags & traceMask(kTraceVif); }

// Bits 2 and 3 of the address can hold the lane of a partly written vector, so rounding down
// always gives the start of that vector.
uint32_t* vectorAt(uint8_t* mem, uint32_t addr) { return reinterpret_cast<uint32_t*>(mem + (addr & ~15u)); }

// Elements of a vector left over at the end of the data: a partial vector whose position
// the block remembers.
void writeTail(const UnpackContext& ctx, uint32_t* dest, const uint8_t* src, uint32_t bytes)
{
    // With four bytes of V4-16 left, n is 2: lanes 0 and 1 are written and offset stays at 2 for
    // vifUnpackAlign to continue from.
    const uint32_t n = bytes / ctx.type.elemBytes;
    ctx.element(dest, src, n, n);
    rowCopyIfMode2();
}

// ---- Filling write (CL < WL) -----------------------------------------------------------

// Returns the whole data vectors taken; addr moves past the filling vectors only.
uint32_t unpackFilling(VifUnitState& unit, const UnpackContext& ctx, const uint8_t* src, uint32_t bytes)
{
    VifRegisterBlock& regs = *vifCurRegs;
    const uint32_t cl = regs.cycle.cl, wl = regs.cycle.wl;
    const uint32_t vb = ctx.type.vectorBytes, eb = ctx.type.elemBytes;
    if (cl > 0 && (bytes / vb / cl) * wl < regs.num.v)
        conPrintWarn("Filling write warning! %x < %x and CL = %x WL = %x", 0, (bytes / vb / cl) * wl, regs.num.v, cl,
                     wl);
    // A local offset walks through memory, because the callers work out the move of addr for the
    // data vectors themselves.
    uint32_t offset = unit.addr & (ctx.limit - 1) & ~15u;
    uint32_t taken = 0;
    while (regs.num.v > 0) {
        // The filling branch leaves cl equal to wl after the last vector of a cycle, so the
        // restart happens here.
        if (unit.cl == wl)
            unit.cl = 0;
        uint32_t* dest = reinterpret_cast<uint32_t*>(ctx.mem + offset);
        // The first CL vectors of each cycle take data and the other WL - CL are filled. With CL =
        // 1 and WL = 4, one data vector is followed by three filling ones.
        if (unit.cl < cl) {
            if (bytes < vb) {
                if (traceOn())
                    traceVif("Out of Filling write data");
                // Elements of a data vector that the next block completes.
                if (bytes >= eb)
                    writeTail(ctx, dest, src, bytes);
                // NUM and cl are left as they are, so the next block resumes at this same data
                // vector.
                break;
            }
            ctx.element(dest, src, ctx.type.lanes, bytes / eb);
            src += vb;
            bytes -= vb;
            ++taken;
            ++unit.cl;
            --regs.num.v;
            if (unit.cl == wl)
                unit.cl = 0;
        } else {
            // A filling vector is written from the data at src, but src does not move, so the next
            // data vector reads the same elements. Past the end they read as 0, and the mask can
            // choose row or column values instead.
            ctx.element(dest, src, ctx.type.lanes, bytes / eb);
            unit.addr += 16;
            --regs.num.v;
            ++unit.cl;
        }
        offset = (offset + 16) & (ctx.limit - 1);
    }
    rowCopyIfMode2();
    return taken;
}

// ---- Split path: vector by vector with the wrap at the end of memory -------------------

// Returns the bytes not written as whole vectors; dest ends where the next vector goes.
uint32_t unpackSplit(VifUnitState& unit, const UnpackContext& ctx, const uint8_t*& src, uint32_t bytes,
                     uint32_t*& dest, bool warn)
{
    VifRegisterBlock& regs = *vifCurRegs;
    const uint32_t cl = regs.cycle.cl, wl = regs.cycle.wl;
    const uint32_t vb = ctx.type.vectorBytes;
    if (warn && bytes / 4 != unit.size)
        conPrintWarn("split when size != tagsize", 0);
    // addr is moved along only to find each vector and is put back at the end. advanceAddr makes
    // the lasting move, which would otherwise be counted twice.
    const uint32_t savedAddr = unit.addr;
    while (bytes >= vb && regs.num.v > 0) {
        if (unit.addr >= ctx.limit) {
            conPrintWarn("Mem limit ovf", 0);
            unit.addr &= ctx.limit - 1;
        }
        dest = vectorAt(ctx.mem, unit.addr);
        ctx.element(dest, src, ctx.type.lanes, bytes / ctx.type.elemBytes);
        src += vb;
        bytes -= vb;
        --regs.num.v;
        ++unit.cl;
        if (unit.cl == wl) {
            // After WL vectors the address skips the CL - WL not written: with CL = 4 and WL = 2
            // it moves 2 * 16 + 16 = 48 bytes, past the last vector and the two skipped.
            unit.addr += (cl - wl) * 16 + 16;
            unit.cl = 0;
        } else {
            unit.addr += 16;
        }
    }
    rowCopyIfMode2();
    dest = vectorAt(ctx.mem, unit.addr & (ctx.limit - 1));
    unit.addr = savedAddr;
    return bytes;
}

} // namespace

// Bits 2 and 3 of the index give the lanes less one, and bits 0 and 1 the element size as 4 >> n,
// so 9 is V3-16. A size field of 3 is invalid except in 0xf, which is V4-5.
const VifUnpackType vifUnpackTypes[16] = {
    typeS<4>(),
    typeS<2>(),
    typeS<1>(),
    kInvalid,
    typeV<2, 4>(),
    typeV<2, 2>(),
    typeV<2, 1>(),
    kInvalid,
    typeV<3, 4>(),
    typeV<3, 2>(),
    typeV<3, 1>(),
    kInvalid,
    typeV<4, 4>(),
    typeV<4, 2>(),
    typeV<4, 1>(),
    {2, 2, 4, 4, elementV45, elementV45},
};

const std::array<std::array<uint16_t, 8>, 16> vifNibbleMasks = makeNibbleMasks();

void vifMaskSetup(VifMaskTable& table, uint32_t protect[4], uint32_t mask, uint32_t oldMask)
{
    // The flag is read once so that the two stash calls stay paired around the work.
    const bool stash = eeRecCodeActive;
    if (stash)
        stashXmmRegs(true);
    uint32_t anyProtect = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t byte = (mask >> (8 * i)) & 0xff;
        anyProtect |= vifProtectByteTable[byte];
        // Each entry covers its own row and all rows before it, so one lookup tells vifUnpack
        // about a whole cycle. It is worked out before the skip below because unchanged rows count
        // too.
        protect[i] = anyProtect;
        // A row whose mask byte did not change is kept, so the table must already match oldMask on
        // entry.
        if (byte == ((oldMask >> (8 * i)) & 0xff))
            continue;
        const auto& lo = vifNibbleMasks[byte & 15];
        const auto& hi = vifNibbleMasks[byte >> 4];
        uint32_t* rows[4] = {table.row[i].d, table.row[i].r, table.row[i].c, table.row[i].w};
        for (int k = 0; k < 4; ++k) {
            rows[k][0] = widen(lo[2 * k]);
            rows[k][1] = widen(lo[2 * k + 1]);
            rows[k][2] = widen(hi[2 * k]);
            rows[k][3] = widen(hi[2 * k + 1]);
        }
    }
    if (stash)
        stashXmmRegs(false);
}

uint32_t vifUnpackAlign(const uint32_t* data, VifUnitState& unit, uint32_t words, int unitNumber)
{
    const UnpackContext ctx = selectUnit(unit, unitNumber);
    VifRegisterBlock& regs = *vifCurRegs;
    if (traceOn())
        traceVif("VIF%d UNPACK Align: Mode=%x, v->size=%d, size=%d, v->addr=%x v->num=%x", unitNumber,
                 unit.unpackCmd & 0xf, unit.size, words, unit.addr, regs.num.v);
    const uint32_t cl = regs.cycle.cl, wl = regs.cycle.wl;
    const uint32_t vb = ctx.type.vectorBytes, eb = ctx.type.elemBytes, lanes = ctx.type.lanes;
    const uint8_t* src = reinterpret_cast<const uint8_t*>(data);
    uint32_t bytes = words * 4;
    uint32_t& pos = regs.offset;

    if (pos != 0) {
        // The lane bits of addr and the stored offset describe the same place; the tail write
        // below and advanceAddr both keep them equal.
        if (pos != ((unit.addr >> 2) & 3))
            conPrintErr("Warning: Unpack alignment error", 0);
        const uint32_t avail = bytes / eb;
        if (avail < lanes - pos)
            conPrintErr("Wasn't enough left size/dsize = %x left to write %x", 0, avail, lanes - pos);
        const uint32_t n = std::min(lanes - pos, avail);
        // All the remaining elements are offered, not just the n to write, because completing a V3
        // vector also reads the one after it.
        ctx.element(vectorAt(ctx.mem, unit.addr), src, n, avail);
        rowCopyIfMode2();
        src += n * eb;
        bytes -= n * eb;
        if (pos != 0) {
            conPrintWarn("Offset = %x", 0, pos);
            // The vector is still open: addr moves one word per lane written, so its lane bits
            // match offset again.
            unit.addr += 4 * n;
            return bytes / 4;
        }
        // NUM is guest-writable: one rewritten to 0 here must not count down through zero.
        if (regs.num.v != 0)
            --regs.num.v;
        ++unit.cl;
        // addr points at the lane where the vector was resumed, and this takes it to the next
        // vector. For V3-32 resumed at lane 2, n is 1 and 0x108 becomes 0x108 + (1 - 3) * 4 + 16 =
        // 0x110.
        unit.addr += (n - lanes) * 4 + 16;
        if (unit.cl == wl) {
            unit.cl = 0;
            if (cl != wl)
                unit.addr += (cl - wl) * 16;
        }
        unit.addr &= ctx.limit - 1;
    }

    // A filling write goes on from its place in the cycle, at the byte after the vector
    // (V3-8 and V3-16 vectors end inside a word): addr moves past its data vectors here.
    if (cl < wl) {
        unit.addr += 16 * unpackFilling(unit, ctx, src, bytes);
        // addr is already up to date for this data. Reporting no words left keeps advanceAddr from
        // moving it again.
        return 0;
    }
    // At the start of a cycle with a multiple of 16 bytes left there is nothing to finish, and
    // vifUnpack can take all of it.
    if (unit.cl == 0 && bytes % 16 == 0)
        return bytes / 4;
    unit.addr &= ctx.limit - 1;
    while (bytes >= vb && regs.num.v > 0) {
        ctx.element(vectorAt(ctx.mem, unit.addr), src, lanes, bytes / eb);
        src += vb;
        bytes -= vb;
        --regs.num.v;
        ++unit.cl;
        const bool cycleDone = unit.cl == wl;
        if (cycleDone) {
            unit.addr += (cl - wl) * 16 + 16;
            unit.cl = 0;
        } else {
            unit.addr += 16;
        }
        unit.addr &= ctx.limit - 1;
        // The return value counts words, so the loop may hand over only where the rest is whole
        // words. V3-8 vectors take 3 bytes each and can end inside a word.
        if (cycleDone && bytes % 16 == 0)
            break;
    }
    rowCopyIfMode2();

    if (bytes >= eb && regs.num.v > 0 && (bytes % 16 != 0 || unit.cl != 0)) {
        const uint32_t n = bytes / eb;
        if (unit.addr + 4 * n >= ctx.limit)
            unit.addr &= ctx.limit - 1;
        writeTail(ctx, vectorAt(ctx.mem, unit.addr), src, bytes);
        unit.addr += 4 * n;
        // The tail elements are stored and remembered through offset, so the caller must not pass
        // these bytes on to vifUnpack.
        bytes = 0;
    }
    return bytes / 4;
}

void vifUnpack(VifUnitState& unit, const uint32_t* data, uint32_t words, int unitNumber)
{
    const UnpackContext ctx = selectUnit(unit, unitNumber);
    VifRegisterBlock& regs = *vifCurRegs;
    if (traceOn())
        traceVif("VIF%d UNPACK: Mode=%x, v->size=%d, size=%d, v->addr=%x v->num=%x", unitNumber,
                 unit.unpackCmd & 0xf, unit.size, words, unit.addr, regs.num.v);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(data);
    uint32_t bytes = words * 4;
    const uint32_t cl = regs.cycle.cl, wl = regs.cycle.wl;
    if (cl < wl) {
        unpackFilling(unit, ctx, src, bytes);
        return;
    }
    const uint32_t vb = ctx.type.vectorBytes, eb = ctx.type.elemBytes;
    const uint32_t num = regs.num.v;
    if (num == 0)
        return;
    unit.addr &= ctx.limit - 1;
    // NUM is guest-writable: keep the sums from wrapping.
    bytes = uint32_t(std::min<uint64_t>(bytes, uint64_t(num) * vb));
    // CL = WL = 0 writes contiguously, as CL = WL = 1 does.
    const uint32_t effCl = wl ? cl : 1, effWl = wl ? wl : 1;
    // The end covers all vectors still due, not just this block's, with a gap after each full
    // cycle but none after the last vector. NUM = 5, CL = 4, WL = 2 gives 16 * (5 + 2 * 2) = 144,
    // as the vectors land at 0, 1, 4, 5 and 8.
    const uint64_t end = unit.addr + 16 * (uint64_t(num) + uint64_t((num - 1) / effWl) * (effCl - effWl));
    uint32_t* dest = vectorAt(ctx.mem, unit.addr);
    uint32_t left = bytes;

    if (end > ctx.limit || vifUnpackElementOnly) {
        left = unpackSplit(unit, ctx, src, bytes, dest, end > ctx.limit);
    } else {
        if (bytes >= vb) {
            const VifCycle saved = regs.cycle;
            const bool masked = regs.code.v & kCodeMaskBit;
            // The vector routines read the cycle from the register. Without skips or a mask the
            // place in the cycle does not matter, so 1 and 1 selects their four-at-a-time loop. A
            // masked write keeps its cycle because each place has its own mask row.
            if (cl == 0 || wl == 0 || (cl == wl && !masked))
                regs.cycle.cl = regs.cycle.wl = 1;
            const uint32_t* protect = unitNumber == 0 ? vifMaskProtect0 : vifMaskProtect1;
            // Variant 2 also reads the old contents of memory to keep protected lanes, so it is
            // used only when the entry for this cycle length reports protection.
            const uint32_t variant = masked ? (protect[std::min<uint32_t>(wl, 3)] ? 2 : 1) : 0;
            const uint32_t mode = regs.mode.v & 3;
            // Each row of the table has three modes for each variant: a protected mask with mode 1
            // is entry 3 * 2 + 1 = 7. Mode 3 uses the routine of mode 0.
            const VifVectorFn fn =
                vifUnpackVectorTable[unit.unpackCmd & 0xf][unit.usn ? 0 : 1][3 * variant + (mode == 3 ? 0 : mode)];
            left = fn(dest, src, bytes);
            regs.cycle = saved;
            if (mode == 2)
                for (int i = 0; i < 4; ++i)
                    regs.r[i].v = vifCurRow->u[i];
        }
        const uint32_t k = (bytes - left) / vb;
        regs.num.v -= k;
        src += bytes - left;
        if (left == 0) {
            // This is the place in the cycle where the next block goes on. With WL = 4 and 96
            // bytes of V4-32, six vectors were written and cl becomes (96 % 64) / 16 = 2.
            if (regs.num.v > 0)
                unit.cl = (bytes % (effWl * vb)) / vb;
            return;
        }
        // dest counts words, four to a vector. After k = 5 vectors with CL = 4 and WL = 2 it moves
        // (2 * 4 + 1) * 4 = 36 words, to vector 9.
        dest += ((k / effWl) * effCl + k % effWl) * 4;
        unit.cl = (bytes % (effWl * vb)) / vb;
    }
    if (left >= eb && regs.num.v > 0) {
        if (traceOn())
            traceVif("warning, end with size = %d", left);
        writeTail(ctx, dest, src, left);
    }
}

namespace {

// Moves addr past the bytes vifUnpack took from a block that did not finish the unpack.
void advanceAddr(VifUnitState& unit, uint32_t bytes, int unitNumber)
{
    const VifRegisterBlock& regs = vifRegsOf(unitNumber);
    const uint32_t type = unit.unpackCmd & 0xf;
    const uint32_t vb = vifUnpackTypes[type].vectorBytes;
    const uint32_t cl = regs.cycle.cl, wl = regs.cycle.wl;
    if (vb == 0)
        conPrintLine("Invalid unpack type %x", 0, type);
    else if (type == 0xc)
        unit.addr += bytes;
    else
        unit.addr += (bytes / vb) * 16;
    // Each full cycle also skips CL - WL vectors. For 32 bytes of V4-16 with CL = 4 and WL = 2,
    // the four vectors give 64 and the two cycles add 2 * 2 * 16 = 64.
    if (vb != 0 && cl > wl && wl != 0)
        unit.addr += (bytes / (wl * vb)) * (cl - wl) * 16;
    // The lane bits are set from offset so that the next vifUnpackAlign finds the open vector at
    // the right lane.
    if ((unit.addr & 15) != 4 * regs.offset)
        unit.addr = (unit.addr & ~15u) | (4 * regs.offset);
    unit.addr &= (unitNumber == 0 ? kVu0MemSize : kVu1MemSize) - 1;
}

// Words of the block through the alignment step and vifUnpack; returns the words vifUnpack
// took. When the alignment step used up the block, vifUnpack runs only for a filling write
// (whose filling vectors need no data): otherwise it would restart the write cycle.
uint32_t unpackWords(VifUnitState& unit, const uint32_t* data, uint32_t words, int unitNumber)
{
    const VifRegisterBlock& regs = vifRegsOf(unitNumber);
    if (regs.offset != 0 || unit.cl != 0) {
        const uint32_t left = vifUnpackAlign(data, unit, words, unitNumber);
        data += words - left;
        words = left;
    }
    if (words != 0 || regs.cycle.cl < regs.cycle.wl)
        vifUnpack(unit, data, words, unitNumber);
    // Only the words given to vifUnpack are reported, because vifUnpackAlign has already moved
    // addr for its own.
    return words;
}

int unpackData(VifUnitState& unit, const uint32_t* data, int unitNumber)
{
    // An invalid type ends the command without taking any words, before anything divides by its
    // vector size.
    if (vifUnpackTypes[unit.unpackCmd & 0xf].vectorBytes == 0) {
        unit.cmd = 0;
        return 0;
    }
    const bool stash = eeRecCodeActive;
    if (stash)
        stashXmmRegs(true);
    int result;
    // The rest of the command fits in this packet, so only unit.size words are taken and what
    // follows them is left to the caller. addr needs no update because the command ends here.
    if (unit.packetSize >= unit.size) {
        unpackWords(unit, data, unit.size, unitNumber);
        result = int(unit.size);
        unit.size = 0;
        unit.cmd = 0;
    } else {
        const uint32_t taken = unpackWords(unit, data, unit.packetSize, unitNumber);
        advanceAddr(unit, taken * 4, unitNumber);
        // cmd stays set and size drops by what was taken, so the next packet continues the same
        // unpack.
        unit.size -= unit.packetSize;
        result = int(unit.packetSize);
    }
    if (stash)
        stashXmmRegs(false);
    return result;
}

} // namespace

int vif0UnpackData(const uint32_t* data) { return unpackData(vif0Unit, data, 0); }
int vif1UnpackData(const uint32_t* data) { return unpackData(vif1Unit, data, 1); }
