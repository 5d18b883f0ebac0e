/*
 * Turns the log's disk calls into os file calls on one handle, file_, which Open sets and Close
 * resets to kInvalidFile.
 */
#include "common/log_disk.h"

#include "os/file.h"

SystemLogDisk::~SystemLogDisk() { Close(); }

bool SystemLogDisk::Open(const std::string& path) {
  // Without this, opening again would leak the handle still held.
  Close();
  file_ = os::FileOpenAppendShared(path.c_str());
  return file_ != os::kInvalidFile;
}

bool SystemLogDisk::IsOpenAt(const std::string& path) {
  return file_ != os::kInvalidFile && os::FileIsAt(file_, path.c_str());
}

int64_t SystemLogDisk::Size() { return os::FileSize(file_); }

bool SystemLogDisk::Write(const char* data, size_t size) {
  while (size > 0) {
    // If each write is full, 2.5 MiB goes out as 1 MiB, 1 MiB and 512 KiB.
    const int chunk = size > (1u << 20) ? (1 << 20) : static_cast<int>(size);
    const int written = os::FileWrite(file_, data, chunk);
    // Zero also counts as failure, or the loop could spin forever; chunks already written stay in
    // the file.
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

void SystemLogDisk::Close() {
  if (file_ == os::kInvalidFile) return;
  os::FileClose(file_);
  file_ = os::kInvalidFile;
}

bool SystemLogDisk::Replace(const std::string& from, const std::string& to) {
  return os::FileRename(from.c_str(), to.c_str());
}

int SystemLogDisk::LastError() { return os::FileLastError(); }

std::string SystemLogDisk::ErrorText(int error) { return os::FileErrorText(error); }
