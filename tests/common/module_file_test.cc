#include "common/module_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct PathCase {
  const char* path;
  const char* fileName;
  const char* baseName;
  const char* withCfg;
};

const PathCase kPathCases[] = {
    {"C:\\dir\\Plugin.DLL", "Plugin.DLL", "Plugin", "C:\\dir\\Plugin.cfg"},
    {"C:\\dir.x\\plugin", "plugin", "plugin", ""},
    {"plugin.dll", "", "", "plugin.cfg"},
    {"x\\a.b.dll", "a.b.dll", "a.b", "x\\a.b.cfg"},
    {"C:/dir/plugin.dll", "", "", "C:/dir/plugin.cfg"},
    {"C:\\dir\\", "", "", ""},
    {"", "", "", ""},
};

TEST(ModuleFileHelpers, CutThePathAtTheLastBackslashAndDot) {
  for (const PathCase& c : kPathCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExtractFileName(c.path), c.fileName);
    EXPECT_EQ(ExtractFileNameWithoutExtension(c.path), c.baseName);
    EXPECT_EQ(ChangeFileExtension(c.path, ".cfg"), c.withCfg);
  }
}

}  // namespace

namespace {

TEST(GetDllPath, IsTheFileOfTheModuleThatHoldsThePluginCode) {
  // The plugin code is linked into this test program, so its module is the
  // program's own file (common_test, or common_test.exe under Wine).
  std::string path = GetDllPath();
  EXPECT_NE(path.find("common_test"), std::string::npos) << path;
  EXPECT_LE(path.size(), 260u);
  EXPECT_EQ(path.find('\0'), std::string::npos);
}

}  // namespace
