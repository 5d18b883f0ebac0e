// A folder's watch in the simulation, with Windows' manners: the read that
// waits for changes belongs to the thread that issued it and is cancelled
// when that thread ends; changes coalesce until the next rearm, and too many
// overflow into "something changed".
#include "os/dir_watch.h"

#include <memory>
#include <string>
#include <vector>

#include "os/sim/disk.h"
#include "os/sim/kernel.h"
#include "os/sim/watches.h"

namespace os {

struct DirWatch : sim::SimWatch {};

namespace {

using sim::D;
using sim::K;

constexpr size_t kMostRecords = 64;

void Issue(DirWatch* watch) {
  watch->readPending = watch->records.empty() && !watch->overflowed;
  watch->issuer = K().Current();
  watch->signal.set = !watch->records.empty() || watch->overflowed;
}

}  // namespace

DirWatch* DirWatchStart(const char* folder, const char* name) {
  K().Yield("ReadDirectoryChangesW");
  const std::string key = sim::Disk::Key(folder);
  if (!D().FolderExists(key)) return nullptr;
  DirWatch* watch = new DirWatch();
  watch->name = sim::Disk::Key(name);
  watch->diskWatch = D().Watch(key, [watch](const std::string& changed) {
    if (watch->broken) return;
    if (watch->records.size() >= kMostRecords) {
      watch->overflowed = true;
      watch->records.clear();
    } else if (!watch->overflowed) {
      watch->records.push_back(changed);
    }
    watch->readPending = false;
    watch->signal.Raise();
  });
  sim::Watches().push_back(watch);
  Issue(watch);
  return watch;
}

WaitHandle DirWatchHandle(const DirWatch* watch) {
  return watch != nullptr ? const_cast<sim::Flag*>(&watch->signal) : kNoWaitHandle;
}

DirChange DirWatchRearm(DirWatch* watch) {
  K().Yield("GetOverlappedResult(watch)");
  if (watch->broken) return DirChange::kBroken;
  if (watch->readPending) return DirChange::kNone;  // still under way
  bool file = watch->overflowed;
  for (const std::string& name : watch->records) file = file || name == watch->name;
  watch->records.clear();
  watch->overflowed = false;
  Issue(watch);
  return file ? DirChange::kFile : DirChange::kNone;
}

void DirWatchStop(DirWatch* watch) {
  if (watch == nullptr) return;
  K().Yield("CloseHandle(watch)");
  D().Unwatch(watch->diskWatch);
  auto& all = sim::Watches();
  for (auto it = all.begin(); it != all.end(); ++it) {
    if (*it == watch) {
      all.erase(it);
      break;
    }
  }
  delete watch;
}

}  // namespace os
