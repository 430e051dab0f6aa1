// The per-instruction analysis record of the EE block compiler.
// Stand-in until the backward analysis lands: every record stays as instInfoClear leaves
// it (every register live), which is the state at a block exit.
#pragma once

#include <cstdint>

struct EeInstInfo {
    uint8_t info;
    uint8_t gpr[34]; // GPR 0-31, HI, LO
    uint8_t fpr[33];
    uint8_t pad[4];
};

inline void instInfoClear(EeInstInfo& r)
{
    r = {};
    for (uint8_t& g : r.gpr)
        g = 0x07;
    for (uint8_t& f : r.fpr)
        f = 0x01;
}
