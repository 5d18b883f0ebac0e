// The TCP client to the I/O module: its settings, the link's state that the
// two link threads share, and the operations the host's thread calls.
//
// Who owns what: the supervisor thread makes each link (lookup, connect,
// preamble) and then hands its socket to the receive thread, which owns it
// from then on: only the receive thread ends the read on it and closes it.
// Any thread may end the link (CloseSocket): that takes the socket out of
// `socket` and wakes the receive thread, which then closes the handle once no
// send uses it. No thread ever closes a socket that another may be passing to
// a call, and no thread waits in a call that only another thread can end.
// No lock here is held while the host is called or while anything waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "common/event.h"
#include "common/mutex.h"
#include "device/host_lookup.h"
#include "device/link_clock.h"
#include "os/socket.h"
#include "os/types.h"

// Work of the owner's that the supervisor does beside the link's own, in the
// same wait (the settings file's follower). Supervisor thread; times on the
// link clock.
class LinkSideWork {
 public:
  virtual ~LinkSideWork() = default;
  // What to wait for; os::kNoWaitHandle for nothing.
  virtual os::WaitHandle Handle() = 0;
  virtual void OnSignaled(int64_t nowUs) = 0;
  // When OnDue is due; LinkClock::kNever for never.
  virtual int64_t NextDueUs() = 0;
  virtual void OnDue(int64_t nowUs) = 0;
};

class Device {
 public:
  // link is the number (links) of the link the byte came on.
  using RxByteCallback = int32_t (*)(uint8_t byte, uint32_t link, void* arg);
  using TickCallback = void (*)(void* arg);

  // How long a connect may take before the attempt is given up as
  // "Connection failed, WSA error 10060" (WSAETIMEDOUT): long enough for two
  // lost SYNs on a busy network, and half the 20 s between attempts, so that
  // a module that is switched off never holds up the schedule.
  static constexpr int64_t kConnectTimeoutUs = 10000000;

  Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // While threads of an earlier run are still ending, the values are kept
  // and take effect when Start's link begins.
  int32_t Configure(const std::string& host, int32_t port, const std::string& preamble,
                    int32_t keepalivePeriodMs, const std::string& keepaliveMsg);
  // Starts the two link threads. While those of an earlier run are still
  // ending (a host callback that has not returned yet), they start as soon
  // as the last of them has ended.
  int32_t Start();
  // One attempt to link, on the supervisor thread (or a test's): it waits
  // for the lookup and the connect, a stop, or kConnectTimeoutUs.
  int32_t Connect();
  // logged false leaves out the "TX: %dB" line (a quiet request).
  int32_t Send(const std::string& message, bool logged = true);
  // Ends the link: any thread, at once. The receive thread closes the handle.
  int32_t CloseSocket();
  // Ends the link if s is still its socket; whether it did. wakeSupervisor
  // false leaves the wake to the caller, who has a line to print first.
  bool CloseSocketIf(os::Socket s, bool wakeSupervisor = true);
  int32_t Stop();
  // Adds message to txQueue and wakes the supervisor, which sends it at its
  // next tick. Any thread.
  void QueueMessage(const std::string& message);
  // Whether either link thread is still running.
  bool Running() const { return threadsRunning > 0; }
  // Whether the caller is one of the link threads (inside a host callback):
  // a Disconnect there cannot wait for its own end.
  bool OnLinkThread() const;
  // On the supervisor thread (from sideWork): the link moves to another
  // module at once: the old link ends, and the supervisor connects to the
  // new address as soon as sideWork returns.
  void MoveTo(const std::string& host, int32_t port);
  // On the supervisor thread (from sideWork): a new period between
  // requests, from the next request on.
  void SetKeepalivePeriod(int32_t keepalivePeriodMs);
  // Whether bytes of the module wait to be read on the current link: a
  // reply time-out is never judged while they do. Supervisor thread.
  bool ReplyMayBeWaiting();

  // Brackets a call on s (a send, a look at its buffer): the receive thread
  // closes a socket only once no call uses it. False when s is no longer the
  // link.
  bool AcquireSocket(os::Socket s);
  void ReleaseSocket() { --socketUsers; }

  // Set by Configure on the host's thread while no link thread runs, or by
  // MoveTo on the supervisor; read by the supervisor.
  std::string host;
  int32_t port = 49280;

  // Single words read by the link threads without a lock.
  std::atomic<bool> active{false};
  std::atomic<bool> connected{false};
  // Numbers the links: Connect adds 1 before it stores a new socket, so a
  // thread that reads socket and then links has the number of that socket's
  // link or a later one. The receive thread hands it on with every byte.
  std::atomic<uint32_t> links{0};
  // The current link's socket; invalid while the link is down.
  std::atomic<os::Socket> socket{os::kInvalidSocket};
  // Calls in progress on a link's socket (AcquireSocket); any thread.
  std::atomic<int> socketUsers{0};

  // Touched only under lifecycleLock.
  os::ThreadHandle workerThread = os::kInvalidThread;
  os::ThreadHandle keepaliveThread = os::kInvalidThread;
  // Whether Start started the sockets library, so that it is released once,
  // and never the host's own use of it.
  bool socketsStarted = false;

  std::atomic<bool> stopRequested{false};
  std::atomic<bool> workerExited{true};
  std::atomic<bool> keepaliveExited{true};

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

  // Set by the owner before Start.
  RxByteCallback onRxByte = nullptr;
  void* onRxByteArg = nullptr;
  TickCallback onTick = nullptr;
  void* onTickArg = nullptr;
  // Called just before the link threads start, on whichever thread starts
  // them, with no thread of the link running: the owner's reset of what the
  // threads use. Must not call the host.
  TickCallback onStart = nullptr;
  void* onStartArg = nullptr;

  // Set by Configure, or on the supervisor thread; read by the receive side.
  std::atomic<int32_t> keepalivePeriodMs{-1};
  std::string keepaliveMsg;
  std::string preamble;

  // Set by the owner while no link thread runs.
  LinkSideWork* sideWork = nullptr;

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
  // Wakes the receive thread: a new link, the link polled, the link ended,
  // Stop.
  Event receiveWake;
  // Set by each link thread as its last act, manual-reset so that every
  // Stop waiting for it wakes; reset by Start.
  Event workerDone{true};
  Event keepaliveDone{true};

 private:
  friend void WorkerProc(void* arg);
  friend void ConnKeepaliveProc(void* arg);
  friend class LinkReader;

  struct Config {
    std::string host;
    int32_t port;
    std::string preamble;
    int32_t keepalivePeriodMs;
    std::string keepaliveMsg;
  };
  enum class LookupOutcome { kFound, kFailed, kStopped };
  // Looks host up on a thread of its own, waiting for it or a stop.
  LookupOutcome LookUp(os::SocketAddress* address, int* error);
  // Connects s, waiting for the outcome, a stop or the time-out: 0 linked,
  // -1 stopped, or the error.
  int ConnectSocket(os::Socket s, const os::SocketAddress& address);
  // Gives s to the receive thread, or, with none running, closes an older
  // socket that no thread took.
  void HandOff(os::Socket s, uint32_t link);
  // The receive thread's side: the socket handed to it, if any.
  bool TakeHandOff(os::Socket* s, uint32_t* link);
  // What follows the end of the link on s: the receive thread is told (or
  // with none running, s is closed here) and the supervisor woken.
  void Ended(os::Socket s, bool wakeSupervisor = true);
  // Closes a link's socket once no call uses it; never while the receive
  // thread may use it.
  void CloseWhenUnused(os::Socket s);
  void WaitUntilUnused();
  // Under lifecycleLock: the two threads of a run. False with *line when
  // the sockets library did not start.
  bool StartThreadsLocked(std::string* line);
  // Each link thread's last act; the last of the two may start the next run
  // or finish a stop that nobody waits for.
  void ThreadEnded(std::atomic<bool>& exited, Event& done, std::atomic<os::ThreadId>& id);
  // What Stop leaves once the threads have ended: thread handles, a socket
  // never taken, the sockets library. Under lifecycleLock.
  void ReleaseRunLocked();

  // Guards the start and end of runs: the thread handles, socketsStarted,
  // restartWanted, cleanupOnExit, pendingConfig. Held only for a few
  // instructions, never while the host is called or anything waits.
  Mutex lifecycleLock;
  // Each link thread's id while it runs (0 otherwise): a host thread may get
  // the number of one that has ended.
  std::atomic<os::ThreadId> workerId{0};
  std::atomic<os::ThreadId> keepaliveId{0};
  std::atomic<int> threadsRunning{0};  // down to 0 under lifecycleLock
  std::atomic<int> threadsAlive{0};    // down to 0 before the last one's last callback
  bool restartWanted = false;   // Start came while the last run was ending
  bool cleanupOnExit = false;   // the last thread releases the run itself
  bool publishOnExit = false;   // ... and tells the host the link is down
  std::unique_ptr<Config> pendingConfig;

  // The socket handed from the supervisor to the receive thread.
  Mutex handoffLock;
  os::Socket handoff = os::kInvalidSocket;  // guarded by handoffLock
  uint32_t handoffLink = 0;                 // guarded by handoffLock
  bool receiverRunning = false;             // guarded by handoffLock

  // The receive thread's read, for ReplyMayBeWaiting: set and cleared by
  // the receive thread, looked at by the supervisor under a socket use.
  std::atomic<os::SocketRead*> rxRead{nullptr};
  // The receive thread holds bytes it has not handed on yet.
  std::atomic<bool> rxBusy{false};

  Mutex sendLock;  // one send at a time on the link

  // What MoveTo and SetKeepalivePeriod leave for the supervisor's loop: a
  // connect to the new address, a new period for its schedule. Supervisor
  // thread only.
  bool connectNow = false;
  bool periodChanged = false;
};
