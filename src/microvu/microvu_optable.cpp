// The table every microVU instruction handler is reached through: the SSE operations of
// the FMAC recompilers, then the lower tables, then the upper ones. Slots without an
// instruction hold the handler of undefined opcodes.
#include "microvu/microvu_ops.h"

namespace {

// Reached through lowerMain[0x40]. The code word 0x8000033c shows the full path: its top seven
// bits are 0x40, its low six are 0x3c, which leads to dispatchLowerExt<0>, and bits 6-10 hold
// 0x0c, which ends at mvuEmitMOVE.
void dispatchLowerSpecial(MicroVuInstance& mVU, int pass)
{
    microVuOpTable.lowerSpecial[mVU.code & 0x3f](mVU, pass);
}

// The group is a template argument because a MicroOp receives just the instance and the pass, so
// the selectors 0x3c-0x3f need a separate function pointer apiece. The 5-bit mask matches the 32
// entries of a group, so the index cannot run past it.
template <int Group> void dispatchLowerExt(MicroVuInstance& mVU, int pass)
{
    microVuOpTable.lowerSpecialExt[Group][(mVU.code >> 6) & 0x1f](mVU, pass);
}

// Same scheme for upper words: 0x2ff has 0x3f in its low six bits and 0x0b in bits 6-10, so it
// goes to upperExt[3][0x0b], the NOP entry.
template <int Group> void dispatchUpperExt(MicroVuInstance& mVU, int pass)
{
    microVuOpTable.upperExt[Group][(mVU.code >> 6) & 0x1f](mVU, pass);
}

MicroVuOpTable buildTable()
{
    MicroVuOpTable t {};
    // Row 0 holds the packed forms and row 1 the scalar ones, flattened so that row 1, column 2
    // becomes entry 8.
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 6; ++col)
            t.sseOps[row * 6 + col] = sseOpTable[row][col];
    // Fill first, then overwrite: the dispatchers call through the table without a null test, so a
    // slot that gets no entry below, such as lowerMain[0x19], must still hold a callable handler.
    for (MicroOp& op : t.lowerMain)
        op = mvuUnknownOp;
    for (auto& group : t.lowerSpecialExt)
        for (MicroOp& op : group)
            op = mvuUnknownOp;
    for (MicroOp& op : t.lowerSpecial)
        op = mvuUnknownOp;
    for (MicroOp& op : t.upperMain)
        op = mvuUnknownOp;
    for (auto& group : t.upperExt)
        for (MicroOp& op : group)
            op = mvuUnknownOp;

    MicroOp* m = t.lowerMain;
    m[0x00] = mvuEmitLQ;
    m[0x01] = mvuEmitSQ;
    m[0x04] = mvuEmitILW;
    m[0x05] = mvuEmitISW;
    m[0x08] = mvuEmitIADDIU;
    m[0x09] = mvuEmitISUBIU;
    m[0x10] = mvuEmitFCEQ;
    m[0x11] = mvuEmitFCSET;
    m[0x12] = mvuEmitFCAND;
    m[0x13] = mvuEmitFCOR;
    m[0x14] = mvuEmitFSEQ;
    m[0x15] = mvuEmitFSSET;
    m[0x16] = mvuEmitFSAND;
    m[0x17] = mvuEmitFSOR;
    m[0x18] = mvuEmitFMEQ;
    m[0x1a] = mvuEmitFMAND;
    m[0x1b] = mvuEmitFMOR;
    m[0x1c] = mvuEmitFCGET;
    m[0x20] = mvuEmitB;
    m[0x21] = mvuEmitBAL;
    m[0x24] = mvuEmitJR;
    m[0x25] = mvuEmitJALR;
    m[0x28] = mvuEmitIBEQ;
    m[0x29] = mvuEmitIBNE;
    m[0x2c] = mvuEmitIBLTZ;
    m[0x2d] = mvuEmitIBGTZ;
    m[0x2e] = mvuEmitIBLEZ;
    m[0x2f] = mvuEmitIBGEZ;
    m[0x40] = dispatchLowerSpecial;

    MicroOp* s = t.lowerSpecial;
    s[0x30] = mvuEmitIADD;
    s[0x31] = mvuEmitISUB;
    s[0x32] = mvuEmitIADDI;
    s[0x34] = mvuEmitIAND;
    s[0x35] = mvuEmitIOR;
    s[0x3c] = dispatchLowerExt<0>;
    s[0x3d] = dispatchLowerExt<1>;
    s[0x3e] = dispatchLowerExt<2>;
    s[0x3f] = dispatchLowerExt<3>;

    MicroOp* e0 = t.lowerSpecialExt[0];
    e0[0x0c] = mvuEmitMOVE;
    e0[0x0d] = mvuEmitLQI;
    e0[0x0e] = mvuEmitDIV;
    e0[0x0f] = mvuEmitMTIR;
    e0[0x10] = mvuEmitRNEXT;
    e0[0x19] = mvuEmitMFP;
    e0[0x1a] = mvuEmitXTOP;
    e0[0x1b] = mvuEmitXGKICK;
    e0[0x1c] = mvuEmitESADD;
    e0[0x1d] = mvuEmitEATANxy;
    e0[0x1e] = mvuEmitESQRT;
    e0[0x1f] = mvuEmitESIN;
    MicroOp* e1 = t.lowerSpecialExt[1];
    e1[0x0c] = mvuEmitMR32;
    e1[0x0d] = mvuEmitSQI;
    e1[0x0e] = mvuEmitSQRT;
    e1[0x0f] = mvuEmitMFIR;
    e1[0x10] = mvuEmitRGET;
    e1[0x1a] = mvuEmitXITOP;
    e1[0x1c] = mvuEmitERSADD;
    e1[0x1d] = mvuEmitEATANxz;
    e1[0x1e] = mvuEmitERSQRT;
    e1[0x1f] = mvuEmitEATAN;
    MicroOp* e2 = t.lowerSpecialExt[2];
    e2[0x0d] = mvuEmitLQD;
    e2[0x0e] = mvuEmitRSQRT;
    e2[0x0f] = mvuEmitILWR;
    e2[0x10] = mvuEmitRINIT;
    e2[0x1c] = mvuEmitELENG;
    e2[0x1d] = mvuEmitESUM;
    e2[0x1e] = mvuEmitERCPR;
    e2[0x1f] = mvuEmitEEXP;
    MicroOp* e3 = t.lowerSpecialExt[3];
    e3[0x0d] = mvuEmitSQD;
    e3[0x0e] = mvuEmitWAITQ;
    e3[0x0f] = mvuEmitISWR;
    e3[0x10] = mvuEmitRXOR;
    e3[0x1c] = mvuEmitERLENG;
    e3[0x1e] = mvuEmitWAITP;

    // Upper: 0x00-0x2F are the FMAC family, 0x3C-0x3F the extension dispatchers.
    for (int op = 0; op < 0x30; ++op)
        t.upperMain[op] = mvuEmitUpperStandIn;
    t.upperMain[0x3c] = dispatchUpperExt<0>;
    t.upperMain[0x3d] = dispatchUpperExt<1>;
    t.upperMain[0x3e] = dispatchUpperExt<2>;
    t.upperMain[0x3f] = dispatchUpperExt<3>;
    // Entries 0x00-0x0B of each extension, except 3:0x0A; 3:0x0B is NOP.
    for (int g = 0; g < 4; ++g)
        for (int op = 0; op < 0x0c; ++op)
            t.upperExt[g][op] = mvuEmitUpperStandIn;
    t.upperExt[3][0x0a] = mvuUnknownOp;
    t.upperExt[3][0x0b] = mvuEmitNOP;
    return t;
}

} // namespace

// A namespace-scope const has internal linkage by default; the extern declaration in the header is
// what lets other files link to this table.
const MicroVuOpTable microVuOpTable = buildTable();

void mvuDispatchUpper(MicroVuInstance& mVU, int pass)
{
    microVuOpTable.upperMain[mVU.code & 0x3f](mVU, pass);
}

void mvuDispatchLower(MicroVuInstance& mVU, int pass)
{
    // The shift leaves the top seven bits of the 32-bit word, 0-127, which matches the 128 entries
    // without a mask.
    microVuOpTable.lowerMain[mVU.code >> 25](mVU, pass);
}
