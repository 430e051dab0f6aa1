// DECI2 control (0x0001), ILOADP (0x0150), NETMP (0x0400), and TTYP console text towards
// the host (0x0110 + channel, 0x0220 + channel).
#pragma once

#include <cstdint>

inline constexpr uint32_t kDeci2ControlHeaderSize = 12;
inline constexpr uint32_t kIloadpHeaderSize = 16;
inline constexpr uint32_t kNetmpHeaderSize = 10;

inline constexpr uint16_t kDeci2ProtoTtypIop = 0x0110;
inline constexpr uint16_t kDeci2ProtoTtypEe = 0x0220;
inline constexpr uint32_t kTtypHeaderSize = 12;
inline constexpr uint32_t kTtypMaxPacket = 2048;

// The IOP kernel's module list: the first record's IOP address.
inline constexpr uint32_t kIopModuleListStart = 0x800;
// A LIST reply holds this many module ids; LIST and INFO walk no further, so that a list
// that loops ends too.
inline constexpr uint32_t kIloadpMaxRecords = (0xffff - kIloadpHeaderSize) / 4;

// Each handler answers one request of its protocol from the receive buffer (zero past the
// packet) and writes its log line into logText (1024 bytes); the control handler writes
// none. A packet shorter than its protocol's header is only logged as malformed.
void deci2HandleControl(const uint8_t* request, uint8_t* reply, char* logText);
void deci2HandleIloadp(const uint8_t* request, uint8_t* reply, char* logText);
void deci2HandleNetmp(const uint8_t* request, uint8_t* reply, char* logText);

// Builds a control packet (length 12 + dataLength) in its own buffer and sends it; what
// remoteDebugSend returns, 0 when the packet would not fit its length field.
int deci2SendControl(uint16_t protocol, uint8_t source, uint8_t destination, uint8_t type, uint8_t code,
    const void* data, uint32_t dataLength);

// Sends one line of console text to the host, without its zero: protocol 0x0220 + channel
// for node 'E', 0x0110 + channel for any other. A text longer than a 2048-byte packet holds
// gets an error line on the console and no packet.
void deci2TtypBuild(uint16_t channel, uint8_t node, const char* text);
