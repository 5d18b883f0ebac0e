// The TCP client to the I/O module, its flags, locks and outgoing queue.
// Lock order: stateLock before queueLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "device/event.h"
#include "device/host_lookup.h"
#include "device/link_clock.h"
#include "device/mutex.h"
#include "os/types.h"

class Device {
 public:
  // link is the number (links) of the link the byte came on.
  using RxByteCallback = int32_t (*)(uint8_t byte, uint32_t link, void* arg);
  using TickCallback = void (*)(void* arg);

  Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  int32_t Configure(const std::string& host, int32_t port, const std::string& preamble,
                    int32_t keepalivePeriodMs, const std::string& keepaliveMsg);
  int32_t Start();
  int32_t Connect();
  // logged false leaves out the "TX: %dB" line (a quiet request).
  int32_t Send(const std::string& message, bool logged = true);
  int32_t CloseSocket();
  int32_t Stop();
  // Adds message to txQueue and wakes the supervisor, which sends it at its
  // next tick. Any thread.
  void QueueMessage(const std::string& message);

  // Closes socket only while it is still the given handle, so a thread that
  // read from an old link never closes the one that replaced it. Returns
  // whether it closed it.
  // wakeSupervisor false leaves the wake to the caller, who has a line to
  // print first.
  bool CloseSocketIf(os::Socket expected, bool wakeSupervisor = true);

  // Brackets a recv or send on s. A handle that is closed while a call
  // still uses it would let the call reach whatever the system hands that
  // number to next (another of the host's sockets), so CloseSocket only
  // shuts the link down, which wakes the call, and the handle is closed when
  // the last such call is out. Acquire fails when s is no longer the link.
  bool AcquireSocket(os::Socket s);
  void ReleaseSocket();

  // Set by Configure on the host's thread before Start; read by the supervisor.
  std::string host;
  int32_t port = 49280;

  // Single words read by the link threads without a lock.
  std::atomic<bool> active{false};
  std::atomic<bool> connected{false};
  // Numbers the links: Connect adds 1 before it stores a new socket, so a
  // thread that reads socket and then links has the number of that socket's
  // link or a later one. The receive thread hands it on with every byte.
  std::atomic<uint32_t> links{0};
  std::atomic<os::Socket> socket{os::kInvalidSocket};
  // Calls in progress on a socket (receive thread, Send), and handles shut
  // down but not yet closed because of them; any thread.
  std::atomic<int> socketUsers{0};
  static constexpr int kRetiredSlots = 4;
  std::atomic<os::Socket> retiredSockets[kRetiredSlots] = {
      {os::kInvalidSocket}, {os::kInvalidSocket}, {os::kInvalidSocket}, {os::kInvalidSocket}};

  // Touched only by Start and Stop on the host's thread.
  os::ThreadHandle workerThread = os::kInvalidThread;
  os::ThreadHandle keepaliveThread = os::kInvalidThread;
  // Whether Start started the sockets library, so that Stop releases only
  // what it took and never the host's own use of it. Host's thread.
  bool socketsStarted = false;

  std::atomic<bool> stopRequested{false};
  std::atomic<bool> workerExited{true};
  std::atomic<bool> keepaliveExited{true};
  // Set first thing by Stop, cleared by Start: a Connect that made its socket
  // after Stop closed the old one gives up instead of blocking in connect().
  std::atomic<bool> stopping{false};

  Mutex stateLock;

  // Supervisor ticks since the keepalive went out, -1 when no reply is
  // awaited. The supervisor counts it up; the receive thread resets it.
  std::atomic<int32_t> keepalivePending{-1};
  // Set by the supervisor when a loud request goes out (see LinkSchedule);
  // taken by the receive side with the next whole frame, which is then told
  // to the host even when it repeats the last mask.
  std::atomic<bool> loudReplyDue{false};

  std::deque<std::string> txQueue;  // guarded by queueLock
  Mutex queueLock;

  // The system's host-name lookup, run by Connect on a thread of its own;
  // tests give a resolver of their own before Start.
  LookupFn lookup = os::LookupHost;
  // The lookup Connect waits for, so that Stop can make it give up.
  std::shared_ptr<HostLookup> lookupInFlight;  // guarded by lookupLock
  Mutex lookupLock;

  // Set by the owner before Start.
  RxByteCallback onRxByte = nullptr;
  void* onRxByteArg = nullptr;
  TickCallback onTick = nullptr;
  void* onTickArg = nullptr;

  int32_t keepalivePeriodMs = -1;
  std::string keepaliveMsg;
  std::string preamble;

  // The clock of both link threads; tests give their own before Start.
  LinkClock* clock = &DefaultLinkClock();
  // Wakes the supervisor: set when the link goes down on any thread, when a
  // message is queued and when Stop asks the threads to end.
  Event wake;
  // Set by the supervisor once onTick has looked at the current link (and
  // told the host it is up); cleared by Connect before it sets connected.
  // The receive thread reads only then, so that the host hears of a link
  // before its first bytes.
  std::atomic<bool> linkPolled{false};
  // Wakes the receive thread: set by the supervisor with linkPolled, and by
  // Stop.
  Event linkUp;
  // Set by each link thread right after its exit flag; Stop waits on them.
  Event workerDone;
  Event keepaliveDone;

 private:
  enum class LookupOutcome { kFound, kFailed, kStopped };
  // Looks host up on a thread of its own; gives up when Stop begins.
  LookupOutcome LookUp(os::SocketAddress* address, int* error);
  // Shuts s down and closes it now, or once the calls on it are out.
  void Retire(os::Socket s);
  void CloseRetired();
};
