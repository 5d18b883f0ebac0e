// Another program's hold on a file, for the benchmarks of the user's files:
// an editor that holds the settings file sharing read and write (not
// delete) while it saves, a viewer that holds a log file without delete
// sharing. POSIX has no sharing modes: there the hold stops nothing.
#pragma once

#include <string>

namespace bench {

class HeldFile {
 public:
  // Opens the existing file at path for reading and writing, sharing read
  // and write only.
  explicit HeldFile(const std::string& path);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool Held() const;
  // Writes bytes over the whole file, through the hold, and lets go.
  void SaveAndRelease(const std::string& bytes);
  void Release();

 private:
  void* handle_ = nullptr;
  int fd_ = -1;
};

}  // namespace bench
