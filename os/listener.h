// The server side of stream sockets, for the I/O module simulator that tests
// and demos run against; the plugin itself never listens.
#pragma once

#include <cstdint>

#include "os/socket.h"

namespace os {

// Lets a listener bind a port that still has closed connections lingering,
// so a restarted simulator gets its old port back.
bool SocketSetReuseAddress(Socket socket);
bool SocketBind(Socket socket, const SocketAddress& address);
bool SocketListen(Socket socket, int backlog);
// The next pending connection, or kInvalidSocket on an error.
Socket SocketAccept(Socket listener);
// The port (host order) the socket is bound to, 0 on an error.
uint16_t SocketLocalPort(Socket socket);
// Waits at most milliseconds until a read (or accept) would not block;
// true when it would not, also on an error or a closed peer.
bool SocketWaitReadable(Socket socket, int milliseconds);
// Makes the close abort the connection with a reset instead of a FIN.
bool SocketSetAbortiveClose(Socket socket);

}  // namespace os
