// A stand-in for the eight-input I/O module: listens on 127.0.0.1, answers
// each 11-byte status request with one 16-byte frame of its inputs, and can
// be told at any time, from any thread, to misbehave the way a real module on
// a flaky LAN does. Tests link it as a library; tools/iosim/main.cc wraps it
// as the iosim program.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "os/types.h"

namespace iosim {

// The request the module answers: 0F 64, eight zero bytes, checksum 73.
extern const std::string kRequest;
inline constexpr int kFrameSize = 16;

// The reply frame for an input mask: odd offsets carry inputs 1..8 as 00/01.
std::string FrameFor(uint8_t mask);
// "0F 64 00 ..." for the log.
std::string Hex(const std::string& bytes);

class Simulator {
 public:
  using LogFn = std::function<void(const std::string& line)>;

  // log receives one line per event (received bytes in hex, bytes sent,
  // connections); it runs on the simulator's thread.
  explicit Simulator(LogFn log = nullptr);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Listens on 127.0.0.1:port (0 picks a free port) and starts serving.
  bool Start(uint16_t port = 0);
  // Closes the connection and the listener and ends the thread.
  void Stop();
  uint16_t Port() const;

  // Modes: they apply from the next event on.
  // With push on, a change also sends a frame of the new inputs unasked.
  void SetInputs(uint8_t mask);
  uint8_t Inputs() const;
  void SetSilent(bool on);            // requests are counted, never answered
  void SetCloseAfterAccept(bool on);  // FIN right after each accept
  void SetResetAfterAccept(bool on);  // RST right after each accept
  void SetCloseAfterRequests(int n);  // FIN after the n-th request of a connection; 0 = off
  void SetSilentAfterRequests(int n);  // answers only the first n requests of a connection; 0 = off
  void SetByteDelayMs(int ms);        // answers go out one byte per send, ms apart; 0 = off
  void SetDoubleFrames(bool on);      // two frames per answer, in one send
  void SetPush(bool on);              // a frame unasked at every change of the inputs
  // A module that ignores the peer's FIN: the connection stays open, nothing
  // more is sent on it, and it goes only with the next accept or Stop.
  void SetIgnoreFin(bool on);

  // Actions on the current connection, done on the simulator's thread.
  void CloseNow();
  void ResetNow();
  void Flood(int frames);                  // frames copies of the frame in one send
  void SendRaw(const std::string& bytes);  // e.g. garbage
  // Module switched off and on: closes listener and connection / listens again.
  void StopListening();
  void RestartListening();
  // Stops accepting and fills a listen backlog of 0 with a connection of its
  // own, so that a further connect to the port blocks in the SYN retries.
  void SetBacklogFull(bool on);

  // Counters since Start.
  int Connections() const;  // accepted
  int Requests() const;     // valid requests received
  int FramesSent() const;
  int BadBytes() const;  // bytes that were not part of a valid request
  bool HasConnection() const;
  // The current connection's peer has sent its FIN (seen with ignore-fin on).
  bool PeerFinished() const;
  bool Listening() const;
  bool BacklogFull() const;         // the filler holds the backlog now
  std::string LastRequest() const;  // bytes of the last valid request
  std::string Received() const;     // every byte of the current connection

  // Waits until pred() holds, re-checked at every event and every few ms;
  // timeout is a guard against a hang.
  bool WaitFor(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool WaitForConnections(int n, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool WaitForRequests(int n, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool WaitForFrames(int n, std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  void Run();
  void RunActions();
  void AcceptOne();
  void ReadSome();
  // With ignore-fin on: marks the peer finished and says so; false otherwise.
  bool KeepAfterFin();
  void Answer();
  void SendBytes(const std::string& bytes, int delayMs);
  bool OpenListener(int backlog);
  void CloseListener();
  // The connection that fills a backlog of 0, or kInvalidSocket; and the
  // end of it, once the backlog is raised again.
  os::Socket ConnectFiller();
  void DropFiller();
  void CloseConnection(bool reset, const char* why);
  void Post(std::function<void()> action);
  void Log(const std::string& line);
  void Changed();

  LogFn log_;
  std::thread thread_;

  // Everything below is guarded by mutex_. The sockets are used only on the
  // simulator's thread; other threads reach them through actions_.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  bool stopRequested_ = false;
  uint16_t port_ = 0;
  os::Socket listener_ = os::kInvalidSocket;
  os::Socket connection_ = os::kInvalidSocket;
  os::Socket filler_ = os::kInvalidSocket;  // the connection that fills the backlog
  bool listening_ = false;
  bool backlogFull_ = false;
  std::deque<std::function<void()>> actions_;

  uint8_t inputs_ = 0;
  bool silent_ = false;
  bool closeAfterAccept_ = false;
  bool resetAfterAccept_ = false;
  int closeAfterRequests_ = 0;
  int silentAfterRequests_ = 0;
  int byteDelayMs_ = 0;
  bool doubleFrames_ = false;
  bool push_ = false;
  bool ignoreFin_ = false;
  bool peerFinished_ = false;  // the current connection's peer sent its FIN

  int connections_ = 0;
  int requests_ = 0;
  int framesSent_ = 0;
  int badBytes_ = 0;
  int connectionRequests_ = 0;  // valid requests on the current connection
  std::string pending_;         // received bytes not yet matched
  std::string received_;
  std::string lastRequest_;
  bool sockets_ = false;  // the sockets library was started
};

}  // namespace iosim
