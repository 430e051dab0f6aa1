// Runs generated snippets: every XMM register and the general registers are loaded from
// an image, the snippet runs, and all of them are stored back into the image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "foundation/cpudetect.h"
#include "foundation/hostmem.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/output.h"
#include "x86emit/sse.h"

struct alignas(16) RegImage {
    uint32_t xmm[8][4];
    uint32_t gpr[8]; // EAX..EDI; ESP is not loaded
};

class CodeRunner {
public:
    CodeRunner()
        : page_(static_cast<uint8_t*>(hostPagesMap(nullptr, kSize)))
    {
    }
    ~CodeRunner()
    {
        if (page_)
            hostPagesUnmap(page_, kSize);
    }
    bool ready() const { return page_ != nullptr; }

    // Emits body between the loads and the stores and runs it on image.
    void run(RegImage& image, const std::function<void()>& body)
    {
        emitBody(body);
        call(image);
    }

    // The bytes the body emits on their own.
    std::vector<uint8_t> bytesOf(const std::function<void()>& body)
    {
        std::memset(page_, 0xcc, kSize);
        emitSetOutPtr(page_);
        body();
        return std::vector<uint8_t>(page_, emitGetOutPtr());
    }

private:
    static uint32_t addr(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

    void emitBody(const std::function<void()>& body)
    {
        std::memset(page_, 0xcc, kSize);
        emitSetOutPtr(page_);
        emitWrite8(0x60); // pushad
        for (int i = 0; i < 8; ++i)
            emitMOVAPS_xmm_m128_legacy(i, &image_->xmm[i]);
        for (int r = 0; r < 8; ++r) {
            if (r != 4)
                emitMOV_r32_m32_legacy(r, addr(&image_->gpr[r]));
        }
        body();
        for (int i = 0; i < 8; ++i)
            emitMOVAPS_m128_xmm_legacy(&image_->xmm[i], i);
        for (int r = 0; r < 8; ++r) {
            if (r != 4)
                emitMOV_m32_r32_legacy(addr(&image_->gpr[r]), r);
        }
        emitWrite8(0x61); // popad
        emitWrite8(0xc3); // ret
    }

    void call(RegImage& image)
    {
        *image_ = image;
        reinterpret_cast<void (*)()>(page_)();
        image = *image_;
    }

    static constexpr size_t kSize = 0x4000;
    uint8_t* page_;
    // Lives at a fixed place so that the loads can address it.
    RegImage* image_ = &imageStore;
    static inline RegImage imageStore {};
};

// Forces the SSE4.1 flag the generators read for one scope.
class Sse41Override {
public:
    explicit Sse41Override(bool on)
        : saved_(hostCpu.hasSse41)
    {
        hostCpu.hasSse41 = on ? 1 : 0;
    }
    ~Sse41Override() { hostCpu.hasSse41 = saved_; }

private:
    uint32_t saved_;
};

inline bool hostHasSse41()
{
    return __builtin_cpu_supports("sse4.1");
}
