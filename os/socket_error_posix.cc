/*
 * Sorts resolver and connect error numbers into the few failures a user knows, and takes the text
 * of an errno value from strerror.
 */
#include <netdb.h>

#include <cerrno>
#include <cstring>

#include "os/socket_error.h"

namespace os {

// LookupHost stores h_errno's codes.
SocketFailure LookupFailure(int error) {
  // These numbers overlap errno's (HOST_NOT_FOUND and EPERM are both 1), so the two mappings are
  // not interchangeable.
  return error == HOST_NOT_FOUND || error == NO_DATA ? SocketFailure::kNameNotFound
                                                     : SocketFailure::kOther;
}

SocketFailure ConnectFailure(int error) {
  if (error == ECONNREFUSED) return SocketFailure::kRefused;
  if (error == ETIMEDOUT) return SocketFailure::kTimedOut;
  return SocketFailure::kOther;
}

std::string SystemErrorText(int error) {
  return strerror(error);
}

}  // namespace os
