#include "device/link_threads.h"

#include <climits>
#include <cstdint>
#include <string>

#include "common/log.h"
#include "device/device.h"
#include "os/sleep.h"
#include "os/socket.h"

namespace {

constexpr int32_t kReplyTimeoutTicks = 150;
constexpr uint32_t kReconnectEveryTicks = 1000;
constexpr int32_t kTickDivisorMs = 20;  // the keepalive period is counted in 20 ms ticks

// One receive step; never lets an exception end the receive thread.
void ReceiveOnce(Device& device) {
  os::Socket s = device.socket;
  // A connect still in progress counts as no link.
  if (s == os::kInvalidSocket || !device.connected) {
    os::SleepMs(static_cast<unsigned>(device.WorkerIdleMs()));
    return;
  }
  uint8_t byte = 0;
  if (!device.AcquireSocket(s)) return;  // closed since it was read
  int received = os::SocketRecv(s, &byte, 1);
  int error = received < 0 ? os::SocketLastError() : 0;  // before a close can change it
  device.ReleaseSocket();
  if (received < 0) {
    CLog::Instance()->Print("recv() WSA error %d", error);
    device.CloseSocketIf(s);
  } else if (received == 0) {
    // The end of the link, unless the plugin closed this socket itself
    // (stop, time-out, send error): then the woken read may return 0 too.
    if (device.CloseSocketIf(s)) CLog::Instance()->Print("Device: connection closed by peer");
  } else if (device.onRxByte != nullptr && device.onRxByte(byte, device.onRxByteArg) != 0) {
    device.CloseSocketIf(s);
  }
}

// keepalivePending += 1 when it is 0 or more, as one atomic step, so that the
// receive thread's reset to -1 is never lost between test and increment.
// Returns the new value, or -1 when it was -1.
int32_t CountPendingTick(std::atomic<int32_t>& pending) {
  int32_t value = pending.load();
  while (value >= 0 && value < INT32_MAX && !pending.compare_exchange_weak(value, value + 1)) {
  }
  return value < 0 ? -1 : (value == INT32_MAX ? value : value + 1);
}

// The link work of one tick, under stateLock.
void LinkTick(Device& device, uint32_t& count, int32_t& sinceSend) {
  CLog* log = CLog::Instance();
  ScopedLock<Mutex> lock(device.stateLock);
  if (!device.connected) {
    ++count;
    if (count % kReconnectEveryTicks == 0) {
      log->Print("Device: reconnect");
      device.Connect();
    }
    return;
  }
  ++count;
  if (CountPendingTick(device.keepalivePending) == kReplyTimeoutTicks) {
    log->Print("Device: no reply for keepalive msg");
    device.CloseSocket();
  }
  bool due = false;
  if (device.keepalivePeriodMs > 0) {
    ++sinceSend;
    due = sinceSend >= device.keepalivePeriodMs / kTickDivisorMs;
  }
  if (due) {
    sinceSend = 0;
    log->Print("Keepalive, counter = %u", count);
    device.keepalivePending = 0;
    if (device.Send(device.keepaliveMsg) != 0) device.keepalivePending = -1;
    return;
  }
  ScopedLock<Mutex> queueLock(device.queueLock);
  if (!device.txQueue.empty()) {
    std::string message = device.txQueue.front();
    device.txQueue.pop_front();
    device.Send(message);
    sinceSend = 0;
  }
}

}  // namespace

void WorkerProc(void* arg) {
  Device& device = *static_cast<Device*>(arg);
  while (!device.stopRequested) {
    try {
      ReceiveOnce(device);
    } catch (...) {
      // Out of memory in a callback: the next byte is tried after a pause.
      os::SleepMs(static_cast<unsigned>(device.WorkerIdleMs()));
    }
  }
  CLog::Instance()->Print("WorkerProc Exit");
  device.workerExited = true;
}

void ConnKeepaliveProc(void* arg) {
  Device& device = *static_cast<Device*>(arg);
  CLog::Instance()->Print("ConnKeepaliveProc Start");
  uint32_t count = 0;
  int32_t sinceSend = 0;
  try {
    device.Connect();
  } catch (...) {
  }
  while (!device.stopRequested) {
    try {
      if (device.active) LinkTick(device, count, sinceSend);
      // On every tick, also while the link work is off.
      if (device.onTick != nullptr) device.onTick(device.onTickArg);
    } catch (...) {
      // A failed copy of a queued message; the tick goes on as usual.
    }
    os::SleepMs(static_cast<unsigned>(device.tickMs));
  }
  CLog::Instance()->Print("ConnKeepaliveProc Exit");
  device.keepaliveExited = true;
}
