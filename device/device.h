// The TCP client to the I/O module, its flags, locks and outgoing queue.
// Lock order: stateLock before queueLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "device/mutex.h"
#include "os/types.h"

class Device {
 public:
  using RxByteCallback = int32_t (*)(uint8_t byte, void* arg);
  using TickCallback = void (*)(void* arg);

  Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  int32_t Configure(const std::string& host, int32_t port, const std::string& preamble,
                    int32_t keepalivePeriodMs, const std::string& keepaliveMsg);
  int32_t Start();
  int32_t Connect();
  int32_t Send(const std::string& message);
  int32_t CloseSocket();
  int32_t Stop();

  // Set by Configure on the host's thread before Start; read by the supervisor.
  std::string host;
  int32_t port = 49280;

  // Single words read by the link threads without a lock.
  std::atomic<bool> active{false};
  std::atomic<bool> connected{false};
  std::atomic<os::Socket> socket{os::kInvalidSocket};

  // Touched only by Start on the host's thread.
  os::ThreadHandle workerThread = os::kInvalidThread;
  os::ThreadHandle keepaliveThread = os::kInvalidThread;

  std::atomic<bool> stopRequested{false};
  std::atomic<bool> workerExited{true};
  std::atomic<bool> keepaliveExited{true};

  Mutex stateLock;

  // Supervisor ticks since the keepalive went out, -1 when no reply is
  // awaited. The supervisor counts it up; the receive thread resets it.
  std::atomic<int32_t> keepalivePending{-1};

  std::deque<std::string> txQueue;  // guarded by queueLock
  Mutex queueLock;

  // Set by the owner before Start.
  RxByteCallback onRxByte = nullptr;
  void* onRxByteArg = nullptr;
  TickCallback onTick = nullptr;
  void* onTickArg = nullptr;

  int32_t keepalivePeriodMs = -1;
  std::string keepaliveMsg;
  std::string preamble;
};
