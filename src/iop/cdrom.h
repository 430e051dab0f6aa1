// PS1 CD-ROM controller. The register and command unit is a stand-in until the controller
// arrives (no drive answers); its record is whole already, because the DVD drive
// controller reads every sector into the record's transfer buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// TransferPos when the buffer holds no data to hand out.
inline constexpr int32_t kCdromNoTransfer = -1;
inline constexpr int32_t kCdromTransferSize = 2352;

// Stored raw as the savestate section "cdrom".
struct CdromState {
    uint8_t DataReady;
    uint8_t spare1;
    uint8_t IrqControl;
    uint8_t CommandFlag;
    uint8_t Ctrl;
    uint8_t Stat;
    uint8_t DriveStat;
    uint8_t Transfer[kCdromTransferSize];
    uint8_t pad1;
    // Read position as an offset into Transfer, so that it stays valid across a load;
    // kCdromNoTransfer when there is nothing to read.
    int32_t TransferPos;
    uint8_t PrevPos[4];
    uint8_t Param[8];
    uint8_t Result[8];
    uint8_t ParamC;
    uint8_t ParamP;
    uint8_t ResultC;
    uint8_t ResultP;
    uint8_t ResultReady;
    uint8_t Cmd;
    uint8_t DataRequested;
    uint8_t pad2;
    int32_t Reading;
    uint8_t TrackRange[2];
    uint8_t TrackTime[4];
    uint8_t SetLoc[4];
    uint8_t SeekLoc[4];
    uint8_t Track;
    uint8_t pad3;
    int32_t Play;
    int32_t CurTrack;
    int32_t Mode;
    int32_t File;
    int32_t Channel;
    int32_t AudioOn;
    int32_t spare2;
    int32_t ReadResult;
    int32_t FirstSector;
    uint8_t reserved1[32800];
    int32_t InitDone;
    uint8_t Irq;
    uint8_t pad4[3];
    uint32_t IrqDelay;
    uint8_t reserved2[4088];
};
static_assert(sizeof(CdromState) == 39348);
static_assert(offsetof(CdromState, Transfer) == 7);
static_assert(offsetof(CdromState, TransferPos) == 2360);
static_assert(offsetof(CdromState, Param) == 2368);
static_assert(offsetof(CdromState, Reading) == 2392);
static_assert(offsetof(CdromState, Track) == 2410);
static_assert(offsetof(CdromState, ReadResult) == 2440);
static_assert(offsetof(CdromState, InitDone) == 35248);
static_assert(offsetof(CdromState, IrqDelay) == 35256);

extern CdromState cdrom;

// Registers 0x1F801800-0x1F801803.
uint8_t cdrRead0();
uint8_t cdrRead1();
uint8_t cdrRead2();
uint8_t cdrRead3();
void cdrWrite0(uint8_t value);
void cdrWrite1(uint8_t value);
void cdrWrite2(uint8_t value);
void cdrWrite3(uint8_t value);

// Start of IOP DMA channel 3.
void cdrDmaStart(uint32_t madr, uint32_t bcr, uint32_t chcr);

void cdrReset();
