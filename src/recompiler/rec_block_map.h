// The table of compiled blocks of one recompiler, sorted by guest start, and the record of
// every direct jump that compiled code makes to a block start, so that creating or
// removing a block re-points exactly the jumps aimed at it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

struct RecBlockInfo {
    uint32_t startPc; // physical guest address of the first instruction
    uint32_t hostCode; // host address of the entry code
    uint16_t guestWords; // 0 while the block is being compiled
    uint16_t hostSize; // low 16 bits of the host code size
};
static_assert(sizeof(RecBlockInfo) == 12);

class RecBlockMap {
public:
    explicit RecBlockMap(const void* defaultTarget);

    // The target a jump field gets while no block starts at its address.
    void setDefaultTarget(const void* target) { defaultTarget_ = uint32_t(uintptr_t(target)); }
    uint32_t defaultTarget() const { return defaultTarget_; }

    // Index of the last block starting at or below pc (0 when every block starts above
    // it); -1 only for an empty table.
    int lastStartingAtOrBelow(uint32_t pc) const;
    int indexContaining(uint32_t pc) const;
    RecBlockInfo* blockContaining(uint32_t pc);

    RecBlockInfo* insert(uint32_t pc, const void* hostCode);
    // Aims the rel32 field at the block starting exactly at pc (else the default target)
    // and records it.
    void link(uint32_t pc, uint32_t* jumpField);
    // Aims every recorded field of pc at target; the records stay.
    void retarget(uint32_t pc, uint32_t target);
    // Drops the records of the jump fields that lie in [begin, end): code that was emitted
    // there and then discarded.
    void forgetLinksIn(const void* begin, const void* end);
    void remove(int index);
    void clear();

    int count() const { return int(blocks_.size()); }
    RecBlockInfo& at(int index) { return blocks_.at(size_t(index)); }
    const RecBlockInfo& at(int index) const { return blocks_.at(size_t(index)); }
    size_t linkCount(uint32_t pc) const { return links_.count(pc); }

    static bool contains(const RecBlockInfo& b, uint32_t pc)
    {
        return b.startPc <= pc && (b.guestWords == 0 || pc < b.startPc + 4u * b.guestWords);
    }

private:
    std::multimap<uint32_t, uint32_t*> links_;
    uint32_t defaultTarget_;
    std::vector<RecBlockInfo> blocks_;
};
