// The series coefficients of the elementary-function unit, four equal lanes each.
#pragma once

#include <cstdint>

extern const uint32_t efuAtanT1[4], efuAtanT2[4], efuAtanT3[4], efuAtanT4[4];
extern const uint32_t efuAtanT5[4], efuAtanT6[4], efuAtanT7[4], efuAtanT8[4];
extern const uint32_t efuPiOver4[4];
extern const uint32_t efuSinS2[4], efuSinS3[4], efuSinS4[4], efuSinS5[4];
extern const uint32_t efuExpE1[4], efuExpE2[4], efuExpE3[4], efuExpE4[4], efuExpE5[4], efuExpE6[4];
