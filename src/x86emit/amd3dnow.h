// 3DNow! instructions of the register-number interface: 0F 0F, ModRM with the destination
// MMX register in reg, then the suffix byte that selects the operation. The source is an
// MMX register (mod 11) or a 64-bit operand at an absolute address ([disp32]). The table
// declares and defines every function.
#pragma once

#include <cstdint>

// The suffix byte of each operation.
enum X86Amd3DNowOp : uint8_t {
    k3DNowPFADD = 0x9E,
    k3DNowPFSUB = 0x9A,
    k3DNowPFMUL = 0xB4,
    k3DNowPFMAX = 0xA4,
    k3DNowPFMIN = 0x94,
    k3DNowPFRCP = 0x96,
    k3DNowPI2FD = 0x0D,
    k3DNowPFRCPIT1 = 0xA6,
    k3DNowPFRCPIT2 = 0xB6,
    k3DNowPFRSQRT = 0x97,
    k3DNowPFRSQIT1 = 0xA7,
    k3DNowPFCMPEQ = 0xB0,
    k3DNowPFCMPGT = 0xA0,
    k3DNowPFCMPGE = 0x90,
    k3DNowPF2ID = 0x1D,
};

// Register and memory forms by operation; the recompilers use only these.
#define KOVRA_3DNOW_REGISTER_FORMS(X)                                                                        \
    X(emitPFADD_mm_mm, k3DNowPFADD)                                                                          \
    X(emitPFSUB_mm_mm, k3DNowPFSUB)                                                                          \
    X(emitPFMUL_mm_mm, k3DNowPFMUL)                                                                          \
    X(emitPFMAX_mm_mm, k3DNowPFMAX)                                                                          \
    X(emitPFMIN_mm_mm, k3DNowPFMIN)                                                                          \
    X(emitPFRCP_mm_mm, k3DNowPFRCP)                                                                          \
    X(emitPI2FD_mm_mm, k3DNowPI2FD)                                                                          \
    X(emitPFRCPIT1_mm_mm, k3DNowPFRCPIT1)                                                                    \
    X(emitPFRCPIT2_mm_mm, k3DNowPFRCPIT2)                                                                    \
    X(emitPFRSQRT_mm_mm, k3DNowPFRSQRT)                                                                      \
    X(emitPFRSQIT1_mm_mm, k3DNowPFRSQIT1)

#define KOVRA_3DNOW_MEMORY_FORMS(X)                                                                          \
    X(emitPFADD_mm_m64, k3DNowPFADD)                                                                         \
    X(emitPFSUB_mm_m64, k3DNowPFSUB)                                                                         \
    X(emitPFMUL_mm_m64, k3DNowPFMUL)                                                                         \
    X(emitPFMAX_mm_m64, k3DNowPFMAX)                                                                         \
    X(emitPFMIN_mm_m64, k3DNowPFMIN)                                                                         \
    X(emitPFRCP_mm_m64, k3DNowPFRCP)                                                                         \
    X(emitPI2FD_mm_m64, k3DNowPI2FD)                                                                         \
    X(emitPFCMPEQ_mm_m64, k3DNowPFCMPEQ)                                                                     \
    X(emitPFCMPGT_mm_m64, k3DNowPFCMPGT)                                                                     \
    X(emitPFCMPGE_mm_m64, k3DNowPFCMPGE)                                                                     \
    X(emitPF2ID_mm_m64, k3DNowPF2ID)

#define KOVRA_3DNOW_DECLARE_REGISTER(name, suffix) void name(int to, int from);
#define KOVRA_3DNOW_DECLARE_MEMORY(name, suffix) void name(int to, uint32_t address);
KOVRA_3DNOW_REGISTER_FORMS(KOVRA_3DNOW_DECLARE_REGISTER)
KOVRA_3DNOW_MEMORY_FORMS(KOVRA_3DNOW_DECLARE_MEMORY)
#undef KOVRA_3DNOW_DECLARE_REGISTER
#undef KOVRA_3DNOW_DECLARE_MEMORY

// Ends MMX use faster than EMMS where the processor has it: 0F 0E.
void emitFEMMS();
