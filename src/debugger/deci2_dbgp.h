// DECI2 packets: the common header, the node letters and protocol numbers, and the debug
// protocol DBGP for the EE with its vector units and for the IOP.
#pragma once

#include <cstdint>
#include <cstring>

#include "debugger/remote_debug.h"

// Every packet starts with it; all fields little-endian.
struct Deci2Header {
    uint16_t length; // the whole packet, header included
    uint16_t reserved;
    uint16_t protocol;
    uint8_t source;
    uint8_t destination;
};
static_assert(sizeof(Deci2Header) == 8);

// Offsets 8-15 of a DBGP packet; command data follows at 16.
struct DbgpHeader {
    uint16_t unit; // 0 CPU, 1 VU0, 2 VU1
    uint8_t type; // the reply carries type + 1
    uint8_t code;
    uint8_t result;
    uint8_t count;
    uint16_t reserved;
};
static_assert(sizeof(DbgpHeader) == 8);

inline constexpr uint8_t kDeci2NodeHost = 'H';
inline constexpr uint8_t kDeci2NodeEe = 'E';
inline constexpr uint8_t kDeci2NodeIop = 'I';

inline constexpr uint16_t kDeci2ProtoClose = 0x0000;
inline constexpr uint16_t kDeci2ProtoControl = 0x0001;
inline constexpr uint16_t kDeci2ProtoIopDbgp = 0x0130;
inline constexpr uint16_t kDeci2ProtoIloadp = 0x0150;
inline constexpr uint16_t kDeci2ProtoEeDbgp = 0x0230;
inline constexpr uint16_t kDeci2ProtoNetmp = 0x0400;

inline constexpr uint32_t kDeci2HeaderSize = 8;
inline constexpr uint32_t kDbgpHeaderSize = 16;
inline constexpr uint32_t kDeci2MaxPacket = 0xffff;

// DBGP results.
inline constexpr uint8_t kDbgpErrorAlign = 0x01; // also: too many breakpoints
inline constexpr uint8_t kDbgpErrorAddress = 0x11;
inline constexpr uint8_t kDbgpBreakStopped = 0x20;
inline constexpr uint8_t kDbgpBreakRunning = 0x21;
inline constexpr uint8_t kDbgpStopBreakpoint = 0x22;
inline constexpr uint8_t kDbgpStopCount = 0x23;

inline constexpr uint8_t kDbgpStopReportType = 0x15;

inline uint16_t deci2Get16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t deci2Get32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void deci2Put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void deci2Put32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

// Answers one DBGP request (protocols 0x0130 and 0x0230): the log line goes into logText
// (1024 bytes), the machine's status into status, and exactly one reply is sent, except
// for a packet too short to hold the DBGP header, which is only logged.
void deci2HandleDbgp(const uint8_t* request, uint8_t* reply, char* logText, RemoteDebugStatusTexts& status);
// Exchanges the packet's source and destination letters.
void deci2SwapNodes(uint8_t* packet);
// The run thread's report that the EE stopped on its own.
void deci2SendStopReport(uint8_t node, uint16_t unit, uint8_t code, uint8_t result, uint8_t count);
// Host memory of an IOP address through the IOP read pages, or null.
uint8_t* iopHostAddress(uint32_t address);
