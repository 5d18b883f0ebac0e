// A host-name lookup on a thread of its own. The system's resolver can take
// many seconds, or for ever, to give up on a name server that stays silent,
// and Stop must not wait for it: the caller may walk away from a lookup,
// whose thread then ends on its own and throws its result away. That thread
// holds its own reference on the sockets library and (through
// os::ThreadStart) on this library, so that neither a WSACleanup nor an
// unload pulls anything from under it.
#pragma once

#include "common/atomic.h"

#include <memory>
#include <string>

#include "common/event.h"
#include "os/socket.h"

using LookupFn = bool (*)(const char* host, os::SocketAddress* result, int* error);

struct HostLookup {
  std::string host;
  LookupFn lookup = nullptr;
  // Written by the lookup thread before it sets finished; read after.
  bool found = false;
  os::SocketAddress address;
  int error = 0;
  Atomic<bool> finished{false};
  // Set by the lookup thread when finished; manual-reset, so that it can be
  // one of the handles of the supervisor's wait.
  Event done{true};
};

// Starts the lookup of host on a thread of its own; null when no thread, or
// no event to wait for its end with, could be made (the caller then looks it
// up itself).
std::shared_ptr<HostLookup> StartHostLookup(const std::string& host, LookupFn lookup);
