// KeepalivePeriod=100 on the real DLL under Wine (the test build with the
// five times faster clock): a toggled input is published at every change,
// the requests that find nothing changed stay out of the log, and the key
// is written back as it stood.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/plugin_rig.h"
#include "tests/support/netns_guard.h"

namespace {

// Waits until the state variable's last value is value; the time-out only
// guards against a hang.
bool LastValueBecomes(const PluginRig& rig, const std::string& value) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
  for (;;) {
    std::vector<std::string> values = rig.Values("State");
    if (!values.empty() && values.back() == value) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST(KeepalivePeriod, ShortPeriodPublishesEveryChangeAndLogsOnlyTheLoudRequests) {
  ASSERT_NO_FATAL_FAILURE(RequirePrivateNetwork());
  PluginRig rig("GpioVoxmira.dll", /*quickClock=*/true);
  rig.sim.SetInputs(0x80);
  ASSERT_TRUE(rig.StartModule("KeepalivePeriod=100\r\n"));
  ASSERT_TRUE(rig.StartHost());
  ASSERT_TRUE(rig.WaitForValues("State", 1)) << rig.host->Output();
  // Each change once the one before it is published: only the period's
  // requests bring it, nothing is pushed.
  std::vector<std::string> masks{"128"};
  uint8_t mask = 0x80;
  for (int i = 0; i < 20; ++i) {
    mask ^= 0x01;
    rig.sim.SetInputs(mask);
    masks.push_back(std::to_string(mask));
    ASSERT_TRUE(LastValueBecomes(rig, masks.back())) << rig.host->Output();
  }
  const int requests = rig.sim.Requests();
  ASSERT_EQ(rig.Quit(), 0) << rig.host->Output();

  std::vector<std::string> values = rig.Values("State");
  std::vector<std::string> changes;
  for (const std::string& v : values) {
    if (changes.empty() || changes.back() != v) changes.push_back(v);
  }
  EXPECT_EQ(changes, masks);
  int keepalives = 0;
  const std::string head = rig.Log("Keepalive, counter = ");
  for (const std::string& body : rig.Bodies()) {
    if (body.rfind(head, 0) != 0) continue;
    ++keepalives;
    const unsigned long counter = std::stoul(body.substr(head.size()));
    EXPECT_EQ(counter % 500, 0u) << body;
  }
  // One logged request in 100, and a repeated mask only with those.
  EXPECT_LE(keepalives, requests / 100 + 1) << requests << " requests";
  EXPECT_LE(values.size(), masks.size() + keepalives);
  EXPECT_EQ(rig.Count(rig.Log("TX: 11B")), 1 + keepalives);
  EXPECT_GE(requests, 20);
  EXPECT_NE(rig.ReadCfg().find("\r\nKeepalivePeriod=100\r\n"), std::string::npos) << rig.ReadCfg();
}

}  // namespace
