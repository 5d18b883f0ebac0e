#include "os/event.h"

#include "os/clock.h"

namespace os {

EventHandle EventCreate(bool manualReset) {
  HANDLE event = CreateEventA(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr);
  return event != nullptr ? event : kInvalidEvent;
}

void EventDestroy(EventHandle event) {
  if (event != kInvalidEvent) CloseHandle(event);
}

void EventSet(EventHandle event) { SetEvent(event); }

void EventReset(EventHandle event) { ResetEvent(event); }

namespace {

// Rounded up: a wait that ends early only costs the caller another wait.
DWORD Milliseconds(int64_t timeoutUs) {
  if (timeoutUs < 0) return INFINITE;
  int64_t rounded = (timeoutUs + 999) / 1000;
  return rounded >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(rounded);
}

}  // namespace

bool EventWait(EventHandle event, int64_t timeoutUs) {
  return WaitForSingleObject(event, Milliseconds(timeoutUs)) == WAIT_OBJECT_0;
}

bool EventWaitTakingSentMessages(EventHandle event, int64_t timeoutUs) {
  int64_t deadline = timeoutUs >= 0 ? MonotonicNowUs() + timeoutUs : -1;
  for (;;) {
    int64_t left = deadline < 0 ? -1 : deadline - MonotonicNowUs();
    if (deadline >= 0 && left < 0) left = 0;
    DWORD result = MsgWaitForMultipleObjectsEx(1, &event, Milliseconds(left), QS_SENDMESSAGE, 0);
    if (result == WAIT_OBJECT_0) return true;
    if (result != WAIT_OBJECT_0 + 1) return false;  // timed out, or no wait to be had
    // Peeking delivers the messages sent to this thread; it removes nothing.
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

int EventWaitAny(EventHandle event, const WaitHandle* others, int count, int64_t timeoutUs) {
  HANDLE handles[1 + kMostWaitHandles];
  DWORD n = 0;
  handles[n++] = event;
  for (int i = 0; i < count && i < kMostWaitHandles; ++i) handles[n++] = others[i];
  // The lowest signalled index wins, so a set event is seen first; an
  // auto-reset event is taken by the wait that returns it.
  DWORD result = WaitForMultipleObjects(n, handles, FALSE, Milliseconds(timeoutUs));
  if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + n) {
    return static_cast<int>(result - WAIT_OBJECT_0);
  }
  return -1;
}

WaitHandle EventWaitHandle(EventHandle event) { return event; }

bool WaitHandleSignalled(WaitHandle handle) {
  return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}

}  // namespace os
