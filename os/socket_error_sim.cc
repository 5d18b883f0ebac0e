// Error numbers of the simulated backend are Windows Sockets' own.
#include "os/socket_error.h"

#include "os/sim/net.h"

namespace os {

SocketFailure LookupFailure(int error) {
  return error == sim::kWsaHostNotFound ? SocketFailure::kNameNotFound : SocketFailure::kOther;
}

SocketFailure ConnectFailure(int error) {
  if (error == sim::kWsaConnRefused) return SocketFailure::kRefused;
  if (error == sim::kWsaTimedOut) return SocketFailure::kTimedOut;
  return SocketFailure::kOther;
}

std::string SystemErrorText(int error) { return "error " + std::to_string(error); }

}  // namespace os
