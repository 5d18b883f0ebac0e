// Hosts that the plugin must live with, on the real DLL under Wine: one that
// calls Disconnect from inside its own callbacks, and one whose log callback
// hands each line to its UI thread and waits, while that very thread calls
// Disconnect. Neither may hang, and no line may be lost.
#include <gtest/gtest.h>
#include <fstream>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include "tests/e2e/e2e_expect.h"
#include "tests/e2e/plugin_rig.h"
#include "tests/support/eventually.h"
#include "tests/support/netns_guard.h"
#include "tools/name-server/name_server.h"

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

// The module's name is asked of a name server that never answers: the
// lookup stalls for as long as the system's resolver waits (10 s here), and
// the host's Disconnect must not wait with it. Once the host has unloaded
// the plugin the name server answers: the lookup's thread throws the result
// away, calls the host no more, and takes the plugin out of memory as it
// ends. (The host stays until then: a process that exits while one of its
// threads sits in the system's resolver may crash in Wine's exit.)
TEST(HostManners, DisconnectDoesNotWaitForANameServerThatNeverAnswers) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  NameServer dns("gpio-module.lan");  // holds every query until told to answer
  ASSERT_TRUE(dns.Bound()) << "127.0.0.1:53 is taken";
  PluginRig rig;
  ASSERT_TRUE(rig.StartModule());
  const std::string port = std::to_string(rig.sim.Port());
  std::ofstream(rig.cfg, std::ios::binary)
      << "[Device]\r\nAddress=gpio-module.lan\r\nPort=" << port << "\r\n";
  ASSERT_TRUE(rig.StartHost({"--stdin-control", "--linger", "3"}));
  ASSERT_TRUE(rig.WaitFor(rig.Log("Device: Connect to gpio-module.lan:" + port)))
      << rig.host->Output();
  ASSERT_TRUE(Eventually([&] { return dns.Queries() > 0; }, std::chrono::seconds(5)))
      << "the lookup never reached the name server";
  rig.host->SendLine("quit");
  ASSERT_TRUE(rig.host->WaitForLine("UNLOADED")) << rig.host->Output();
  dns.SetAnswer(NameServer::Answer::kNoSuchName);
  ASSERT_EQ(rig.host->WaitExit(), 0) << rig.host->Output();
  int result = LastStartingWith(rig, "RESULT Disconnect=0 in ");
  ASSERT_GE(result, 0) << rig.host->Output();
  // A guard only: the lookup would hold Disconnect for the resolver's 10 s.
  EXPECT_LT(std::stol(rig.Bodies()[static_cast<size_t>(result)].substr(23)), 5000)
      << rig.host->Output();
  EXPECT_EQ(rig.Count(rig.Log("Device: Connect: stopping")), 1) << rig.host->Output();
  EXPECT_EQ(rig.Count(rig.Log("Device: ka thread terminated")), 1) << rig.host->Output();
  // After Disconnect returned, only the host's own lines.
  std::vector<std::string> bodies = rig.Bodies();
  std::vector<std::string> tail(bodies.begin() + result + 1, bodies.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"UNLOADED", "PLUGIN gone from memory", "EXIT 0"}))
      << rig.host->Output();
}

// The name server answers the first lookup and then stays silent: the
// reconnect's lookup stalls for the resolver's whole time-out (10 s here),
// and a Disconnect meanwhile must not wait with it. Nothing reaches the host
// after it, and the next Connect in the same process links again.
void DisconnectDuringAStalledReconnectLookup(bool native) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  NameServer dns("gpio-module.lan", NameServer::Answer::kLoopback);
  ASSERT_TRUE(dns.Bound()) << "127.0.0.1:53 is taken";
  PluginRig rig(native ? "GpioVoxmira.so" : "GpioVoxmira.dll", /*quickClock=*/true, native);
  rig.sim.SetInputs(129);
  ASSERT_TRUE(rig.StartModule());
  const std::string port = std::to_string(rig.sim.Port());
  std::ofstream(rig.cfg, std::ios::binary)
      << "[Device]\r\nAddress=gpio-module.lan\r\nPort=" << port << "\r\n";
  ASSERT_TRUE(rig.StartHost({"--stdin-control"}));
  ASSERT_TRUE(rig.WaitFor(rig.Set("State", "129"))) << rig.host->Output();
  dns.SetAnswer(NameServer::Answer::kNone);
  rig.sim.CloseNow();
  ASSERT_TRUE(rig.WaitFor(rig.Log("Device: reconnect"))) << rig.host->Output();
  ASSERT_TRUE(Eventually([&] { return dns.Unanswered() > 0; }, std::chrono::seconds(5)))
      << "the reconnect's lookup never reached the name server";
  rig.host->SendLine("disconnect");
  ASSERT_TRUE(rig.host->WaitForLine(std::regex(".* RESULT Disconnect=0 in [0-9]+ ms"),
                                    std::chrono::seconds(30)))
      << rig.host->Output();
  const int result = LastStartingWith(rig, "RESULT Disconnect=0 in ");
  ASSERT_GT(result, rig.IndexOf("COMMAND disconnect")) << rig.host->Output();
  // A guard only: the lookup would hold Disconnect for the resolver's 10 s.
  EXPECT_LT(std::stol(rig.Bodies()[static_cast<size_t>(result)].substr(23)), 1500)
      << rig.host->Output();
  // A quiet spell in which a late callback would show.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<std::string> bodies = rig.Bodies();
  std::vector<std::string> tail(bodies.begin() + result + 1, bodies.end());
  EXPECT_EQ(tail, std::vector<std::string>{}) << rig.host->Output();
  EXPECT_EQ(rig.Count(rig.Log("Device: a link thread is still inside a host callback; it ends "
                              "on its own")),
            0)
      << rig.host->Output();
  dns.SetAnswer(NameServer::Answer::kLoopback);
  rig.sim.SetInputs(90);
  rig.host->SendLine("connect");
  EXPECT_TRUE(rig.WaitFor(rig.Set("State", "90"), 1, std::chrono::seconds(30)))
      << rig.host->Output();
  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
  ExpectFinalDisconnectReturned(rig);
  EXPECT_EQ(rig.Count(rig.Log("Connect: link already running, settings apply after Disconnect")),
            0)
      << rig.host->Output();
}

TEST(HostManners, DisconnectDuringAStalledReconnectLookupUnderWine) {
  DisconnectDuringAStalledReconnectLookup(false);
}

TEST(HostManners, DisconnectDuringAStalledReconnectLookupNatively) {
  DisconnectDuringAStalledReconnectLookup(true);
}

}  // namespace
