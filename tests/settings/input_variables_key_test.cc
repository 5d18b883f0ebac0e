// [Device] InputVariables: only "1" turns the per-input variables on, and a
// write leaves the file's key, or its absence, exactly as it was.
#include <gtest/gtest.h>

#include <string>

#include "settings/settings.h"
#include "tests/settings/settings_files.h"

namespace {

struct KeyCase {
  const char* name;
  const char* line;  // put into the file after Address; nullptr for none
  bool on;
  const char* section = "[Device]\r\n";
};

const KeyCase kKeys[] = {
    {"absent", nullptr, false},
    {"1", "InputVariables=1", true},
    {"0", "InputVariables=0", false},
    {"2", "InputVariables=2", false},
    {"blanks around", "InputVariables = 1 ", true},
    {"yes", "InputVariables=yes", false},
    {"empty", "InputVariables=", false},
    {"01", "InputVariables=01", false},
    {"quoted", "InputVariables=\"1\"", true},
    {"lower-case key", "inputvariables=1", true},
    {"in another section", "InputVariables=1", false, "[Logging]\r\n"},
};

// The ten keys as a write makes them, with the case's line in its section.
std::string FileFor(const KeyCase& c) {
  std::string text = CfgText(SettingsValues());
  if (c.line != nullptr) {
    size_t section = text.find(c.section);
    size_t at = text.find("\r\n", text.find("\r\n", section) + 2) + 2;  // after its first key
    text.insert(at, std::string(c.line) + "\r\n");
  }
  return text;
}

TEST(SettingsInputVariables, OnlyOneTurnsItOnAndWriteKeepsTheFileAsItWas) {
  ScratchFolder folder;
  const std::string path = folder.File("plugin.cfg");
  for (const KeyCase& c : kKeys) {
    SCOPED_TRACE(c.name);
    const std::string file = FileFor(c);
    WriteBytes(path, file);
    Settings settings{};
    settings._device.inputVariables = !c.on;  // the read decides, not memory
    ASSERT_TRUE(settings.Read(path, 1920, 1080));
    EXPECT_EQ(settings._device.inputVariables, c.on);
    EXPECT_EQ(ValuesOf(settings), SettingsValues());

    settings._device.inputVariables = true;  // never written, whatever it holds
    ASSERT_TRUE(settings.Write(path));
    EXPECT_EQ(ReadBytes(path), file);
  }
}

}  // namespace
