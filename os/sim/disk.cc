/*
 * Keeps files in memory in two layers: names map to shared file objects, and open handles hold
 * those same objects together with a name. Because a handle shares ownership of its file, it goes
 * on reading and writing the old bytes after the name is removed or given to another file. Sharing
 * checks compare handles by that stored name, so Remove and Move rewrite it when a name goes away
 * or passes to another file. Changes to names or contents end in Changed, which runs the folder's
 * watchers inside the caller's own call.
 */
#include "os/sim/disk.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {
std::unique_ptr<Disk> disk;
}

Disk& D() {
  if (!disk) disk.reset(new Disk());
  return *disk;
}

// Folds ASCII letters only. "C:/a//B.cfg" becomes "c:\a\b.cfg". A trailing separator stays, so a
// folder has to be added without one to match what Folder cuts from a file's key.
std::string Disk::Key(const std::string& path) {
  std::string key;
  for (char c : path) {
    char k = c == '/' ? '\\' : c;
    if (k >= 'A' && k <= 'Z') k = static_cast<char>(k - 'A' + 'a');
    // One separator stands for many.
    if (k == '\\' && !key.empty() && key.back() == '\\') continue;
    key.push_back(k);
  }
  return key;
}

// Expects a key, not a raw path, since it looks for backslashes only: "c:\a\b.cfg" gives "c:\a",
// and a key without a separator gives an empty folder.
std::string Disk::Folder(const std::string& key) {
  size_t slash = key.rfind('\\');
  return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

std::string Disk::Name(const std::string& key) {
  size_t slash = key.rfind('\\');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

void Disk::AddFolder(const std::string& path, bool readOnly) { folders[Key(path)] = readOnly; }

bool Disk::FolderExists(const std::string& key) const { return folders.count(key) != 0; }

std::shared_ptr<SimFile> Disk::Find(const std::string& path) {
  auto it = files.find(Key(path));
  return it == files.end() ? nullptr : it->second;
}

// The test runs both ways: each holder must share what the newcomer wants, and the newcomer must
// share what each holder already has. With a holder that reads (1) and shares read and delete (5),
// a writer fails because 2 & ~5 is 2, while a reader that shares 5 gets in.
bool Disk::Shareable(const std::string& key, unsigned access, unsigned share) const {
  for (const auto& [handle, open] : opens) {
    if (open.path != key) continue;
    if ((access & ~open.share) != 0 || (open.access & ~share) != 0) return false;
  }
  return true;
}

int Disk::Open(const std::string& path, unsigned access, unsigned share, bool create,
               bool truncate, Owner owner, int* error) {
  const std::string key = Key(path);
  auto folder = folders.find(Folder(key));
  // Checked before the file, so a missing folder gives error 3 rather than 2, even with create
  // set.
  if (folder == folders.end()) {
    *error = kErrorPathNotFound;
    return -1;
  }
  auto it = files.find(key);
  if (it == files.end() && !create) {
    *error = kErrorFileNotFound;
    return -1;
  }
  if (it != files.end() && it->second->readOnly && (access & kWrite) != 0) {
    *error = kErrorAccessDenied;
    return -1;
  }
  // A read-only folder stops only the making of new files here; an existing file in it can still
  // be opened for writing.
  if (it == files.end() && folder->second) {
    *error = kErrorAccessDenied;  // a folder the user may not write
    return -1;
  }
  if (!Shareable(key, access, share)) {
    *error = kErrorSharingViolation;
    return -1;
  }
  // Stays false when an existing file is merely opened or was already empty before truncation, so
  // watchers hear nothing then.
  bool changed = false;
  if (it == files.end()) {
    auto file = std::make_shared<SimFile>();
    file->id = nextFileId_++;
    file->lastWrite = K().Now();
    it = files.emplace(key, file).first;
    changed = true;
  } else if (truncate && !it->second->bytes.empty()) {
    it->second->bytes.clear();
    it->second->lastWrite = K().Now();
    changed = true;
  }
  const int handle = nextHandle_++;
  OpenFile& open = opens[handle];
  open.path = key;
  open.file = it->second;
  open.access = access;
  open.share = share;
  open.owner = owner;
  // Comes last because watchers run at once and must find the handle already registered.
  if (changed) Changed(key);
  return handle;
}

// The pointer stays good while other handles open and close, as map nodes do not move, but not
// past Close of this handle.
OpenFile* Disk::Handle(int handle) {
  auto it = opens.find(handle);
  return it == opens.end() ? nullptr : &it->second;
}

bool Disk::Close(int handle) { return opens.erase(handle) != 0; }

int Disk::Read(int handle, void* buffer, int size, int* error) {
  OpenFile* open = Handle(handle);
  if (open == nullptr || (open->access & kRead) == 0) {
    *error = open == nullptr ? kErrorInvalidHandle : kErrorAccessDenied;
    return -1;
  }
  const std::string& bytes = open->file->bytes;
  int64_t left = static_cast<int64_t>(bytes.size()) - open->position;
  // Short at the end of the file and 0 beyond it: with 10 bytes, position 8 and size 5 this gives
  // 2, and the next read gives 0.
  int n = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left, size)));
  if (n > 0) memcpy(buffer, bytes.data() + open->position, static_cast<size_t>(n));
  open->position += n;
  return n;
}

int Disk::Write(int handle, const void* data, int size, int* error) {
  OpenFile* open = Handle(handle);
  if (open == nullptr || (open->access & kWrite) == 0) {
    *error = open == nullptr ? kErrorInvalidHandle : kErrorAccessDenied;
    return -1;
  }
  std::string& bytes = open->file->bytes;
  if (open->append) open->position = static_cast<int64_t>(bytes.size());
  // Grows the file but never shrinks it: 5 bytes written at position 8 of a 10-byte file make it
  // 13 long. A gap before the position is filled with zeros.
  if (bytes.size() < static_cast<size_t>(open->position) + static_cast<size_t>(size)) {
    bytes.resize(static_cast<size_t>(open->position) + static_cast<size_t>(size));
  }
  memcpy(&bytes[static_cast<size_t>(open->position)], data, static_cast<size_t>(size));
  open->position += size;
  open->file->lastWrite = K().Now();
  // Only a file still under its name is a change of that name.
  auto it = files.find(open->path);
  if (it != files.end() && it->second == open->file) Changed(open->path);
  return size;
}

bool Disk::Remove(const std::string& path, int* error) {
  const std::string key = Key(path);
  auto it = files.find(key);
  if (it == files.end()) {
    *error = kErrorFileNotFound;
    return false;
  }
  if (folders[Folder(key)] || it->second->readOnly) {
    *error = kErrorAccessDenied;
    return false;
  }
  if (!Shareable(key, kDelete, kRead | kWrite | kDelete)) {
    *error = kErrorSharingViolation;
    return false;
  }
  files.erase(it);
  // Handles still open keep the file; it no longer has this name.
  for (auto& [handle, open] : opens) {
    // The marked name matches no file's key, so a new file under the old name neither conflicts
    // with these handles nor gets notices from their writes.
    if (open.path == key) open.path = "<deleted>" + key;
  }
  Changed(key);
  return true;
}

bool Disk::Move(const std::string& from, const std::string& to, int* error) {
  const std::string source = Key(from), target = Key(to);
  auto it = files.find(source);
  if (it == files.end()) {
    *error = kErrorFileNotFound;
    return false;
  }
  if (!Shareable(source, kDelete, kRead | kWrite | kDelete)) {
    *error = kErrorSharingViolation;
    return false;
  }
  auto old = files.find(target);
  if (old != files.end()) {
    if (old->second->readOnly) {
      *error = kErrorAccessDenied;
      return false;
    }
    if (!Shareable(target, kDelete, kRead | kWrite | kDelete)) {
      *error = kErrorAccessDenied;
      return false;
    }
  }
  // Held here because the erase below invalidates the iterator. The same object moves, so its id,
  // bytes and last write time go with it.
  std::shared_ptr<SimFile> file = it->second;
  files.erase(it);
  files[target] = file;
  for (auto& [handle, open] : opens) {
    // Must come before the next line: the other way round, handles that followed source to target
    // would at once be marked as replaced.
    if (open.path == target) open.path = "<replaced>" + target;
    if (open.path == source) open.path = target;
  }
  Changed(source);
  Changed(target);
  return true;
}

bool Disk::Replace(const std::string& to, const std::string& from, int* error) {
  const std::string target = Key(to), source = Key(from);
  auto replaced = files.find(target);
  auto replacement = files.find(source);
  if (replaced == files.end() || replacement == files.end()) {
    *error = kErrorFileNotFound;
    return false;
  }
  // ReplaceFileW opens the replaced file for delete, sharing nothing but
  // reading and writing: a holder without delete sharing stops it before
  // anything changed.
  if (!Shareable(target, kDelete | kRead | kWrite, kRead | kWrite | kDelete)) {
    *error = kErrorSharingViolation;
    return false;
  }
  if (!Shareable(source, kDelete, kRead | kWrite | kDelete)) {
    *error = kErrorUnableToMoveReplacement;
    return false;
  }
  // Drawn only after the sharing checks, so a refused replace uses up no random number.
  if (K().Rng().Chance(replaceHalfChance)) {
    // The documented half-way failure without a backup: the replaced file
    // is gone, the replacement stays under its own name.
    files.erase(replaced);
    Changed(target);
    *error = kErrorUnableToMoveReplacement;
    return false;
  }
  std::shared_ptr<SimFile> file = replacement->second;
  // The hidden mark belongs to the name being replaced and is carried over to the new file.
  file->hidden = replaced->second->hidden;
  files.erase(source);
  files[target] = file;
  for (auto& [handle, open] : opens) {
    if (open.path == target) open.path = "<replaced>" + target;
  }
  // Both notices wait until the maps are settled, so a watcher that looks finds source gone and
  // the new file under target.
  Changed(source);
  Changed(target);
  return true;
}

void Disk::Changed(const std::string& key) {
  const std::string folder = Folder(key), name = Name(key);
  // Copied first, since a watcher may call Watch or Unwatch and so alter the map this loop walks.
  std::vector<Watcher> called;
  for (auto& [id, watch] : watches_) {
    if (watch.first == folder) called.push_back(watch.second);
  }
  for (Watcher& w : called) w(name);
}

// Matches the folder exactly, not its subfolders: a watch on "c:\a" hears of "c:\a\b.cfg" but not
// of "c:\a\x\b.cfg".
int Disk::Watch(const std::string& folderKey, Watcher watcher) {
  const int id = nextWatch_++;
  watches_[id] = {folderKey, std::move(watcher)};
  return id;
}

void Disk::Unwatch(int id) { watches_.erase(id); }

}  // namespace sim
