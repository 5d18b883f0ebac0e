#include "common/log_disk.h"

LogDisk& DefaultLogDisk() {
  static LogDisk* disk = new SystemLogDisk();  // never destroyed: a late writer may still use it
  return *disk;
}
