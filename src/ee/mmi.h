// R5900 128-bit multimedia instructions: lane-wise arithmetic on words, halfwords and bytes of
// the general registers, rearrangements, and parallel multiply, multiply-add and divide on the
// 128-bit HI and LO.
#pragma once

// MMI table.
void interpPLZCW();
void interpPMFHL();
void interpPMTHL();
void interpPSLLH();
void interpPSRLH();
void interpPSRAH();
void interpPSLLW();
void interpPSRLW();
void interpPSRAW();

// MMI0 table.
void interpPADDW();
void interpPSUBW();
void interpPCGTW();
void interpPMAXW();
void interpPADDH();
void interpPSUBH();
void interpPCGTH();
void interpPMAXH();
void interpPADDB();
void interpPSUBB();
void interpPCGTB();
void interpPADDSW();
void interpPSUBSW();
void interpPEXTLW();
void interpPPACW();
void interpPADDSH();
void interpPSUBSH();
void interpPEXTLH();
void interpPPACH();
void interpPADDSB();
void interpPSUBSB();
void interpPEXTLB();
void interpPPACB();
void interpPEXT5();
void interpPPAC5();

// MMI1 table.
void interpPABSW();
void interpPCEQW();
void interpPMINW();
void interpPADSBH();
void interpPABSH();
void interpPCEQH();
void interpPMINH();
void interpPCEQB();
void interpPADDUW();
void interpPSUBUW();
void interpPEXTUW();
void interpPADDUH();
void interpPSUBUH();
void interpPEXTUH();
void interpPADDUB();
void interpPSUBUB();
void interpPEXTUB();
void interpQFSRV();

// MMI2 table.
void interpPMADDW();
void interpPSLLVW();
void interpPSRLVW();
void interpPMSUBW();
void interpPMFHI();
void interpPMFLO();
void interpPINTH();
void interpPMULTW();
void interpPDIVW();
void interpPCPYLD();
void interpPMADDH();
void interpPHMADH();
void interpPAND();
void interpPXOR();
void interpPMSUBH();
void interpPHMSBH();
void interpPEXEH();
void interpPREVH();
void interpPMULTH();
void interpPDIVBW();
void interpPEXEW();
void interpPROT3W();

// MMI3 table.
void interpPMADDUW();
void interpPSRAVW();
void interpPMTHI();
void interpPMTLO();
void interpPINTEH();
void interpPMULTUW();
void interpPDIVUW();
void interpPCPYUD();
void interpPOR();
void interpPNOR();
void interpPEXCH();
void interpPCPYH();
void interpPEXCW();
