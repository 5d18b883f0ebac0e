// One run of the link: what one Start makes and its Stop ends. Its two
// threads, the events that tell their end, its gate to the host and the
// settings it starts with. A Stop judges the end of its own run by these,
// which no later run shares or resets, whatever a Connect starts meanwhile.
//
// Made by Device::Start; let go (refs) by its Device once it has ended, by
// each of its threads as its last act, and by each Stop waiting for it:
// whichever is last frees it.
#pragma once

#include "common/atomic.h"

#include <cstdint>
#include <string>

#include "common/event.h"
#include "os/types.h"

class Device;

struct LinkRun {
  // Bits of state. Each is set once and never cleared.
  static constexpr uint32_t kStopped = 1;   // its Stop has begun
  static constexpr uint32_t kSelfStop = 2;  // ... from a host callback on one of its threads
  static constexpr uint32_t kGaveUp = 4;    // ... and gave up waiting for a thread
  static constexpr uint32_t kEndTaken = 8;  // one thread finishes the end: tells, releases

  struct Settings {
    std::string host;
    int32_t port = 49280;
    std::string preamble;
    int32_t keepalivePeriodMs = -1;
    std::string keepaliveMsg;
  };

  LinkRun(Device& device_, const Settings& settings_) : device(device_), settings(settings_) {}
  LinkRun(const LinkRun&) = delete;
  LinkRun& operator=(const LinkRun&) = delete;

  bool Has(uint32_t bit) const { return (state.load() & bit) != 0; }
  // Whether the caller is the one to finish the run's end.
  bool TakeEnd() { return (state.fetch_or(kEndTaken) & kEndTaken) == 0; }

  Device& device;
  // Written by Start (or Configure, while the run waits for the last one's
  // end) under the Device's lifecycleLock; copied into the Device's fields
  // when the run begins, with no link thread running.
  Settings settings;

  // Written by Stop and by the thread that finishes the end; read by all.
  Atomic<uint32_t> state{0};
  // The host hears the run's threads while it is open (Device::GateOpen).
  // Shut only by a Stop that gave up on a thread still inside a host
  // callback, for this run alone; the next run has a gate of its own.
  Atomic<bool> gate{true};

  // Each thread sets its flag, then its event, as its last acts (under the
  // Device's lifecycleLock); a thread that never started has both set by
  // Start. Never reset: every Stop of this run sees them.
  Atomic<bool> workerExited{false};
  Atomic<bool> keepaliveExited{false};
  Event workerDone{true};
  Event keepaliveDone{true};
  // Set once the end is finished (told, released); manual-reset, so that
  // every Stop of this run that did not finish it waits for it.
  Event ended{true};

  // Threads of the run still inside their procedure; the one that takes it
  // to 0 is the last.
  Atomic<int> threads{0};
  Atomic<int> refs{1};
  // Stops waiting for the run's threads (under the Device's lifecycleLock):
  // while one does, the last thread leaves the end to it.
  int stopsWaiting = 0;
  // Whether its end told the host the link's last state (set before ended).
  Atomic<bool> told{false};

  // Under the Device's lifecycleLock.
  os::ThreadHandle workerThread = os::kInvalidThread;
  os::ThreadHandle keepaliveThread = os::kInvalidThread;
};
