// 3DNow! forms, checked by bytes only (the host need not have 3DNow!).
#include "x86emit/amd3dnow.h"
#include "x86ref_amd3dnow.h"
#include "x86table.h"

namespace {

// clang-format off
const X86Case cases[] = {
    X86_CASE("pfadd mm1, mm2", emitPFADD_mm_mm(1, 2)),
    X86_CASE("pfadd mm0, mm7", emitPFADD_mm_mm(0, 7)),
    X86_CASE("pfadd mm7, mm0", emitPFADD_mm_mm(7, 0)),
    X86_CASE("pfsub mm1, mm2", emitPFSUB_mm_mm(1, 2)),
    X86_CASE("pfsub mm0, mm7", emitPFSUB_mm_mm(0, 7)),
    X86_CASE("pfsub mm7, mm0", emitPFSUB_mm_mm(7, 0)),
    X86_CASE("pfmul mm1, mm2", emitPFMUL_mm_mm(1, 2)),
    X86_CASE("pfmul mm0, mm7", emitPFMUL_mm_mm(0, 7)),
    X86_CASE("pfmul mm7, mm0", emitPFMUL_mm_mm(7, 0)),
    X86_CASE("pfmax mm1, mm2", emitPFMAX_mm_mm(1, 2)),
    X86_CASE("pfmax mm0, mm7", emitPFMAX_mm_mm(0, 7)),
    X86_CASE("pfmax mm7, mm0", emitPFMAX_mm_mm(7, 0)),
    X86_CASE("pfmin mm1, mm2", emitPFMIN_mm_mm(1, 2)),
    X86_CASE("pfmin mm0, mm7", emitPFMIN_mm_mm(0, 7)),
    X86_CASE("pfmin mm7, mm0", emitPFMIN_mm_mm(7, 0)),
    X86_CASE("pfrcp mm1, mm2", emitPFRCP_mm_mm(1, 2)),
    X86_CASE("pfrcp mm0, mm7", emitPFRCP_mm_mm(0, 7)),
    X86_CASE("pfrcp mm7, mm0", emitPFRCP_mm_mm(7, 0)),
    X86_CASE("pi2fd mm1, mm2", emitPI2FD_mm_mm(1, 2)),
    X86_CASE("pi2fd mm0, mm7", emitPI2FD_mm_mm(0, 7)),
    X86_CASE("pi2fd mm7, mm0", emitPI2FD_mm_mm(7, 0)),
    X86_CASE("pfrcpit1 mm1, mm2", emitPFRCPIT1_mm_mm(1, 2)),
    X86_CASE("pfrcpit1 mm0, mm7", emitPFRCPIT1_mm_mm(0, 7)),
    X86_CASE("pfrcpit1 mm7, mm0", emitPFRCPIT1_mm_mm(7, 0)),
    X86_CASE("pfrcpit2 mm1, mm2", emitPFRCPIT2_mm_mm(1, 2)),
    X86_CASE("pfrcpit2 mm0, mm7", emitPFRCPIT2_mm_mm(0, 7)),
    X86_CASE("pfrcpit2 mm7, mm0", emitPFRCPIT2_mm_mm(7, 0)),
    X86_CASE("pfrsqrt mm1, mm2", emitPFRSQRT_mm_mm(1, 2)),
    X86_CASE("pfrsqrt mm0, mm7", emitPFRSQRT_mm_mm(0, 7)),
    X86_CASE("pfrsqrt mm7, mm0", emitPFRSQRT_mm_mm(7, 0)),
    X86_CASE("pfrsqit1 mm1, mm2", emitPFRSQIT1_mm_mm(1, 2)),
    X86_CASE("pfrsqit1 mm0, mm7", emitPFRSQIT1_mm_mm(0, 7)),
    X86_CASE("pfrsqit1 mm7, mm0", emitPFRSQIT1_mm_mm(7, 0)),
    X86_CASE("pfadd mm1, qword ptr [0x1000]", emitPFADD_mm_m64(1, 0x1000)),
    X86_CASE("pfadd mm7, qword ptr [0x12345678]", emitPFADD_mm_m64(7, 0x12345678)),
    X86_CASE("pfsub mm1, qword ptr [0x1000]", emitPFSUB_mm_m64(1, 0x1000)),
    X86_CASE("pfsub mm7, qword ptr [0x12345678]", emitPFSUB_mm_m64(7, 0x12345678)),
    X86_CASE("pfmul mm1, qword ptr [0x1000]", emitPFMUL_mm_m64(1, 0x1000)),
    X86_CASE("pfmul mm7, qword ptr [0x12345678]", emitPFMUL_mm_m64(7, 0x12345678)),
    X86_CASE("pfmax mm1, qword ptr [0x1000]", emitPFMAX_mm_m64(1, 0x1000)),
    X86_CASE("pfmax mm7, qword ptr [0x12345678]", emitPFMAX_mm_m64(7, 0x12345678)),
    X86_CASE("pfmin mm1, qword ptr [0x1000]", emitPFMIN_mm_m64(1, 0x1000)),
    X86_CASE("pfmin mm7, qword ptr [0x12345678]", emitPFMIN_mm_m64(7, 0x12345678)),
    X86_CASE("pfrcp mm1, qword ptr [0x1000]", emitPFRCP_mm_m64(1, 0x1000)),
    X86_CASE("pfrcp mm7, qword ptr [0x12345678]", emitPFRCP_mm_m64(7, 0x12345678)),
    X86_CASE("pi2fd mm1, qword ptr [0x1000]", emitPI2FD_mm_m64(1, 0x1000)),
    X86_CASE("pi2fd mm7, qword ptr [0x12345678]", emitPI2FD_mm_m64(7, 0x12345678)),
    X86_CASE("pfcmpeq mm1, qword ptr [0x1000]", emitPFCMPEQ_mm_m64(1, 0x1000)),
    X86_CASE("pfcmpeq mm7, qword ptr [0x12345678]", emitPFCMPEQ_mm_m64(7, 0x12345678)),
    X86_CASE("pfcmpgt mm1, qword ptr [0x1000]", emitPFCMPGT_mm_m64(1, 0x1000)),
    X86_CASE("pfcmpgt mm7, qword ptr [0x12345678]", emitPFCMPGT_mm_m64(7, 0x12345678)),
    X86_CASE("pfcmpge mm1, qword ptr [0x1000]", emitPFCMPGE_mm_m64(1, 0x1000)),
    X86_CASE("pfcmpge mm7, qword ptr [0x12345678]", emitPFCMPGE_mm_m64(7, 0x12345678)),
    X86_CASE("pf2id mm1, qword ptr [0x1000]", emitPF2ID_mm_m64(1, 0x1000)),
    X86_CASE("pf2id mm7, qword ptr [0x12345678]", emitPF2ID_mm_m64(7, 0x12345678)),
    X86_CASE("femms", emitFEMMS()),
};
// clang-format on

} // namespace

// Runs the table above as one test. The register pairs expose swapped operand fields: for mm1, mm2
// the ModRM byte is CA and a swap would give D1, while 0, 7 and 7, 0 give C7 and F8 and so fill
// each field with both its lowest and highest number. In the memory rows the register sits in the
// reg field beside an absolute address, 0D for mm1 and 3D for mm7, and the byte that selects the
// operation comes after the four address bytes. The comparisons and pf2id have memory rows alone,
// and femms takes no operand. A new row must keep its text and its call in step.
X86_TABLE_TEST(amd3dnow, cases)
