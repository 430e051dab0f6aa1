/*
 * Finds compiled blocks by guest address and patches the jumps between them. The blocks stay
 * sorted by startPc, which the binary searches depend on. Each linked jump field is recorded under
 * the pc it aims at, so insert can redirect jumps that were emitted before their target existed.
 * Erasing a block does not touch those records.
 */
#include "recompiler/rec_block_map.h"

namespace {

// A rel32 counts from the end of its own four bytes: a field at 0x1000 aimed at 0x2000 gets 0xFFC.
void aim(uint32_t* field, uint32_t target)
{
    *field = target - (uint32_t(uintptr_t(field)) + 4);
}

} // namespace

RecBlockMap::RecBlockMap(const void* defaultTarget)
    : defaultTarget_(uint32_t(uintptr_t(defaultTarget)))
{
}

int RecBlockMap::lastStartingAtOrBelow(uint32_t pc) const
{
    if (blocks_.empty())
        return -1;
    int lo = 0;
    int hi = int(blocks_.size()) - 1;
    while (lo != hi) {
        // Rounds up, since lo = mid would otherwise never advance: with lo 0 and hi 1, mid must be
        // 1.
        const int mid = (lo + hi + 1) / 2;
        if (blocks_[size_t(mid)].startPc > pc)
            hi = mid - 1;
        else
            lo = mid;
    }
    return lo;
}

int RecBlockMap::indexContaining(uint32_t pc) const
{
    const int idx = lastStartingAtOrBelow(pc);
    if (idx >= 0 && contains(blocks_[size_t(idx)], pc))
        return idx;
    return -1;
}

RecBlockInfo* RecBlockMap::blockContaining(uint32_t pc)
{
    const int idx = indexContaining(pc);
    return idx < 0 ? nullptr : &blocks_[size_t(idx)];
}

RecBlockInfo* RecBlockMap::insert(uint32_t pc, const void* hostCode)
{
    size_t lo = 0;
    size_t hi = blocks_.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (blocks_[mid].startPc > pc)
            hi = mid;
        else
            lo = mid + 1;
    }
    const uint32_t host = uint32_t(uintptr_t(hostCode));
    auto it = blocks_.insert(blocks_.begin() + std::ptrdiff_t(lo), RecBlockInfo { pc, host, 0, 0 });
    retarget(pc, host);
    // The pointer goes stale at the next insert or remove, as the vector moves its elements.
    return &*it;
}

void RecBlockMap::link(uint32_t pc, uint32_t* jumpField)
{
    const int idx = lastStartingAtOrBelow(pc);
    uint32_t target = defaultTarget_;
    if (idx >= 0) {
        const RecBlockInfo& b = blocks_[size_t(idx)];
        if (contains(b, pc) && b.startPc == pc)
            target = b.hostCode;
    }
    aim(jumpField, target);
    links_.emplace(pc, jumpField);
}

void RecBlockMap::retarget(uint32_t pc, uint32_t target)
{
    auto range = links_.equal_range(pc);
    for (auto it = range.first; it != range.second; ++it)
        aim(it->second, target);
}

void RecBlockMap::forgetLinksIn(const void* begin, const void* end)
{
    const uintptr_t lo = uintptr_t(begin);
    const uintptr_t hi = uintptr_t(end);
    for (auto it = links_.begin(); it != links_.end();) {
        const uintptr_t field = uintptr_t(it->second);
        if (field >= lo && field < hi)
            it = links_.erase(it);
        else
            ++it;
    }
}

// Jumps into the block keep their target until the caller uses retarget.
void RecBlockMap::remove(int index)
{
    blocks_.erase(blocks_.begin() + index);
}

void RecBlockMap::clear()
{
    links_.clear();
    blocks_.clear();
}
