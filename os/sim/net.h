// The simulated network: stream sockets with Windows' numbers and manners
// (a read completes rather than becomes ready; closing a socket ends its
// pending read; a closed number may be handed out again at once), the
// module's side of each connection, and the name server.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os/sim/kernel.h"

namespace sim {

// Windows Sockets' numbers.
constexpr int kWsaOperationAborted = 995;
constexpr int kWsaNotSocket = 10038;
constexpr int kWsaShutdown = 10058;
constexpr int kWsaTimedOut = 10060;
constexpr int kWsaConnRefused = 10061;
constexpr int kWsaConnReset = 10054;
constexpr int kWsaHostNotFound = 11001;

// Whose a socket number is.
enum class Owner { kFree, kPlugin, kHost };

// A flag that wakes its waiters when set; manual-reset.
class Flag : public Waitable {
 public:
  bool Signalled() const override { return set; }
  void Raise() {
    set = true;
    Notify();
  }
  bool set = false;
};

struct Connection;

// The module's side: what a connect meets and what the plugin sends.
class Peer {
 public:
  enum class Answer { kAccept, kRefuse, kDrop };
  virtual ~Peer() = default;
  virtual Answer OnConnect(Connection* connection) = 0;
  virtual void OnData(Connection* connection, const std::string& bytes) = 0;
  // The plugin's side sent its FIN (a shutdown or a close).
  virtual void OnFin(Connection* connection) = 0;
};

// One overlapped read: started, then complete with bytes, 0 (the peer's
// FIN) or an error.
struct SimRead {
  Flag done;  // what the plugin sees: set in the issuing thread's context
  bool pending = false;
  bool completing = false;  // the system has finished it
  int result = 0;
  int error = 0;
  uint8_t bytes[64] = {};
  int socket = -1;
  uint64_t socketGeneration = 0;
  uint32_t issuer = 0;  // the fiber that started it
};

struct SimSocket {
  int number = -1;
  uint64_t generation = 0;
  Owner owner = Owner::kFree;
  uint32_t runOpenedBy = 0;  // the fiber that made it
  Connection* connection = nullptr;
  int connectOutcome = -1;  // -1 while under way
  bool connectStarted = false;
  Flag connectDone;
  std::deque<uint8_t> received;
  bool peerFin = false;
  int resetError = 0;
  bool shutDown = false;
  SimRead* read = nullptr;  // the read under way
};

struct Connection {
  uint32_t id = 0;
  int socket = -1;
  uint64_t socketGeneration = 0;
  Peer* peer = nullptr;
  bool pluginFin = false;  // the plugin's side has closed or shut down
  bool worldFin = false;
  bool reset = false;
  uint16_t port = 0;
  int64_t nextArrival = 0;  // what the module sends arrives in order
};

class Net {
 public:
  int64_t latencyUs = 200;
  // Split what the module sends into pieces that arrive apart.
  double pieceChance = 0;
  // A send that takes only part of its bytes.
  double partialSendChance = 0;
  // A cancel of a read that does not reach it (a layered provider).
  double cancelMissChance = 0;

  // The lowest free number, as Windows hands them out again.
  SimSocket* Open(Owner owner);
  // The socket under number, null when the number is free.
  SimSocket* Find(int number);
  // Frees the number; the pending read ends as aborted, and the peer hears
  // a FIN.
  void Close(SimSocket* socket);
  void ShutDown(SimSocket* socket);

  void Listen(uint32_t address, uint16_t port, Peer* peer);
  // The plugin's connect to address:port, answered after the latency.
  void Connect(SimSocket* socket, uint32_t address, uint16_t port);
  // The plugin's bytes on their way to the peer.
  void SendToPeer(SimSocket* socket, const std::string& bytes);
  // The read takes what has arrived, the FIN or the reset, if any.
  void TryComplete(SimSocket* socket);
  // Ends the read; the thread that issued it sees that when it next runs
  // (Windows completes a thread's overlapped I/O in that thread).
  void Complete(SimRead* read, int result, int error);

  // The world's side.
  void Send(Connection* connection, const std::string& bytes);
  void Fin(Connection* connection);
  void Reset(Connection* connection);

  // The name server: how a lookup of name goes.
  struct Lookup {
    int64_t delayUs = 0;
    bool stall = false;
    bool found = false;
    uint32_t address = 0;
    int error = kWsaHostNotFound;
  };
  std::function<Lookup(const std::string& name)> names;

  int startups = 0;  // the sockets library's count
  std::map<int, SimSocket*> sockets;  // open numbers
  std::vector<std::unique_ptr<SimSocket>> all;
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<std::unique_ptr<SimRead>> reads;

 private:
  // Calls fn at at with the plugin's socket of c, if it is still open.
  void AtPluginSide(Connection* c, int64_t at, std::function<void(SimSocket*)> fn);
  struct Listening {
    uint32_t address;
    uint16_t port;
    Peer* peer;
  };
  std::vector<Listening> listening_;
};

Net& N();

}  // namespace sim
