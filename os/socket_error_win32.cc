/*
 * Sorts Winsock codes into the failures a user knows, and asks FormatMessageA for the system's
 * text, trimmed at its end.
 */
#include "os/socket_error.h"
#include "os/types.h"

namespace os {

SocketFailure LookupFailure(int error) {
  return error == WSAHOST_NOT_FOUND || error == WSANO_DATA ? SocketFailure::kNameNotFound
                                                           : SocketFailure::kOther;
}

SocketFailure ConnectFailure(int error) {
  if (error == WSAECONNREFUSED) return SocketFailure::kRefused;
  if (error == WSAETIMEDOUT) return SocketFailure::kTimedOut;
  return SocketFailure::kOther;
}

std::string SystemErrorText(int error) {
  char text[256] = "";
  // No arguments are passed, so inserts such as %1 must stay unexpanded. An unknown number gives
  // length 0, and so an empty string.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  // Without the line end the system puts after its sentence.
  while (length > 0 &&
         (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ')) {
    // Only the length shrinks: "Refused." with its CR and LF goes from 10 to 8.
    --length;
  }
  return std::string(text, length);
}

}  // namespace os
