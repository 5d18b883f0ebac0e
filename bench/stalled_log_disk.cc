// Linked into the bench's stalled-disk build of the library in place of the
// default log disk: the real disk, but every write of the log file first
// waits 1 s, as a network share or a disk under a virus scanner may.
#include <chrono>
#include <thread>

#include "common/log_disk.h"

namespace {

class StalledLogDisk : public SystemLogDisk {
 public:
  bool Write(const char* data, size_t size) override {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return SystemLogDisk::Write(data, size);
  }
};

}  // namespace

LogDisk& DefaultLogDisk() {
  static LogDisk* disk = new StalledLogDisk();
  return *disk;
}
