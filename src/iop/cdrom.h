// The older CD-ROM controller behind 0x1F801800-0x1F801803: four banked 8-bit registers,
// commands answered after a delay with IOP interrupt 2 (the long ones twice), the answer
// queue, the sector read engine (IOP event slots 17 and 18) and the start of DMA channel 3.
// Its sector buffer also takes the DVD drive controller's reads.
#pragma once

#include <cstddef>
#include <cstdint>

class StateArchive;

inline constexpr int32_t kCdromTransferSize = 2352;
// TransferPos when the buffer holds no data to hand out (a failed drive read).
inline constexpr int32_t kCdromNoTransfer = -1;
// Irq when no answer is queued.
inline constexpr uint8_t kCdrNoIrq = 0xff;

// The record image is the savestate section "cdrom", byte for byte.
struct CdromState {
    uint8_t DataReady;     // 1 after a sector arrived, 0 when a command is written
    uint8_t spare1;
    uint8_t IrqControl;    // bank 1 register 2; 0x18 silences command answers
    uint8_t CommandFlag;
    uint8_t Ctrl;          // bits 0-1 bank, bit 7 busy; bits 3-6 recomputed on reads
    uint8_t Stat;          // pending interrupt: 0 none, 1 data ready, 2 complete, 3 ack, 5 error
    uint8_t DriveStat;     // bit 1 motor on, bit 5 reading, bit 7 playing
    uint8_t Transfer[kCdromTransferSize];
    uint8_t pad2359;
    // Read position as an offset into Transfer, so that it survives a load; kCdromNoTransfer
    // when there is nothing to read.
    int32_t TransferPos;
    uint8_t PrevPos[4];    // BCD minute, second, frame of the sector last requested
    uint8_t Param[8];
    uint8_t Result[8];
    uint8_t ParamC;
    uint8_t ParamP;
    uint8_t ResultC;
    uint8_t ResultP;
    uint8_t ResultReady;
    uint8_t Cmd;
    uint8_t DataRequested; // 0xFF while a read starts, 0 when a sector waits, 1 once asked for
    uint8_t pad2391;
    int32_t Reading;       // 0 none, 1 CdlReadN, 2 CdlReadS
    uint8_t TrackRange[2];
    uint8_t TrackTime[4];  // frame, second, minute (binary)
    uint8_t SetLoc[4];     // minute, second, frame (binary), 0
    uint8_t SeekLoc[4];
    uint8_t Track;
    uint8_t pad2411;
    int32_t Play;
    int32_t CurTrack;
    int32_t Mode;          // bit 1 auto-pause, bits 4-5 sector layout, bit 7 double speed
    int32_t File;
    int32_t Channel;
    int32_t AudioOn;
    int32_t spare2436;
    int32_t ReadResult;
    int32_t FirstSector;
    uint8_t reserved2448[32800];
    int32_t InitDone;
    uint8_t Irq;           // code of the next answer, 0xFF none
    uint8_t pad35253[3];
    uint32_t IrqDelay;
    uint8_t reserved35260[4088];
};
static_assert(sizeof(CdromState) == 39348);
static_assert(offsetof(CdromState, Transfer) == 7);
static_assert(offsetof(CdromState, TransferPos) == 2360);
static_assert(offsetof(CdromState, Param) == 2368);
static_assert(offsetof(CdromState, DataRequested) == 2390);
static_assert(offsetof(CdromState, Reading) == 2392);
static_assert(offsetof(CdromState, TrackTime) == 2398);
static_assert(offsetof(CdromState, SeekLoc) == 2406);
static_assert(offsetof(CdromState, Play) == 2412);
static_assert(offsetof(CdromState, FirstSector) == 2444);
static_assert(offsetof(CdromState, InitDone) == 35248);
static_assert(offsetof(CdromState, IrqDelay) == 35256);

extern CdromState cdrom;
// IOP cycles per sector at single speed; not saved.
extern uint32_t cdrReadTime;
// Command names for traces; null where no command is known.
extern const char* const cdrCommandNames[256];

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

// IOP event slots 17 (answers) and 18 (sector arrivals).
void cdrInterrupt();
void cdrReadInterrupt();

// Zeroes the record and attaches the two event slots.
void cdrReset();
// Section "cdrom": the record image.
void freezeCdrom(StateArchive& archive);

// Shared by the command and answer halves of the unit.
void cdrQueueIrq(uint8_t code, uint32_t delay);
void cdrIssueRead();
void cdrStartReading();
void cdrStopReading();
void cdrStopPlaying();
uint32_t cdrSectorTime();
// IREG bit 2, set directly: the IOP takes the interrupt at its next event test.
void cdrRaiseIrq();

// BCD of a binary value (negative ones keep the truncating division: -2 is 0xFE), and back.
inline uint8_t cdrBcd(int v) { return uint8_t((v / 10) * 16 + v % 10); }
inline int cdrBcdValue(uint8_t b) { return (b >> 4) * 10 + (b & 0x0f); }
