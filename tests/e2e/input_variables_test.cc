// The per-input variables on the real DLL under Wine: the module answers the
// preamble, then sends frames on request (one input changed, nothing
// changed, several changed), then closes the link. No keepalive or
// reconnect is waited for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_expect.h"
#include "tests/e2e/plugin_rig.h"
#include "tests/support/netns_guard.h"

namespace {

struct KeyCase {
  const char* line;  // the .cfg's [Device] line
  std::vector<std::string> calls;
};

const KeyCase kCases[] = {
    {"InputVariables=1",
     {"State=129", "Input1=1", "Input2=0",  "Input3=0", "Input4=0",  "Input5=0", "Input6=0",
      "Input7=0",  "Input8=1", "State=133", "Input3=1", "State=133", "State=6",  "Input1=0",
      "Input2=1",  "Input8=0", "-State",    "-Input1",  "-Input2",   "-Input3",  "-Input4",
      "-Input5",   "-Input6",  "-Input7",   "-Input8"}},
    {"InputVariables=0", {"State=129", "State=133", "State=133", "State=6", "-State"}},
};

TEST(InputVariables, FirstFrameGivesAllEightThenChangesOnlyAndTheCloseClearsThem) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  for (const KeyCase& c : kCases) {
    SCOPED_TRACE(c.line);
    PluginRig rig;
    rig.sim.SetInputs(0x81);
    ASSERT_TRUE(rig.StartModule(std::string(c.line) + "\r\n"));
    ASSERT_TRUE(rig.StartHost());
    ASSERT_TRUE(rig.WaitForValues("State", 1)) << rig.host->Output();
    // Each frame on request, once the one before it is published.
    const uint8_t masks[] = {0x85, 0x85, 0x06};
    for (size_t i = 0; i < sizeof masks; ++i) {
      rig.sim.SetInputs(masks[i]);
      rig.sim.Flood(1);
      ASSERT_TRUE(rig.WaitForValues("State", i + 2)) << rig.host->Output();
    }
    ASSERT_TRUE(rig.WaitForValues("Conn", 1)) << rig.host->Output();
    rig.sim.CloseNow();
    ASSERT_TRUE(rig.WaitFor(rig.Set("Conn", "0"))) << rig.host->Output();
    ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();

    EXPECT_EQ(rig.InputCalls(), c.calls) << rig.host->Output();
    EXPECT_IN_ORDER(rig, 0, rig.Log("Device: connection closed by peer"), rig.Set("Conn", "0"),
                    rig.Clear("State"));
    EXPECT_EQ(rig.Values("Conn"), (std::vector<std::string>{"1", "0"}));
    // Written back with the key where it stood.
    const std::string cfg = rig.ReadCfg();
    EXPECT_NE(cfg.find("\r\nPort=" + std::to_string(rig.sim.Port()) + "\r\n" + c.line + "\r\n"),
              std::string::npos)
        << cfg;
  }
}

}  // namespace
