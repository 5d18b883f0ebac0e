// Stream sockets: Windows Sockets 2.2, or BSD sockets. Every error code that
// comes out of here is the platform's own number (a WSA code on Windows).
// The link's calls never block: a connect and a read are started, waited
// for with the caller's own event (os/event.h EventWaitAny), and then
// finished. The lookup and the blocking section at the end are for other
// threads and for tools.
#pragma once

#include <cstdint>

#include "os/types.h"

namespace os {

// Starts the sockets library (version 2.2); 0 or the library's error code.
int SocketsStartup();
void SocketsCleanup();

// The calling thread's last socket error.
int SocketLastError();
// The error of an operation that ran out of time (WSAETIMEDOUT, ETIMEDOUT).
extern const int kSocketTimedOut;

// An IPv4 socket address as the connect call takes it.
struct SocketAddress {
  int family = 0;
  uint8_t address[4] = {0, 0, 0, 0};  // network order
  uint16_t port = 0;                  // host order
};

// Looks host up by name (a dotted address is accepted too). On success fills
// family and address; on failure returns false and stores the lookup's error.
// This one blocks, for as long as the system's resolver takes: run it on a
// thread that nobody waits for.
bool LookupHost(const char* host, SocketAddress* result, int* error);
// A dotted IPv4 address (a.b.c.d) read without any lookup; false for
// anything else.
bool ParseDottedAddress(const char* text, SocketAddress* result);

// A non-blocking stream socket that no child process inherits.
Socket SocketCreateStream(int family);
bool SocketSetSendTimeout(Socket socket, unsigned milliseconds);
// A connect in progress: wait for handle, then SocketConnectFinish.
struct ConnectWait {
  WaitHandle handle = kNoWaitHandle;
};
// Starts a connect. 0: linked at once; 1: in progress, *wait says what to
// wait for; -1: failed, *error says why. A started wait must be ended with
// SocketConnectFinish or SocketConnectAbandon.
int SocketConnectStart(Socket socket, const SocketAddress& address, ConnectWait* wait,
                       int* error);
// The outcome once wait->handle is signalled: 0 linked, or the error, and
// the wait is over; -1 when there is none yet (wait again).
int SocketConnectFinish(Socket socket, ConnectWait* wait);
// Ends the wait of a connect given up on; the caller then closes socket.
void SocketConnectAbandon(Socket socket, ConnectWait* wait);
// Bytes sent, or -1 on a socket error. On a socket from SocketCreateStream
// it never waits: a full send buffer is an error too (the module has
// stopped reading).
int SocketSend(Socket socket, const void* data, int length);
void SocketClose(Socket socket);
// Tells the peer that the link is over (a FIN), at once; it is not what
// ends any call in progress on the socket.
void SocketShutdownBoth(Socket socket);

// Blocking calls, for the simulator, the bench and the tests: never on a
// thread that something else has to end.
Socket SocketCreateBlocking(int family);
bool SocketConnect(Socket socket, const SocketAddress& address);
// Bytes received, 0 when the peer has closed, or -1 on a socket error.
int SocketRecv(Socket socket, void* buffer, int length);

// A read of up to kSocketReadBytes, started on a socket and finished once
// its handle is signalled. One per reading thread, reused from read to read.
inline constexpr int kSocketReadBytes = 64;
struct SocketRead;
SocketRead* SocketReadCreate();  // null when the system has nothing to give
// Frees a read that is not in progress.
void SocketReadDestroy(SocketRead* read);
// Starts a read on socket unless one is in progress; false on an error,
// stored in *error.
bool SocketReadStart(SocketRead* read, Socket socket, int* error);
// What to wait for: signalled when the read has an outcome.
WaitHandle SocketReadHandle(SocketRead* read, Socket socket);
// The outcome: bytes read into read's buffer (> 0), 0 when the peer has
// closed, -1 on an error (stored in *error), -2 when there is none yet.
int SocketReadFinish(SocketRead* read, Socket socket, int* error);
const uint8_t* SocketReadBytes(const SocketRead* read);
// Whether bytes have arrived that the reading thread has not taken yet
// (any thread, while the socket is open).
bool SocketReadHasData(const SocketRead* read, Socket socket);
// Closes socket, first ending the read in progress on it: a cancel, and
// where the cancel does not take, the close itself, which ends every
// operation on the handle; then waits (briefly) for the read's end. False
// when the read did not end: the read must then never be used or freed
// again, since the system may still write into it.
bool SocketReadClose(SocketRead* read, Socket socket);

}  // namespace os
