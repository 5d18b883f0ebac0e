// A file system in memory behind LogDisk, with the faults a real disk and
// its user bring: a folder in the way, a full disk, a reader that forbids
// renaming, a file deleted or renamed while open, and writes that stall
// until the test lets them go.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "common/log_disk.h"

class FakeLogDisk : public LogDisk {
 public:
  // Error numbers the fake answers with (any distinct values do).
  static constexpr int kIsFolder = 5;
  static constexpr int kDiskFull = 112;
  static constexpr int kInUse = 32;

  bool Open(const std::string& path) override;
  bool IsOpenAt(const std::string& path) override;
  int64_t Size() override;
  bool Write(const char* data, size_t size) override;
  void Close() override;
  bool Replace(const std::string& from, const std::string& to) override;
  int LastError() override;
  std::string ErrorText(int error) override;

  // The test's side; any thread.
  std::string Contents(const std::string& path);
  bool Exists(const std::string& path);
  void MakeFolder(const std::string& path);
  void RemoveFolder(const std::string& path);
  // The user deletes or renames the file while the plugin runs: an open
  // handle keeps the file it had (as on Windows with FILE_SHARE_DELETE).
  void Delete(const std::string& path);
  void Rename(const std::string& from, const std::string& to);
  // Another program puts a file of its own at path.
  void Put(const std::string& path, const std::string& contents);
  // Whether the writer holds a file open.
  bool HoldsOpen();
  void SetFull(bool full);            // every write fails
  void SetRenameRefused(bool refused);  // a reader holds the file
  // While held, every write waits until Release.
  void Hold();
  void Release();
  // Writes that have begun (a held one included), and opens.
  int Writes();
  int Opens();
  // Runs once, inside the next write, before its bytes land.
  void DuringNextWrite(std::function<void()> action);

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, std::shared_ptr<std::string>> files_;
  std::set<std::string> folders_;
  std::shared_ptr<std::string> open_;  // the writer's open file
  bool full_ = false, renameRefused_ = false, held_ = false;
  int error_ = 0, writes_ = 0, opens_ = 0;
  std::function<void()> duringWrite_;
};
