/*
 * Models stream connections between simulated sockets and Peer objects, with each arrival carried
 * by a kernel timer. What the plugin does reaches the peer's OnConnect, OnData or OnFin after
 * latencyUs; what a peer sends goes through AtPluginSide into the socket's state, and TryComplete
 * then hands it to the read under way. Timers hold a number and generation or a connection id, not
 * a socket pointer, because a socket may close before they fire.
 */
#include "os/sim/net.h"

#include <algorithm>

namespace sim {

namespace {
std::unique_ptr<Net> net;
}

Net& N() {
  if (!net) net.reset(new Net());
  return *net;
}

SimSocket* Net::Open(Owner owner) {
  // Numbers are multiples of 4: with 4 and 12 open, the next is 8.
  int number = 4;
  while (sockets.count(number) != 0) number += 4;
  all.emplace_back(new SimSocket());
  SimSocket* s = all.back().get();
  s->number = number;
  // all only grows here, so its size gives each socket its own generation, and a closed one stays
  // at its address. By the generation a late event tells a socket from a later one under the same
  // number.
  s->generation = all.size();
  s->owner = owner;
  s->runOpenedBy = K().Current();
  sockets[number] = s;
  K().Trace("socket %d opened (%s)", number, owner == Owner::kHost ? "host" : "plugin");
  return s;
}

SimSocket* Net::Find(int number) {
  auto it = sockets.find(number);
  return it == sockets.end() ? nullptr : it->second;
}

void Net::Complete(SimRead* read, int result, int error) {
  // completing is set at once while done may be raised later, so a second end of the same read is
  // ignored and the first result stands.
  if (!read->pending || read->completing) return;
  read->completing = true;
  read->result = result;
  read->error = error;
  if (read->issuer == K().Current()) {
    read->done.Raise();
  } else {
    K().QueueApc(read->issuer, [read] { read->done.Raise(); });
  }
}

void Net::ShutDown(SimSocket* s) {
  s->shutDown = true;
  Connection* c = s->connection;
  if (c == nullptr || c->pluginFin) return;
  c->pluginFin = true;
  const uint32_t id = c->id;
  K().At(K().Now() + latencyUs, [this, id] {
    // Ids start at 1 and connections only grows here, so id 1 is entry 0.
    Connection* c = connections[id - 1].get();
    if (c->peer != nullptr && !c->reset) c->peer->OnFin(c);
  });
}

// The read ends before the number is freed. Setting the connection's socket to -1 turns later
// Send, Fin and Reset into no-ops, and raising connectDone wakes whoever still waits for the
// connect.
void Net::Close(SimSocket* s) {
  K().Trace("socket %d closed", s->number);
  if (s->read != nullptr) Complete(s->read, -1, kWsaOperationAborted);
  s->read = nullptr;
  ShutDown(s);
  if (s->connection != nullptr) s->connection->socket = -1;
  s->owner = Owner::kFree;
  sockets.erase(s->number);
  s->connectDone.Raise();
}

void Net::Listen(uint32_t address, uint16_t port, Peer* peer) {
  listening_.push_back(Listening{address, port, peer});
}

void Net::Connect(SimSocket* s, uint32_t address, uint16_t port) {
  s->connectStarted = true;
  const int number = s->number;
  const uint64_t generation = s->generation;
  Peer* peer = nullptr;
  for (const Listening& l : listening_) {
    // The loop does not stop at a match: of several entries for one address and port, the last
    // added wins.
    if (l.address == address && l.port == port) peer = l.peer;
  }
  K().At(K().Now() + latencyUs, [this, number, generation, peer, port, address] {
    SimSocket* s = Find(number);
    if (s == nullptr || s->generation != generation) return;  // closed meanwhile
    connections.emplace_back(new Connection());
    Connection* c = connections.back().get();
    c->id = static_cast<uint32_t>(connections.size());
    c->socket = number;
    c->socketGeneration = generation;
    c->peer = peer;
    c->port = port;
    // No one at a loopback port refuses at once; an address off this
    // machine is not reached at all.
    Peer::Answer answer = peer != nullptr         ? peer->OnConnect(c)
                          : (address >> 24) == 127 ? Peer::Answer::kRefuse
                                                   : Peer::Answer::kDrop;
    if (answer == Peer::Answer::kDrop) {
      // Lost SYNs: Windows itself gives up after some 21 s.
      c->peer = nullptr;
      K().At(K().Now() + 21000000, [this, number, generation] {
        SimSocket* s = Find(number);
        if (s == nullptr || s->generation != generation || s->connectOutcome != -1) return;
        s->connectOutcome = kWsaTimedOut;
        s->connectDone.Raise();
      });
      return;
    }
    if (answer == Peer::Answer::kRefuse) {
      c->peer = nullptr;
      s->connectOutcome = kWsaConnRefused;
    } else {
      s->connection = c;
      s->connectOutcome = 0;
    }
    K().Trace("connect of socket %d: %d", number, s->connectOutcome);
    s->connectDone.Raise();
  });
}

void Net::SendToPeer(SimSocket* s, const std::string& bytes) {
  Connection* c = s->connection;
  if (c == nullptr || c->peer == nullptr) return;
  const uint32_t id = c->id;
  K().At(K().Now() + latencyUs, [this, id, bytes] {
    Connection* c = connections[id - 1].get();
    if (c->peer != nullptr && !c->reset) c->peer->OnData(c, bytes);
  });
}

void Net::TryComplete(SimSocket* s) {
  SimRead* read = s->read;
  if (read == nullptr || read->completing) return;
  // Bytes come before an error or a FIN, at most 64 to a read: 100 bytes need two reads, 64 and
  // then 36.
  if (!s->received.empty()) {
    int n = 0;
    while (n < 64 && !s->received.empty()) {
      read->bytes[n++] = s->received.front();
      s->received.pop_front();
    }
    Complete(read, n, 0);
  } else if (s->resetError != 0) {
    Complete(read, -1, s->resetError);
  } else if (s->peerFin) {
    Complete(read, 0, 0);
  }
}

void Net::AtPluginSide(Connection* c, int64_t at, std::function<void(SimSocket*)> fn) {
  const uint64_t generation = c->socketGeneration;
  const int number = c->socket;
  K().At(at, [this, number, generation, fn] {
    // Nothing arrives at a socket closed meanwhile, whatever took its number.
    SimSocket* s = Find(number);
    if (s != nullptr && s->generation == generation) fn(s);
  });
}

void Net::Send(Connection* c, const std::string& bytes) {
  if (c->worldFin || c->reset || c->socket < 0) return;
  // Not before what was sent earlier: at 1300 with latency 200 and nextArrival 1700, the first
  // piece is due at 1700, not 1500.
  int64_t at = std::max(K().Now() + latencyUs, c->nextArrival);
  // In pieces: each arrives a little after the one before it.
  size_t from = 0;
  while (from < bytes.size()) {
    size_t n = bytes.size() - from;
    if (n > 1 && K().Rng().Chance(pieceChance)) n = static_cast<size_t>(K().Rng().Between(1, n - 1));
    std::string piece = bytes.substr(from, n);
    AtPluginSide(c, at, [this, piece](SimSocket* s) {
      s->received.insert(s->received.end(), piece.begin(), piece.end());
      TryComplete(s);
    });
    from += n;
    at += K().Rng().Between(0, 3000);
  }
  c->nextArrival = at;
}

void Net::Fin(Connection* c) {
  if (c->worldFin || c->reset || c->socket < 0) return;
  c->worldFin = true;
  // After the bytes sent before it.
  AtPluginSide(c, std::max(K().Now() + latencyUs, c->nextArrival), [this](SimSocket* s) {
    s->peerFin = true;
    TryComplete(s);
  });
}

void Net::Reset(Connection* c) {
  if (c->reset || c->socket < 0) return;
  // Takes effect at once on the other direction: the plugin's bytes or FIN still on their way are
  // not delivered.
  c->reset = true;
  AtPluginSide(c, K().Now() + latencyUs, [this](SimSocket* s) {
    s->resetError = kWsaConnReset;
    // TryComplete hands out bytes before the error, so the unread ones are dropped first.
    s->received.clear();
    TryComplete(s);
  });
}

}  // namespace sim
