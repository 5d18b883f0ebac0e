/*
 * Hands faults and commands to the platform's part, but keeps the log pause itself: AtLog blocks
 * the logging thread until Command reads "resume" on another.
 */
#include "tools/plugin-host/file_faults.h"

#include <atomic>
#include <cstring>

#include "common/event.h"
#include "os/clock.h"
#include "tools/plugin-host/console_output.h"

namespace file_faults {
namespace {

std::string pauseAt;  // set before SetCallbacks, read by the log callback
std::atomic<bool> paused{false};
Event resumed;

}  // namespace

// The platform's part (file_faults_<os>.cc).
bool InstallOs(os::LibraryHandle plugin, const Faults& faults, std::string* error);
bool CommandOs(const std::string& line, void** held, std::string* heldPath);

bool Install(os::LibraryHandle plugin, const Faults& faults, std::string* error) {
  pauseAt = faults.pauseAtLog;
  return InstallOs(plugin, faults, error);
}

bool Command(const std::string& line, void** held, std::string* heldPath) {
  // Handled before CommandOs, whose POSIX version refuses every line; *held stays untouched.
  if (line == "resume") {
    resumed.Set();
    return true;
  }
  return CommandOs(line, held, heldPath);
}

void AtLog(const char* text) {
  // The exchange comes last, so only a matching line uses up the single pause; later matches
  // return at once.
  if (pauseAt.empty() || strstr(text, pauseAt.c_str()) == nullptr || paused.exchange(true)) return;
  PrintLine("PAUSED at %s", pauseAt.c_str());
  resumed.Wait(os::kWaitForever);
  PrintLine("RESUMED");
}

}  // namespace file_faults
