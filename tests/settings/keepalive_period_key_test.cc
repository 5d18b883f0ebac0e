// [Device] KeepalivePeriod: a whole number of milliseconds from 100 to
// 3,600,000, anything else the default 10000 and told; a write leaves the
// file's key, or its absence, and everything around it exactly as it was.
#include <gtest/gtest.h>

#include <string>

#include "settings/settings.h"
#include "tests/settings/settings_files.h"

namespace {

struct PeriodCase {
  const char* line;  // put into [Device] after its first key; nullptr for none
  int32_t periodMs;
  const char* reason;  // of the value told as not used; nullptr when none is
};

const PeriodCase kPeriods[] = {
    {nullptr, 10000, nullptr},
    {"KeepalivePeriod=100", 100, nullptr},
    {"KeepalivePeriod=200", 200, nullptr},
    {"KeepalivePeriod=10000", 10000, nullptr},
    {"KeepalivePeriod=3600000", 3600000, nullptr},
    {"KeepalivePeriod= 200 ", 200, nullptr},
    {"KeepalivePeriod=99", 10000, "out of range"},
    {"KeepalivePeriod=0", 10000, "out of range"},
    {"KeepalivePeriod=-5", 10000, "out of range"},
    {"KeepalivePeriod=+200", 200, nullptr},
    {"KeepalivePeriod=2.5e3", 10000, "not a whole number"},
    {"KeepalivePeriod=abc", 10000, "not a whole number"},
    {"KeepalivePeriod=3600001", 10000, "out of range"},
    {"KeepalivePeriod=0x100", 10000, "not a whole number"},
    {"KeepalivePeriod=99999999999", 10000, "not a whole number"},
    {"KeepalivePeriod=", 10000, "not a whole number"},
};

// The ten keys as a write makes them, with the line in [Device], a comment
// and a section of the user's own around it.
std::string FileFor(const char* line) {
  std::string text = "; my module\r\n" + CfgText(SettingsValues()) + "[Mine]\r\nKey = x\r\n";
  if (line != nullptr) {
    size_t section = text.find("[Device]\r\n");
    size_t at = text.find("\r\n", text.find("\r\n", section) + 2) + 2;
    text.insert(at, std::string(line) + "\r\n");
  }
  return text;
}

TEST(SettingsKeepalivePeriod, WholeNumbersInRangeOnlyAndWriteKeepsTheFileAsItWas) {
  ScratchFolder folder;
  const std::string path = folder.File("plugin.cfg");
  for (const PeriodCase& c : kPeriods) {
    SCOPED_TRACE(c.line != nullptr ? c.line : "absent");
    const std::string file = FileFor(c.line);
    WriteBytes(path, file);
    Settings settings{};
    settings._device.keepalivePeriodMs = 1;  // the read decides, not memory
    SettingsResult read = settings.Read(path, 1920, 1080);
    ASSERT_TRUE(read);
    EXPECT_EQ(settings._device.keepalivePeriodMs, c.periodMs);
    EXPECT_EQ(ValuesOf(settings), SettingsValues());
    if (c.reason == nullptr) {
      EXPECT_TRUE(read.replaced.empty());
    } else {
      ASSERT_EQ(read.replaced.size(), 1u);
      EXPECT_EQ(read.replaced[0].key, "KeepalivePeriod");
      EXPECT_EQ(read.replaced[0].used, "10000");
      EXPECT_STREQ(read.replaced[0].reason, c.reason);
    }

    settings._device.keepalivePeriodMs = 555;  // never written, whatever it holds
    ASSERT_TRUE(settings.Write(path));
    EXPECT_EQ(ReadBytes(path), file);
  }
}

}  // namespace
