#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "os/dir_watch.h"

namespace os {

WaitHandle DirWatchStart(const char* folder) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) return kNoWaitHandle;
  const uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                            IN_CLOSE_WRITE | IN_ATTRIB;
  if (inotify_add_watch(watch, folder, kChanges) < 0) {
    close(watch);
    return kNoWaitHandle;
  }
  return watch;
}

bool DirWatchRearm(WaitHandle watch) {
  // The descriptor stays readable until every event is read.
  alignas(struct inotify_event) char events[4096];
  bool broken = false;
  for (;;) {
    const ssize_t count = read(watch.fd, events, sizeof events);
    if (count <= 0) return !broken && (count == 0 || errno == EAGAIN || errno == EINTR);
    for (ssize_t at = 0; at < count;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
      if ((event->mask & (IN_IGNORED | IN_DELETE_SELF)) != 0) broken = true;
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
}

void DirWatchStop(WaitHandle watch) {
  if (watch != kNoWaitHandle) close(watch.fd);
}

}  // namespace os
