// The settings file edited while the host runs, on the real DLL under Wine:
// a saved edit is applied within a second (the link moves to the new port
// at once) and never reverted; an unusable value leaves the link where it
// is. Both kinds of save that editors make: in place, and a new file renamed
// over the old one; and a save while another program holds the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/e2e/plugin_rig.h"
#include "tests/support/eventually.h"
#include "tests/support/host_process.h"
#include "tests/support/netns_guard.h"

namespace {

// The host linked to rig's module (inputs 0x01, its first State published),
// and another module (inputs 0x02) listening for the link to move to it.
void StartWithAnotherModule(PluginRig& rig, iosim::Simulator& other) {
  rig.sim.SetInputs(0x01);
  ASSERT_TRUE(rig.StartModule());
  ASSERT_TRUE(other.Start(0));
  other.SetInputs(0x02);
  ASSERT_TRUE(rig.StartHost());
  ASSERT_TRUE(rig.WaitForValues("State", 1)) << rig.host->Output();
}

iosim::Simulator::LogFn LogAs(const char* name) {
  return [name](const std::string& line) { fprintf(stderr, "%s: %s\n", name, line.c_str()); };
}

class LiveSettings : public ::testing::TestWithParam<Save> {};

TEST_P(LiveSettings, ASavedPortMovesTheLinkAtOnceAndStaysSaved) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig;
  iosim::Simulator other(LogAs("other"));
  ASSERT_NO_FATAL_FAILURE(StartWithAnotherModule(rig, other));

  const std::string from = std::to_string(rig.sim.Port()), to = std::to_string(other.Port());
  rig.SaveCfg(rig.CfgFor(other.Port()), GetParam());
  ASSERT_TRUE(rig.WaitFor(rig.Log("Settings: Port changed from " + from + " to " + to)))
      << rig.host->Output();
  // The old link goes, the host hears it, and the new one comes at once,
  // not at the next 20 s reconnect.
  ASSERT_TRUE(other.WaitForConnections(1, std::chrono::seconds(5))) << rig.host->Output();
  ASSERT_TRUE(rig.WaitForValues("State", 2)) << rig.host->Output();
  EXPECT_EQ(rig.Values("State").back(), "2");
  EXPECT_EQ(rig.Values("Conn"), (std::vector<std::string>{"1", "0", "1"}));
  EXPECT_TRUE(rig.sim.WaitFor([&] { return !rig.sim.HasConnection(); }));
  EXPECT_EQ(rig.sim.Connections(), 1);

  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
  EXPECT_NE(rig.ReadCfg().find("Port=" + to + "\r\n"), std::string::npos)
      << "Disconnect reverted the edit:\n" << rig.ReadCfg();
  other.Stop();
}

// Port=abc keeps the port in use, as at Connect, and says so.
TEST_P(LiveSettings, AnUnusableValueLeavesTheLinkWhereItIs) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig;
  ASSERT_TRUE(rig.StartModule());
  ASSERT_TRUE(rig.StartHost());
  ASSERT_TRUE(rig.WaitForValues("State", 1)) << rig.host->Output();
  rig.SaveCfg("[Device]\r\nAddress=127.0.0.1\r\nPort=abc\r\n", GetParam());
  ASSERT_TRUE(rig.WaitFor(rig.Log("Settings: Port value \"abc\" is not a whole number; " +
                                  std::to_string(rig.sim.Port()) + " used instead")))
      << rig.host->Output();
  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
  EXPECT_EQ(rig.Values("Conn"), (std::vector<std::string>{"1", "0"})) << "the link moved";
  EXPECT_EQ(rig.sim.Connections(), 1);
  EXPECT_EQ(rig.Count(rig.Log("Device: reconnect")), 0);
}

INSTANTIATE_TEST_SUITE_P(Saves, LiveSettings, ::testing::Values(Save::kInPlace, Save::kRenamedOver),
                         [](const auto& info) {
                           return info.param == Save::kInPlace ? "InPlace" : "RenamedOver";
                         });

// A backup tool or a scanner holds the file shared with nobody (the console
// host's "hold", a Windows handle) while the user saves: the read fails, is
// told once, and the link stays where it is; once the file is free the edit
// is applied by the retry, with no further change in the folder.
TEST(LiveSettingsHeld, ASaveWhileTheFileIsHeldKeepsTheRunningSettingsThenApplies) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig;
  iosim::Simulator other(LogAs("other"));
  ASSERT_NO_FATAL_FAILURE(StartWithAnotherModule(rig, other));

  const std::string held = WinePath(rig.cfg);
  rig.host->SendLine("hold " + held);
  ASSERT_TRUE(rig.WaitFor("HELD " + held)) << rig.host->Output();
  // Written from outside Wine, which its sharing modes do not stop.
  rig.SaveCfg(rig.CfgFor(other.Port()));
  const std::string notReloaded = rig.Log("Settings not reloaded from ");
  const std::string notReloadedHead = notReloaded.substr(0, notReloaded.size() - 2);
  ASSERT_TRUE(Eventually([&] { return rig.IndexStarting(notReloadedHead) >= 0; }))
      << rig.host->Output();
  EXPECT_EQ(rig.Values("Conn"), (std::vector<std::string>{"1"})) << "the link moved while held";
  EXPECT_EQ(other.Connections(), 0);
  rig.host->SendLine("release " + held);

  const std::string from = std::to_string(rig.sim.Port()), to = std::to_string(other.Port());
  const std::string changed = rig.Log("Settings: Port changed from " + from + " to " + to);
  ASSERT_TRUE(rig.WaitFor(changed)) << rig.host->Output();
  ASSERT_TRUE(other.WaitForConnections(1, std::chrono::seconds(5))) << rig.host->Output();
  ASSERT_TRUE(rig.WaitForValues("State", 2)) << rig.host->Output();
  EXPECT_EQ(rig.Values("State").back(), "2");
  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();

  const int failure = rig.IndexStarting(notReloadedHead);
  const std::string failureLine = rig.Bodies()[static_cast<size_t>(failure)];
  const std::string failureText = Unescape(failureLine.substr(4));
  EXPECT_NE(failureText.find("from " + held + ": "), std::string::npos) << failureText;
  EXPECT_NE(failureText.find("; the settings in use stay\n"), std::string::npos) << failureText;
  // Told once, however often it was tried while held.
  EXPECT_EQ(rig.IndexStarting(notReloadedHead, failure + 1), -1) << rig.host->Output();
  std::string missing;
  EXPECT_GE(rig.FindInOrder({"HELD " + held, failureLine, "RELEASED " + held, changed,
                             rig.Set("Conn", "0"), rig.Set("Conn", "1")},
                            0, &missing),
            0)
      << missing << " missing in:\n" << rig.host->Output();
  EXPECT_NE(rig.ReadCfg().find("Port=" + to + "\r\n"), std::string::npos) << rig.ReadCfg();
  other.Stop();
}

}  // namespace
