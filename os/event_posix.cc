/*
 * Builds events on eventfd counters, so that one poll can cover an event and other descriptors.
 * EventSet raises the counter, and reading it back to 0 is what resets or takes the event. The
 * waits all run through EventWaitAny, which polls first and then calls Take, since another thread
 * may empty the counter in between.
 */
#include "os/event.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "os/clock.h"

namespace os {

// An eventfd: set while its counter is not 0, so that a wait can poll it
// together with sockets and other descriptors.
struct PosixEvent {
  int fd;
  bool manualReset;
};

EventHandle EventCreate(bool manualReset) {
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return kInvalidEvent;
  PosixEvent* event = new (std::nothrow) PosixEvent{fd, manualReset};
  if (event == nullptr) close(fd);
  return event;
}

void EventDestroy(EventHandle event) {
  if (event == kInvalidEvent) return;
  close(event->fd);
  delete event;
}

void EventSet(EventHandle event) {
  uint64_t one = 1;
  ssize_t written;
  do written = write(event->fd, &one, sizeof one);
  while (written < 0 && errno == EINTR);
}

void EventReset(EventHandle event) {
  uint64_t value;
  ssize_t got;
  // The descriptor is non-blocking, so resetting an event that is not set fails at once instead of
  // hanging.
  do got = read(event->fd, &value, sizeof value);
  while (got < 0 && errno == EINTR);
}

namespace {

// Takes the event unless it is manual-reset; false when another waiter took
// it first.
bool Take(EventHandle event) {
  if (event->manualReset) return true;
  uint64_t value;
  ssize_t got;
  do got = read(event->fd, &value, sizeof value);
  while (got < 0 && errno == EINTR);
  // One read empties the whole counter, so three Sets before it end one wait, not three.
  return got == sizeof value;
}

int PollTimeoutMs(int64_t deadlineUs) {
  if (deadlineUs < 0) return -1;
  int64_t left = deadlineUs - MonotonicNowUs();
  if (left <= 0) return 0;
  // With 1500 us left this gives 2 ms; rounding down would wake the caller before the deadline.
  int64_t ms = (left + 999) / 1000;  // never early
  return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

}  // namespace

int EventWaitAny(EventHandle event, const WaitHandle* others, int count, int64_t timeoutUs) {
  // The deadline is fixed once, so that interrupted or lost rounds of the loop do not lengthen the
  // wait.
  int64_t deadline = timeoutUs >= 0 ? MonotonicNowUs() + timeoutUs : -1;
  pollfd fds[1 + kMostWaitHandles];
  int n = 0;
  fds[n++] = {event->fd, POLLIN, 0};
  for (int i = 0; i < count && i < kMostWaitHandles; ++i) {
    fds[n++] = {others[i].fd, others[i].events, 0};
  }
  for (;;) {
    int ready = poll(fds, static_cast<nfds_t>(n), PollTimeoutMs(deadline));
    if (ready < 0 && errno != EINTR) return -1;
    if (ready > 0) {
      // The event goes before the others when several are ready. If another waiter took it first,
      // the others are still looked at and the loop polls again.
      if ((fds[0].revents & POLLIN) != 0 && Take(event)) return 0;
      for (int i = 1; i < n; ++i) {
        // Errors and hang-ups count as signalled too, since poll reports them unasked. The event
        // holds slot 0, so i is already 1 plus the index in others.
        if (fds[i].revents != 0) return i;
      }
    }
    if (deadline >= 0 && MonotonicNowUs() >= deadline) return -1;
  }
}

bool EventWait(EventHandle event, int64_t timeoutUs) {
  return EventWaitAny(event, nullptr, 0, timeoutUs) == 0;
}

bool EventWaitTakingSentMessages(EventHandle event, int64_t timeoutUs) {
  return EventWait(event, timeoutUs);
}

WaitHandle EventWaitHandle(EventHandle event) { return WaitHandle(event->fd, POLLIN); }

bool WaitHandleSignalled(WaitHandle handle) {
  pollfd fd = {handle.fd, handle.events, 0};
  return poll(&fd, 1, 0) > 0 && fd.revents != 0;
}

}  // namespace os
