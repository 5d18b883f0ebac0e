// The TCP client to the I/O module: the state of its link that the two link
// threads and the host's threads share, the rules for it, and the operations
// the host's thread calls. One run of the link (LinkRun) at a time has
// threads: a Start while the last run is still ending makes the next run,
// which begins when the last one's end is finished.
//
// The ordering point of a stop: Stop sets `stopping` under linkLock, and
// every step that publishes a link (storing its socket, setting connected)
// does so under linkLock only while `stopping` is clear, as does every end
// of a link (taking the socket out, clearing connected). So either Stop sees
// the step and ends that link, or the step sees the stop and does not
// happen. The host hears a run's last state from the thread that finishes
// its end, once both its threads are out.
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

#include "common/atomic.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "common/event.h"
#include "common/mutex.h"
#include "device/host_lookup.h"
#include "device/link_clock.h"
#include "device/link_run.h"
#include "os/socket.h"
#include "os/types.h"

// Work of the owner's that the supervisor does beside the link's own, in the
// same wait (the settings file's follower). Supervisor thread; times on the
// link clock.
class LinkSideWork {
 public:
  virtual ~LinkSideWork() = default;
  // First thing on the supervisor thread of each run: what it waits for is
  // made there, since Windows ends the pending I/O of a thread that ends
  // (the host's thread that called Connect, or the last thread of the run
  // before).
  virtual void OnRunStart() {}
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
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // While a run is still ending, the values are kept for the next run and
  // take effect when it begins.
  int32_t Configure(const std::string& host, int32_t port, const std::string& preamble,
                    int32_t keepalivePeriodMs, const std::string& keepaliveMsg);
  // Starts a run: its two link threads. While the last run is still ending
  // (its Stop waits for it, gave up on it, or was called from one of its
  // host callbacks), the new run begins as soon as that end is finished.
  int32_t Start();
  // One attempt to link, on the supervisor thread (or a test's): it waits
  // for the lookup and the connect, a stop, or kConnectTimeoutUs, and does
  // the owner's side work meanwhile.
  int32_t Connect();
  // logged false leaves out the "TX: %dB" line (a quiet request). A message
  // goes out whole, or the link ends ("Device: socket send error").
  int32_t Send(const std::string& message, bool logged = true);
  // Ends the link: any thread, at once. The receive thread closes the handle.
  int32_t CloseSocket();
  // Ends the link if s is still its socket; whether it did. wakeSupervisor
  // false leaves the wake to the caller, who has a line to print first.
  bool CloseSocketIf(os::Socket s, bool wakeSupervisor = true);
  // Ends the run that is current when it is called and waits (2 s at most)
  // for its threads, whatever a later Start begins meanwhile. From a host
  // callback on a link thread it only asks: the run ends when the callback
  // has returned.
  int32_t Stop();
  // Adds message to txQueue and wakes the supervisor, which sends it at its
  // next tick. Any thread.
  void QueueMessage(const std::string& message);
  // Whether a run has not finished its end yet (its threads may be running).
  bool Running() const { return run_.load() != nullptr; }
  // Whether a run is going that no Stop has ended: a second Start now
  // changes nothing.
  bool Live();
  // The host's gate (HostGateSet), device a Device: shut for the threads of
  // a run whose Stop gave up on them, which then also leave the owner's
  // callbacks alone (what those would tell is never heard); every other
  // thread passes.
  static bool GateOpen(void* device);
  // Whether the caller is one of the link threads (inside a host callback):
  // a Disconnect there cannot wait for its own end.
  bool OnLinkThread() const;
  // On the supervisor thread (from sideWork): the link moves to another
  // module at once: the old link ends (or an attempt in progress is given
  // up), and the supervisor connects to the new address as soon as sideWork
  // returns.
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
  void ReleaseSocket();

  // Whether the sockets library was started by a run, so that it is
  // released once, and never the host's own use of it. Written under
  // lifecycleLock.
  Atomic<bool> socketsStarted{false};

  // ---- The settings of the current run ----
  // Written when a run begins (no link thread runs), or on the supervisor by
  // MoveTo and SetKeepalivePeriod; read by the supervisor, and
  // keepalivePeriodMs by the receive side.
  std::string host;
  int32_t port = 49280;
  Atomic<int32_t> keepalivePeriodMs{-1};
  std::string keepaliveMsg;
  std::string preamble;

  // ---- The link: one writer each, or linkLock ----
  // Cleared by Stop (under linkLock), set when a run begins; the supervisor
  // does link work only while it is set.
  Atomic<bool> active{false};
  // Set by Connect, cleared by every end of a link; both under linkLock,
  // together with socket. Read by anyone without the lock.
  Atomic<bool> connected{false};
  // Numbers the links: Connect adds 1 (under linkLock) as it stores a new
  // socket, so a thread that reads socket and then links has the number of
  // that socket's link or a later one. The receive thread hands it on with
  // every byte.
  Atomic<uint32_t> links{0};
  // The current link's socket; invalid while the link is down. Stored by
  // Connect and taken out by every end of a link, under linkLock.
  Atomic<os::Socket> socket{os::kInvalidSocket};
  // Whether Stop has ended the link work: guarded by linkLock; set by Stop,
  // cleared when a run begins.
  bool stopping = false;
  // Tells both link threads to leave their loops: set by Stop once its
  // lines are out; cleared when a run begins.
  Atomic<bool> stopRequested{false};

  // Supervisor ticks since the keepalive went out, -1 when no reply is
  // awaited. The supervisor counts it up; the receive thread resets it.
  Atomic<int32_t> keepalivePending{-1};
  // Set by the supervisor when a loud request goes out (see LinkSchedule);
  // taken by the receive side with the next whole frame, which is then told
  // to the host even when it repeats the last mask.
  Atomic<bool> loudReplyDue{false};
  // Set by the supervisor once onTick has looked at the current link (and
  // told the host it is up); cleared by Connect before it sets connected.
  // The receive thread reads only then, so that the host hears of a link
  // before its first bytes.
  Atomic<bool> linkPolled{false};

  std::deque<std::string> txQueue;  // guarded by queueLock
  Mutex queueLock;

  // ---- Set by the owner before Start, or by a test ----
  // The system's host-name lookup, run by Connect on a thread of its own.
  LookupFn lookup = os::LookupHost;
  RxByteCallback onRxByte = nullptr;
  void* onRxByteArg = nullptr;
  TickCallback onTick = nullptr;
  void* onTickArg = nullptr;
  // Called just before a run's threads start, on whichever thread starts
  // them, with no thread of the link running (under lifecycleLock): the
  // owner's reset of what the threads use. Must not call the host.
  TickCallback onStart = nullptr;
  void* onStartArg = nullptr;
  // Called once a run has ended, both its threads out, by the thread that
  // finishes its end (its Stop, or the last of its threads after a Stop from
  // a callback), with no lock held and before the next run begins: the
  // owner tells the host the link's last state. Not called for a run whose
  // Stop gave up: the next whole Stop tells it (its own end calls this).
  TickCallback onEnd = nullptr;
  void* onEndArg = nullptr;
  // Work of the owner's beside the link's own, in the supervisor's waits.
  LinkSideWork* sideWork = nullptr;
  // The clock of both link threads.
  LinkClock* clock = &DefaultLinkClock();

  // Wakes the supervisor: set when the link goes down on any thread, when a
  // message is queued and when Stop asks the threads to end.
  Event wake;
  // Wakes the receive thread: a new link, the link polled, the link ended,
  // Stop.
  Event receiveWake;

 private:
  friend void WorkerProc(void* arg);
  friend void ConnKeepaliveProc(void* arg);
  friend class LinkReader;

  enum class LookupOutcome { kFound, kFailed, kStopped, kMoved };
  // One attempt at the current address.
  int32_t ConnectOnce();
  // The supervisor's wait inside a connect or a lookup: for handle, a wake,
  // the side work or deadlineUs. LinkClock::kDeadline, 1 (handle), or
  // kWoken; kMoved once the side work moved the link (the attempt is then
  // given up).
  static constexpr int kMoved = -2;
  int WaitInAttempt(int64_t deadlineUs, os::WaitHandle handle);
  // Looks host up on a thread of its own, waiting for it or a stop.
  LookupOutcome LookUp(os::SocketAddress* address, int* error);
  // Connects s, waiting for the outcome, a stop or the time-out: 0 linked,
  // -1 stopped, kMoved, or the error.
  int ConnectSocket(os::Socket s, const os::SocketAddress& address);
  // Gives s to the receive thread, or, with none running, closes an older
  // socket that no thread took.
  void HandOff(os::Socket s, uint32_t link);
  // The receive thread's side: the socket handed to it, if any.
  bool TakeHandOff(os::Socket* s, uint32_t* link);
  // Takes the link out of socket (all of it, or only if it is s) and clears
  // connected, under linkLock; what was taken.
  os::Socket TakeLink(os::Socket only = os::kInvalidSocket);
  // What follows the end of the link on s: the receive thread is told (or
  // with none running, s is closed here) and the supervisor woken.
  void Ended(os::Socket s, bool wakeSupervisor = true);
  // Closes a link's socket once no call uses it; never while the receive
  // thread may use it.
  void CloseWhenUnused(os::Socket s);
  void WaitUntilUnused();

  // Under lifecycleLock: begins run (its settings into the fields, the
  // sockets library, its two threads) and makes it the current run. False
  // with *line when the sockets library did not start.
  bool BeginLocked(LinkRun* run, std::string* line);
  // Each link thread's last act; the last of a run's two may finish its end.
  void ThreadEnded(LinkRun* run, Atomic<bool>& exited, Event& done,
                   Atomic<os::ThreadId>& id);
  // Tells the host (onEnd, when told), then lets the run go and begins the
  // next one, if a Start made it. By the one thread that took the end.
  void FinishEnd(LinkRun* run, bool tell);
  static void Unref(LinkRun* run);
  // Under lifecycleLock, with no run current: a run with no threads, made
  // current so that a Start waits for its end.
  LinkRun* EmptyRunLocked();
  // Stop's end of the link, if run is still the current run.
  void EndLinkOf(LinkRun* run);
  // Tells the host the link's last state through the end of an empty run,
  // unless a run is current (which tells its own).
  void TellEnd();

  // ---- Lifecycle: the runs ----
  // Guards the start and end of runs: run_ and next_ (written only under
  // it), pending settings, socketsStarted, a run's thread handles. Held only
  // for a few instructions, never while the host is called or anything
  // waits.
  Mutex lifecycleLock;
  // The run whose end is not finished yet (null when none).
  Atomic<LinkRun*> run_{nullptr};
  // A run that a Start made while run_ was ending; it begins when run_'s
  // end is finished. A Stop meanwhile drops it.
  LinkRun* next_ = nullptr;
  // The settings for the next run (Configure).
  LinkRun::Settings config_;
  // Each link thread's id while it runs (0 otherwise): a host thread may get
  // the number of one that has ended.
  Atomic<os::ThreadId> workerId{0};
  Atomic<os::ThreadId> keepaliveId{0};

  // The ordering point between a stop and the steps that publish a link
  // (see the top of this file). Held for those few instructions only.
  Mutex linkLock;

  // The socket handed from the supervisor to the receive thread.
  Mutex handoffLock;
  os::Socket handoff = os::kInvalidSocket;  // guarded by handoffLock
  uint32_t handoffLink = 0;                 // guarded by handoffLock
  bool receiverRunning = false;             // guarded by handoffLock

  // One word for a link's socket, any thread: the calls in progress on it
  // (AcquireSocket) in the bits of kSocketUserMask, and above them the
  // closers waiting for those calls to end, kSocketCloser each. The last
  // user out sets socketUnused only when a closer waits, so that a plain
  // send costs no system call for it.
  static constexpr int32_t kSocketUserMask = 0xFFFF;
  static constexpr int32_t kSocketCloser = 0x10000;
  Atomic<int32_t> socketUsers{0};
  Event socketUnused;

  // The receive thread's read, for ReplyMayBeWaiting: set and cleared by
  // the receive thread, looked at by the supervisor under a socket use.
  Atomic<os::SocketRead*> rxRead{nullptr};
  // The receive thread holds bytes it has not handed on yet.
  Atomic<bool> rxBusy{false};

  Mutex sendLock;  // one send at a time on the link

  // What MoveTo and SetKeepalivePeriod leave for the supervisor: a connect
  // to the new address, a new period for its schedule. Supervisor only.
  bool connectNow = false;
  bool periodChanged = false;
};
