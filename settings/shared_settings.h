// The settings in use, shared by the host's thread (Connect and Disconnect)
// and the supervisor thread (the follower of the file's edits).
#pragma once

#include <memory>
#include <string>

#include "settings/settings.h"

class Mutex;
struct SettingsEdit;

class SharedSettings {
 public:
  SharedSettings();
  ~SharedSettings();
  SharedSettings(const SharedSettings&) = delete;
  SharedSettings& operator=(const SharedSettings&) = delete;

  // A copy of the values in use.
  Settings Get() const;

  // Settings::Read and Settings::Write on the values in use. One file
  // operation at a time: two Disconnects at once write one after the other.
  SettingsResult Read(const std::string& path);
  SettingsResult Read(const std::string& path, int32_t screenWidth, int32_t screenHeight);
  SettingsResult Write(const std::string& path);

  // The settings window's save: the file as it is now, with edit put into
  // it, written as Write writes it and one file operation at a time. The
  // values in use stay as they are, so that the follower takes the new file
  // for an edit like any other (a new address moves the link) and Write
  // keeps it. An existing file that cannot be read is never written over.
  SettingsResult SaveEdit(const std::string& path, const SettingsEdit& edit);

  enum class Reload {
    kUnchanged,   // the bytes are the ones last read or written, or the file is gone
    kRead,        // read; *before and *after hold the values around it
    kUnreadable,  // held, half written or refused: the values in use stay
  };
  // The follower's read: reads the file again unless its bytes are the ones
  // last read or written (the plugin's own write among them). An empty file
  // that was not empty before is taken as half written.
  Reload ReloadIfEdited(const std::string& path, Settings* before, Settings* after,
                        SettingsResult* result);

 private:
  // Runs operation on a copy of the values in use under fileLock_, then puts
  // the copy in their place.
  template <typename Operation>
  SettingsResult OnFile(Operation operation);

  // Held across one file operation: a read or write of the file, never a host
  // call. Taken before valuesLock_.
  std::unique_ptr<Mutex> fileLock_;
  // Held only to copy values_ in or out: never across the disk or the host.
  std::unique_ptr<Mutex> valuesLock_;
  // Zero until the first Read, as the library's static Settings are.
  Settings values_{};  // guarded by valuesLock_; changed only under fileLock_ too
};

// The library's one instance.
extern SharedSettings settings;
