#include <fcntl.h>
#include <unistd.h>

#include "bench/held_file.h"

namespace bench {

HeldFile::HeldFile(const std::string& path) { fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC); }

HeldFile::~HeldFile() { Release(); }

bool HeldFile::Held() const { return fd_ >= 0; }

void HeldFile::SaveAndRelease(const std::string& bytes) {
  if (fd_ < 0) return;
  if (ftruncate(fd_, 0) == 0 && pwrite(fd_, bytes.data(), bytes.size(), 0) < 0) {
    // The bench reads the file afterwards; a short write shows there.
  }
  Release();
}

void HeldFile::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace bench
