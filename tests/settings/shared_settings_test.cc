// The settings shared by the host's thread and the supervisor: file
// operations one at a time.
#include "settings/shared_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/settings/settings_files.h"

namespace {

// Two Disconnects at once, as two host threads may call them: each write
// lands whole, neither fails (on Windows the second would find the new file
// held by the first).
TEST(SharedSettings, TwoWritesAtOnceBothLand) {
  ScratchFolder folder;
  const std::string path = folder.File("plugin.cfg");
  SharedSettings shared;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::remove(path.c_str());
    SettingsResult other;
    std::thread second([&] { other = shared.Write(path); });
    const SettingsResult first = shared.Write(path);
    second.join();
    ASSERT_TRUE(first.done) << first.failure;
    ASSERT_TRUE(other.done) << other.failure;
    ASSERT_EQ(ReadBytes(path), CfgText(NeverReadValues()));
  }
}

}  // namespace
