// Stream sockets of the simulation, with Windows' manners: every call is a
// scheduling point, a read completes (its bytes are taken when they arrive),
// closing a socket ends its read, and a closed number is free at once. A
// call of the plugin's on a number that is not its own (closed, or opened by
// the host since) breaks the run: on Windows it would reach someone else's
// socket.
#include "os/socket.h"

#include <cstdio>
#include <cstring>

#include "os/sim/kernel.h"
#include "os/sim/net.h"

namespace os {

struct SocketRead : sim::SimRead {};

namespace {

using sim::K;
using sim::N;

// The plugin's socket under number, or null after failing the run.
sim::SimSocket* Mine(Socket number, const char* call) {
  K().Yield(call);
  sim::SimSocket* s = N().Find(number);
  if (s == nullptr) {
    K().Fail(std::string(call) + " on socket " + std::to_string(number) + ", which is closed");
    return nullptr;
  }
  if (s->owner != sim::Owner::kPlugin) {
    K().Fail(std::string(call) + " on socket " + std::to_string(number) +
             ", which the host opened after the plugin closed it");
    return nullptr;
  }
  return s;
}

uint32_t Address(const SocketAddress& a) {
  return uint32_t{a.address[0]} << 24 | uint32_t{a.address[1]} << 16 | uint32_t{a.address[2]} << 8 |
         a.address[3];
}

}  // namespace

const int kSocketTimedOut = sim::kWsaTimedOut;

int SocketsStartup() {
  K().Yield("WSAStartup");
  ++N().startups;
  return 0;
}

void SocketsCleanup() {
  K().Yield("WSACleanup");
  if (--N().startups < 0) K().Fail("WSACleanup without its WSAStartup");
}

int SocketLastError() { return K().LastError(); }

bool LookupHost(const char* host, SocketAddress* result, int* error) {
  K().Yield("gethostbyname");
  if (N().startups <= 0) K().Fail("gethostbyname without the sockets library");
  if (ParseDottedAddress(host, result)) return true;
  sim::Net::Lookup answer;
  if (N().names) answer = N().names(host);
  if (answer.stall) {
    K().Block(nullptr, 0, sim::Kernel::kNever, "gethostbyname (no answer)");
  }
  K().SleepUntil(K().Now() + answer.delayUs, "gethostbyname");
  if (!answer.found) {
    *error = answer.error;
    return false;
  }
  result->family = 2;
  for (int i = 0; i < 4; ++i) result->address[i] = static_cast<uint8_t>(answer.address >> (24 - 8 * i));
  return true;
}

bool ParseDottedAddress(const char* text, SocketAddress* result) {
  unsigned a, b, c, d;
  char end;
  if (sscanf(text, "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &end) != 4 || a > 255 || b > 255 ||
      c > 255 || d > 255) {
    return false;
  }
  result->family = 2;
  result->address[0] = static_cast<uint8_t>(a);
  result->address[1] = static_cast<uint8_t>(b);
  result->address[2] = static_cast<uint8_t>(c);
  result->address[3] = static_cast<uint8_t>(d);
  return true;
}

Socket SocketCreateStream(int) {
  K().Yield("WSASocket");
  if (N().startups <= 0) K().Fail("a socket without the sockets library");
  return N().Open(sim::Owner::kPlugin)->number;
}

bool SocketSetSendTimeout(Socket socket, unsigned) { return Mine(socket, "setsockopt") != nullptr; }

int SocketConnectStart(Socket socket, const SocketAddress& address, ConnectWait* wait, int*) {
  sim::SimSocket* s = Mine(socket, "connect");
  if (s == nullptr) return -1;
  // Only the module's own addresses answer; any other (the default
  // address, when the settings could not be read) loses its SYNs.
  N().Connect(s, Address(address), address.port);
  wait->handle = &s->connectDone;
  return 1;
}

int SocketConnectFinish(Socket socket, ConnectWait* wait) {
  sim::SimSocket* s = Mine(socket, "WSAEnumNetworkEvents");
  if (s == nullptr) return sim::kWsaNotSocket;
  if (s->connectOutcome == -1) return -1;
  wait->handle = kNoWaitHandle;
  return s->connectOutcome;
}

void SocketConnectAbandon(Socket socket, ConnectWait* wait) {
  if (wait->handle == kNoWaitHandle) return;
  Mine(socket, "WSAEventSelect");
  wait->handle = kNoWaitHandle;
}

int SocketSend(Socket socket, const void* data, int length) {
  sim::SimSocket* s = Mine(socket, "send");
  if (s == nullptr) return -1;
  // Only the thread that made the link sends on it: a thread of another
  // run writing here would mix two runs' requests on one wire.
  if (s->runOpenedBy != K().Current()) {
    K().Fail("send on socket " + std::to_string(socket) + " by a thread other than the one that made it");
    return -1;
  }
  if (s->connection == nullptr || s->shutDown || s->resetError != 0) {
    K().SetLastError(s->resetError != 0 ? s->resetError : sim::kWsaShutdown);
    return -1;
  }
  int sent = length;
  if (length > 1 && K().Rng().Chance(N().partialSendChance)) {
    sent = static_cast<int>(K().Rng().Between(1, length - 1));
  }
  N().SendToPeer(s, std::string(static_cast<const char*>(data), static_cast<size_t>(sent)));
  return sent;
}

void SocketClose(Socket socket) {
  if (sim::SimSocket* s = Mine(socket, "closesocket")) N().Close(s);
}

void SocketShutdownBoth(Socket socket) {
  if (sim::SimSocket* s = Mine(socket, "shutdown")) N().ShutDown(s);
}

Socket SocketCreateBlocking(int) {
  K().Fail("a blocking socket in the plugin");
  return kInvalidSocket;
}

bool SocketConnect(Socket, const SocketAddress&) {
  K().Fail("a blocking connect in the plugin");
  return false;
}

int SocketRecv(Socket, void*, int) {
  K().Fail("a blocking receive in the plugin");
  return -1;
}

SocketRead* SocketReadCreate() {
  SocketRead* read = new SocketRead();
  return read;
}

void SocketReadDestroy(SocketRead* read) {
  if (read != nullptr && read->pending && !read->done.set) {
    K().Fail("a read freed while the system may still write into it");
    return;
  }
  delete read;
}

bool SocketReadStart(SocketRead* read, Socket socket, int* error) {
  sim::SimSocket* s = Mine(socket, "WSARecv");
  if (s == nullptr) {
    *error = sim::kWsaNotSocket;
    return false;
  }
  if (read->pending) return true;
  read->pending = true;
  read->completing = false;
  read->done.set = false;
  read->socket = socket;
  read->socketGeneration = s->generation;
  read->issuer = K().Current();
  s->read = read;
  N().TryComplete(s);
  return true;
}

WaitHandle SocketReadHandle(SocketRead* read, Socket) { return &read->done; }

int SocketReadFinish(SocketRead* read, Socket socket, int* error) {
  if (Mine(socket, "WSAGetOverlappedResult") == nullptr) return -1;
  if (!read->pending || !read->done.set) return -2;
  read->pending = false;
  if (sim::SimSocket* s = N().Find(socket)) {
    if (s->read == read) s->read = nullptr;
  }
  if (read->result < 0) {
    *error = read->error;
    return -1;
  }
  return read->result;
}

const uint8_t* SocketReadBytes(const SocketRead* read) { return read->bytes; }

bool SocketReadHasData(const SocketRead* read, Socket socket) {
  sim::SimSocket* s = Mine(socket, "ioctlsocket(FIONREAD)");
  if (s == nullptr) return false;
  if (read->pending) return read->done.set;
  return !s->received.empty();
}

bool SocketReadClose(SocketRead* read, Socket socket) {
  sim::SimSocket* s = Mine(socket, "CancelIoEx");
  if (s == nullptr) return false;
  if (read->pending && !read->completing) {
    if (K().Rng().Chance(N().cancelMissChance)) {
      // The cancel does not reach the read: the close after the wait does.
      sim::Waitable* w = &read->done;
      K().Block(&w, 1, K().Now() + 50000, "WaitForSingleObject");
    } else {
      N().Complete(read, -1, sim::kWsaOperationAborted);
    }
  }
  N().Close(s);
  if (!read->pending) return true;
  // The system's end of the read reaches this thread in its wait.
  sim::Waitable* w = &read->done;
  if (K().Block(&w, 1, K().Now() + 1000000, "WaitForSingleObject") != 0) return false;
  read->pending = false;
  return true;
}

}  // namespace os
