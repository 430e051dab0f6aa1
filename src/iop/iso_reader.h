// The internal ISO reader: a disc source that serves an image file the way a drive plugin
// would (one data track, a table of contents, sub-channel Q, four read modes, and the
// second layer of large DVD images).
#pragma once

#include <cstdint>

#include "iop/disc.h"
#include "iop/iso_image.h"

// The path of the image to open (at most 255 characters).
extern char isoImagePath[256];
extern IsoImage* isoCurrentImage;
// The disc type the reader reports: 0x12, 0x14 or 0xFD.
extern int32_t isoDiscTypeCode;
// Start of the second layer: -1 not searched yet, -2 searched and not found. One search
// stands for the whole run.
extern int32_t isoLayer1Start;
// isoDiscSource, the record of the entries below, is declared with the other sources.


int32_t PS2E_CALL isoSrcOpen(const char* name);
void PS2E_CALL isoSrcClose();
int32_t PS2E_CALL isoSrcReadTrack(uint32_t lsn, int32_t mode);
uint8_t* PS2E_CALL isoSrcGetBuffer();
int32_t PS2E_CALL isoSrcReadSubQ(uint32_t lsn, CdvdSubQ* subq);
int32_t PS2E_CALL isoSrcGetTN(CdvdTN* tn);
int32_t PS2E_CALL isoSrcGetTD(uint8_t track, CdvdTD* td);
int32_t PS2E_CALL isoSrcGetTOC(void* toc);
int32_t PS2E_CALL isoSrcGetDiskType();
int32_t PS2E_CALL isoSrcReadSector(uint8_t* buffer, uint32_t lsn, int32_t mode);
int32_t PS2E_CALL isoSrcGetBuffer2(uint8_t* buffer);
int32_t PS2E_CALL isoSrcGetDualInfo(int32_t* dualType, uint32_t* layer1Start);

// Looks for the second layer's volume descriptor once per run.
void isoFindLayer1();
