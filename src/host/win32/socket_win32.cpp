/*
 * Wraps Winsock TCP over IPv4 so that callers deal only in HostSocket values, four address bytes
 * and ports in host byte order. hostSocketStartup has to succeed before the other calls work, and
 * each success is paired with one hostSocketCleanup. A server goes through create, bind, listen,
 * wait and accept, a client through create and connect; both then use recv and send.
 */
#include "foundation/hostsocket.h"

#include <cstring>
#include <winsock2.h>

namespace {

// The address bytes are already in network order and are copied as they stand; only the port is
// swapped, so 80 (0x0050) is stored as bytes 00 50.
sockaddr_in makeAddress(const uint8_t address[4], uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    std::memcpy(&a.sin_addr.s_addr, address, 4);
    return a;
}

SOCKET raw(HostSocket s)
{
    return SOCKET(s);
}

} // namespace

bool hostSocketStartup(std::string& description, std::string& status)
{
    WSADATA data{};
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return false;
    description = data.szDescription;
    status = data.szSystemStatus;
    return true;
}

void hostSocketCleanup()
{
    WSACleanup();
}

HostSocket hostSocketCreateTcp()
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return s == INVALID_SOCKET ? kHostNoSocket : HostSocket(s);
}

bool hostSocketBind(HostSocket s, uint16_t port, bool anyAddress)
{
    const uint8_t loopback[4] = {127, 0, 0, 1};
    const uint8_t any[4] = {0, 0, 0, 0};
    sockaddr_in a = makeAddress(anyAddress ? any : loopback, port);
    return bind(raw(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool hostSocketListen(HostSocket s, int backlog)
{
    return listen(raw(s), backlog) == 0;
}

// Returns 1 when readable, 0 on timeout and -1 on error. A timeout of 1500 ms becomes 1 s and
// 500000 us. Winsock ignores select's first argument.
int hostSocketWaitReadable(HostSocket s, int timeoutMs)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(raw(s), &set);
    timeval t{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    int r = select(0, &set, nullptr, nullptr, &t);
    if (r == SOCKET_ERROR)
        return -1;
    return r == 0 ? 0 : 1;
}

HostSocket hostSocketAccept(HostSocket s, uint8_t peerAddress[4], uint16_t* peerPort)
{
    sockaddr_in a{};
    int len = sizeof a;
    SOCKET c = accept(raw(s), reinterpret_cast<sockaddr*>(&a), &len);
    if (c == INVALID_SOCKET)
        return kHostNoSocket;
    std::memcpy(peerAddress, &a.sin_addr.s_addr, 4);
    *peerPort = ntohs(a.sin_port);
    return HostSocket(c);
}

// A result of 0 for a nonzero size means the peer has closed its side in an orderly way.
int hostSocketRecv(HostSocket s, void* buffer, int size)
{
    int n = recv(raw(s), static_cast<char*>(buffer), size, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

// May take fewer bytes than size, so the caller has to go on from the returned count.
int hostSocketSend(HostSocket s, const void* data, int size)
{
    int n = send(raw(s), static_cast<const char*>(data), size, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

// After a bind to port 0 this tells which port the system picked.
bool hostSocketLocalAddress(HostSocket s, uint8_t address[4], uint16_t* port)
{
    sockaddr_in a{};
    int len = sizeof a;
    if (getsockname(raw(s), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return false;
    std::memcpy(address, &a.sin_addr.s_addr, 4);
    *port = ntohs(a.sin_port);
    return true;
}

bool hostSocketConnect(HostSocket s, const uint8_t address[4], uint16_t port)
{
    sockaddr_in a = makeAddress(address, port);
    return connect(raw(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

void hostSocketShutdown(HostSocket s)
{
    if (s != kHostNoSocket)
        shutdown(raw(s), SD_BOTH);
}

void hostSocketClose(HostSocket s)
{
    if (s != kHostNoSocket)
        closesocket(raw(s));
}
