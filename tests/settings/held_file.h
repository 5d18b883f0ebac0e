// A file held open by "another program" that shares it with nobody, as an
// editor or a backup tool may hold the settings file.
#pragma once

#include <string>

class HeldFile {
 public:
  explicit HeldFile(const std::string& path);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // False where files cannot be held so (POSIX has no such sharing mode).
  bool Held() const { return held_; }
  void Release();

 private:
  bool held_ = false;
  void* handle_ = nullptr;
};
