#include "settings/shared_settings.h"

#include <exception>

#include "common/mutex.h"
#include "settings/file_contents.h"
#include "settings/ini_file.h"

SharedSettings::SharedSettings() : fileLock_(new Mutex), valuesLock_(new Mutex) {}

SharedSettings::~SharedSettings() = default;

Settings SharedSettings::Get() const {
  ScopedLock<Mutex> lock(*valuesLock_);
  return values_;
}

// Each operation works on a copy, so that the values stay readable while the
// disk is busy; only file operations change them, and they run one at a time.
template <typename Operation>
SettingsResult SharedSettings::OnFile(Operation operation) {
  ScopedLock<Mutex> file(*fileLock_);
  Settings work = Get();
  const SettingsResult result = operation(work);
  ScopedLock<Mutex> values(*valuesLock_);
  values_ = work;
  return result;
}

SettingsResult SharedSettings::Read(const std::string& path) {
  return OnFile([&](Settings& work) { return work.Read(path); });
}

SettingsResult SharedSettings::Read(const std::string& path, int32_t screenWidth,
                                    int32_t screenHeight) {
  return OnFile([&](Settings& work) { return work.Read(path, screenWidth, screenHeight); });
}

SettingsResult SharedSettings::Write(const std::string& path) {
  return OnFile([&](Settings& work) { return work.Write(path); });
}

SharedSettings::Reload SharedSettings::ReloadIfEdited(const std::string& path, Settings* before,
                                                      Settings* after, SettingsResult* result) {
  ScopedLock<Mutex> file(*fileLock_);
  Settings work = Get();
  try {
    const IniFile ini(path);
    // Missing between the steps of a save, or deleted: the next Disconnect
    // makes it again from the values in use.
    if (!ini.Exists()) return Reload::kUnchanged;
    if (!ini.Readable()) {
      result->failure = ini.ReadFailure();
      return Reload::kUnreadable;
    }
    if (work.fileRead && ini.Bytes() == work.fileBytes) return Reload::kUnchanged;
    if (ini.Bytes().empty() && !work.fileBytes.empty()) {
      result->failure = "it is empty, perhaps half written";
      return Reload::kUnreadable;
    }
    *before = work;
    work.ReadAgain(ini, result);
  } catch (const std::exception& error) {
    result->failure = error.what();
    return Reload::kUnreadable;
  }
  result->done = true;
  *after = work;
  ScopedLock<Mutex> values(*valuesLock_);
  values_ = work;
  return Reload::kRead;
}
