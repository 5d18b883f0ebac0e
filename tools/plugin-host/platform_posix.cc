#include <pthread.h>
#include <signal.h>

#include <thread>

#include "tools/plugin-host/console_output.h"
#include "tools/plugin-host/platform.h"

namespace platform {

void PrepareConsole() {}

void WatchInterrupts(void (*onInterrupt)()) {
  // Blocked here, so in every thread started later; the watcher takes it.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, onInterrupt] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) == 0) onInterrupt();
    }
  }).detach();
}


bool StackCheckAvailable() {
  return false;
}

uint32_t CallChecked(const void*, const uint32_t*, unsigned, bool* balanced) {
  *balanced = false;
  return 0;
}

void* HoldFile(const std::string&, std::string* error) {
  *error = "files cannot be held without sharing on this platform";
  return nullptr;
}

void ReleaseFile(void*) {}

os::WindowHandle CreateOwnerWindow() {
  return nullptr;
}

void DestroyOwnerWindow(os::WindowHandle) {}

// No desktop: the native message box is a line on standard error.
struct BoxWatcher::State {};

BoxWatcher::BoxWatcher(os::WindowHandle) : state_(nullptr) {
  PrintLine("BOX not watched: no desktop on this platform");
}

BoxWatcher::~BoxWatcher() {}

}  // namespace platform
