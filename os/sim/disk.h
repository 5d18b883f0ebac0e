// The simulated disk: files by Windows path (without case), opened with
// sharing modes that conflict as CreateFile's do, replaced as ReplaceFileW
// replaces them, and folders whose watches hear of every change.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os/sim/kernel.h"
#include "os/sim/net.h"

namespace sim {

// Windows' error numbers.
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorPathNotFound = 3;
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorInvalidHandle = 6;
constexpr int kErrorSharingViolation = 32;
constexpr int kErrorLockViolation = 33;
constexpr int kErrorUnableToRemoveReplaced = 1175;
constexpr int kErrorUnableToMoveReplacement = 1176;
constexpr int kErrorUnableToMoveReplacement2 = 1177;
constexpr int kErrorOperationAborted = 995;

// CreateFile's access and sharing bits, in the simulation's own words.
enum : unsigned { kRead = 1, kWrite = 2, kDelete = 4 };

struct SimFile {
  uint64_t id = 0;
  std::string bytes;
  bool readOnly = false;
  bool hidden = false;
  int64_t lastWrite = 0;
};

struct OpenFile {
  std::string path;  // as the disk keys it
  std::shared_ptr<SimFile> file;
  unsigned access = 0;
  unsigned share = 0;
  bool append = false;
  int64_t position = 0;
  Owner owner = Owner::kPlugin;
};

class Disk {
 public:
  // "C:/a/B.cfg" and "c:\a\b.CFG" are one file.
  static std::string Key(const std::string& path);
  static std::string Folder(const std::string& key);
  static std::string Name(const std::string& key);

  void AddFolder(const std::string& path, bool readOnly = false);
  bool FolderExists(const std::string& key) const;
  std::shared_ptr<SimFile> Find(const std::string& path);

  // CreateFile: the handle, or -1 with *error. create: make it if missing;
  // truncate: empty it.
  int Open(const std::string& path, unsigned access, unsigned share, bool create, bool truncate,
           Owner owner, int* error);
  OpenFile* Handle(int handle);
  bool Close(int handle);
  int Read(int handle, void* buffer, int size, int* error);
  int Write(int handle, const void* data, int size, int* error);
  bool Remove(const std::string& path, int* error);
  // MoveFileEx with MOVEFILE_REPLACE_EXISTING.
  bool Move(const std::string& from, const std::string& to, int* error);
  // ReplaceFileW without a backup: to gets from's bytes, from goes. Fails
  // as Windows documents when either is held without delete sharing.
  bool Replace(const std::string& to, const std::string& from, int* error);
  // A change of the file at key, for the folder's watches.
  void Changed(const std::string& key);

  // A watch of one folder: called with the changed file's name (the disk's
  // key of it).
  using Watcher = std::function<void(const std::string& name)>;
  int Watch(const std::string& folderKey, Watcher watcher);
  void Unwatch(int id);

  // A replace that fails half-way: to gone, from under its own name.
  double replaceHalfChance = 0;

  std::map<std::string, std::shared_ptr<SimFile>> files;
  std::map<std::string, bool> folders;  // key -> read-only
  std::map<int, OpenFile> opens;

 private:
  bool Shareable(const std::string& key, unsigned access, unsigned share) const;
  int nextHandle_ = 1000;
  uint64_t nextFileId_ = 1;
  int nextWatch_ = 1;
  std::map<int, std::pair<std::string, Watcher>> watches_;
};

Disk& D();

}  // namespace sim
