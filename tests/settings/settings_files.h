// What the settings tests share: a scratch folder, whole-file helpers, and
// the ten keys as values and as the text a write produces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

#include "settings/settings.h"

// A fresh folder under the system's temp folder, removed with everything in
// it when the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The path of name inside the folder, as the plugin takes paths.
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void WriteBytes(const std::string& path, const std::string& bytes);
// The file's bytes; "<missing>" when it cannot be opened.
std::string ReadBytes(const std::string& path);
// text as UTF-16 in that byte order, after its byte-order mark.
std::string Utf16(const std::u16string& text, bool bigEndian);

// The ten members of Settings, comparable and printable.
struct SettingsValues {
  int32_t width = 350;
  int32_t height = 300;
  int32_t positionX = 30;
  int32_t positionY = 30;
  bool maximized = false;
  bool alwaysOnTop = false;
  std::string address = "192.168.0.6";
  int32_t port = 9761;
  bool logToFile = false;
  int32_t maxUiLogLines = 1000;
};

bool operator==(const SettingsValues& a, const SettingsValues& b);
void PrintTo(const SettingsValues& v, std::ostream* out);

SettingsValues ValuesOf(const Settings& settings);
// Puts values into settings.
void Assign(const SettingsValues& values, Settings* settings);
// The values of a Settings that was never read: zero but for the device.
SettingsValues NeverReadValues();

// A file holding exactly the ten keys with these values, as Write makes it.
std::string CfgText(const SettingsValues& v);
