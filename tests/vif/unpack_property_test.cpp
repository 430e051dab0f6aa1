// Every vector routine against the element path on random unpacks: the same VU memory on
// the lanes the format supplies, the same row, addr, NUM and cycle position, nothing
// written outside the unit's data memory, and no read past a source that ends at an
// inaccessible page.
#include <random>
#include <vector>

#include "unpack_machine.h"

namespace {

// Copied out of the globals after a run, because the next run overwrites them. rowCopy and
// rowBlock are kept apart so that the test can also check that they agree.
struct Outcome {
    std::vector<uint8_t> block; // the whole VU memory block
    VifVector rowCopy;
    uint32_t rowBlock[4];
    uint32_t addr, num, cl, offset;
};

class UnpackProperty : public VifMachine {
protected:
    // Restores the memory image and the start state before unpacking, so two calls with the same
    // arguments differ just in elementOnly. It calls vifUnpack directly, so a source shorter than
    // the command needs leaves num and offset where the data ran out.
    Outcome runOnce(const UnpackSetup& s, const std::vector<uint8_t>& memory, const uint32_t* src, uint32_t words,
                    bool elementOnly)
    {
        std::memcpy(vuMemBlock, memory.data(), kVuMemBlockSize);
        startUnpack(s);
        vifUnpackElementOnly = elementOnly;
        VifUnitState& u = unitState(s.unit);
        vifUnpack(u, src, words, s.unit);
        Outcome o;
        o.block.assign(vuMemBlock, vuMemBlock + kVuMemBlockSize);
        o.rowCopy = rowCopy(s.unit);
        for (int i = 0; i < 4; ++i)
            o.rowBlock[i] = regs(s.unit).r[i].v;
        o.addr = u.addr;
        o.num = regs(s.unit).num.v;
        o.cl = u.cl;
        o.offset = regs(s.unit).offset;
        return o;
    }
};

uint32_t field(const UnpackSetup& s, uint32_t row, uint32_t lane)
{
    // Two bits per lane, four lanes per row, row 0 lowest: row 1 lane 2 sits at bits 12-13. The
    // values are 0 data, 1 row, 2 column, 3 protect; an unmasked unpack counts as data in every
    // lane.
    return s.masked ? (s.mask >> (2 * (4 * row + lane))) & 3 : 0;
}

// A MASK whose rows 0..min(WL, 3) hold a protect field (or, without protect, none at all).
uint32_t randomMask(std::mt19937& rng, bool protect, uint32_t wl)
{
    uint32_t mask = 0;
    for (int f = 0; f < 16; ++f)
        mask |= (protect ? rng() % 4 : rng() % 3) << (2 * f);
    if (protect) {
        // With wl 2 this picks one of fields 0..11, that is rows 0-2; from wl 3 up it picks among
        // all 16. The OR with 3 turns the field into protect whatever it held.
        const uint32_t f = rng() % (4 * (std::min<uint32_t>(wl, 3) + 1));
        mask |= 3u << (2 * f);
    }
    return mask;
}

TEST_F(UnpackProperty, VectorRoutinesMatchTheElementPath)
{
    GuardedSource guard;
    ASSERT_TRUE(guard.ok());
    // The fixed seed gives the same cases in the same order on every run, so a failure can be
    // repeated.
    std::mt19937 rng(0x189);
    std::vector<uint8_t> memory(kVuMemBlockSize);
    int vectorRuns = 0;
    for (uint32_t type = 0; type < 16; ++type) {
        const VifUnpackType& t = vifUnpackTypes[type];
        // Types with no vector size are skipped; their source size would be 0 and the modulo by
        // size below would divide by zero.
        if (t.vectorBytes == 0)
            continue;
        for (int usn = 0; usn < 2; ++usn)
            for (uint32_t variant = 0; variant < 3; ++variant)
                for (uint32_t mode = 0; mode < 3; ++mode)
                    for (int iter = 0; iter < 12; ++iter) {
                        UnpackSetup s;
                        s.unit = int(rng() & 1);
                        s.type = type;
                        s.usn = usn;
                        s.mode = mode;
                        s.wl = uint8_t(1 + rng() % 5);
                        // CL is at least WL, so no case here has filling vectors and a source
                        // vector is consumed for each one written.
                        s.cl = uint8_t(iter % 3 == 0 ? s.wl : s.wl + rng() % 3);
                        s.masked = variant != 0;
                        // Variant 0 has no mask, 1 a mask without protect fields, 2 a mask with at
                        // least one.
                        s.mask = s.masked ? randomMask(rng, variant == 2, s.wl) : 0;
                        s.num = 1 + rng() % 256;
                        for (int i = 0; i < 4; ++i) {
                            s.row.u[i] = rng();
                            s.col.u[i] = rng();
                        }
                        const uint32_t limit = vuLimit(s.unit);
                        // Bytes from the first vector to the end of the last, gaps included. NUM
                        // 5, WL 2, CL 3 lands on positions 0, 1, 3, 4, 6: 16 * (5 + 2 * 1) = 112.
                        const uint32_t span =
                            16 * (s.num + ((s.num - 1) / s.wl) * (s.cl - s.wl));
                        // Mostly inside memory, so that the vector routines run; sometimes anywhere.
                        if (span <= limit && iter % 4 != 3)
                            s.addr = 16 * (rng() % ((limit - span) / 16 + 1));
                        else
                            s.addr = 16 * (rng() % (limit / 16));
                        const uint32_t size = unpackSize(s);
                        // Odd iterations supply the whole source. Even ones may stop early, which
                        // leaves vectors unwritten or the last one partly written.
                        const uint32_t words = iter % 2 ? size : 1 + rng() % size;
                        std::vector<uint32_t> data(words);
                        for (uint32_t& w : data)
                            w = rng();
                        // Random old contents make a stray write, or a protected lane that was
                        // overwritten, show up in the comparisons.
                        for (size_t i = 0; i < memory.size(); i += 4) {
                            const uint32_t w = rng();
                            std::memcpy(memory.data() + i, &w, 4);
                        }
                        const uint32_t* src = guard.place(data.data(), words);

                        SCOPED_TRACE(testing::Message()
                                     << "type " << type << " usn " << usn << " variant " << variant << " mode " << mode
                                     << " unit " << s.unit << " CL " << int(s.cl) << " WL " << int(s.wl) << " NUM "
                                     << s.num << " addr " << s.addr << " words " << words << " mask " << std::hex
                                     << s.mask);
                        const Outcome vec = runOnce(s, memory, src, words, false);
                        const Outcome elem = runOnce(s, memory, src, words, true);
                        // An unpack that would wrap does not fit; the test then expects no row
                        // added to V4-5 data.
                        const bool fits = s.addr + span <= limit;
                        vectorRuns += fits;

                        // Nothing outside the unit's data memory.
                        const uint32_t base = s.unit == 0 ? kVu0DataOffset : kVu1DataOffset;
                        for (const Outcome* o : {&vec, &elem}) {
                            ASSERT_EQ(std::memcmp(o->block.data(), memory.data(), base), 0);
                            ASSERT_EQ(std::memcmp(o->block.data() + base + limit, memory.data() + base + limit,
                                                  kVuMemBlockSize - base - limit),
                                      0);
                        }
                        ASSERT_EQ(vec.addr, elem.addr);
                        ASSERT_EQ(vec.num, elem.num);
                        ASSERT_EQ(vec.offset, elem.offset);
                        // The cycle position is compared just while vectors remain to be written.
                        if (vec.num > 0) {
                            ASSERT_EQ(vec.cl, elem.cl);
                        }

                        // Lane by lane in write order, carrying the row the vector routines add
                        // to V4-5 data (the element path adds none).
                        const bool v45Adds = type == 0xf && mode != 0 && fits;
                        // V2 fills z and w on both paths alike (V3's w is not compared).
                        const uint32_t dataLanes = t.dataLanes == 2 ? 4 : t.dataLanes;
                        // A model of the row as the vector routines should hold it; it changes
                        // below only for V4-5 in mode 2.
                        uint32_t row[4];
                        std::memcpy(row, s.row.u, 16);
                        const uint32_t written = s.num - vec.num;
                        for (uint32_t k = 0; k < written; ++k) {
                            // The write index becomes a position with gaps: k 5 with WL 2, CL 3
                            // gives 2 * 3 + 1 = 7.
                            const uint32_t pos = (k / s.wl) * s.cl + k % s.wl;
                            // The mask wraps the address at the end of data memory and needs limit
                            // to be a power of two.
                            const uint32_t addr = (s.addr + 16 * pos) & (limit - 1);
                            // Cycle positions past 3 share mask row 3, so WL 5 uses it for
                            // positions 3 and 4.
                            const uint32_t mrow = std::min<uint32_t>(k % s.wl, 3);
                            for (uint32_t lane = 0; lane < 4; ++lane) {
                                const uint32_t f = field(s, mrow, lane);
                                // Lanes the format does not supply are compared only where the
                                // mask gives them a defined value. In mode 2 the row has
                                // accumulated such a lane's undefined data, so row fields drop out
                                // too.
                                if (lane >= dataLanes && (f == 0 || (f == 1 && mode == 2)))
                                    continue;
                                uint32_t want, got;
                                std::memcpy(&want, elem.block.data() + base + addr + 4 * lane, 4);
                                std::memcpy(&got, vec.block.data() + base + addr + 4 * lane, 4);
                                if (v45Adds && f == 0) {
                                    // The element path stored the bare expansion, so the row is
                                    // added here. Mode 2 then keeps the sum as the row for the
                                    // next vector.
                                    want += row[lane];
                                    if (mode == 2)
                                        row[lane] = want;
                                } else if (v45Adds && f == 1) {
                                    // The element path left its row unchanged, so its stored value
                                    // would be stale in mode 2; the modelled row is expected
                                    // instead.
                                    want = row[lane];
                                }
                                ASSERT_EQ(got, want) << "vector " << k << " lane " << lane;
                            }
                        }
                        // A partial vector at the end: its elements, by the element path in both.
                        if (vec.offset != 0) {
                            // The same formula with k equal to the count of finished vectors gives
                            // the place of the unfinished one; offset tells how many of its lanes
                            // to compare.
                            const uint32_t pos = (written / s.wl) * s.cl + written % s.wl;
                            const uint32_t addr = (s.addr + 16 * pos) & (limit - 1);
                            ASSERT_EQ(std::memcmp(vec.block.data() + base + addr, elem.block.data() + base + addr,
                                                  4 * vec.offset),
                                      0);
                        }
                        for (uint32_t lane = 0; lane < 4; ++lane) {
                            if (lane >= dataLanes && mode == 2)
                                continue;
                            // The final row must equal the model where V4-5 accumulated, and the
                            // element path's row otherwise. The two checks after it hold the
                            // register block and the copy together on both paths.
                            ASSERT_EQ(vec.rowCopy.u[lane], v45Adds && mode == 2 ? row[lane] : elem.rowCopy.u[lane]);
                            ASSERT_EQ(vec.rowBlock[lane], vec.rowCopy.u[lane]);
                            ASSERT_EQ(elem.rowBlock[lane], elem.rowCopy.u[lane]);
                        }
                    }
    }
    // Most cases fit in memory and ran the vector routines.
    EXPECT_GT(vectorRuns, 189 * 12 / 2);
}

} // namespace
