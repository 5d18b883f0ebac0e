#include "tests/support/name_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

struct Query {
  sockaddr_in from;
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

}  // namespace

NameServer::NameServer(Answer answer) : answer_(answer) {
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bound_ = socket_ >= 0 &&
           bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (bound_) reader_ = std::thread([this] { Serve(); });
}

NameServer::~NameServer() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (socket_ >= 0) close(socket_);
}

// The reader's thread: reads, holds, and answers what the answer of the
// moment allows.
void NameServer::Serve() {
  std::vector<Query> held;
  while (!stop_) {
    pollfd ready{socket_, POLLIN, 0};
    if (poll(&ready, 1, 20) > 0) {
      Query query{};
      socklen_t length = sizeof query.from;
      char bytes[512];
      ssize_t got = recvfrom(socket_, bytes, sizeof bytes, 0,
                             reinterpret_cast<sockaddr*>(&query.from), &length);
      if (got >= static_cast<ssize_t>(kHeader)) {
        ++queries_;
        query.bytes.assign(bytes, static_cast<size_t>(got));
        if (QuestionLength(query.bytes) > 0) held.push_back(query);
        if (answer_ == Answer::kNone) ++unanswered_;
      }
    }
    const Answer answer = answer_;
    if (answer == Answer::kNone) continue;
    for (const Query& query : held) {
      std::string response = Response(query.bytes, answer);
      if (sendto(socket_, response.data(), response.size(), 0,
                 reinterpret_cast<const sockaddr*>(&query.from), sizeof query.from) > 0) {
        ++answered_;
      }
    }
    held.clear();
  }
}
