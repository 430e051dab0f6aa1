// TCP sockets of the host: the few calls the remote-debugging server makes, over BSD
// sockets or Windows Sockets. Every call is safe from any thread.
#pragma once

#include <cstdint>
#include <string>

// A socket handle; kHostNoSocket is none.
using HostSocket = intptr_t;
inline constexpr HostSocket kHostNoSocket = -1;

// Starts the sockets implementation (Windows Sockets 1.1); false when there is none. The
// description and status texts are the implementation's own.
bool hostSocketStartup(std::string& description, std::string& status);
void hostSocketCleanup();

// A TCP stream socket, or kHostNoSocket.
HostSocket hostSocketCreateTcp();
// Binds to the port on 127.0.0.1, or on every local address with anyAddress.
bool hostSocketBind(HostSocket s, uint16_t port, bool anyAddress);
bool hostSocketListen(HostSocket s, int backlog);
// 1 when the socket has a connection or data waiting, 0 after timeoutMs, -1 on error.
int hostSocketWaitReadable(HostSocket s, int timeoutMs);
// The accepted connection with the peer's address bytes (network order) and port, or
// kHostNoSocket.
HostSocket hostSocketAccept(HostSocket s, uint8_t peerAddress[4], uint16_t* peerPort);
// Bytes received (at most size), 0 when the peer closed, -1 on error.
int hostSocketRecv(HostSocket s, void* buffer, int size);
// Bytes sent in one call, -1 on error.
int hostSocketSend(HostSocket s, const void* data, int size);
// The address and port the socket is bound to; false when it has none.
bool hostSocketLocalAddress(HostSocket s, uint8_t address[4], uint16_t* port);
// Connects to address:port (address bytes in network order); false on failure.
bool hostSocketConnect(HostSocket s, const uint8_t address[4], uint16_t port);
// Ends both directions: a receive blocked on the socket in another thread returns.
void hostSocketShutdown(HostSocket s);
void hostSocketClose(HostSocket s);
