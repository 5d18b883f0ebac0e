// One run of the whole plugin against the module simulator: a fresh folder
// with a copy of the plugin and a .cfg that points it at the simulator on
// 127.0.0.1, and the console host (under Wine on the real DLL, or natively on
// GpioVoxmira.so) driving it. Gives the host's lines parsed and waits for
// events on them. Native test code only; every wait has a generous guard
// against a hang and is no timing check.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/host_process.h"
#include "tools/iosim/iosim.h"

enum class HostKind { kWine, kNative };

// One line of the console host, parsed.
struct HostLine {
  long ms = 0;        // its time stamp in ms, counted on over midnight
  std::string kind;   // "LOG", "SET", "CLEAR", "RESULT", ...
  std::string name;   // the variable of SET and CLEAR
  std::string value;  // the value of SET; for LOG the message without the
                      // prefix and the trailing line feeds
};

using Millis = std::chrono::milliseconds;
inline constexpr Millis kGuard{60000};

class LinkRun {
 public:
  // Starts the simulator on a free port of 127.0.0.1. quickClock runs the
  // plugin built with the test clock (kQuickClockFactor times faster).
  explicit LinkRun(HostKind kind, bool quickClock = false);
  ~LinkRun();
  LinkRun(const LinkRun&) = delete;
  LinkRun& operator=(const LinkRun&) = delete;

  // Writes the .cfg and starts the console host with --stdin-control and
  // hostOptions; true once it printed "RESULT Connect=0".
  bool StartHost();
  std::vector<std::string> hostOptions;  // set before StartHost

  HostKind kind() const { return kind_; }
  HostProcess& host() { return *host_; }
  bool HasHost() const { return host_ != nullptr; }
  iosim::Simulator& sim() { return sim_; }
  const iosim::Simulator& sim() const { return sim_; }
  // The console host's process (the Wine process itself under Wine), or -1.
  pid_t HostPid() const;

  // The names the plugin publishes under, from its file name as it sees it.
  const std::string& stateVar() const { return stateVar_; }
  const std::string& connVar() const { return connVar_; }
  // The socket error number the plugin logs for a reset and for a refusal.
  int ResetError() const;
  int RefusedError() const;

  std::vector<HostLine> Lines() const;
  std::vector<std::string> ConnValues() const;
  std::vector<int> Masks() const;  // values set on the state variable
  int Clears() const;              // clearVariable calls on the state variable
  // Log lines whose message starts with text.
  int CountLog(const std::string& text) const;

  // Polls the host's lines until pred holds (or the output ended, or the
  // guard). pred must look only at the lines it is given.
  bool WaitUntil(const std::function<bool(const std::vector<HostLine>&)>& pred,
                 Millis guard = kGuard) const;
  bool WaitForLog(const std::string& text, int count = 1, Millis guard = kGuard) const;
  // Until the link variable has been set to value count times.
  bool WaitForConn(const std::string& value, int count = 1, Millis guard = kGuard) const;
  bool WaitForMasks(int count, Millis guard = kGuard) const;
  // Until the state variable was last set to mask.
  bool WaitForLastMask(int mask, Millis guard = kGuard) const;
  // Until every frame that the simulator sent has been published (the count
  // of masks equals the simulator's, twice in a row); false if one never is.
  bool WaitForAllFrames(Millis guard = kGuard) const;
  // A line of the simulator's own log that contains text.
  bool WaitForSimLog(const std::string& text, Millis guard = kGuard);
  std::string SimLog() const;

  // Sends "quit"; returns the time that Disconnect took by the host's RESULT
  // line (-1 without one) and stores the host's exit code.
  long Disconnect(int* exitCode);

  // A Disconnect and a Connect again in the same host process, on its main
  // thread ("disconnect" and "connect" on its stdin). DisconnectNow returns
  // the time that Disconnect took, or -1 when it did not return within
  // guard. ConnectAgain is true once the host printed "RESULT Connect=0".
  long DisconnectNow(Millis guard);
  bool ConnectAgain();
  // The time of the first Disconnect the host made after line index from
  // (of Lines()), once it has returned; -1 when none did within guard.
  long WaitForDisconnectAfter(size_t from, Millis guard);
  // Index (in Lines()) of the first line at or after from of this kind whose
  // value starts with text, or -1.
  int IndexOf(const std::string& kind, const std::string& text, size_t from = 0) const;

 private:
  void OnSimLog(const std::string& line);
  // Parses the lines that came since the last call; the reference is valid
  // until the next call.
  const std::vector<HostLine>& Refresh() const;

  HostKind kind_;
  TempFolder folder_;
  std::string plugin_;  // the copy in folder_
  std::string stateVar_, connVar_, prefix_;
  mutable std::mutex simLogMutex_;  // guards simLog_, written on the simulator's thread
  std::vector<std::string> simLog_;
  iosim::Simulator sim_;
  std::unique_ptr<HostProcess> host_;
  // The row's own thread only.
  mutable pid_t pid_ = -1;
  mutable std::vector<HostLine> parsed_;
  mutable long lastMs_ = -1, wrapMs_ = 0;
};

// Makes a sanitizer report end a child process (a native console host of a
// sanitizer build) with exit code 66. Call before any thread is started.
void SetSanitizerOptionsForChildren();
inline constexpr int kSanitizerExitCode = 66;

// Now, on the console host's clock: local time in ms since midnight.
long StampNow();

// The input mask that a 16-byte chunk of the module's stream publishes.
int MaskOf(const std::string& chunk);
// The masks that a stream of bytes publishes, frame by frame from its start.
std::vector<int> MasksOf(const std::string& stream);
