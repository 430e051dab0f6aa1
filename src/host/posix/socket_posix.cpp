/*
 * Wraps IPv4 TCP sockets behind plain handles, with addresses as four bytes in written order and
 * ports in host order. A server creates, binds, listens, waits for readability and accepts; a
 * client creates and connects; both then send and receive. Waiting, accepting, receiving and
 * sending start again when a signal interrupts them.
 */
#include "foundation/hostsocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in makeAddress(const uint8_t address[4], uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // The four bytes already stand in network order, so they are copied as they are; only the port
    // is converted.
    std::memcpy(&a.sin_addr.s_addr, address, 4);
    return a;
}

} // namespace

bool hostSocketStartup(std::string& description, std::string& status)
{
    description = "BSD sockets";
    status = "Running";
    return true;
}

void hostSocketCleanup() {}

HostSocket hostSocketCreateTcp()
{
    int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0)
        return kHostNoSocket;
    // A restarted server may take its port back while old connections linger.
    int on = 1;
    // Has to come before the bind to count there; the result is ignored, since the socket works
    // without it.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return fd;
}

bool hostSocketBind(HostSocket s, uint16_t port, bool anyAddress)
{
    const uint8_t loopback[4] = {127, 0, 0, 1};
    const uint8_t any[4] = {0, 0, 0, 0};
    sockaddr_in a = makeAddress(anyAddress ? any : loopback, port);
    return bind(int(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool hostSocketListen(HostSocket s, int backlog)
{
    return listen(int(s), backlog) == 0;
}

int hostSocketWaitReadable(HostSocket s, int timeoutMs)
{
    pollfd p{int(s), POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return -1;
    // One also covers an error or hang-up, which poll reports unasked, so the accept or receive
    // that follows can still fail.
    return r == 0 ? 0 : 1;
}

HostSocket hostSocketAccept(HostSocket s, uint8_t peerAddress[4], uint16_t* peerPort)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int fd;
    do {
        fd = accept(int(s), reinterpret_cast<sockaddr*>(&a), &len);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return kHostNoSocket;
    std::memcpy(peerAddress, &a.sin_addr.s_addr, 4);
    *peerPort = ntohs(a.sin_port);
    return fd;
}

int hostSocketRecv(HostSocket s, void* buffer, int size)
{
    ssize_t n;
    do {
        n = recv(int(s), buffer, size_t(size), 0);
    } while (n < 0 && errno == EINTR);
    // Zero for a nonzero size means the peer has finished sending. Fewer bytes than asked for are
    // normal on a stream, so a caller that needs a full record must loop.
    return n < 0 ? -1 : int(n);
}

// A peer that closed gives an error here, not the signal that would end the process.
int hostSocketSend(HostSocket s, const void* data, int size)
{
    ssize_t n;
    do {
        n = send(int(s), data, size_t(size), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : int(n);
}

bool hostSocketLocalAddress(HostSocket s, uint8_t address[4], uint16_t* port)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // After a bind to port 0 this tells which port the system chose.
    if (getsockname(int(s), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return false;
    std::memcpy(address, &a.sin_addr.s_addr, 4);
    *port = ntohs(a.sin_port);
    return true;
}

bool hostSocketConnect(HostSocket s, const uint8_t address[4], uint16_t port)
{
    sockaddr_in a = makeAddress(address, port);
    return connect(int(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

void hostSocketShutdown(HostSocket s)
{
    // Ends both directions but keeps the descriptor, so hostSocketClose is still needed.
    if (s != kHostNoSocket)
        shutdown(int(s), SHUT_RDWR);
}

void hostSocketClose(HostSocket s)
{
    if (s != kHostNoSocket)
        close(int(s));
}
