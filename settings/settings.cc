#include "settings/settings.h"

#include <cstdint>

#include "os/ui.h"
#include "settings/ini_file.h"

namespace {

const char kFrmMain[] = "frmMain";
const char kDevice[] = "Device";
const char kLogging[] = "Logging";

// A window size below minimum, or more than 20 pixels beyond the screen,
// falls back to minimum.
int32_t CheckSize(int32_t size, int32_t minimum, int32_t screen) {
  if (size < minimum || static_cast<int64_t>(size) > static_cast<int64_t>(screen) + 20) {
    return minimum;
  }
  return size;
}

// Pulls a window edge onto the screen. Sums in 64 bits: any 32-bit value may
// stand in the file.
int32_t CheckPosition(int32_t position, int32_t size, int32_t screen) {
  if (position < 0) position = 0;
  if (static_cast<int64_t>(position) + size > screen) {
    int64_t fitted = static_cast<int64_t>(screen) - size;
    if (fitted < INT32_MIN) fitted = INT32_MIN;
    position = static_cast<int32_t>(fitted);
  }
  return position;
}

}  // namespace

Settings::_device::_device() : address("192.168.0.6"), port(9761) {}

bool Settings::Read(const std::string& path) {
  int width = 0;
  int height = 0;
  os::PrimaryScreenSize(&width, &height);
  return Read(path, width, height);
}

bool Settings::Read(const std::string& path, int32_t screenWidth, int32_t screenHeight) {
  try {
    IniFile ini(path);
    ReadFrom(ini, screenWidth, screenHeight);
    return ini.Readable();
  } catch (...) {
    return false;
  }
}

void Settings::ReadFrom(const IniFile& ini, int32_t screenWidth, int32_t screenHeight) {
  frmMain.width = ini.ReadInteger(kFrmMain, "AppWidth", 350);
  frmMain.height = ini.ReadInteger(kFrmMain, "AppHeight", 300);
  frmMain.width = CheckSize(frmMain.width, 250, screenWidth);
  frmMain.height = CheckSize(frmMain.height, 200, screenHeight);
  frmMain.positionX = ini.ReadInteger(kFrmMain, "AppPositionX", 30);
  frmMain.positionY = ini.ReadInteger(kFrmMain, "AppPositionY", 30);
  frmMain.positionX = CheckPosition(frmMain.positionX, frmMain.width, screenWidth);
  frmMain.positionY = CheckPosition(frmMain.positionY, frmMain.height, screenHeight);
  frmMain.maximized = ini.ReadBool(kFrmMain, "Maximized", false);
  frmMain.alwaysOnTop = ini.ReadBool(kFrmMain, "AlwaysOnTop", false);
  _device.address = ini.ReadString(kDevice, "Address", _device.address);
  _device.port = ini.ReadInteger(kDevice, "Port", _device.port);
  if (_device.port < 1 || _device.port > 65534) _device.port = 9761;
  _device.inputVariables = ini.ReadString(kDevice, "InputVariables", "") == "1";
  Logging.logToFile = ini.ReadBool(kLogging, "LogToFile", false);
  Logging.maxUiLogLines = ini.ReadInteger(kLogging, "MaxUiLogLines", 1000);
}

bool Settings::Write(const std::string& path) {
  try {
    IniFile ini(path);
    WriteTo(&ini);
    ini.UpdateFile();
    return true;
  } catch (...) {
    return false;
  }
}

void Settings::WriteTo(IniFile* ini) const {
  ini->WriteInteger(kFrmMain, "AppWidth", frmMain.width);
  ini->WriteInteger(kFrmMain, "AppHeight", frmMain.height);
  ini->WriteInteger(kFrmMain, "AppPositionX", frmMain.positionX);
  ini->WriteInteger(kFrmMain, "AppPositionY", frmMain.positionY);
  ini->WriteBool(kFrmMain, "Maximized", frmMain.maximized);
  ini->WriteBool(kFrmMain, "AlwaysOnTop", frmMain.alwaysOnTop);
  ini->WriteString(kDevice, "Address", _device.address);
  ini->WriteInteger(kDevice, "Port", _device.port);
  ini->WriteBool(kLogging, "LogToFile", Logging.logToFile);
  ini->WriteInteger(kLogging, "MaxUiLogLines", Logging.maxUiLogLines);
}
