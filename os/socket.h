// Stream sockets: Windows Sockets 2.2, or BSD sockets. Every error code that
// comes out of here is the platform's own number (a WSA code on Windows).
#pragma once

#include <cstdint>

#include "os/types.h"

namespace os {

// Starts the sockets library (version 2.2); 0 or the library's error code.
int SocketsStartup();
void SocketsCleanup();

// The calling thread's last socket error.
int SocketLastError();

// An IPv4 socket address as the connect call takes it.
struct SocketAddress {
  int family = 0;
  uint8_t address[4] = {0, 0, 0, 0};  // network order
  uint16_t port = 0;                  // host order
};

// Looks host up by name (a dotted address is accepted too). On success fills
// family and address; on failure returns false and stores the lookup's error.
bool LookupHost(const char* host, SocketAddress* result, int* error);
// A dotted IPv4 address (a.b.c.d) read without any lookup; false for
// anything else.
bool ParseDottedAddress(const char* text, SocketAddress* result);

Socket SocketCreateStream(int family);
bool SocketSetSendTimeout(Socket socket, unsigned milliseconds);
bool SocketConnect(Socket socket, const SocketAddress& address);
// Bytes sent, or -1 on a socket error.
int SocketSend(Socket socket, const void* data, int length);
// Bytes received, 0 when the peer has closed, or -1 on a socket error.
int SocketRecv(Socket socket, void* buffer, int length);
void SocketShutdownBoth(Socket socket);
void SocketClose(Socket socket);
// Ends a receive or send blocked on socket while keeping the handle, so that
// the handle can be closed once no thread uses it (POSIX: a shutdown;
// Windows: the socket's pending calls cancelled, and a shutdown).
void SocketWakeBlockedCalls(Socket socket);
// Whether a shutdown ends a connect blocked on the socket (POSIX). Where it
// does not (Windows), only closing the handle does.
bool SocketShutdownEndsConnect();

}  // namespace os
