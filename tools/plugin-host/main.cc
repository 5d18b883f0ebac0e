// The console host: loads a device plugin, drives it as the telephony host
// does and prints every callback. See UsageText() in options.cc.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <type_traits>

#include "os/library.h"
#include "os/sleep.h"
#include "tools/plugin-host/console_output.h"
#include "tools/plugin-host/file_faults.h"
#include "tools/plugin-host/import_patch.h"
#include "tools/plugin-host/options.h"
#include "tools/plugin-host/platform.h"
#include "tools/plugin-host/plugin_library.h"
#include "tools/plugin-host/requests.h"
#include "tools/plugin-host/sync_delivery.h"
#include "tools/plugin-host/utf8_arguments.h"
#include "tools/plugin-host/window_driver.h"

namespace {

// The context handed to SetCallbacks; every callback checks it comes back.
const HostContext kContext = 0x5EC0DE;

// Put by Ctrl+C, the stdin reader and the log callback; the main thread
// waits for them.
Requests requests;

void OnInterrupt() { requests.Put("quit"); }

void CheckContext(HostContext context, const char* callback) {
  if (context != kContext) {
    PrintLine("BADCONTEXT %s got %ld", callback, static_cast<long>(context));
  }
}

// Set before Connect on the main thread, read by the callbacks.
bool syncLog = false;
decltype(&Disconnect) disconnectInCallback = nullptr;  // with --disconnect-on-*
bool disconnectOnDrop = false, disconnectOnConnected = false;
std::atomic<bool> disconnectedInCallback{false};
std::string disconnectAtLog;  // with --disconnect-at-log
std::atomic<bool> disconnectAtLogAsked{false};

// Calls Disconnect from inside a callback, once.
void DisconnectFromCallback(const char* callback) {
  if (disconnectInCallback == nullptr || disconnectedInCallback.exchange(true)) return;
  auto start = std::chrono::steady_clock::now();
  int32_t result = disconnectInCallback();
  long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
  PrintLine("RESULT Disconnect=%ld in %ld ms, from the %s callback", static_cast<long>(result), ms,
            callback);
}

void PrintLog(const char* text) { PrintLine("LOG %s", Escape(text).c_str()); }

// The host's callbacks; called on the host's thread and on the plugin's own.
int32_t PLUGIN_CALL OnLog(HostContext context, const char* text) {
  CheckContext(context, "log");
  const char* shown = text != nullptr ? text : "(null)";
  // Asked before the line is delivered: with --sync-log the main thread may
  // then be in Disconnect while this thread waits for it to print the line.
  file_faults::AtLog(shown);
  if (!disconnectAtLog.empty() && strstr(shown, disconnectAtLog.c_str()) != nullptr &&
      !disconnectAtLogAsked.exchange(true)) {
    requests.Put("disconnect");
  }
  if (syncLog) {
    platform::Deliver(PrintLog, shown);
  } else {
    PrintLog(shown);
  }
  if (disconnectOnConnected && strstr(shown, "> Connected to device\n") != nullptr) {
    DisconnectFromCallback("log");
  }
  return 0;
}

bool EndsWith(const std::string& text, const char* tail) {
  size_t length = strlen(tail);
  return text.size() >= length && text.compare(text.size() - length, length, tail) == 0;
}

int32_t PLUGIN_CALL OnSetVariable(HostContext context, const char* name, const char* value) {
  CheckContext(context, "setVariable");
  std::string variable = name != nullptr ? name : "(null)";
  std::string text = value != nullptr ? value : "(null)";
  PrintLine("SET %s=%s", Escape(variable).c_str(), Escape(text).c_str());
  if (EndsWith(variable, "State")) {
    std::string glance = InputsGlance(text);
    PrintLine("       inputs 1-8: %s", glance.empty() ? "(not a mask)" : glance.c_str());
  }
  if (disconnectOnDrop && EndsWith(variable, "Conn") && text == "0") {
    DisconnectFromCallback("setVariable");
  }
  return 0;
}

int32_t PLUGIN_CALL OnClearVariable(HostContext context, const char* name) {
  CheckContext(context, "clearVariable");
  PrintLine("CLEAR %s", Escape(name != nullptr ? name : "(null)").c_str());
  return 0;
}

// Handed over as pagingTx and clearDial, which a plugin only stores; a call
// would come with arguments unknown here, so it ends the process loudly.
void PLUGIN_CALL OnUnexpected() {
  PrintLine("ERROR a stored-only callback (pagingTx or clearDial) was called");
  std::_Exit(5);
}

template <typename T>
uint32_t ToWord(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
  } else {
    return static_cast<uint32_t>(value);
  }
}

bool checkStack = false;  // main thread only

// Calls an export, through the stack-checking thunk when asked for.
template <typename R, typename... A, typename... P>
R Call(const char* name, R(PLUGIN_CALL* fn)(A...), P... args) {
  if (checkStack) {
    uint32_t words[sizeof...(A) + 1] = {ToWord(static_cast<A>(args))...};
    bool balanced = false;
    uint32_t result =
        platform::CallChecked(reinterpret_cast<const void*>(fn), words, sizeof...(A), &balanced);
    PrintLine("STACK %s %s", name, balanced ? "ok" : "UNBALANCED");
    if constexpr (std::is_void_v<R>) {
      return;
    } else {
      return static_cast<R>(result);
    }
  } else {
    return fn(static_cast<A>(args)...);
  }
}

const uint32_t kUntouched = 0xA5A5A5A5u;  // fills host-owned records before a call

void PrintCapabilities(const void* record, const char* when) {
  const unsigned char* bytes = static_cast<const unsigned char*>(record);
  uint32_t word = 0;
  memcpy(&word, bytes, sizeof word);
  PrintLine("RECORD capabilities %s: word=%lu flag=%u rest=%u,%u,%u", when,
            static_cast<unsigned long>(word), bytes[4], bytes[5], bytes[6], bytes[7]);
}

void ShowRecords(const PluginExports& e) {
  int32_t description[2] = {static_cast<int32_t>(kUntouched), static_cast<int32_t>(kUntouched)};
  Call("GetPhoneInterfaceDescription", e.getPhoneInterfaceDescription, description);
  PrintLine("RECORD description=%ld,%ld", static_cast<long>(description[0]),
            static_cast<long>(description[1]));

  void* capabilities = nullptr;
  Call("GetPhoneCapabilities", e.getPhoneCapabilities, &capabilities);
  if (capabilities == nullptr) {
    PrintLine("RECORD capabilities=null");
  } else {
    PrintCapabilities(capabilities, "before GetPhoneSettings");
  }
  for (int round = 1; round <= 2; ++round) {
    int32_t settings[2] = {static_cast<int32_t>(kUntouched), static_cast<int32_t>(kUntouched)};
    int32_t result = Call("GetPhoneSettings", e.getPhoneSettings, settings);
    PrintLine("RESULT GetPhoneSettings=%ld settings[0]=%ld settings[1]=%s",
              static_cast<long>(result), static_cast<long>(settings[0]),
              settings[1] == static_cast<int32_t>(kUntouched) ? "untouched" : "changed");
    void* again = nullptr;
    Call("GetPhoneCapabilities", e.getPhoneCapabilities, &again);
    PrintLine("RECORD capabilities address %s", again == capabilities ? "same" : "CHANGED");
    if (capabilities != nullptr) {
      PrintCapabilities(capabilities,
                        round == 1 ? "after GetPhoneSettings" : "after GetPhoneSettings twice");
    }
  }
  int32_t saved[2] = {static_cast<int32_t>(kUntouched), static_cast<int32_t>(kUntouched)};
  PrintLine("RESULT SavePhoneSettings=%ld",
            static_cast<long>(Call("SavePhoneSettings", e.savePhoneSettings, saved)));
  PrintLine("RESULT SetRegistrationState=%ld",
            static_cast<long>(Call("SetRegistrationState", e.setRegistrationState, 1)));
  PrintLine("RESULT SetCallState=%ld",
            static_cast<long>(Call("SetCallState", e.setCallState, 1, 2)));
  PrintLine("RESULT Ring=%ld", static_cast<long>(Call("Ring", e.ring, 1)));
  PrintLine("RESULT SetPagingTxState=%ld",
            static_cast<long>(Call("SetPagingTxState", e.setPagingTxState, 0)));
}

void ShowSettingsBox(const PluginExports& e) {
  os::WindowHandle owner = platform::CreateOwnerWindow();
  int32_t result;
  {
    platform::BoxWatcher watcher(owner);
    result = Call("ShowSettings", e.showSettings, owner);
  }
  platform::DestroyOwnerWindow(owner);
  PrintLine("RESULT ShowSettings=%ld", static_cast<long>(result));
}

// "hold PATH" and "release PATH" on the stdin reader: the file held open
// shared with nobody, as another program may hold the plugin's files, from
// the HELD line to the RELEASED one.
void FileCommand(const std::string& line, std::map<std::string, void*>* held) {
  void* handle = nullptr;
  std::string heldPath;
  if (file_faults::Command(line, &handle, &heldPath)) {
    if (handle != nullptr) {
      (*held)[heldPath] = handle;
      PrintLine("HELD %s", heldPath.c_str());
    }
    return;
  }
  const size_t space = line.find(' ');
  if (space == std::string::npos) return;
  const std::string command = line.substr(0, space), path = line.substr(space + 1);
  if (command == "hold") {
    std::string error;
    void* file = held->count(path) != 0 ? nullptr : platform::HoldFile(path, &error);
    if (file == nullptr) {
      PrintLine("ERROR hold %s: %s", path.c_str(), error.empty() ? "held already" : error.c_str());
      return;
    }
    (*held)[path] = file;
    PrintLine("HELD %s", path.c_str());
  } else if (command == "release") {
    auto file = held->find(path);
    if (file == held->end()) {
      PrintLine("ERROR release %s: not held", path.c_str());
      return;
    }
    platform::ReleaseFile(file->second);
    held->erase(file);
    PrintLine("RELEASED %s", path.c_str());
  }
}

// The settings window ("settings" on stdin): while ShowSettings runs on the
// main thread, "window disconnect|connect|unload" are done there through
// the owner window; other "window ..." lines drive the window itself.
struct {
  const PluginExports* exports = nullptr;  // main thread
  os::LibraryHandle library = nullptr;     // main thread
  Requests requests;                       // the stdin reader puts, the main thread takes
  std::atomic<os::WindowHandle> owner{nullptr};
  bool unloaded = false;  // main thread: the plugin was unloaded while its window was up
} settingsWindow;

void CallDisconnect(const PluginExports& e);
void CallConnect(const PluginExports& e);

// On the main thread, inside the window's modal loop.
void TakeWindowRequests() {
  std::string request;
  while (settingsWindow.requests.Take(&request)) {
    PrintLine("COMMAND %s while the settings window is up", request.c_str());
    if (settingsWindow.unloaded) continue;
    if (request == "disconnect") {
      CallDisconnect(*settingsWindow.exports);
    } else if (request == "connect") {
      CallConnect(*settingsWindow.exports);
    } else if (request == "unload") {
      os::LibraryClose(settingsWindow.library);
      settingsWindow.unloaded = true;
      PrintLine("UNLOADED while the settings window is up");
    }
  }
}

void WindowLine(const std::string& command) {
  if (command == "disconnect" || command == "connect" || command == "unload") {
    settingsWindow.requests.Put(command);
    window_driver::Wake(settingsWindow.owner.load());
  } else {
    window_driver::Command(command);
  }
}

void ShowSettingsWindow(const PluginExports& e, bool withOwner) {
  if (settingsWindow.unloaded) {
    PrintLine("ERROR the plugin is unloaded");
    return;
  }
  settingsWindow.exports = &e;
  os::WindowHandle owner = withOwner ? window_driver::CreateOwner(TakeWindowRequests) : nullptr;
  settingsWindow.owner = owner;
  int32_t result;
  {
    window_driver::Watch watch(owner);
    result = Call("ShowSettings", e.showSettings, owner);
  }
  settingsWindow.owner = nullptr;
  window_driver::DestroyOwner(owner);
  PrintLine("RESULT ShowSettings=%ld", static_cast<long>(result));
}

// Calls Disconnect on the host's thread and says how long it took.
void CallDisconnect(const PluginExports& e) {
  auto start = std::chrono::steady_clock::now();
  int32_t result = Call("Disconnect", e.disconnect);
  long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
  PrintLine("RESULT Disconnect=%ld in %ld ms", static_cast<long>(result), ms);
}

void CallConnect(const PluginExports& e) {
  int32_t result = Call("Connect", e.connect);
  PrintLine("RESULT Connect=%ld", static_cast<long>(result));
}

// With stdin control, before Connect: a line the plugin waits for inside
// Connect ("resume") must be read.
void StartStdinReader(const Options& options) {
  if (options.stdinControl) {
    // Detached: a reader still blocked on input when the host is done is
    // ended with the process (which exits without waiting for it).
    std::thread([] {
      std::map<std::string, void*> held;  // this reader's own
      std::string line;
      while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "quit") break;
        if (line == "disconnect" || line == "connect" || line == "connect-thread" ||
            line == "settings" || line == "settings-no-owner") {
          requests.Put(line);
        } else if (line.rfind("window ", 0) == 0) {
          WindowLine(line.substr(7));
        } else {
          FileCommand(line, &held);
        }
      }
      requests.Put("quit");
    }).detach();
  }
}

// Waits for the time limit, Ctrl+C or, with stdin control, "quit" or end of
// input; meanwhile does the "disconnect" and "connect" asked for.
void Wait(const Options& options, const PluginExports& e) {
  const auto start = std::chrono::steady_clock::now();
  const int64_t limit = options.seconds >= 0 ? static_cast<int64_t>(options.seconds * 1e6)
                                             : os::kWaitForever;
  for (;;) {
    // A GUI host's main thread takes its messages while it idles.
    if (syncLog) platform::TakeMessages();
    std::string request;
    while (requests.Take(&request)) {
      if (request == "quit") return;
      PrintLine("COMMAND %s", request.c_str());
      if (request == "disconnect") {
        CallDisconnect(e);
      } else if (request == "connect-thread") {
        std::thread([&e] {
          CallConnect(e);
          file_faults::EndOfThread();
        }).join();
      } else if (request == "settings" || request == "settings-no-owner") {
        ShowSettingsWindow(e, request == "settings");
      } else {
        CallConnect(e);
      }
    }
    int64_t left = os::kWaitForever;
    if (limit >= 0) {
      left = limit - std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
      if (left <= 0) return;
    }
    // Without window messages one wait, no polling: the host's own wake-ups
    // stay out of the plugin's figures.
    if (syncLog && (left < 0 || left > 10000)) left = 10000;
    requests.Wait(left);
  }
}

// Ends at once: no static destructors, no waiting for a stdin reader. The
// output is flushed line by line already.
[[noreturn]] void Exit(int code) {
  fflush(stdout);
  fflush(stderr);
  std::_Exit(code);
}

// Stays alive after the unload, so that a thread left behind in the plugin
// shows: a crash, or the plugin still in memory.
void Linger(const std::string& plugin, double seconds) {
  os::SleepMs(static_cast<unsigned>(seconds * 1000));
  PrintLine("PLUGIN %s", os::LibraryIsLoaded(plugin.c_str()) ? "still in memory" : "gone from memory");
  PrintLine("EXIT 0");
}

// --load-cycles: what one load of the plugin leaves behind shows in the
// handles after many.
int LoadCycles(const Options& options) {
  for (int cycle = 1; cycle <= options.loadCycles; ++cycle) {
    os::LibraryHandle library = nullptr;
    PluginExports e;
    int loaded = LoadPlugin(options.plugin, &library, &e);
    if (loaded != 0) return loaded;
    e.setCallbacks(kContext, options.noLog ? nullptr : OnLog, nullptr, nullptr);
    e.setSetVariableCallback(OnSetVariable);
    e.setClearVariableCallback(OnClearVariable);
    e.connect();
    e.disconnect();
    os::LibraryClose(library);
    PrintLine("HANDLES %ld after cycle %d", file_faults::HandleCount(), cycle);
  }
  return 0;
}

int Run(const Options& options) {
  if (options.loadCycles > 0) return LoadCycles(options);
  os::LibraryHandle library = nullptr;
  PluginExports e;
  int loaded = LoadPlugin(options.plugin, &library, &e);
  if (loaded != 0) return loaded;
  PrintLine("LOADED %s", options.plugin.c_str());
  std::string faultError;
  if (!file_faults::Install(library, options.faults, &faultError)) {
    PrintLine("ERROR %s", faultError.c_str());
    return 2;
  }

  checkStack = options.checkStack && platform::StackCheckAvailable();
  if (options.checkStack && !checkStack) {
    PrintLine("STACK check skipped: only on 32-bit x86, the product's platform");
  }

  if (options.cancelFails) {
    int patched = import_patch::MakeCancelsFail(library);
    if (patched < 0) {
      PrintLine("ERROR --cancel-fails patches a Windows DLL's imports; this platform has none");
      return 2;
    }
    PrintLine("PATCHED CancelIoEx/CancelIo: %d import entries", patched);
  }

  disconnectAtLog = options.disconnectAtLog;  // SetCallbacks may log already
  Call("SetCallbacks", e.setCallbacks, kContext, options.noLog ? nullptr : OnLog, nullptr, nullptr);
  Call("SetSetVariableCallback", e.setSetVariableCallback, OnSetVariable);
  Call("SetClearVariableCallback", e.setClearVariableCallback, OnClearVariable);
  bool records = options.records || options.checkStack;
  if (records) {
    Call("SetPagingTxCallback", e.setPagingTxCallback, reinterpret_cast<void*>(OnUnexpected));
    Call("SetClearDialCallback", e.setClearDialCallback, reinterpret_cast<void*>(OnUnexpected));
    ShowRecords(e);
  }
  if (options.showSettings || options.checkStack) ShowSettingsBox(e);

  if (options.syncLog && !platform::StartSyncDelivery()) {
    PrintLine("ERROR --sync-log needs window messages, which this platform does not have");
    return 2;
  }
  syncLog = options.syncLog;
  disconnectOnDrop = options.disconnectOnDrop;
  disconnectOnConnected = options.disconnectOnConnected;
  if (disconnectOnDrop || disconnectOnConnected) disconnectInCallback = e.disconnect;
  bool connect = !options.noLink && !options.noConnect;
  StartStdinReader(options);
  if (connect) CallConnect(e);
  settingsWindow.library = library;
  if (connect || options.seconds >= 0 || options.stdinControl) Wait(options, e);
  if (settingsWindow.unloaded) {
    Linger(options.plugin, options.lingerSeconds >= 0 ? options.lingerSeconds : 2);
    return 0;
  }

  if (options.noDisconnect) {
    os::LibraryClose(library);
    double seconds = options.lingerSeconds >= 0 ? options.lingerSeconds : 2;
    PrintLine("UNLOADED without Disconnect; lingering %g s", seconds);
    Linger(options.plugin, seconds);
    return 0;
  }
  if (!options.noLink) CallDisconnect(e);
  os::LibraryClose(library);
  PrintLine("UNLOADED");
  if (options.lingerSeconds >= 0) Linger(options.plugin, options.lingerSeconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::PrepareConsole();
  platform::Utf8Arguments(argc, argv);
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    fprintf(stderr, "plugin-host: %s\n%s\n(plugin-host --help lists every option)\n", error.c_str(),
            UsageLine());
    Exit(2);
  }
  if (options.version) {
    printf("plugin-host %s\n", GPIO_VERSION_TEXT);
    Exit(0);
  }
  if (options.help) {
    fputs(UsageText(), stdout);
    Exit(0);
  }
  platform::WatchInterrupts(OnInterrupt);
  Exit(Run(options));
}
