// Hosts that the plugin must live with, on the real DLL under Wine: one that
// calls Disconnect from inside its own callbacks, and one whose log callback
// hands each line to its UI thread and waits, while that very thread calls
// Disconnect. Neither may hang, and no line may be lost.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/e2e_expect.h"
#include "tests/e2e/plugin_rig.h"
#include "tests/support/netns_guard.h"

namespace {

// Index of the last line that starts with text, or -1.
int LastStartingWith(const PluginRig& rig, const std::string& text) {
  std::vector<std::string> bodies = rig.Bodies();
  for (size_t i = bodies.size(); i-- > 0;) {
    if (bodies[i].rfind(text, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

// The host's own Disconnect at "quit" returned (its RESULT line, without
// "from the"), then UNLOADED came last.
void ExpectFinalDisconnectReturned(PluginRig& rig) {
  int result = LastStartingWith(rig, "RESULT Disconnect=0 in ");
  ASSERT_GE(result, 0) << rig.host->Output();
  EXPECT_EQ(rig.Bodies()[static_cast<size_t>(result)].find("from the"), std::string::npos)
      << rig.host->Output();
  EXPECT_EQ(rig.Bodies().back(), "UNLOADED") << rig.host->Output();
}

struct CallbackCase {
  const char* name;
  const char* option;
  const char* callback;  // as the console host names it in its RESULT line
  bool closeAfterAnswer;  // the module drops the link after its answer
};

class DisconnectInCallback : public ::testing::TestWithParam<CallbackCase> {};

// Disconnect on one of the plugin's own threads cannot wait for that
// thread: it asks the link to stop and returns; the thread ends when the
// callback returns; the host's later Disconnect returns at once.
TEST_P(DisconnectInCallback, ReturnsAndTheHostsOwnDisconnectReturnsToo) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  const CallbackCase& c = GetParam();
  PluginRig rig("GpioVoxmira.dll", /*quickClock=*/true);
  rig.sim.SetInputs(3);
  if (c.closeAfterAnswer) rig.sim.SetCloseAfterRequests(1);
  ASSERT_TRUE(rig.StartModule());
  ASSERT_TRUE(rig.StartHost({"--stdin-control", c.option}));
  ASSERT_TRUE(rig.host->WaitForLine(
      std::regex(std::string(".*RESULT Disconnect=0 in [0-9]+ ms, from the ") + c.callback +
                 " callback"),
      std::chrono::seconds(30)))
      << rig.host->Output();
  ASSERT_TRUE(rig.WaitFor(rig.Log("ConnKeepaliveProc Exit"))) << rig.host->Output();
  ASSERT_TRUE(rig.WaitFor(rig.Log("WorkerProc Exit"))) << rig.host->Output();
  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
  ExpectFinalDisconnectReturned(rig);
  EXPECT_EQ(rig.Count(rig.Log("ConnKeepaliveProc Exit")), 1);
  EXPECT_EQ(rig.Count(rig.Log("Device: ka thread terminated")), 1) << rig.host->Output();
  EXPECT_EQ(rig.sim.Connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, DisconnectInCallback,
    ::testing::Values(CallbackCase{"OnTheDrop", "--disconnect-on-drop", "setVariable", true},
                      CallbackCase{"OnConnected", "--disconnect-on-connected", "log", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The log callback waits for the host's UI thread, which is the thread that
// calls Disconnect: Disconnect takes the messages sent to it while it waits
// for the link threads, so every line gets through and it returns.
TEST(HostManners, DisconnectReturnsWhileTheLogWaitsForTheHostsThread) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig;
  rig.sim.SetInputs(129);
  ASSERT_TRUE(rig.StartModule());
  ASSERT_TRUE(rig.StartHost({"--stdin-control", "--sync-log"}));
  ASSERT_TRUE(rig.WaitFor(rig.Set("State", "129"))) << rig.host->Output();
  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
  ExpectFinalDisconnectReturned(rig);
  // Nothing lost: the link threads' exit lines came through the UI thread,
  // in their order among the stop lines, before Disconnect returned.
  EXPECT_IN_ORDER(rig, 0, rig.Log("Device: Closing connection"),
                  rig.Log("Device: Waiting for worker thread termination"),
                  rig.Log("WorkerProc Exit"), rig.Log("Device: Waiting for ka thread termination"),
                  rig.Log("Device: ka thread terminated"), rig.Set("Conn", "0"));
  EXPECT_GT(LastStartingWith(rig, "RESULT Disconnect=0 in "), rig.IndexOf(rig.Set("Conn", "0")));
  EXPECT_EQ(rig.Count(rig.Log("ConnKeepaliveProc Exit")), 1) << rig.host->Output();
}

}  // namespace
