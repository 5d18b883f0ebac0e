// The settings file edited while the host runs, on the real DLL under Wine:
// a saved edit is applied within a second (the link moves to the new port
// at once) and never reverted; an unusable value leaves the link where it
// is. Both kinds of save that editors make: in place, and a new file renamed
// over the old one.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/e2e/plugin_rig.h"
#include "tests/support/netns_guard.h"

namespace {

enum class Save { kInPlace, kRenamedOver };

void SaveCfg(const std::string& path, const std::string& text, Save how) {
  if (how == Save::kInPlace) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    return;
  }
  const std::string temporary = path + ".new";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << text;
  }
  std::rename(temporary.c_str(), path.c_str());
}

std::string DeviceSection(uint16_t port) {
  return "[Device]\r\nAddress=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\n";
}

class LiveSettings : public ::testing::TestWithParam<Save> {};

TEST_P(LiveSettings, ASavedPortMovesTheLinkAtOnceAndStaysSaved) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig;
  rig.sim.SetInputs(0x01);
  ASSERT_TRUE(rig.StartModule());
  iosim::Simulator other([](const std::string& line) { fprintf(stderr, "other: %s\n", line.c_str()); });
  ASSERT_TRUE(other.Start(0));
  other.SetInputs(0x02);
  ASSERT_TRUE(rig.StartHost());
  ASSERT_TRUE(rig.WaitForValues("State", 1)) << rig.host->Output();

  const std::string from = std::to_string(rig.sim.Port()), to = std::to_string(other.Port());
  SaveCfg(rig.cfg, DeviceSection(other.Port()), GetParam());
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
  SaveCfg(rig.cfg, "[Device]\r\nAddress=127.0.0.1\r\nPort=abc\r\n", GetParam());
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

}  // namespace
