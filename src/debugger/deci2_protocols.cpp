#include "debugger/deci2_protocols.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "debugger/deci2_dbgp.h"
#include "foundation/console.h"
#include "iop/memory.h"

namespace {

constexpr size_t kLogSize = 1024;
// What a log line holds behind its "[NETMP H->E/FFFF] ".
constexpr size_t kLogTextRoom = kLogSize - 1 - sizeof "[NETMP H->E/FFFF] " + 1;

// The request as received: nothing past its own length is read; a field out there reads
// as 0.
struct Packet {
    const uint8_t* bytes;
    uint32_t length;

    uint8_t u8(uint32_t at) const { return at < length ? bytes[at] : 0; }
    uint16_t u16(uint32_t at) const { return uint16_t(u8(at) | (u8(at + 1) << 8)); }
    uint32_t u32(uint32_t at) const { return u16(at) | (uint32_t(u16(at + 2)) << 16); }
    uint64_t u64(uint32_t at) const { return u32(at) | (uint64_t(u32(at + 4)) << 32); }
    // The zero-terminated text from an offset, within the packet; a text without a zero
    // ends with the packet.
    std::string text(uint32_t at) const
    {
        if (at >= length)
            return {};
        const char* p = reinterpret_cast<const char*>(bytes + at);
        const size_t room = length - at;
        const void* nul = std::memchr(p, 0, room);
        return std::string(p, nul != nullptr ? static_cast<const char*>(nul) - p : room);
    }
};

Packet packetOf(const uint8_t* request)
{
    return Packet{request, deci2Get16(request)};
}

std::string textf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string textf(const char* fmt, ...)
{
    char line[kLogSize];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    return line;
}

// "[NAME s->d/len] text", cut to the log line.
void writeLog(char* logText, const char* name, const Packet& rq, const std::string& text)
{
    std::snprintf(
        logText, kLogSize, "[%s %c->%c/%04X] %s", name, rq.bytes[6], rq.bytes[7], rq.length, text.c_str());
}

// A packet too short for its protocol's header gets a log line and no reply.
bool malformed(const Packet& rq, uint32_t headerSize, const char* name, char* logText)
{
    if (rq.length >= headerSize)
        return false;
    writeLog(logText, name, rq, textf("malformed: shorter than the %s header of %u bytes", name, headerSize));
    return true;
}

// The reply starts as the request: its bytes, zero behind them.
void echo(const Packet& rq, uint8_t* reply)
{
    std::memset(reply, 0, kRemoteDebugBufferSize);
    std::memcpy(reply, rq.bytes, rq.length);
}

// One record of the IOP kernel's module list, as far as ILOADP reads it.
struct ModuleRecord {
    uint32_t next;
    uint32_t name;
    uint16_t version;
    uint16_t flags;
    uint16_t id;
    uint32_t words[4]; // at 24, 28, 32 and 36, passed on by INFO
};

constexpr uint32_t kModuleRecordSize = 40;

bool readRecord(uint32_t address, ModuleRecord& r)
{
    uint8_t raw[kModuleRecordSize];
    if (iopCopyFromGuest(raw, address, sizeof raw) != sizeof raw)
        return false;
    r.next = deci2Get32(raw);
    r.name = deci2Get32(raw + 4);
    r.version = deci2Get16(raw + 8);
    r.flags = deci2Get16(raw + 10);
    r.id = deci2Get16(raw + 12);
    for (int i = 0; i < 4; ++i)
        r.words[i] = deci2Get32(raw + 24 + 4 * i);
    return true;
}

// Visits the records from the list's start until the list ends, a record has no host
// memory, visit returns false, or as many records as a LIST reply holds were seen.
template <typename Visit> void walkModules(Visit visit)
{
    uint32_t at = kIopModuleListStart;
    ModuleRecord r;
    for (uint32_t n = 0; n < kIloadpMaxRecords && at != 0 && readRecord(at, r); ++n) {
        if (!visit(r))
            return;
        at = r.next;
    }
}

// INFO's data from offset 48: the module name with its zero, read no further than the
// name's page and the reply's end; a name without host memory is empty.
uint32_t writeModuleName(uint32_t address, uint8_t* out)
{
    constexpr uint32_t kNameAt = 48;
    // The longest name whose rounded length still fits a packet.
    constexpr uint32_t kNameMax = ((kDeci2MaxPacket - kNameAt) & ~3u) - 4;
    const uint8_t* p = iopHostAddress(address);
    const size_t room = p != nullptr ? std::min<size_t>(iopHostSpan(address), kNameMax) : 0;
    const void* nul = room != 0 ? std::memchr(p, 0, room) : nullptr;
    const uint32_t n = uint32_t(nul != nullptr ? static_cast<const uint8_t*>(nul) - p : room);
    if (n != 0)
        std::memcpy(out + kNameAt, p, n);
    out[kNameAt + n] = 0;
    return kNameAt + ((n + 4) & ~3u);
}

std::string iloadpCommand(const Packet& rq, uint8_t* reply)
{
    const uint8_t code = rq.bytes[8], action = rq.bytes[9], stamp = rq.bytes[11];
    const uint32_t moduleId = rq.u32(12);
    const char* name = nullptr;
    switch (code) {
    case 0: name = "START"; break;
    case 2: name = "REMOVE"; break;
    case 4: name = "LIST"; break;
    case 6: name = "INFO"; break;
    case 8: name = "WATCH"; break;
    default: return textf("code=%d[unknown]", code);
    }
    const std::string text = textf("code=%s action=%d stamp=%d moduleId=0x%X", name, action, stamp, moduleId);

    if (code == 4) {
        uint32_t length = kIloadpHeaderSize;
        walkModules([&](const ModuleRecord& r) {
            deci2Put32(reply + length, r.id);
            length += 4;
            return true;
        });
        deci2Put16(reply, uint16_t(length));
    } else if (code == 6) {
        walkModules([&](const ModuleRecord& r) {
            if (r.id != moduleId)
                return true;
            deci2Put16(reply + 16, r.version);
            deci2Put16(reply + 18, r.flags);
            for (int i = 0; i < 4; ++i)
                deci2Put32(reply + 20 + 4 * i, r.words[i]);
            std::memset(reply + 36, 0, 12);
            deci2Put16(reply, uint16_t(writeModuleName(r.name, reply)));
            return false;
        });
    }
    return text;
}

// The notices that follow the answer to a NETMP RESET: the host's two nodes, the IOP's
// module protocol, and the console-text channels of both sides.
void sendResetNotices()
{
    auto notice = [](uint8_t source, uint8_t code, uint16_t value) {
        uint8_t data[2];
        deci2Put16(data, value);
        deci2SendControl(kDeci2ProtoControl, source, kDeci2NodeHost, 2, code, data, sizeof data);
    };
    notice(kDeci2NodeHost, 0, kDeci2NodeIop);
    notice(kDeci2NodeHost, 0, kDeci2NodeEe);
    notice(kDeci2NodeIop, 1, kDeci2ProtoIloadp);
    for (uint16_t i = 0; i < 10; ++i) {
        notice(kDeci2NodeEe, 1, uint16_t(kDeci2ProtoTtypEe + i));
        notice(kDeci2NodeEe, 1, uint16_t(kDeci2ProtoTtypIop + i));
    }
    notice(kDeci2NodeEe, 1, kDeci2ProtoTtypEe + 0xf);
    notice(kDeci2NodeEe, 1, kDeci2ProtoTtypIop + 0xf);
}

// CONNECT's entries: whole ones only, as many as the log line holds.
std::string connectText(const Packet& rq)
{
    std::string text = "code=CONNECT";
    const uint32_t entries = (rq.length - kNetmpHeaderSize) / 4;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t at = kNetmpHeaderSize + 4 * i;
        const std::string entry = textf(" %04X/%d", rq.u16(at + 2), rq.u8(at));
        if (text.size() + entry.size() > kLogTextRoom)
            break;
        text += entry;
    }
    return text;
}

// A host's text, no longer than the log line can show.
std::string hostText(const Packet& rq)
{
    std::string text = rq.text(kNetmpHeaderSize);
    if (text.size() > kLogTextRoom)
        text.resize(kLogTextRoom);
    return text;
}

} // namespace

void deci2HandleControl(const uint8_t* request, uint8_t* reply, char* logText)
{
    const Packet rq = packetOf(request);
    if (malformed(rq, kDeci2ControlHeaderSize, "CONTROL", logText))
        return;
    std::memcpy(reply, request, kDeci2ControlHeaderSize);
    reply[9] = uint8_t(request[9] + 1);
    deci2Put16(reply, kDeci2ControlHeaderSize);
    remoteDebugSend(reply);
}

void deci2HandleIloadp(const uint8_t* request, uint8_t* reply, char* logText)
{
    const Packet rq = packetOf(request);
    if (malformed(rq, kIloadpHeaderSize, "ILOADP", logText))
        return;
    echo(rq, reply);
    reply[8] = uint8_t(request[8] + 1);
    deci2Put16(reply, kIloadpHeaderSize);
    reply[10] = 0;
    deci2SwapNodes(reply);
    // The module list lies in IOP memory, which the run thread's steps change.
    RemoteDebugState& st = remoteDebugState;
    st.stepLock.acquire();
    const std::string text = iloadpCommand(rq, reply);
    st.stepLock.release();
    writeLog(logText, "ILOADP", rq, text);
    remoteDebugSend(reply);
}

void deci2HandleNetmp(const uint8_t* request, uint8_t* reply, char* logText)
{
    const Packet rq = packetOf(request);
    if (malformed(rq, kNetmpHeaderSize, "NETMP", logText))
        return;
    echo(rq, reply);
    const uint8_t code = request[8];
    reply[8] = uint8_t(code + 1);
    reply[9] = 0;
    deci2Put16(reply, kNetmpHeaderSize);

    std::string text;
    bool reset = false;
    switch (code) {
    case 0:
        text = connectText(rq);
        break;
    case 2:
        text = textf("code=RESET EE=0x%" PRIX64 " IOP=0x%" PRIX64, rq.u64(12), rq.u64(20));
        reset = true;
        break;
    case 4:
        text = "code=MESSAGE " + hostText(rq);
        break;
    case 6:
        text = "code=STATUS";
        deci2Put16(reply, 12);
        break;
    case 8:
        text = textf("code=KILL protocol=0x%04X", rq.u16(10));
        break;
    case 10: {
        text = "code=VERSION " + hostText(rq);
        static const char kVersion[] = "0.2.0";
        std::memcpy(reply + kNetmpHeaderSize, kVersion, sizeof kVersion);
        deci2Put16(reply, uint16_t(kNetmpHeaderSize + sizeof kVersion - 1));
        break;
    }
    default:
        text = textf("code=%d[unknown] result=%d", code, request[9]);
        break;
    }
    remoteDebugSend(reply);
    if (reset)
        sendResetNotices();
    writeLog(logText, "NETMP", rq, text);
}

int deci2SendControl(uint16_t protocol, uint8_t source, uint8_t destination, uint8_t type, uint8_t code,
    const void* data, uint32_t dataLength)
{
    static uint8_t packet[kDeci2MaxPacket];
    if (dataLength > kDeci2MaxPacket - kDeci2ControlHeaderSize)
        return 0;
    RemoteDebugState& st = remoteDebugState;
    st.sendLock.acquire();
    deci2Put16(packet, uint16_t(kDeci2ControlHeaderSize + dataLength));
    deci2Put16(packet + 2, 0);
    deci2Put16(packet + 4, protocol);
    packet[6] = source;
    packet[7] = destination;
    packet[8] = type;
    packet[9] = code;
    deci2Put16(packet + 10, 0);
    if (dataLength != 0)
        std::memcpy(packet + kDeci2ControlHeaderSize, data, dataLength);
    const int sent = remoteDebugSend(packet);
    st.sendLock.release();
    return sent;
}

void deci2TtypBuild(uint16_t channel, uint8_t node, const char* text)
{
    static uint8_t packet[kTtypMaxPacket];
    // A box here would stop whichever thread traces until someone clicks, once per line.
    const size_t n = std::strlen(text);
    if (n > kTtypMaxPacket - kTtypHeaderSize) {
        conPutErr("TTYP: Buffer overflow");
        return;
    }
    RemoteDebugState& st = remoteDebugState;
    // Filled and sent under the send lock: lines of two threads never mix, nor with the
    // other packets on the connection.
    st.sendLock.acquire();
    deci2Put16(packet, uint16_t(n + kTtypHeaderSize));
    deci2Put16(packet + 2, 0);
    const uint16_t base = node == kDeci2NodeEe ? kDeci2ProtoTtypEe : kDeci2ProtoTtypIop;
    deci2Put16(packet + 4, uint16_t(base + channel));
    packet[6] = node;
    packet[7] = kDeci2NodeHost;
    deci2Put32(packet + 8, 0);
    std::memcpy(packet + kTtypHeaderSize, text, n);
    remoteDebugSend(packet);
    st.sendLock.release();
}
