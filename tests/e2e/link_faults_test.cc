// The link's faults on the DLL under Wine, built with the test clock: the
// protocol's tick counts (a keepalive 500 ticks after the last one, a drop
// 150 ticks after an unanswered keepalive, a reconnect each 1000 ticks while
// down) at five times the speed of the 20 ms tick.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_expect.h"
#include "tests/e2e/plugin_rig.h"
#include "tests/support/netns_guard.h"

namespace {

TEST(LinkFaults, SilentModuleIsDroppedAfterTheKeepaliveThenReconnected) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig("GpioVoxmira.dll", /*quickClock=*/true);
  rig.sim.SetSilent(true);
  rig.sim.SetInputs(5);
  ASSERT_TRUE(rig.StartModule());
  ASSERT_TRUE(rig.StartHost());
  const std::string port = std::to_string(rig.sim.Port());

  ASSERT_TRUE(rig.WaitFor(rig.Log("Device: no reply for keepalive msg"))) << rig.host->Output();
  rig.sim.SetSilent(false);  // the module answers again after the reconnect
  ASSERT_TRUE(rig.WaitFor(rig.Set("State", "5"))) << rig.host->Output();
  EXPECT_IN_ORDER(rig, 0, rig.Log("Connected to device"), rig.Log("TX: 11B"), rig.Set("Conn", "1"),
                  rig.Log("Keepalive, counter = 500"), rig.Log("TX: 11B"),
                  rig.Log("Device: no reply for keepalive msg"), rig.Set("Conn", "0"),
                  rig.Clear("State"), rig.Log("Device: reconnect"),
                  rig.Log("Device: Connect to 127.0.0.1:" + port), rig.Log("Connected to device"),
                  rig.Log("TX: 11B"), rig.Log("RX buf: 01 00 01 00  00 00 00 00\n"),
                  rig.Set("State", "5"));
  EXPECT_EQ(rig.Values("State"), std::vector<std::string>{"5"});  // nothing before the answer
  ASSERT_TRUE(rig.WaitForValues("Conn", 3)) << rig.host->Output();
  EXPECT_EQ(rig.Values("Conn"), (std::vector<std::string>{"1", "0", "1"}));
  EXPECT_EQ(rig.sim.Connections(), 2);
  EXPECT_EQ(rig.Quit(), 0) << rig.host->Output();
}

TEST(LinkFaults, RefusedConnectionIsPublishedAtTheFirstTickThenRetried) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig("GpioVoxmira.dll", /*quickClock=*/true);
  rig.sim.SetInputs(0x80);
  ASSERT_TRUE(rig.StartModule());
  const uint16_t simPort = rig.sim.Port();
  const std::string port = std::to_string(simPort);
  rig.sim.Stop();  // nothing listens on the port now
  ASSERT_TRUE(rig.StartHost());

  ASSERT_TRUE(rig.WaitFor(rig.Clear("State"))) << rig.host->Output();
  EXPECT_IN_ORDER(rig, 0, rig.Log("Device: Connect to 127.0.0.1:" + port),
                  rig.Log("Connection failed, WSA error 10061"), rig.Set("Conn", "0"),
                  rig.Clear("State"));
  EXPECT_EQ(rig.Count(rig.Log("Connected to device")), 0);

  ASSERT_TRUE(rig.sim.Start(simPort));
  ASSERT_TRUE(rig.WaitFor(rig.Set("State", "128"))) << rig.host->Output();
  EXPECT_IN_ORDER(rig, 0, rig.Clear("State"), rig.Log("Device: reconnect"),
                  rig.Log("Device: Connect to 127.0.0.1:" + port), rig.Log("Connected to device"),
                  rig.Set("State", "128"));
  EXPECT_EQ(rig.Values("Conn"), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(rig.Quit(), 0) << rig.host->Output();
}

// The module closes its end after answering: the plugin publishes the drop
// and reconnects.
TEST(LinkFaults, PeerThatClosesIsDroppedAndReconnected) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig("GpioVoxmira.dll", /*quickClock=*/true);
  rig.sim.SetInputs(1);
  rig.sim.SetCloseAfterRequests(1);
  ASSERT_TRUE(rig.StartModule());
  ASSERT_TRUE(rig.StartHost());
  ASSERT_TRUE(rig.WaitFor(rig.Set("State", "1"))) << rig.host->Output();
  ASSERT_TRUE(rig.sim.WaitFor([&] { return !rig.sim.HasConnection(); }));
  rig.sim.SetCloseAfterRequests(0);
  rig.sim.SetInputs(2);

  ASSERT_TRUE(rig.WaitFor(rig.Set("State", "2"))) << rig.host->Output();
  EXPECT_IN_ORDER(rig, 0, rig.Set("State", "1"), rig.Set("Conn", "0"), rig.Clear("State"),
                  rig.Log("Device: reconnect"), rig.Log("Connected to device"),
                  rig.Set("State", "2"));
  EXPECT_EQ(rig.Values("Conn"), (std::vector<std::string>{"1", "0", "1"}));
  EXPECT_EQ(rig.sim.Connections(), 2);
  EXPECT_EQ(rig.Quit(), 0) << rig.host->Output();
}

// Switched off and on while connected: the old connection is gone, a new
// listener waits; the plugin publishes the drop and comes back.
TEST(LinkFaults, ModuleRestartedWhileConnectedComesBackOnAReconnect) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig("GpioVoxmira.dll", /*quickClock=*/true);
  rig.sim.SetInputs(0x10);
  ASSERT_TRUE(rig.StartModule());
  ASSERT_TRUE(rig.StartHost());
  ASSERT_TRUE(rig.WaitFor(rig.Set("State", "16"))) << rig.host->Output();
  rig.sim.SetInputs(0x20);
  rig.sim.StopListening();
  rig.sim.RestartListening();

  ASSERT_TRUE(rig.WaitFor(rig.Set("State", "32"))) << rig.host->Output();
  EXPECT_IN_ORDER(rig, 0, rig.Set("State", "16"), rig.Set("Conn", "0"), rig.Clear("State"),
                  rig.Log("Device: reconnect"), rig.Log("Connected to device"),
                  rig.Set("State", "32"));
  EXPECT_EQ(rig.Values("Conn"), (std::vector<std::string>{"1", "0", "1"}));
  EXPECT_EQ(rig.sim.Connections(), 2);
  EXPECT_EQ(rig.Quit(), 0) << rig.host->Output();
}

// A module that takes no connections: the first connect blocks in its SYN
// retries. Disconnect must not wait for the system's connect time-out.
TEST(LinkFaults, DisconnectDuringABlockedConnectReturnsPromptly) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig;
  ASSERT_TRUE(rig.StartModule());
  rig.sim.SetBacklogFull(true);
  ASSERT_TRUE(rig.sim.WaitFor([&] { return !rig.sim.HasConnection(); }));
  ASSERT_TRUE(rig.StartHost());
  ASSERT_TRUE(
      rig.WaitFor(rig.Log("Device: Connect to 127.0.0.1:" + std::to_string(rig.sim.Port()))))
      << rig.host->Output();
  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
  EXPECT_EQ(rig.Count(rig.Log("Connected to device")), 0) << rig.host->Output();
  std::string result;
  for (const std::string& b : rig.Bodies())
    if (b.rfind("RESULT Disconnect=0 in ", 0) == 0) result = b;
  ASSERT_FALSE(result.empty()) << rig.host->Output();
  EXPECT_LT(std::stol(result.substr(23)), 5000) << result;
  EXPECT_EQ(rig.Bodies().back(), "UNLOADED");
  // The connect never completed: the link is never published as up (a tick
  // after the close may publish "0").
  for (const std::string& value : rig.Values("Conn")) EXPECT_EQ(value, "0") << rig.host->Output();
  EXPECT_IN_ORDER(rig, 0, rig.Log("Device: Closing connection"), rig.Log("ConnKeepaliveProc Exit"));
}

}  // namespace
