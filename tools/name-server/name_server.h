// A name server on 127.0.0.1:53, where lookups go inside the test's network
// namespace (scripts/netns.sh). It reads every query and answers as told:
// not at all (the queries are held), "no such name", or 127.0.0.1 for every
// name. A change of answer applies to the queries held and to later ones, so
// a test can let the first lookup through and leave a later one unanswered,
// or answer a lookup only when it is done with it. Tests and the bench link
// it; it is no program of its own.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "os/types.h"

class NameServer {
 public:
  enum class Answer { kNone, kNoSuchName, kLoopback };

  explicit NameServer(Answer answer = Answer::kNone);
  ~NameServer();
  NameServer(const NameServer&) = delete;
  NameServer& operator=(const NameServer&) = delete;

  // False when 127.0.0.1:53 is taken.
  bool Bound() const { return bound_; }
  void SetAnswer(Answer answer) { answer_ = answer; }
  int Queries() const { return queries_; }   // read since the start
  int Answered() const { return answered_; }  // answers sent
  // Queries read while the answer was kNone.
  int Unanswered() const { return unanswered_; }

 private:
  void Serve();

  os::Socket socket_ = os::kInvalidSocket;
  bool bound_ = false;
  bool sockets_ = false;  // the sockets library was started
  std::atomic<bool> stop_{false};
  std::atomic<Answer> answer_;
  std::atomic<int> queries_{0};
  std::atomic<int> answered_{0};
  std::atomic<int> unanswered_{0};
  std::thread reader_;
};
