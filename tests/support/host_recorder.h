// A stand-in host for tests that link the plugin's code directly: it installs
// itself as the host's callbacks and records every call, from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct HostEvent {
  enum Kind { kLog, kSet, kClear } kind;
  std::string name;  // variable name; empty for log lines
  std::string text;  // log text or the value set
};

class HostRecorder {
 public:
  // Installs the log, setVariable and clearVariable callbacks.
  HostRecorder();
  // Removes them again.
  ~HostRecorder();

  std::vector<HostEvent> Events() const;
  std::vector<std::string> LogLines() const;
  // Values set on name, oldest first.
  std::vector<std::string> Values(const std::string& name) const;
  int CountLogLines(const std::string& text) const;
  void Clear();

  // Waits until pred holds over the events (checked at every new event), at
  // most timeout; returns whether it held. A guard against a hang, not a
  // timing assertion.
  bool WaitFor(const std::function<bool(const std::vector<HostEvent>&)>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Waits for a log line that equals text.
  bool WaitForLog(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));

  void Record(HostEvent event);
  // Called on the calling thread once an event is recorded, before the
  // callback returns: a test's host may take its time over a chosen line
  // there. Set before the plugin runs.
  std::function<void(const HostEvent&)> afterEvent;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HostEvent> events_;
};
