// A process that the host (or a test) starts must not inherit the link's
// sockets: a copy held open by a child keeps the connection alive after the
// plugin or the simulator has closed it, so the peer never sees the close
// (and a restarted simulator cannot listen on its port again).
#include <gtest/gtest.h>

#include "os/listener.h"
#include "os/socket.h"
#include "tests/reliability/proc_stats.h"
#include "tests/support/host_process.h"
#include "tests/support/netns_guard.h"
#include "tools/iosim/iosim.h"

namespace {

TEST(ChildProcess, InheritsNoSocket) {
  RequirePrivateNetwork();
  iosim::Simulator sim;
  ASSERT_TRUE(sim.Start(0));
  ASSERT_EQ(os::SocketsStartup(), 0);
  os::SocketAddress address;
  int error = 0;
  ASSERT_TRUE(os::LookupHost("127.0.0.1", &address, &error));
  address.port = sim.Port();
  os::Socket client = os::SocketCreateBlocking(address.family);
  ASSERT_NE(client, os::kInvalidSocket);
  ASSERT_TRUE(os::SocketConnect(client, address));
  ASSERT_TRUE(sim.WaitForConnections(1));

  // Listener, accepted connection and client socket are all open now.
  HostProcess child({"/bin/sleep", "60.25"}, false);
  ASSERT_TRUE(child.Started());
  pid_t pid = -1;
  ASSERT_TRUE(sim.WaitFor([&] { return (pid = FindChild("60.25")) > 0; }));
  EXPECT_EQ(SocketFdCount(pid), 0);

  os::SocketClose(client);
  os::SocketsCleanup();
}

}  // namespace
