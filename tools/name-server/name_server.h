// A name server on 127.0.0.1:53, where lookups go inside the test's network
// namespace (scripts/netns.sh). It reads every query for its one name and
// answers as told: not at all (the queries are held), "no such name", or
// 127.0.0.1. A change of answer applies to the queries held and to later
// ones, so a test can let the first lookup through and leave a later one
// unanswered, or answer a lookup only when it is done with it. Any other
// name is "no such name" at once, as for a lookup with no server at all, so
// that tests running beside it see no change. Tests and the bench link it;
// it is no program of its own.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "os/types.h"

class NameServer {
 public:
  enum class Answer { kNone, kNoSuchName, kLoopback };

  // name as a lookup asks for it, e.g. "gpio-module.lan" (any case).
  explicit NameServer(const std::string& name, Answer answer = Answer::kNone);
  ~NameServer();
  NameServer(const NameServer&) = delete;
  NameServer& operator=(const NameServer&) = delete;

  // False when 127.0.0.1:53 is taken.
  bool Bound() const { return bound_; }
  void SetAnswer(Answer answer) { answer_ = answer; }
  // Queries for the name: read since the start, answered, and read while
  // the answer was kNone.
  int Queries() const { return queries_; }
  int Answered() const { return answered_; }
  int Unanswered() const { return unanswered_; }

 private:
  void Serve();

  const std::string name_;  // lower case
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
