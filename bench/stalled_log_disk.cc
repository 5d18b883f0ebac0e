// Linked into the bench's stalled-disk build of the library in place of the
// default log disk: the real disk, but every write of the log file first
// waits 1 s, as a network share or a disk under a virus scanner may.
#include "common/log_disk.h"
#include "os/sleep.h"

namespace {

class StalledLogDisk : public SystemLogDisk {
 public:
  bool Write(const char* data, size_t size) override {
    // Through the seam: the C++ runtime's sleep would bring in the
    // POSIX-threads library, whose calls the DLL defines itself.
    os::SleepMs(1000);
    return SystemLogDisk::Write(data, size);
  }
};

}  // namespace

LogDisk& DefaultLogDisk() {
  static LogDisk* disk = new StalledLogDisk();
  return *disk;
}
