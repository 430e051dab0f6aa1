// One row of the generated upper-instruction table: the unit before and after one routine.
#pragma once

#include <cstdint>

struct UpperCaseReg {
    uint8_t reg;
    uint32_t v[4];
};

struct UpperCase {
    const char* op;
    const char* note;
    uint32_t word; // destination mask, ft, fs, fd
    uint32_t acc[4];
    uint32_t i, q;
    uint32_t mac, status, clip;
    UpperCaseReg in[3];
    int inCount;
    uint32_t accOut[4];
    uint32_t macOut, statusOut, clipOut;
    UpperCaseReg out[2]; // only the registers that change
    int outCount;
};
