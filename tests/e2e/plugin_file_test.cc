// What the DLL takes from its own file name, and an unload without
// Disconnect, on the real DLL under Wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/e2e_expect.h"
#include "tests/e2e/plugin_rig.h"
#include "tests/support/netns_guard.h"

namespace {

TEST(PluginFile, RenamedDllUsesItsOwnNameForPrefixVariablesAndCfg) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig("Other.DLL");
  rig.sim.SetInputs(3);
  ASSERT_TRUE(rig.StartModule());  // writes Other.cfg: the only way to reach the module
  ASSERT_TRUE(rig.StartHost());
  ASSERT_TRUE(rig.WaitFor("SET otherState=3")) << rig.host->Output();
  EXPECT_IN_ORDER(
      rig, 0, "LOG <Other.DLL> Setting loaded\\n",
      "LOG <Other.DLL> Device: Connect to 127.0.0.1:" + std::to_string(rig.sim.Port()) + "\\n",
      "SET otherState=3");
  EXPECT_EQ(rig.Count("SET otherConn=1"), 1);
  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();
  EXPECT_NE(rig.ReadCfg().find("AppWidth="), std::string::npos) << "Other.cfg not rewritten";
  EXPECT_FALSE(std::filesystem::exists(rig.folder.File("GpioVoxmira.cfg")));
  for (const std::string& body : rig.Bodies()) {
    if (body.rfind("LOG ", 0) == 0 && body != "LOG Plugin DLL for Voxmira PE-0-8 loaded\\n") {
      EXPECT_EQ(body.rfind("LOG <Other.DLL> ", 0), 0u) << body;
    }
    if (body.rfind("SET ", 0) == 0 || body.rfind("CLEAR ", 0) == 0) {
      EXPECT_EQ(body.find(" other"), body.find(' ')) << body;
    }
  }
}

// The host unloads the library while its link threads run; they keep the
// library loaded until they have ended, so the host lives on unharmed.
TEST(PluginFile, FreeLibraryWithoutDisconnectDoesNotCrashTheHost) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig;
  rig.sim.SetInputs(7);
  ASSERT_TRUE(rig.StartModule());
  ASSERT_TRUE(rig.StartHost({"--stdin-control", "--no-disconnect", "--linger", "3"}));
  ASSERT_TRUE(rig.WaitFor(rig.Set("State", "7"))) << rig.host->Output();
  rig.host->SendLine("quit");
  ASSERT_TRUE(rig.host->WaitForLine("UNLOADED without Disconnect")) << rig.host->Output();
  rig.sim.Flood(1);  // bytes arriving after the unload
  EXPECT_EQ(rig.host->WaitExit(), 0) << rig.host->Output();
  std::vector<std::string> bodies = rig.Bodies();
  ASSERT_GE(bodies.size(), 2u);
  // The threads, never told to stop, hold the library still.
  EXPECT_EQ(bodies[bodies.size() - 2], "PLUGIN still in memory") << rig.host->Output();
  EXPECT_EQ(bodies.back(), "EXIT 0") << rig.host->Output();
}

}  // namespace
