#include "device/link_threads.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/log.h"
#include "device/device.h"
#include "device/link_reader.h"
#include "device/link_run.h"
#include "device/link_schedule.h"
#include "os/socket.h"
#include "os/thread.h"

namespace {

// A pause after a callback threw (out of memory), so that a failing byte
// handler cannot spin the receive thread.
constexpr int64_t kAfterErrorUs = 100000;

bool QueueHasMessages(Device& device) {
  ScopedLock<Mutex> lock(device.queueLock);
  return !device.txQueue.empty();
}

// The first queued message, taken out of the queue; false when none.
bool TakeQueued(Device& device, std::string* message) {
  ScopedLock<Mutex> lock(device.queueLock);
  if (device.txQueue.empty()) return false;
  *message = device.txQueue.front();
  device.txQueue.pop_front();
  return true;
}

// The link work of one tick. No lock is held: only this thread does it.
void LinkTick(Device& device, LinkSchedule& schedule) {
  CLog* log = CLog::Instance();
  // A reply that arrived while this process stood still is read before the
  // time-out is judged.
  const bool replyWaiting = device.connected &&
                            device.keepalivePending >= LinkSchedule::kReplyTimeoutTicks - 1 &&
                            device.ReplyMayBeWaiting();
  LinkSchedule::Work work = schedule.Tick(device.connected, device.keepalivePending, replyWaiting);
  if (work.reconnect) {
    log->Print("Device: reconnect");
    device.Connect();
  }
  if (work.replyTimedOut) {
    log->Print("Device: no reply for keepalive msg");
    device.CloseSocket();
  }
  if (work.keepalive) {
    if (work.loud) {
      log->Print("Keepalive, counter = %u", schedule.count);
      device.loudReplyDue = true;
    }
    LinkSchedule::RequestSent(device.keepalivePending);
    if (device.Send(device.keepaliveMsg, work.loud) != 0) device.keepalivePending = -1;
  } else if (work.queue) {
    std::string message;
    if (TakeQueued(device, &message)) {
      device.Send(message);
      schedule.MessageSent();
    }
  }
}

// Tells the host what changed (onTick), then lets the receive thread read
// a link that the host now knows is up.
void Poll(Device& device) {
  // Shut: what the owner would tell goes unheard, and a later whole Stop
  // tells the host the link's state.
  if (!Device::GateOpen(&device)) return;
  if (device.onTick != nullptr) device.onTick(device.onTickArg);
  if (device.connected && !device.linkPolled) {
    device.linkPolled = true;
    device.receiveWake.Set();
  }
}

}  // namespace

bool DeliverBytes(Device& device, os::Socket s, uint32_t link, const uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    // A close (by the supervisor, Stop or this thread) takes s out of
    // socket, and a new link gets a new number: checked before every byte.
    if (device.socket != s || device.links != link || !Device::GateOpen(&device)) return false;
    if (device.onRxByte != nullptr && device.onRxByte(bytes[i], link, device.onRxByteArg) != 0) {
      device.CloseSocketIf(s);
      return false;
    }
  }
  return true;
}

void WorkerProc(void* arg) {
  LinkRun* run = static_cast<LinkRun*>(arg);
  Device& device = run->device;
  device.workerId = os::CurrentThreadId();
  {
    ScopedLock<Mutex> lock(device.handoffLock);
    device.receiverRunning = true;
  }
  {
    LinkReader reader(device);
    while (!device.stopRequested) {
      try {
        reader.Step();
      } catch (...) {
        device.rxBusy = false;
        device.receiveWake.Wait(kAfterErrorUs);
      }
    }
  }
  // A link handed over after the last look: no thread will read it now.
  os::Socket left = os::kInvalidSocket;
  {
    ScopedLock<Mutex> lock(device.handoffLock);
    device.receiverRunning = false;
    std::swap(left, device.handoff);
  }
  if (left != os::kInvalidSocket) device.CloseWhenUnused(left);
  CLog::Instance()->Print("WorkerProc Exit");
  device.ThreadEnded(run, run->workerExited, run->workerDone, device.workerId);
}

void ConnKeepaliveProc(void* arg) {
  LinkRun* run = static_cast<LinkRun*>(arg);
  Device& device = run->device;
  device.keepaliveId = os::CurrentThreadId();
  LinkClock& clock = *device.clock;
  if (device.sideWork != nullptr) device.sideWork->OnRunStart();
  CLog::Instance()->Print("ConnKeepaliveProc Start");
  try {
    device.Connect();
  } catch (...) {
  }
  // Tick 0 is the end of the first connect, however long it took.
  LinkSchedule schedule(device.keepalivePeriodMs, clock.NowUs());
  // The link as the last tick left it: the ticks slept through since then
  // are counted with it, also when a drop is what woke this thread.
  bool linkWasUp = device.connected;
  while (!device.stopRequested) {
    try {
      // What is due since the last wake, each tick in turn, and what the
      // host must hear of it.
      if (device.active) {
        uint64_t due = schedule.CatchUp(clock.NowUs(), linkWasUp, device.keepalivePending);
        for (; due > 0 && device.active; --due) {
          LinkTick(device, schedule);
          linkWasUp = device.connected;
          Poll(device);
        }
        // Also on a wake between ticks: a drop is published at once, and the
        // first connect's outcome before tick 1. Not once Stop has begun: the
        // close it makes is told by its caller, after the threads have ended.
        if (device.active) Poll(device);
      }
      linkWasUp = device.connected;
      if (device.stopRequested) break;
      // The one wait: the next tick with work, a drop, a queued message,
      // the owner's side work or the stop.
      int64_t next = device.active ? schedule.NextDueUs(linkWasUp, device.keepalivePending,
                                                        QueueHasMessages(device))
                                   : LinkClock::kNever;
      LinkSideWork* side = device.sideWork;
      os::WaitHandle sideHandle = side != nullptr ? side->Handle() : os::kNoWaitHandle;
      if (side != nullptr) next = std::min(next, side->NextDueUs());
      const int which = clock.WaitUntil(device.wake, next, &sideHandle,
                                        sideHandle == os::kNoWaitHandle ? 0 : 1);
      if (side != nullptr && !device.stopRequested) {
        if (which == 1) side->OnSignaled(clock.NowUs());
        if (side->NextDueUs() <= clock.NowUs()) side->OnDue(clock.NowUs());
      }
      // What the side work changed, here or inside a connect, for the
      // schedule.
      if (device.periodChanged) schedule.SetKeepalivePeriod(device.keepalivePeriodMs);
      const bool moved = device.connectNow;
      device.periodChanged = device.connectNow = false;
      // A moved link connects to its new address now, not at a tick; the
      // host hears of the old link's end first.
      if (moved && device.active && !device.stopRequested) {
        Poll(device);
        device.Connect();
      }
    } catch (...) {
      // A failed copy of a queued message; the loop goes on as usual.
    }
  }
  CLog::Instance()->Print("ConnKeepaliveProc Exit");
  device.ThreadEnded(run, run->keepaliveExited, run->keepaliveDone, device.keepaliveId);
}
