// Runs a parameterised test with the thread's MXCSR set to the parameter: 0x1F80 (round to
// nearest) or 0xFFC0 (the EE image: toward zero, flush to zero, denormals are zero).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include <xmmintrin.h>

class ThreadMxcsr : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override
    {
        saved_ = _mm_getcsr();
        _mm_setcsr(GetParam());
    }
    void TearDown() override { _mm_setcsr(saved_); }

    uint32_t saved_ = 0;
};

#define KOVRA_THREAD_MXCSR_SUITE(fixture)                                                 \
    INSTANTIATE_TEST_SUITE_P(ThreadMxcsr, fixture, ::testing::Values(0x1f80u, 0xffc0u), \
                             [](const auto& info) { return info.param == 0x1f80u ? "Nearest" : "EeImage"; })
