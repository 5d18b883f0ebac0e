// The settings shared by the host's thread and the supervisor: file
// operations one at a time.
#include "settings/shared_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "settings/settings_edit.h"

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

namespace {

// The settings window's save: the file's own encoding, comments and other
// keys stay; only the values set are changed (the two optional keys added
// only then); the values in use wait for the follower.
TEST(SharedSettings, SaveEditChangesOnlyTheValuesSetAndKeepsTheRestOfTheFile) {
  ScratchFolder folder;
  const std::string path = folder.File("plugin.cfg");
  const std::u16string original =
      u"; \u00FC\u4E2D the door contacts\r\n[Device]\r\nAddress=10.0.0.5\r\nPort=9761\r\n"
      u"[Other]\r\nKey=\u4E2D\r\n";
  WriteBytes(path, Utf16(original, false));
  SharedSettings shared;
  ASSERT_TRUE(shared.Read(path).done);

  SettingsEdit edit;
  edit.port = 10001;
  edit.keepalivePeriodMs = 250;
  const SettingsResult saved = shared.SaveEdit(path, edit);
  ASSERT_TRUE(saved.done) << saved.failure;
  const std::string bytes = ReadBytes(path);
  ASSERT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2)) << "still UTF-16 LE with its mark";
  for (const std::u16string& kept :
       {std::u16string(u"; \u00FC\u4E2D the door contacts\r\n"), std::u16string(u"Key=\u4E2D\r\n"),
        std::u16string(u"Address=10.0.0.5\r\n"), std::u16string(u"Port=10001\r\n"),
        std::u16string(u"KeepalivePeriod=250\r\n")}) {
    const std::string wanted = Utf16(kept, false).substr(2);
    EXPECT_NE(bytes.find(wanted), std::string::npos) << std::string(kept.begin(), kept.end());
  }
  EXPECT_EQ(bytes.find(Utf16(u"InputVariables", false).substr(2)), std::string::npos);
  EXPECT_EQ(shared.Get()._device.port, 9761) << "the values in use wait for the follower";
  Settings before, after;
  SettingsResult reread;
  ASSERT_EQ(shared.ReloadIfEdited(path, &before, &after, &reread), SharedSettings::Reload::kRead);
  EXPECT_EQ(after._device.port, 10001);
  EXPECT_EQ(after._device.keepalivePeriodMs, 250);
}

// A file that exists but cannot be read is never written over.
TEST(SharedSettings, SaveEditLeavesAFileItCannotReadAlone) {
  ScratchFolder folder;
  const std::string path = folder.File("plugin.cfg");
  std::filesystem::create_directory(path);
  SharedSettings shared;
  SettingsEdit edit;
  edit.address = "door.example";
  const SettingsResult saved = shared.SaveEdit(path, edit);
  EXPECT_FALSE(saved.done);
  EXPECT_FALSE(saved.failure.empty());
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

}  // namespace
