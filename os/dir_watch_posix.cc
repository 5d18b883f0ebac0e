#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "os/dir_watch.h"

namespace os {

struct DirWatch {
  int fd;
  std::string name;
};

DirWatch* DirWatchStart(const char* folder, const char* name, int* error) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  const uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                            IN_CLOSE_WRITE | IN_ATTRIB;
  if (inotify_add_watch(fd, folder, kChanges) < 0) {
    *error = errno;
    close(fd);
    return nullptr;
  }
  return new DirWatch{fd, name};
}

// An inotify watch belongs to no thread and needs no read begun.
bool DirWatchArm(DirWatch*, int*) { return true; }

WaitHandle DirWatchHandle(const DirWatch* watch) {
  return watch != nullptr ? WaitHandle(watch->fd) : kNoWaitHandle;
}

DirChange DirWatchTake(DirWatch* watch, int* error) {
  // The descriptor stays readable until every event is read. Each event of
  // a file in the folder carries that file's name.
  alignas(struct inotify_event) char events[4096];
  bool broken = false, file = false;
  for (;;) {
    const ssize_t count = read(watch->fd, events, sizeof events);
    if (count <= 0) {
      if (count < 0 && errno != EAGAIN && errno != EINTR) {
        *error = errno;
        return DirChange::kBroken;
      }
      if (broken) {
        *error = ENOENT;
        return DirChange::kBroken;
      }
      return file ? DirChange::kFile : DirChange::kNone;
    }
    for (ssize_t at = 0; at < count;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
      if ((event->mask & (IN_IGNORED | IN_DELETE_SELF)) != 0) broken = true;
      // A lost queue hides which file changed.
      if ((event->mask & IN_Q_OVERFLOW) != 0) file = true;
      if (event->len > 0 && watch->name == event->name) file = true;
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
}

void DirWatchStop(DirWatch* watch) {
  if (watch == nullptr) return;
  close(watch->fd);
  delete watch;
}

}  // namespace os
