/*
 * Collects the plugin's host callbacks into one mutex-guarded event list that tests read back or
 * wait on. The constructor stores the recorder's address as the callbacks' context; each callback
 * casts it back and hands its event to Record, which wakes the waiters. hostCallbacks is shared,
 * so only one recorder can be installed at a time.
 */
#include "tests/support/host_recorder.h"

#include <algorithm>

#include "common/host_callbacks.h"

namespace {

HostRecorder* FromContext(HostContext context) { return reinterpret_cast<HostRecorder*>(context); }

int32_t PLUGIN_CALL OnLog(HostContext context, const char* text) {
  // text becomes a std::string here, so it must not be null; the event keeps its own copy.
  FromContext(context)->Record({HostEvent::kLog, "", text});
  return 0;
}

int32_t PLUGIN_CALL OnSet(HostContext context, const char* name, const char* value) {
  FromContext(context)->Record({HostEvent::kSet, name, value});
  return 0;
}

int32_t PLUGIN_CALL OnClear(HostContext context, const char* name) {
  FromContext(context)->Record({HostEvent::kClear, name, ""});
  return 0;
}

}  // namespace

HostRecorder::HostRecorder() {
  // The context goes in first and comes out last in the destructor, so a callback that is set
  // finds its recorder.
  hostCallbacks.context = reinterpret_cast<HostContext>(this);
  hostCallbacks.log = OnLog;
  hostCallbacks.setVariable = OnSet;
  hostCallbacks.clearVariable = OnClear;
}

HostRecorder::~HostRecorder() {
  hostCallbacks.log = nullptr;
  hostCallbacks.setVariable = nullptr;
  hostCallbacks.clearVariable = nullptr;
  hostCallbacks.context = 0;
}

void HostRecorder::Record(HostEvent event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  changed_.notify_all();
  // Runs after the lock is released, so the hook may call Events or Clear without deadlocking.
  if (afterEvent) afterEvent(event);
}

std::vector<HostEvent> HostRecorder::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<std::string> HostRecorder::LogLines() const {
  std::vector<std::string> lines;
  for (const HostEvent& e : Events()) {
    if (e.kind == HostEvent::kLog) lines.push_back(e.text);
  }
  return lines;
}

std::vector<std::string> HostRecorder::Values(const std::string& name) const {
  std::vector<std::string> values;
  for (const HostEvent& e : Events()) {
    if (e.kind == HostEvent::kSet && e.name == name) values.push_back(e.text);
  }
  return values;
}

int HostRecorder::CountLogLines(const std::string& text) const {
  std::vector<std::string> lines = LogLines();
  return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

void HostRecorder::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

bool HostRecorder::WaitFor(const std::function<bool(const std::vector<HostEvent>&)>& pred,
                           std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // pred is tested before the first wait, so events already recorded count. It runs with mutex_
  // held and must use only the vector it is given: calling Events there would deadlock.
  return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
}

bool HostRecorder::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitFor(
      [&](const std::vector<HostEvent>& events) {
        return std::any_of(events.begin(), events.end(), [&](const HostEvent& e) {
          return e.kind == HostEvent::kLog && e.text == text;
        });
      },
      timeout);
}
