// CDVD drive controller. Stand-in until the drive unit arrives: no drive is attached.
#pragma once

#include <cstdint>

uint8_t cdvdReadReg(uint8_t reg);
void cdvdWriteReg(uint8_t reg, uint8_t value);
void cdvdReset();

// The drive's real-time clock, advanced once per vblank start.
void cdvdRtcTick();

class StateArchive;
// The savestate section "cdvd".
void freezeCdvd(StateArchive& archive);
