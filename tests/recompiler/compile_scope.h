// One instruction compiled outside a block, for the tests that read the bytes a translator
// emits: the compile state, and the byte helpers their expectations are written with.
#pragma once

#include <cstdint>
#include <vector>

#include "ee/opcodes.h"
#include "ee/registers.h"
#include "foundation/hostmem.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_inst_info.h"
#include "recompiler/ee_rec.h"
#include "recompiler/rec_machine.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "x86emit/output.h"

namespace compilescope {

// The compile state of one instruction outside a block: the records of a block of one (the
// exit state: everything live after it), the caches empty.
class CompileScope {
public:
    CompileScope()
        : page_(static_cast<uint8_t*>(hostPagesMap(nullptr, 4096)))
    {
        emitSetOutPtr(page_);
        constStateReset();
        mmxCacheReset();
        xmmCacheReset();
        x86CacheReset();
        instInfoClear(records_[0]);
        instInfoClear(records_[1]);
        curInstInfo = &records_[1];
        recPc = recdiff::kCodeBase + 4;
        recBlockEnd = recdiff::kCodeBase + 4;
    }
    ~CompileScope()
    {
        curInstInfo = nullptr;
        hostPagesUnmap(page_, 4096);
    }
    EeInstInfo& record() { return records_[1]; }
    // Everything emitted since the scope began.
    std::vector<uint8_t> bytes() const { return { page_, emitGetOutPtr() }; }
    // The bytes the word's translator emits.
    std::vector<uint8_t> compile(uint32_t word)
    {
        uint8_t* from = emitGetOutPtr();
        cpuRegs.code = word;
        eeOpcodeLookup()->recompile();
        return { from, emitGetOutPtr() };
    }

private:
    uint8_t* page_;
    EeInstInfo records_[2];
};

inline std::vector<uint8_t> le(uint32_t v)
{
    return { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24) };
}

inline std::vector<uint8_t> cat(std::vector<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace compilescope
