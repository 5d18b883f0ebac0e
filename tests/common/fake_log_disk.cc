/*
 * An in-memory disk for log tests, with failures and delays that a test switches on. Paths map to
 * shared strings, and the open file is a second reference to one of them, so it outlives a rename
 * or delete of its path as an open handle can. One mutex guards all state, which lets a test
 * thread change the disk while another writes.
 */
#include "tests/common/fake_log_disk.h"

#include <utility>

bool FakeLogDisk::Open(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++opens_;
  if (folders_.count(path)) {
    error_ = kIsFolder;
    return false;
  }
  // Makes an empty entry for a new path; an existing file keeps its contents, and writes go on at
  // its end.
  std::shared_ptr<std::string>& file = files_[path];
  if (!file) file = std::make_shared<std::string>();
  open_ = file;
  return true;
}

bool FakeLogDisk::IsOpenAt(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = files_.find(path);
  // Compares the file objects, not the names: after a rename or delete, or a new file put at the
  // path, the answer is false although a file is still open.
  return open_ && found != files_.end() && found->second == open_;
}

int64_t FakeLogDisk::Size() {
  std::lock_guard<std::mutex> hold(mutex_);
  // -1 tells "nothing open" from an open, empty file.
  return open_ ? static_cast<int64_t>(open_->size()) : -1;
}

bool FakeLogDisk::Write(const char* data, size_t size) {
  std::function<void()> action;
  {
    std::unique_lock<std::mutex> hold(mutex_);
    // Counted before the wait, so a test can see that a write has arrived while it is still held.
    ++writes_;
    released_.wait(hold, [this] { return !held_; });
    // Taken out under the lock and cleared, so that it runs for one write only.
    action = std::move(duringWrite_);
    duringWrite_ = nullptr;
  }
  // Runs with the mutex free, because the action may call this disk's own methods, which lock it
  // again.
  if (action) action();
  std::lock_guard<std::mutex> hold(mutex_);
  // Looked at only now, since the action may have closed or switched the file.
  if (!open_) return false;
  if (full_) {
    error_ = kDiskFull;
    return false;
  }
  open_->append(data, size);
  return true;
}

void FakeLogDisk::Close() {
  std::lock_guard<std::mutex> hold(mutex_);
  open_.reset();
}

bool FakeLogDisk::Replace(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (renameRefused_) {
    error_ = kInUse;
    return false;
  }
  auto found = files_.find(from);
  if (found == files_.end()) return false;
  // Whatever stood at the target is replaced. The open file, if it is the one moved, stays open
  // under its new name.
  files_[to] = found->second;
  files_.erase(found);
  return true;
}

int FakeLogDisk::LastError() {
  std::lock_guard<std::mutex> hold(mutex_);
  // The code of the last failure that set one; a later success does not clear it.
  return error_;
}

std::string FakeLogDisk::ErrorText(int error) {
  switch (error) {
    case kIsFolder: return "Access is denied";
    case kDiskFull: return "There is not enough space on the disk";
    case kInUse: return "The process cannot access the file because it is being used by another process";
  }
  return "error " + std::to_string(error);
}

std::string FakeLogDisk::Contents(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = files_.find(path);
  return found == files_.end() ? std::string() : *found->second;
}

bool FakeLogDisk::Exists(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  return files_.count(path) > 0;
}

void FakeLogDisk::MakeFolder(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  files_.erase(path);  // a folder takes the place of a file deleted first
  folders_.insert(path);
}

void FakeLogDisk::RemoveFolder(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  folders_.erase(path);
}

void FakeLogDisk::Delete(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  files_.erase(path);
}

void FakeLogDisk::Rename(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = files_.find(from);
  if (found == files_.end()) return;
  files_[to] = found->second;
  files_.erase(found);
}

void FakeLogDisk::Put(const std::string& path, const std::string& contents) {
  std::lock_guard<std::mutex> hold(mutex_);
  // A new object rather than new text in the old one: a file open at this path keeps writing to
  // the old contents.
  files_[path] = std::make_shared<std::string>(contents);
}

bool FakeLogDisk::HoldsOpen() {
  std::lock_guard<std::mutex> hold(mutex_);
  return open_ != nullptr;
}

void FakeLogDisk::SetFull(bool full) {
  std::lock_guard<std::mutex> hold(mutex_);
  full_ = full;
}

void FakeLogDisk::SetRenameRefused(bool refused) {
  std::lock_guard<std::mutex> hold(mutex_);
  renameRefused_ = refused;
}

void FakeLogDisk::Hold() {
  std::lock_guard<std::mutex> hold(mutex_);
  held_ = true;
}

void FakeLogDisk::Release() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    held_ = false;
  }
  // Notified after the lock is gone, so a woken writer need not wait for it here.
  released_.notify_all();
}

int FakeLogDisk::Writes() {
  std::lock_guard<std::mutex> hold(mutex_);
  return writes_;
}

int FakeLogDisk::Opens() {
  std::lock_guard<std::mutex> hold(mutex_);
  return opens_;
}

void FakeLogDisk::DuringNextWrite(std::function<void()> action) {
  std::lock_guard<std::mutex> hold(mutex_);
  duringWrite_ = std::move(action);
}
