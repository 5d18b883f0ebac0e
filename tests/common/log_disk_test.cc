// The real disk under the log file: a file kept open between batches is
// known to be still the one its path names until the user deletes, renames
// or replaces it, each as the platform does it.
#include "common/log_disk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "os/file.h"
#include "tests/common/user_delete.h"
#include "tests/settings/settings_files.h"

namespace fs = std::filesystem;

namespace {

TEST(SystemLogDisk, KnowsWhetherItsPathStillNamesTheOpenFile) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path, const std::string& saved)> act;
    bool stillNamed;
  };
  const Case cases[] = {
      {"left alone", [](const std::string&, const std::string&) {}, true},
      {"another file written beside it",
       [](const std::string& p, const std::string&) { WriteBytes(p + ".x", ""); }, true},
      {"deleted", [](const std::string& p, const std::string&) { DeleteAsUsersDo(p); }, false},
      {"renamed", [](const std::string& p, const std::string& s) { fs::rename(p, s); }, false},
      {"renamed, another file in its place",
       [](const std::string& p, const std::string& s) {
         fs::rename(p, s);
         WriteBytes(p, "someone else's\r\n");
       },
       false},
      {"replaced by a file renamed over it",
       [](const std::string& p, const std::string&) {
         WriteBytes(p + ".tmp", "a saved copy\r\n");
         ASSERT_TRUE(os::ReplaceFile((p + ".tmp").c_str(), p.c_str()));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    const std::string path = folder.File("GpioVoxmira.log");
    const std::string saved = folder.File("Saved.log");
    SystemLogDisk disk;
    EXPECT_FALSE(disk.IsOpenAt(path)) << "nothing is open yet";
    ASSERT_TRUE(disk.Open(path));
    ASSERT_TRUE(disk.Write("first\r\n", 7));
    EXPECT_TRUE(disk.IsOpenAt(path));
    EXPECT_FALSE(disk.IsOpenAt(saved)) << "another path";
    c.act(path, saved);
    if (!c.stillNamed && fs::exists(path) && ReadBytes(path) == "first\r\n") {
      // Only the delete leaves the file so: this platform cannot delete it
      // as Windows does (see user_delete.h).
      std::printf("not shown here: %s\n", c.what);
      continue;
    }
    EXPECT_EQ(disk.IsOpenAt(path), c.stillNamed);
    // Let go and opened again, the path is the file written from then on.
    ASSERT_TRUE(disk.Open(path));
    EXPECT_TRUE(disk.IsOpenAt(path));
    ASSERT_TRUE(disk.Write("next\r\n", 6));
    disk.Close();
    EXPECT_FALSE(disk.IsOpenAt(path)) << "closed";
    const std::string now = ReadBytes(path);
    EXPECT_EQ(now.substr(now.size() - 6), "next\r\n");
    EXPECT_EQ(now.find("first") == std::string::npos, !c.stillNamed) << now;
  }
}

}  // namespace
