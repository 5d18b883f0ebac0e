/*
 * Hands work from one fiber to another through a queue per thread id: SendToThread queues it,
 * notifies the receiver and blocks until TakeSentMessages, called by the receiver, has run it and
 * raised the sender's flag.
 */
#include "os/sim/messages.h"

#include <deque>
#include <map>
#include <memory>

#include "os/sim/kernel.h"
#include "os/sim/net.h"

namespace sim {

namespace {

struct Sent {
  std::function<void()> work;
  Flag* done;
};

class Queue : public Waitable {
 public:
  bool Signalled() const override { return !sent.empty(); }
  std::deque<Sent> sent;
};

std::map<uint32_t, std::unique_ptr<Queue>>& Queues() {
  static std::map<uint32_t, std::unique_ptr<Queue>> queues;
  return queues;
}

Queue& QueueOf(uint32_t thread) {
  std::unique_ptr<Queue>& q = Queues()[thread];
  if (!q) q.reset(new Queue());
  return *q;
}

}  // namespace

Waitable* SentMessagesOf(uint32_t thread) { return &QueueOf(thread); }

void SendToThread(uint32_t thread, std::function<void()> work) {
  if (thread == K().Current()) {
    work();  // SendMessage to one's own window calls it directly
    return;
  }
  // Lives on the sender's stack while the queue points at it, so the wait below has no deadline.
  Flag done;
  Queue& q = QueueOf(thread);
  q.sent.push_back(Sent{std::move(work), &done});
  q.Notify();
  Waitable* w = &done;
  K().Block(&w, 1, Kernel::kNever, "SendMessage");
}

void TakeSentMessages() {
  Queue& q = QueueOf(K().Current());
  while (!q.sent.empty()) {
    // Taken off before it runs, so work that itself takes messages goes on with the next one.
    Sent s = std::move(q.sent.front());
    q.sent.pop_front();
    s.work();
    s.done->Raise();
  }
}

}  // namespace sim
