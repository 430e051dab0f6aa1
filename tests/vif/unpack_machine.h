// UNPACK set-ups for the tests and benches: a command as the decoder would start it, fed
// through the data-phase entries or straight into vifUnpack, with its source at the end
// of a page followed by an inaccessible one.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/hostmem.h"
#include "vif_machine.h"

struct UnpackSetup {
    int unit = 1;
    uint32_t type = 0xc;
    bool usn = false;
    bool masked = false;
    uint32_t mask = 0;
    uint32_t mode = 0;
    uint8_t cl = 1, wl = 1;
    uint32_t addr = 0; // bytes
    uint32_t num = 1;
    VifVector row{}, col{};
};

// Words of source the unpack expects.
inline uint32_t unpackSize(const UnpackSetup& s)
{
    const uint32_t vb = vifUnpackTypes[s.type].vectorBytes;
    if (s.wl <= s.cl)
        return (s.num * vb + 3) / 4;
    const uint32_t n = (s.num / s.wl) * s.cl + std::min<uint32_t>(s.num % s.wl, s.cl);
    return (n * vb + 3) / 4;
}

// The registers and state of an UNPACK just decoded; the row and column go to the block
// and to the copies alike.
inline void startUnpack(const UnpackSetup& s)
{
    VifRegisterBlock& r = s.unit == 0 ? vif0Regs() : vif1Regs();
    VifUnitState& u = s.unit == 0 ? vif0Unit : vif1Unit;
    const uint32_t cmd = 0x60 | (s.masked ? 0x10 : 0) | s.type;
    r.cycle.cl = s.cl;
    r.cycle.wl = s.wl;
    r.mode.v = s.mode;
    // Every byte of the old mask differs from the new: all four rows are built.
    if (s.unit == 0)
        vifMaskSetup(vifMaskTable0, vifMaskProtect0, s.mask, ~s.mask);
    else
        vifMaskSetup(vifMaskTable1, vifMaskProtect1, s.mask, ~s.mask);
    r.mask.v = s.mask;
    r.num.v = s.num;
    r.code.v = cmd << 24 | (s.num & 0xff) << 16 | (s.usn ? 0x4000 : 0) | (s.addr >> 4);
    r.offset = 0;
    for (int i = 0; i < 4; ++i) {
        r.r[i].v = s.row.u[i];
        r.c[i].v = s.col.u[i];
    }
    (s.unit == 0 ? vifRowCopy0 : vifRowCopy1) = s.row;
    (s.unit == 0 ? vifColCopy0 : vifColCopy1) = s.col;
    u.addr = s.addr;
    u.cmd = cmd;
    u.unpackCmd = cmd;
    u.usn = s.usn;
    u.cl = 0;
    u.size = unpackSize(s);
}

// Two pages, the second inaccessible: a source placed at the end of the first cannot be
// read past its last byte.
class GuardedSource {
public:
    static constexpr size_t kPage = 4096;
    GuardedSource() : base_(static_cast<uint8_t*>(hostPagesMap(nullptr, 2 * kPage)))
    {
        if (base_)
            hostPagesAccess(base_ + kPage, kPage, kPagesNoAccess, false);
    }
    ~GuardedSource()
    {
        if (base_)
            hostPagesUnmap(base_, 2 * kPage);
    }
    GuardedSource(const GuardedSource&) = delete;
    GuardedSource& operator=(const GuardedSource&) = delete;

    bool ok() const { return base_ != nullptr; }
    // The words copied so that the last one ends at the inaccessible page.
    const uint32_t* place(const uint32_t* words, size_t count)
    {
        uint8_t* at = base_ + kPage - 4 * count;
        std::memcpy(at, words, 4 * count);
        return reinterpret_cast<const uint32_t*>(at);
    }

private:
    uint8_t* base_;
};

// Feeds one block through the unit's data-phase entry; returns the words consumed.
inline uint32_t feedBlock(int unit, const uint32_t* data, uint32_t words)
{
    VifUnitState& u = unit == 0 ? vif0Unit : vif1Unit;
    u.packetSize = words;
    return uint32_t(unit == 0 ? vif0UnpackData(data) : vif1UnpackData(data));
}
