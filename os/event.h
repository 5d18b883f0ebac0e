// An auto-reset event: Set wakes one waiter or, with none waiting, the next
// wait. A Set before the wait is never lost, so "check, then wait" is safe.
#pragma once

#include <cstdint>

#include "os/types.h"

namespace os {

inline constexpr int64_t kWaitForever = -1;

// kInvalidEvent when the system has none to give.
EventHandle EventCreate();
void EventDestroy(EventHandle event);
void EventSet(EventHandle event);
// Waits until the event is set (true) or timeoutUs has passed (false). On
// Windows a timed wait ends on the system timer's grid: up to one timer
// period (15.625 ms by default) after it is due.
bool EventWait(EventHandle event, int64_t timeoutUs);
// The same, while the calling thread takes the messages that other threads
// send to its windows, as a modal wait does: a thread blocked in SendMessage
// to this one can finish. Posted messages stay queued. (POSIX: EventWait.)
bool EventWaitTakingSentMessages(EventHandle event, int64_t timeoutUs);

}  // namespace os
