// The follower of the settings file on the test's own times: when it reads,
// what it applies, and what it leaves alone.
#include "settings/settings_follower.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "settings/virtual_store.h"
#include "tests/settings/settings_files.h"
#include "tests/support/wait_handle.h"

namespace fs = std::filesystem;

namespace {

const char kStart[] = "[Device]\r\nAddress=127.0.0.1\r\nPort=1\r\n";

std::string WithPort(int port) {
  return "[Device]\r\nAddress=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\n";
}

// A follower of a file read as kStart, with every apply recorded.
class Followed : public ::testing::Test {
 protected:
  struct Applied {
    int32_t portBefore;
    int32_t portAfter;
  };

  void SetUp() override {
    path = folder.File("plugin.cfg");
    WriteBytes(path, kStart);
    ASSERT_TRUE(shared.Read(path, 1920, 1080));
    follower.Start(path);
    // The supervisor's first pass: the watch's read begins, and the file
    // is looked at once.
    follower.Handle();
    EXPECT_EQ(follower.NextDueUs(), 0);
    Wake(0);
  }

  static void Record(const Settings& before, const Settings& after, void* arg) {
    static_cast<Followed*>(arg)->applied.push_back({before._device.port, after._device.port});
  }

  // What the supervisor does at now: the handle fired.
  void Signal(int64_t nowUs) { follower.OnSignaled(nowUs); }
  // The supervisor woke at now (its wait ran out, or another wake).
  void Wake(int64_t nowUs) { follower.OnDue(nowUs); }

  ScratchFolder folder;
  std::string path;
  SharedSettings shared;
  std::vector<Applied> applied;
  SettingsFollower follower{shared, Record, this};
};

const int64_t kSecond = 1000000;
const int64_t kQuiet = SettingsFollower::kQuietUs;

TEST_F(Followed, ReadsOnceTheFolderHasBeenQuiet) {
  EXPECT_EQ(follower.NextDueUs(), INT64_MAX);
  WriteBytes(path, WithPort(2));
  Signal(kSecond);
  EXPECT_EQ(follower.NextDueUs(), kSecond + kQuiet);
  Wake(kSecond + kQuiet - 1);
  EXPECT_TRUE(applied.empty());
  Wake(kSecond + kQuiet);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].portBefore, 1);
  EXPECT_EQ(applied[0].portAfter, 2);
  EXPECT_EQ(shared.Get()._device.port, 2);
  EXPECT_EQ(follower.NextDueUs(), INT64_MAX);
}

// A save in steps: each step puts the read off; only the saved whole is read.
struct StepsCase {
  const char* name;
  std::vector<std::function<void(const std::string& path)>> steps;
};

TEST_F(Followed, SaveInStepsIsReadOnceWhole) {
  const StepsCase cases[] = {
      {"truncated, then written in place",
       {[](const std::string& p) { WriteBytes(p, ""); },
        [](const std::string& p) { WriteBytes(p, "[Device]\r\nAddr"); },
        [](const std::string& p) { WriteBytes(p, WithPort(3)); }}},
      {"a new file renamed over it",
       {[](const std::string& p) { WriteBytes(p + ".tmp", WithPort(4)); },
        [](const std::string& p) { fs::rename(p + ".tmp", p); }}},
  };
  int64_t now = kSecond;
  int expected = 0;
  for (const StepsCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& step : c.steps) {
      step(path);
      // Takes what the handle has, as the supervisor does: under Wine the
      // change comes a moment after the step, and a rename may come as two
      // signals (the old name, then the new).
      for (int i = 0; i < 10 && WaitSignalled(follower.Handle(), i == 0 ? 2000 : 200); ++i) {
        Signal(now);
      }
      now += 20000;
      Wake(now);
    }
    EXPECT_EQ(applied.size(), static_cast<size_t>(expected));
    now += kQuiet;
    Wake(now);
    ASSERT_EQ(applied.size(), static_cast<size_t>(++expected));
  }
  EXPECT_EQ(applied[0].portAfter, 3);
  EXPECT_EQ(applied[1].portBefore, 3);
  EXPECT_EQ(applied[1].portAfter, 4);
}

TEST_F(Followed, FiftySavesInASecondAreReadOnce) {
  int64_t now = kSecond;
  for (int i = 0; i < 50; ++i) {
    WriteBytes(path, WithPort(1000 + i));
    Signal(now);
    now += 20000;
    Wake(now);
  }
  EXPECT_TRUE(applied.empty());
  Wake(now - 20000 + kQuiet);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].portAfter, 1049);
}

// A file that never goes quiet (a program that keeps writing it) is still
// read, two seconds after its first change at the latest.
TEST_F(Followed, FileThatNeverGoesQuietIsStillRead) {
  int64_t now = kSecond;
  while (applied.empty() && now < 10 * kSecond) {
    WriteBytes(path, WithPort(5));
    Signal(now);
    now += 100000;
    Wake(now);
  }
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_LE(now, kSecond + SettingsFollower::kRetryUs + 100000);
}

// Saves that leave the values as they were apply nothing: the same bytes, the
// plugin's own write, a comment.
TEST_F(Followed, SaveThatChangesNoValueAppliesNothing) {
  const std::vector<std::function<void()>> saves = {
      [&] { WriteBytes(path, kStart); },
      [&] { ASSERT_TRUE(shared.Write(path)); },
      [&] { WriteBytes(path, ReadBytes(path) + "; a note\r\n"); },
  };
  int64_t now = kSecond;
  for (const auto& save : saves) {
    save();
    Signal(now);
    now += kQuiet;
    Wake(now);
    EXPECT_EQ(follower.NextDueUs(), INT64_MAX);
  }
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(shared.Get()._device.port, 1);
}

// A file that cannot be read when it is due (held, half written) keeps the
// values in use and is read again within two seconds, change or none.
TEST_F(Followed, FileUnreadableWhenDueIsReadAgainWithinTwoSeconds) {
  const std::vector<std::function<void()>> outOfReach = {
      [&] {
        fs::remove(path);
        fs::create_directory(path);
      },
      [&] { WriteBytes(path, ""); },
  };
  int64_t now = kSecond;
  int port = 10;
  for (const auto& prepare : outOfReach) {
    prepare();
    Signal(now);
    now += kQuiet;
    Wake(now);
    EXPECT_EQ(shared.Get()._device.port, port == 10 ? 1 : port - 1);
    EXPECT_EQ(follower.NextDueUs(), now + SettingsFollower::kRetryUs);
    fs::remove_all(path);
    WriteBytes(path, WithPort(port));  // no signal: the retry alone finds it
    const size_t before = applied.size();
    now += SettingsFollower::kRetryUs;
    Wake(now);
    ASSERT_EQ(applied.size(), before + 1);
    EXPECT_EQ(applied.back().portAfter, port);
    ++port;
  }
}

// An unusable value follows the read rules: the port in memory stays.
TEST_F(Followed, UnusableValueKeepsTheValueInUse) {
  WriteBytes(path, "[Device]\r\nAddress=io-2\r\nPort=abc\r\n");
  Signal(kSecond);
  Wake(kSecond + kQuiet);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].portAfter, 1);
  EXPECT_EQ(shared.Get()._device.address, "io-2");
}

// The folder's handle fires when the file is saved, and again after a rearm.
TEST_F(Followed, HandleFiresAtASaveAndAgainAfterARearm) {
  ASSERT_NE(follower.Handle(), os::kNoWaitHandle);
  EXPECT_FALSE(WaitSignalled(follower.Handle(), 0));
  for (int port : {6, 7}) {
    WriteBytes(path, WithPort(port));
    ASSERT_TRUE(WaitSignalled(follower.Handle(), 10000));
    Signal(kSecond);
    Wake(kSecond + kQuiet);
    ASSERT_FALSE(applied.empty());
    EXPECT_EQ(applied.back().portAfter, port);
  }
  // Disconnect keeps the watch for the next Connect of the same file (its
  // close waits for the kernel), and it still sees the saves after that.
  const os::WaitHandle kept = follower.Handle();
  follower.Stop();
  EXPECT_EQ(follower.NextDueUs(), INT64_MAX);
  follower.Start(path);
  EXPECT_EQ(follower.Handle(), kept);
  WriteBytes(path, WithPort(9));
  ASSERT_TRUE(WaitSignalled(follower.Handle(), 10000));
  Signal(2 * kSecond);
  Wake(2 * kSecond + kQuiet);
  ASSERT_FALSE(applied.empty());
  EXPECT_EQ(applied.back().portAfter, 9);
}

// A folder removed while the link was down and made again: the next Start
// watches the new folder instead of keeping the watch that ended with the
// old one. (A folder with a watch open in it cannot be removed on Windows.)
TEST_F(Followed, FolderRemovedBetweenStopAndStartIsWatchedAnew) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows does not remove a folder that a watch holds open";
#endif
  follower.Stop();
  fs::remove_all(folder.Path());
  ASSERT_TRUE(fs::create_directory(folder.Path()));
  WriteBytes(path, kStart);
  follower.Start(path);
  ASSERT_NE(follower.Handle(), os::kNoWaitHandle);
  WriteBytes(path, WithPort(6));
  ASSERT_TRUE(WaitSignalled(follower.Handle(), 10000)) << "the save was not seen";
  Signal(kSecond);
  Wake(kSecond + kQuiet);
  ASSERT_FALSE(applied.empty());
  EXPECT_EQ(applied.back().portAfter, 6);
}

// The real watch: the other files of the folder (the log file written,
// rotated and begun anew beside the settings) are let be; a save of the
// settings file, in place or renamed over it, is seen.
TEST_F(Followed, OnlyChangesOfTheSettingsFileAreSeen) {
  ASSERT_NE(follower.Handle(), os::kNoWaitHandle);
  const std::string log = folder.File("plugin.log");
  // Takes what the handle has, as the supervisor does, until it stays quiet:
  // a change may come as more than one signal (made, then written).
  auto settle = [&](int64_t now) {
    for (int i = 0; i < 100 && WaitSignalled(follower.Handle(), 300); ++i) Signal(now);
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    bool seen;
  };
  const Case cases[] = {
      {"log file made", [&] { WriteBytes(log, "first\r\n"); }, false},
      {"log file appended to",
       [&] {
         for (int i = 0; i < 5; ++i) {
           std::ofstream(log, std::ios::binary | std::ios::app) << "line\r\n";
         }
       },
       false},
      {"log file rotated", [&] { fs::rename(log, log + ".1"); }, false},
      {"settings saved in place", [&] { WriteBytes(path, WithPort(8)); }, true},
      {"log file begun anew", [&] { WriteBytes(log, "again\r\n"); }, false},
      {"settings renamed over",
       [&] {
         WriteBytes(path + ".tmp", WithPort(9));
         fs::rename(path + ".tmp", path);
       },
       true},
  };
  int64_t now = kSecond;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    settle(now);
    if (c.seen) {
      EXPECT_EQ(follower.NextDueUs(), now + kQuiet);
      now += kQuiet;
      Wake(now);
    } else {
      EXPECT_EQ(follower.NextDueUs(), INT64_MAX);
    }
    now += kSecond;
  }
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[0].portAfter, 8);
  EXPECT_EQ(applied[1].portAfter, 9);
}

// An edit saved after Connect's read but before the watch was up (the host's
// log callback slow over "Setting loaded") is found by the first look.
TEST(SettingsFollowerStart, AnEditBeforeTheWatchIsUpIsApplied) {
  ScratchFolder folder;
  const std::string path = folder.File("plugin.cfg");
  WriteBytes(path, kStart);
  SharedSettings shared;
  ASSERT_TRUE(shared.Read(path, 1920, 1080));
  int applied = 0;
  SettingsFollower follower(
      shared, [](const Settings&, const Settings&, void* count) { ++*static_cast<int*>(count); },
      &applied);
  WriteBytes(path, WithPort(2));
  follower.Start(path);
  ASSERT_NE(follower.Handle(), os::kNoWaitHandle);
  ASSERT_LE(follower.NextDueUs(), kSecond);
  follower.OnDue(kSecond);
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(shared.Get()._device.port, 2);
}

// A folder that cannot be watched (missing here; a redirector without change
// notification on Windows): the file is looked at every two seconds, and
// the folder watched once it can be.
TEST(SettingsFollowerStart, AFolderThatCannotBeWatchedIsLookedAtEveryTwoSeconds) {
  ScratchFolder folder;
  const std::string path = folder.File("later") + "/plugin.cfg";
  SharedSettings shared;
  ASSERT_TRUE(shared.Read(path, 1920, 1080));
  SettingsFollower follower(shared, nullptr, nullptr);
  follower.Start(path);
  EXPECT_EQ(follower.Handle(), os::kNoWaitHandle);
  follower.OnDue(follower.NextDueUs());
  EXPECT_EQ(follower.NextDueUs(), SettingsFollower::kRetryUs);
  fs::create_directory(folder.File("later"));
  WriteBytes(path, WithPort(3));
  follower.OnDue(SettingsFollower::kRetryUs);
  EXPECT_EQ(shared.Get()._device.port, 3);
  EXPECT_NE(follower.Handle(), os::kNoWaitHandle) << "the folder is not watched once it is there";
}

// A drive's root is watched as "E:\": "E:" is the drive's current folder.
TEST(SettingsFollowerStart, TheFolderOfAFileAtADrivesRootKeepsItsBackslash) {
  const std::pair<const char*, const char*> kFolders[] = {
      {"E:\\GpioVoxmira.cfg", "E:\\"},
      {"C:\\Host\\GpioVoxmira.cfg", "C:\\Host"},
      {"\\\\server\\share\\GpioVoxmira.cfg", "\\\\server\\share"},
      {"/GpioVoxmira.cfg", "/"},
      {"/tmp/x/GpioVoxmira.cfg", "/tmp/x"},
      {"GpioVoxmira.cfg", ""},
  };
  for (const auto& [path, folder] : kFolders) EXPECT_EQ(WatchedFolder(path), folder) << path;
}

struct StoreCase {
  const char* path;
  const char* store;  // empty: not virtualized
};

const StoreCase kStores[] = {
    {"C:\\Program Files (x86)\\Host\\Plugins\\GpioVoxmira.cfg",
     "C:\\Users\\u\\AppData\\Local\\VirtualStore\\Program Files (x86)\\Host\\Plugins\\"
     "GpioVoxmira.cfg"},
    {"c:\\program files\\Host\\GpioVoxmira.cfg",
     "C:\\Users\\u\\AppData\\Local\\VirtualStore\\program files\\Host\\GpioVoxmira.cfg"},
    {"C:\\Windows\\GpioVoxmira.cfg",
     "C:\\Users\\u\\AppData\\Local\\VirtualStore\\Windows\\GpioVoxmira.cfg"},
    {"C:\\Program Files Extra\\GpioVoxmira.cfg", ""},
    {"D:\\Host\\GpioVoxmira.cfg", ""},
    {"\\\\server\\share\\GpioVoxmira.cfg", ""},
    {"C:\\Program Files", ""},
};

TEST(VirtualStore, PathUnderAVirtualizedFolderGoesToTheUsersStore) {
  const std::vector<std::string> folders = {"C:\\Program Files", "C:\\Program Files (x86)\\",
                                            "C:\\Windows"};
  for (const StoreCase& c : kStores) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(VirtualStorePath(c.path, folders, "C:\\Users\\u\\AppData\\Local"), c.store);
  }
  EXPECT_EQ(VirtualStorePath(kStores[0].path, folders, ""), "");
}

}  // namespace
