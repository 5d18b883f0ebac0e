/*
 * Turns the outcome of file operations into log lines, changing neither the settings nor the file.
 * The printers for reads, reloads and writes draw on the same helpers, so a replaced value is
 * worded alike in each. Paths go through os::PathForLog before they are printed. No state is kept
 * between calls.
 */
#include "settings/settings_log.h"

#include "common/log.h"
#include "os/codepage.h"
#include "settings/file_contents.h"
#include "settings/virtual_store.h"

namespace {

// A value from the file as a log line shows it: long ones shortened.
std::string Shown(const std::string& value) {
  // Counted in bytes: a value of 64 is shown whole, one of 65 as its first 64 and "...".
  const size_t kMost = 64;
  return value.size() <= kMost ? value : value.substr(0, kMost) + "...";
}

void PrintReplaced(const SettingsResult& read) {
  for (const ReplacedValue& value : read.replaced) {
    CLog::Instance()->Print("Settings: %s value \"%s\" is %s; %s used instead", value.key.c_str(),
                            Shown(value.value).c_str(), value.reason, value.used.c_str());
  }
}

void PrintChanges(const SettingsResult& read) {
  // The line can hold text from the file, so it is an argument and not the format: a percent sign
  // in it would be taken for a conversion.
  for (const std::string& line : read.changes) CLog::Instance()->Print("%s", line.c_str());
}

}  // namespace

void PrintRead(const SettingsResult& read, const std::string& path) {
  if (!read.done) {
    CLog::Instance()->Print("Settings not loaded from %s: %s; defaults used",
                            os::PathForLog(path).c_str(), read.failure.c_str());
    return;
  }
  CLog::Instance()->Print("Setting loaded");
  PrintReplaced(read);
}

void PrintReload(const SettingsResult& read, const std::string& path) {
  if (!read.done) {
    CLog::Instance()->Print("Settings not reloaded from %s: %s; the settings in use stay",
                            os::PathForLog(path).c_str(), read.failure.c_str());
    return;
  }
  // An edit that leaves the values alike and needs no replacement prints nothing.
  PrintReplaced(read);
  PrintChanges(read);
}

void PrintWrite(const SettingsResult& written, const std::string& path) {
  // Independent of done: a write can take in an edit and then still fail, which gives both
  // messages.
  if (written.readAgain) {
    CLog::Instance()->Print("Settings: %s was edited since it was read; read again",
                            os::PathForLog(path).c_str());
    PrintReplaced(written);
    PrintChanges(written);
  }
  if (!written.done && !written.valuesAt.empty()) {
    CLog::Instance()->Print("Settings not saved to %s: %s; the values in use are in %s",
                            os::PathForLog(path).c_str(), written.failure.c_str(),
                            os::PathForLog(written.valuesAt).c_str());
  } else if (!written.done) {
    CLog::Instance()->Print("Settings not saved to %s: %s", os::PathForLog(path).c_str(),
                            written.failure.c_str());
  }
}

void PrintWatchFailure(const std::string& path, const char* what, const std::string& reason,
                       bool again) {
  // The "2 s" is fixed text that matches SettingsFollower::kRetryUs; change them together.
  CLog::Instance()->Print("Settings: the folder of %s %s (%s); %s", os::PathForLog(path).c_str(),
                          what, reason.c_str(),
                          again ? "watching it again" : "the file is checked every 2 s instead");
}

std::string SettingsFileInUse(const std::string& path) {
  const std::string store = VirtualStoreCopyInUse(path);
  std::string ignored;
  // Only kMissing falls back to path; any other result keeps the store's copy.
  if (store.empty() || ReadFileContents(store, &ignored) == FileReadResult::kMissing) return path;
  return store;
}

// Unlike SettingsFileInUse, this names the copy without checking that it exists.
void PrintVirtualStore(const std::string& path) {
  const std::string store = VirtualStoreCopyInUse(path);
  if (store.empty()) return;
  CLog::Instance()->Print(
      "Settings: Windows redirects this program's files under %s to the user's VirtualStore; "
      "the file in use is %s: edit that one",
      os::PathForLog(path).c_str(), os::PathForLog(store).c_str());
}
