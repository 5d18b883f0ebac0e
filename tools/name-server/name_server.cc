#include "tools/name-server/name_server.h"

#include <cctype>
#include <vector>

#include "os/datagram.h"
#include "os/listener.h"
#include "os/socket.h"

namespace {

struct Query {
  os::DatagramPeer from;
  std::string bytes;
};

constexpr size_t kHeader = 12;

// The length of the question section after the header (name, type, class),
// or 0 when the query is cut short.
size_t QuestionLength(const std::string& query) {
  size_t at = kHeader;
  while (at < query.size() && query[at] != 0) at += 1 + static_cast<uint8_t>(query[at]);
  at += 1 + 4;
  return at <= query.size() ? at - kHeader : 0;
}

// The question's name as dotted text in lower case ("" when cut short).
std::string QuestionName(const std::string& query) {
  std::string name;
  size_t at = kHeader;
  while (at < query.size() && query[at] != 0) {
    size_t length = static_cast<uint8_t>(query[at]);
    if (at + 1 + length > query.size()) return "";
    if (!name.empty()) name += '.';
    for (size_t i = 0; i < length; ++i) {
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(query[at + 1 + i])));
    }
    at += 1 + length;
  }
  return name;
}

// The response to query: its header and question, then 127.0.0.1 for a
// question of type A (any other type gets no record), or "no such name".
std::string Response(const std::string& query, NameServer::Answer answer) {
  size_t question = QuestionLength(query);
  std::string out = query.substr(0, kHeader + question);
  out[2] = static_cast<char>(out[2] | 0x80);  // a response, the query's opcode and RD
  bool loopback = answer == NameServer::Answer::kLoopback;
  out[3] = static_cast<char>(loopback ? 0x80 : 0x83);  // recursion available; no error / NXDOMAIN
  const bool typeA = question >= 4 && out[kHeader + question - 4] == 0 &&
                     out[kHeader + question - 3] == 1;
  const int answers = loopback && typeA ? 1 : 0;
  out.replace(4, 8, std::string("\x00\x01\x00", 3) + static_cast<char>(answers) +
                        std::string(4, '\0'));  // one question, the answers, nothing else
  if (answers == 1) {
    // A pointer to the question's name, type A, class IN, TTL 0, 4 bytes.
    out += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x00\x00\x04\x7F\x00\x00\x01", 16);
  }
  return out;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool Reply(os::Socket socket, const std::string& query, const os::DatagramPeer& to,
           NameServer::Answer answer) {
  std::string response = Response(query, answer);
  return os::DatagramSend(socket, response.data(), static_cast<int>(response.size()), to);
}

}  // namespace

NameServer::NameServer(const std::string& name, Answer answer)
    : name_(Lower(name)), answer_(answer) {
  sockets_ = os::SocketsStartup() == 0;
  socket_ = os::DatagramBindLoopback(53);
  bound_ = socket_ != os::kInvalidSocket;
  if (bound_) reader_ = std::thread([this] { Serve(); });
}

NameServer::~NameServer() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (socket_ != os::kInvalidSocket) os::SocketClose(socket_);
  if (sockets_) os::SocketsCleanup();
}

// The reader's thread: reads, holds, and answers what the answer of the
// moment allows.
void NameServer::Serve() {
  std::vector<Query> held;
  while (!stop_) {
    if (os::SocketWaitReadable(socket_, 20)) {
      Query query{};
      char bytes[512];
      int got = os::DatagramReceive(socket_, bytes, sizeof bytes, &query.from);
      if (got >= static_cast<int>(kHeader)) {
        query.bytes.assign(bytes, static_cast<size_t>(got));
        if (QuestionLength(query.bytes) == 0) continue;
        if (QuestionName(query.bytes) != name_) {
          // Not the name this server plays: "no such name", uncounted.
          Reply(socket_, query.bytes, query.from, Answer::kNoSuchName);
          continue;
        }
        ++queries_;
        held.push_back(query);
        if (answer_ == Answer::kNone) ++unanswered_;
      }
    }
    const Answer answer = answer_;
    if (answer == Answer::kNone) continue;
    for (const Query& query : held) answered_ += Reply(socket_, query.bytes, query.from, answer);
    held.clear();
  }
}
