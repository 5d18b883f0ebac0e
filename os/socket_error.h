// What a failed lookup or connect came to, in the terms a user knows, and
// the system's own words for any error number.
#pragma once

#include <string>

namespace os {

enum class SocketFailure { kRefused, kTimedOut, kNameNotFound, kOther };

// An error stored by LookupHost.
SocketFailure LookupFailure(int error);
// An error of a connect (SocketConnectStart, SocketConnectFinish).
SocketFailure ConnectFailure(int error);
// The system's own words for an error number (a socket's, or any other
// the system gives); empty when it has none.
std::string SystemErrorText(int error);

}  // namespace os
