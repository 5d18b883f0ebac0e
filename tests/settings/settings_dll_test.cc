// The built library itself (GpioVoxmira.dll under Wine, GpioVoxmira.so
// natively), loaded from a copy in a fresh folder: its settings file goes
// beside that copy.
#include <gtest/gtest.h>

#include <filesystem>

#include "os/library.h"
#include "plugin/exports.h"
#include "tests/settings/settings_files.h"

namespace fs = std::filesystem;

namespace {

TEST(SettingsOfTheLibrary, DisconnectWithoutConnectWritesAllTenKeysBesideIt) {
  ScratchFolder folder;
  const fs::path built(GPIO_PLUGIN_FILE);
  const std::string copy = folder.File(built.filename().string());
  fs::copy_file(built, copy);
  const std::string cfg = folder.File(built.stem().string() + ".cfg");

  os::LibraryHandle library = os::LibraryOpen(copy.c_str());
  ASSERT_NE(library, nullptr) << copy << ": error " << os::LibraryLastError();
  auto disconnect =
      reinterpret_cast<decltype(&Disconnect)>(os::LibrarySymbol(library, "Disconnect"));
  ASSERT_NE(disconnect, nullptr);
  EXPECT_EQ(disconnect(), 0);
  os::LibraryClose(library);

  EXPECT_EQ(ReadBytes(cfg), CfgText(NeverReadValues()));
}

}  // namespace
