/*
 * Plays the host to a plugin library loaded at run time. Load resolves the exports and passes this
 * object's address as the context, which the callbacks cast back to reach the counters. Log lines
 * are sorted by how their message begins, State values go to FrameSink::Took, and most other
 * events end in Notify, which wakes a waiting bench. Connect and Disconnect call through pointers
 * that a successful Load has filled in.
 */
#include "bench/bench_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "bench/bench_clock.h"
#include "common/module_file.h"
#include "os/library.h"
#include "tools/plugin-host/import_patch.h"
#include "tools/plugin-host/sync_delivery.h"

namespace bench {
namespace {

BenchHost* From(HostContext context) {
  return reinterpret_cast<BenchHost*>(context);
}

bool EndsWith(const char* text, const char* suffix) {
  // The length test comes first, so that text + a - b cannot point before the start of text.
  size_t a = strlen(text), b = strlen(suffix);
  return a >= b && memcmp(text + a - b, suffix, b) == 0;
}

bool StartsWith(const char* text, const char* start) {
  return strncmp(text, start, strlen(start)) == 0;
}

// Counts the lines the bench waits for; the flood's "RX buf" lines are
// passed over after one comparison, as a real host would only append them.
void Taken(const char*) {}

int32_t PLUGIN_CALL OnLog(HostContext context, const char* text) {
  BenchHost* host = From(context);
  // Read before a synchronous delivery can block, so that lastRxLineNs leaves that wait out.
  const int64_t calledNs = host->stampRxLines ? NowNs() : 0;
  if (host->SyncLog()) platform::Deliver(Taken, text);
  host->logLines++;
  if (host->echoLog) fprintf(stderr, "%lld %s", static_cast<long long>(NowNs() / 1000000), text);
  // The message starts after the first "> ": "1> RX buf" is matched as "RX buf", and a line
  // without the mark is matched whole.
  const char* message = strstr(text, "> ");
  message = message ? message + 2 : text;
  if (message[0] == 'R') {
    if (host->stampRxLines) host->lastRxLineNs = calledNs;
    return 0;
  }
  if (StartsWith(message, "Device: Connect to ")) {
    host->connectLineNs = NowNs();
    host->connectLines++;
  } else if (StartsWith(message, "Connected to device")) {
    host->connectedLineNs = NowNs();
    host->connectedLines++;
  } else if (StartsWith(message, "Connection failed")) {
    host->failedLineNs = NowNs();
    host->failedLines++;
  } else if (StartsWith(message, "Setting loaded")) {
    // Stamped without a Notify; a waiting bench sees it at its next 10 ms look.
    host->loadedLineNs = NowNs();
    return 0;
  } else if (StartsWith(message, "Device: Closing connection")) {
    host->closingNs = NowNs();
  } else if (StartsWith(message, "Device: reconnect")) {
    host->reconnectLines++;
  } else if (StartsWith(message, "Settings: ") && strstr(message, " changed from ")) {
    host->changedLineNs = NowNs();
    host->changedLines++;
  } else if (StartsWith(message, "Settings: ") && strstr(message, " was edited since it was read")) {
    host->readAgainLines++;
  } else {
    return 0;
  }
  host->Notify();
  return 0;
}

int32_t PLUGIN_CALL OnSet(HostContext context, const char* name, const char* value) {
  int64_t now = NowNs();
  BenchHost* host = From(context);
  if (EndsWith(name, "State")) {
    // Took wakes the bench itself once wakeAtStateSets is reached; going on to Notify would cost a
    // wake-up per frame.
    host->Took(atoi(value), now);
    return 0;
  } else if (EndsWith(name, "Conn")) {
    host->connNs = now;
    host->connValue = atoi(value);
    // Raised after the time and value are stored, so a thread that sees the new count does not
    // read older ones.
    host->connSets++;
  }
  host->Notify();
  return 0;
}

int32_t PLUGIN_CALL OnClear(HostContext, const char*) {
  return 0;
}

}  // namespace

bool BenchHost::Load(const std::string& path) {
  os::LibraryHandle library = os::LibraryOpen(path.c_str());
  if (library == nullptr) return false;
  library_ = path;
  // Patched before Load calls an export, so that the plugin's calls from SetCallbacks on already
  // meet failing cancels.
  if (cancelsFail) patchedEntries = import_patch::MakeCancelsFail(library);
  using SetCallbacksFn =
      void(PLUGIN_CALL*)(HostContext, LogCallback, OpaqueCallback, OpaqueCallback);
  using SetVariableFn = void(PLUGIN_CALL*)(SetVariableCallback);
  using ClearVariableFn = void(PLUGIN_CALL*)(ClearVariableCallback);
  auto setCallbacks = reinterpret_cast<SetCallbacksFn>(os::LibrarySymbol(library, "SetCallbacks"));
  auto setVariable =
      reinterpret_cast<SetVariableFn>(os::LibrarySymbol(library, "SetSetVariableCallback"));
  auto clearVariable =
      reinterpret_cast<ClearVariableFn>(os::LibrarySymbol(library, "SetClearVariableCallback"));
  connect_ = reinterpret_cast<decltype(connect_)>(os::LibrarySymbol(library, "Connect"));
  disconnect_ = reinterpret_cast<decltype(disconnect_)>(os::LibrarySymbol(library, "Disconnect"));
  // One missing export fails Load before the plugin has been given a callback.
  if (!setCallbacks || !setVariable || !clearVariable || !connect_ || !disconnect_) return false;
  setCallbacks(reinterpret_cast<HostContext>(this), OnLog, nullptr, nullptr);
  setVariable(OnSet);
  clearVariable(OnClear);
  return true;
}

int32_t BenchHost::Connect() {
  return connect_();
}
int32_t BenchHost::Disconnect() {
  return disconnect_();
}

bool BenchHost::PointAt(uint16_t port) {
  // Each call replaces the whole file. deviceLines come last, so they may also open a section of
  // their own.
  std::ofstream file(ChangeFileExtension(library_, ".cfg"), std::ios::trunc);
  file << "[Device]\r\nAddress=" << address << "\r\nPort=" << port << "\r\n" << deviceLines;
  return file.good();
}

bool BenchHost::StartSyncLog() {
  syncLog_ = platform::StartSyncDelivery();
  // WaitFor calls TakeMessages only if delivery started; set this before the first wait.
  takesMessages_ = syncLog_;
  return syncLog_;
}

void BenchHost::TakeMessages() { platform::TakeMessages(); }

}  // namespace bench
