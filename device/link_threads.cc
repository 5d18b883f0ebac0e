#include "device/link_threads.h"

#include <cstdint>
#include <string>

#include "common/log.h"
#include "device/device.h"
#include "device/link_schedule.h"
#include "os/event.h"
#include "os/socket.h"

namespace {

thread_local bool onLinkThread = false;

// A pause after a callback threw (out of memory), so that a failing byte
// handler cannot spin the receive thread.
constexpr int64_t kAfterErrorUs = 100000;

// Releases an acquired socket use, also when a callback throws.
class SocketUse {
 public:
  explicit SocketUse(Device& device) : device_(device) {}
  ~SocketUse() { device_.ReleaseSocket(); }
  SocketUse(const SocketUse&) = delete;
  SocketUse& operator=(const SocketUse&) = delete;

 private:
  Device& device_;
};

// What one read takes from the socket: several frames, so that a burst
// costs a few calls instead of one per byte.
constexpr int kReadBytes = 64;

// One receive step; never lets an exception end the receive thread.
void ReceiveOnce(Device& device) {
  os::Socket s = device.socket;
  // Read after the socket: Connect numbers a link before it stores its
  // socket, so link is s's own number, or a later one when s is closed
  // already (then nothing of it is handed on).
  const uint32_t link = device.links;
  // A connect still in progress counts as no link, and so does one the
  // supervisor has not polled yet. It sets linkUp after linkPolled, so a
  // link that comes up after this check is not missed.
  if (s == os::kInvalidSocket || !device.connected || !device.linkPolled) {
    device.linkUp.Wait(os::kWaitForever);
    return;
  }
  uint8_t bytes[kReadBytes];
  // The use of s lasts until its outcome is handled: a handle closed while
  // this thread still holds its number could be reused by the next link,
  // and CloseSocketIf(s) would then close that one.
  if (!device.AcquireSocket(s)) return;  // closed since it was read
  SocketUse use(device);
  int received = os::SocketRecv(s, bytes, kReadBytes);
  int error = received < 0 ? os::SocketLastError() : 0;  // before a close can change it
  if (received < 0) {
    // The plugin's own close (Stop, a time-out, a send error) wakes the read
    // with an error too; only a link that was still up is told.
    if (device.CloseSocketIf(s, /*wakeSupervisor=*/false)) {
      CLog::Instance()->Print("recv() WSA error %d", error);
      device.wake.Set();
    }
  } else if (received == 0) {
    // The end of the link, unless the plugin closed this socket itself
    // (stop, time-out, send error): then the woken read may return 0 too.
    // The line comes before the supervisor is woken to publish the drop.
    if (device.CloseSocketIf(s, /*wakeSupervisor=*/false)) {
      CLog::Instance()->Print("Device: connection closed by peer");
      device.wake.Set();
    }
  } else {
    DeliverBytes(device, s, link, bytes, received);
  }
}

bool QueueHasMessages(Device& device) {
  ScopedLock<Mutex> lock(device.queueLock);
  return !device.txQueue.empty();
}

// The link work of one tick, under stateLock.
void LinkTick(Device& device, LinkSchedule& schedule) {
  CLog* log = CLog::Instance();
  ScopedLock<Mutex> lock(device.stateLock);
  LinkSchedule::Work work = schedule.Tick(device.connected, device.keepalivePending);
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
    ScopedLock<Mutex> queueLock(device.queueLock);
    if (!device.txQueue.empty()) {
      std::string message = device.txQueue.front();
      device.txQueue.pop_front();
      device.Send(message);
      schedule.MessageSent();
    }
  }
}

void Poll(Device& device) {
  if (device.onTick != nullptr) device.onTick(device.onTickArg);
  if (device.connected && !device.linkPolled) {
    device.linkPolled = true;
    device.linkUp.Set();
  }
}

}  // namespace

bool IsLinkThread() { return onLinkThread; }
bool DeliverBytes(Device& device, os::Socket s, uint32_t link, const uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    // A close (by the supervisor, Stop or this thread) takes s out of
    // socket, and a new link gets a new number: checked before every byte.
    if (device.socket != s || device.links != link) return false;
    if (device.onRxByte != nullptr && device.onRxByte(bytes[i], link, device.onRxByteArg) != 0) {
      device.CloseSocketIf(s);
      return false;
    }
  }
  return true;
}

void WorkerProc(void* arg) {
  onLinkThread = true;
  Device& device = *static_cast<Device*>(arg);
  while (!device.stopRequested) {
    try {
      ReceiveOnce(device);
    } catch (...) {
      device.clock->WaitUntil(device.linkUp, device.clock->NowUs() + kAfterErrorUs);
    }
  }
  CLog::Instance()->Print("WorkerProc Exit");
  // The event is the thread's last touch of device: Stop waits for it (and
  // looks at the flag after it), so the Device and the library may go once
  // that wait returns.
  device.workerExited = true;
  device.workerDone.Set();
}

void ConnKeepaliveProc(void* arg) {
  onLinkThread = true;
  Device& device = *static_cast<Device*>(arg);
  LinkClock& clock = *device.clock;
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
      bool active = device.active;
      uint64_t due =
          active ? schedule.CatchUp(clock.NowUs(), linkWasUp, device.keepalivePending) : 0;
      for (; due > 0 && device.active; --due) {
        LinkTick(device, schedule);
        linkWasUp = device.connected;
        Poll(device);
      }
      // Also on a wake between ticks: a drop is published at once, and the
      // first connect's outcome before tick 1. Not once Stop has begun: the
      // close it makes is told by its caller, after the threads have ended.
      if (device.active) Poll(device);
      linkWasUp = device.connected;
      if (device.stopRequested) break;
      int64_t next = device.active ? schedule.NextDueUs(linkWasUp, device.keepalivePending,
                                                        QueueHasMessages(device))
                                   : LinkClock::kNever;
      clock.WaitUntil(device.wake, next);
    } catch (...) {
      // A failed copy of a queued message; the loop goes on as usual.
    }
  }
  CLog::Instance()->Print("ConnKeepaliveProc Exit");
  device.keepaliveExited = true;
  device.keepaliveDone.Set();  // the last touch of device, as above
}
