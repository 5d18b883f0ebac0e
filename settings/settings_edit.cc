#include "settings/settings_edit.h"

#include <exception>

#include "common/mutex.h"
#include "os/ui.h"
#include "settings/file_contents.h"
#include "settings/ini_file.h"
#include "settings/shared_settings.h"

SettingsResult SharedSettings::SaveEdit(const std::string& path, const SettingsEdit& edit) {
  ScopedLock<Mutex> file(*fileLock_);
  SettingsResult result;
  try {
    IniFile ini(path, &kSystemRetryClock);
    if (!ini.Readable()) {
      result.failure = ini.ReadFailure();
      return result;
    }
    // What the file holds now, read as the write at Disconnect reads an
    // edited file, against the screen of the last Read.
    Settings work = Get();
    int width = work.screenWidth;
    int height = work.screenHeight;
    if (width == 0 && height == 0) os::PrimaryScreenSize(&width, &height);
    work.ReadFrom(ini, width, height);
    if (edit.address) work._device.address = *edit.address;
    if (edit.port) work._device.port = *edit.port;
    if (edit.logToFile) work.Logging.logToFile = *edit.logToFile;
    work.WriteTo(&ini);
    // The two keys the plugin otherwise never adds: only when the user set them.
    if (edit.keepalivePeriodMs) {
      ini.WriteInteger("Device", "KeepalivePeriod", *edit.keepalivePeriodMs);
    }
    if (edit.inputVariables) {
      ini.WriteString("Device", "InputVariables", *edit.inputVariables ? "1" : "0");
    }
    ini.UpdateFile();
    result.done = true;
  } catch (const std::exception& error) {
    result.failure = error.what();
  } catch (...) {
    result.failure = "unknown error";
  }
  return result;
}
