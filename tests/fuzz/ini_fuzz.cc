// Arbitrary bytes as the settings file: read the ten keys, write them back,
// read the result again. The same values must come back, a second write must
// change nothing, and no input may crash, hang or read out of bounds.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "settings/ini_file.h"
#include "settings/settings.h"

namespace {

// A fixed screen size makes the limits in CheckRanges constant: width 250 to 820, height 200 to
// 620.
constexpr int32_t kScreenWidth = 800;
constexpr int32_t kScreenHeight = 600;

// abort makes libFuzzer report the input as a crash and save it, whereas a plain return would
// count as a pass.
void Require(bool holds, const char* what) {
  if (holds) return;
  fprintf(stderr, "ini_fuzz: %s\n", what);
  abort();
}

// Stands for settings already held before the file is read. They differ from the ones the second
// read starts with, so a value that falls back to memory can be told apart.
Settings FromMemory() {
  Settings settings{};
  settings._device.address = "io-module";
  settings._device.port = 4321;
  return settings;
}

bool Same(const Settings& a, const Settings& b) {
  return a.frmMain.width == b.frmMain.width && a.frmMain.height == b.frmMain.height &&
         a.frmMain.positionX == b.frmMain.positionX && a.frmMain.positionY == b.frmMain.positionY &&
         a.frmMain.maximized == b.frmMain.maximized &&
         a.frmMain.alwaysOnTop == b.frmMain.alwaysOnTop && a._device.address == b._device.address &&
         a._device.port == b._device.port && a.Logging.logToFile == b.Logging.logToFile &&
         a.Logging.maxUiLogLines == b.Logging.maxUiLogLines;
}

void CheckRanges(const Settings& s) {
  Require(s.frmMain.width >= 250 && s.frmMain.width <= kScreenWidth + 20, "width out of range");
  Require(s.frmMain.height >= 200 && s.frmMain.height <= kScreenHeight + 20, "height out of range");
  // On the screen, or flush with its far edge when the window is wider.
  const int32_t lastX = kScreenWidth - s.frmMain.width;
  // With width 250 the last X is 550, so 0 to 550 pass. With width 820 it is -20, and -20 is then
  // the only X accepted.
  const int32_t lastY = kScreenHeight - s.frmMain.height;
  Require(
      s.frmMain.positionX <= lastX && (s.frmMain.positionX >= 0 || s.frmMain.positionX == lastX),
      "position X off the screen");
  Require(
      s.frmMain.positionY <= lastY && (s.frmMain.positionY >= 0 || s.frmMain.positionY == lastY),
      "position Y off the screen");
  Require(s._device.port >= 1 && s._device.port <= 65534, "port out of range");
  Require(s._device.address.size() < kIniValueBuffer, "address longer than the buffer");
  // The length 3 is needed: without it the string would end at the zero byte and that byte would
  // not be searched for.
  Require(s._device.address.find_first_of(std::string("\r\n\0", 3)) == std::string::npos,
          "address holds a line break or zero byte");
}

// The checked settings of a file survive a write and a second read.
void SettingsRoundTrip(const std::string& text) {
  IniFile ini = IniFile::FromText(text);
  Settings first = FromMemory();
  first.ReadFrom(ini, kScreenWidth, kScreenHeight);
  CheckRanges(first);
  first.WriteTo(&ini);
  const std::string written = ini.Text();

  IniFile again = IniFile::FromText(written);
  // Starts from another address and port on purpose. If WriteTo left out a key, the second read
  // would keep these and Same would fail.
  Settings second{};
  second._device.address = "other";
  second._device.port = 1;
  second.ReadFrom(again, kScreenWidth, kScreenHeight);
  Require(Same(first, second), "values changed through a write and a read");
  second.WriteTo(&again);
  Require(again.Text() == written, "a second write changed the file");

  // The raw text need not equal its first rewriting, so stability is asked only of text that has
  // been through one pass.
  const std::string normal = IniFile::FromText(text).Text();
  Require(IniFile::FromText(normal).Text() == normal, "reading and writing is not stable");
}

// Any values, checked or not, come back through the keys as written.
void KeyRoundTrip(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  // The provider uses up the data as it goes, so the order of these calls decides what each value
  // gets. The file text takes what remains and must come last.
  const int32_t width = provider.ConsumeIntegral<int32_t>();
  const int32_t port = provider.ConsumeIntegral<int32_t>();
  const bool maximized = provider.ConsumeBool();
  // One byte below the buffer size is the longest address that CheckRanges would accept.
  const std::string address = provider.ConsumeRandomLengthString(kIniValueBuffer - 1);
  IniFile ini = IniFile::FromText(provider.ConsumeRemainingBytesAsString());
  ini.WriteInteger("frmMain", "AppWidth", width);
  ini.WriteBool("frmMain", "Maximized", maximized);
  ini.WriteString("Device", "Address", address);
  ini.WriteInteger("Device", "Port", port);

  IniFile again = IniFile::FromText(ini.Text());
  // ~width differs from width for every value, so a read that falls back to its default cannot
  // pass. The negated bool below works the same way.
  Require(again.ReadInteger("frmMain", "AppWidth", ~width) == width, "AppWidth lost");
  Require(again.ReadBool("frmMain", "Maximized", !maximized) == maximized, "Maximized lost");
  Require(again.ReadInteger("Device", "Port", ~port) == port, "Port lost");
  // Only the part before the first line break or zero byte is expected back: "ab\r\ncd" gives
  // "ab". With none of them, npos keeps the whole address.
  const std::string oneLine = address.substr(0, address.find_first_of(std::string("\r\n\0", 3)));
  Require(again.ReadString("Device", "Address", "<none>") == oneLine, "Address lost");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SettingsRoundTrip(std::string(reinterpret_cast<const char*>(data), size));
  KeyRoundTrip(data, size);
  return 0;
}
