// The link's sockets on Windows: a process that the host starts with handle
// inheritance gets none of them.
#include <gtest/gtest.h>

#include "os/socket.h"

namespace {

TEST(SocketHandles, TheLinksSocketIsNotInheritable) {
  ASSERT_EQ(os::SocketsStartup(), 0);
  os::Socket s = os::SocketCreateStream(AF_INET);
  ASSERT_NE(s, os::kInvalidSocket);
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  os::SocketClose(s);
  os::SocketsCleanup();
}

}  // namespace
