// Events of the simulation: every call is a scheduling point, and a timed
// wait ends on the system timer's grid, as on Windows.
#include "os/event.h"

#include <string>

#include "os/sim/kernel.h"
#include "os/sim/messages.h"

namespace sim {

// What an EventHandle points to in the simulation. Signalled only reports the state and takes
// nothing, so that Block can look at it freely; an auto-reset event is taken later, in Wait.
class SimEvent : public Waitable {
 public:
  explicit SimEvent(bool manual) : manualReset(manual) {}
  bool Signalled() const override { return set; }
  bool manualReset;
  bool set = false;
  bool destroyed = false;  // kept, so that a late use is caught
};

}  // namespace sim

namespace os {

using sim::K;

EventHandle EventCreate(bool manualReset) { return new sim::SimEvent(manualReset); }

namespace {

// Every use of an event passes through here. The yield comes before the check, so that a destroy
// by a thread that runs meanwhile is still caught.
sim::SimEvent* Live(EventHandle event, const char* call) {
  K().Yield(call);
  if (event->destroyed) K().Fail(std::string(call) + " on an event already destroyed");
  return event;
}

}  // namespace

// Only marks the event and never frees it: Live must still be able to read the flag through a
// stale handle. A second destroy therefore fails as well.
void EventDestroy(EventHandle event) {
  if (event == nullptr) return;
  Live(event, "CloseHandle(event)");
  event->destroyed = true;
}

void EventSet(EventHandle event) {
  Live(event, "EventSet");
  // Set before Notify, so that a waiter woken by it finds Signalled true.
  event->set = true;
  event->Notify();
}

void EventReset(EventHandle event) {
  Live(event, "EventReset");
  event->set = false;
}

namespace {

int64_t Deadline(int64_t timeoutUs) {
  return timeoutUs < 0 ? sim::Kernel::kNever : K().Now() + timeoutUs;
}

// The order in ws gives the result its meaning: the event is 0, others[i] is 1 + i, the sent
// messages come last. With two others the messages are at 3.
int Wait(EventHandle event, const WaitHandle* others, int count, int64_t timeoutUs,
         bool takeMessages, const char* what) {
  Live(event, what);
  sim::Waitable* ws[2 + kMostWaitHandles];
  int n = 0;
  ws[n++] = event;
  for (int i = 0; i < count && i < kMostWaitHandles; ++i) ws[n++] = others[i];
  const int messages = n;
  if (takeMessages) ws[n++] = sim::SentMessagesOf(K().Current());
  // Fixed once, before the loop, so that messages taken on the way do not lengthen the wait.
  const int64_t deadline = Deadline(timeoutUs);
  for (;;) {
    int which = K().Block(ws, n, deadline, what);
    if (which == messages && takeMessages) {
      sim::TakeSentMessages();
      continue;
    }
    if (which == 0 && !event->manualReset) event->set = false;
    return which;
  }
}

}  // namespace

int EventWaitAny(EventHandle event, const WaitHandle* others, int count, int64_t timeoutUs) {
  return Wait(event, others, count, timeoutUs, false, "EventWaitAny");
}

bool EventWait(EventHandle event, int64_t timeoutUs) {
  return Wait(event, nullptr, 0, timeoutUs, false, "EventWait") == 0;
}

bool EventWaitTakingSentMessages(EventHandle event, int64_t timeoutUs) {
  return Wait(event, nullptr, 0, timeoutUs, true, "EventWaitTakingSentMessages") == 0;
}

WaitHandle EventWaitHandle(EventHandle event) { return event; }

bool WaitHandleSignalled(WaitHandle handle) {
  K().Yield("WaitHandleSignalled");
  return handle != nullptr && handle->Signalled();
}

}  // namespace os
