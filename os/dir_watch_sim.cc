// A folder's watch in the simulation, with Windows' manners: the read that
// waits for changes belongs to the thread that issued it and is cancelled
// when that thread ends; changes coalesce until they are taken, and too many
// overflow into "something changed".
#include "os/dir_watch.h"

#include <memory>
#include <string>
#include <vector>

#include "os/sim/disk.h"
#include "os/sim/kernel.h"
#include "os/sim/watches.h"

namespace os {

struct DirWatch : sim::SimWatch {
  bool armed = false;  // a read was issued and not yet taken
};

namespace {

using sim::D;
using sim::K;

constexpr size_t kMostRecords = 64;

}  // namespace

DirWatch* DirWatchStart(const char* folder, const char* name, int* error) {
  K().Yield("CreateFile(folder)");
  const std::string key = sim::Disk::Key(folder);
  if (!D().FolderExists(key)) {
    *error = sim::kErrorPathNotFound;
    return nullptr;
  }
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
    if (watch->armed) watch->signal.Raise();
  });
  sim::Watches().push_back(watch);
  return watch;
}

bool DirWatchArm(DirWatch* watch, int*) {
  if (watch->armed) return true;
  K().Yield("ReadDirectoryChangesW");
  // The read belongs to this thread: its end cancels it (os/sim/world.cc).
  watch->armed = true;
  watch->readPending = watch->records.empty() && !watch->overflowed;
  watch->issuer = K().Current();
  watch->signal.set = !watch->records.empty() || watch->overflowed;
  return true;
}

WaitHandle DirWatchHandle(const DirWatch* watch) {
  return watch != nullptr && watch->armed ? const_cast<sim::Flag*>(&watch->signal)
                                          : kNoWaitHandle;
}

DirChange DirWatchTake(DirWatch* watch, int* error) {
  K().Yield("GetOverlappedResult(watch)");
  if (!watch->armed) return DirChange::kNone;
  if (watch->broken) {
    // Cancelled when its thread ended: what changed meanwhile is unknown.
    watch->broken = false;
    watch->armed = false;
    watch->records.clear();
    watch->overflowed = false;
    watch->signal.set = false;
    *error = sim::kErrorOperationAborted;
    return DirChange::kCancelled;
  }
  if (watch->readPending) return DirChange::kNone;  // still under way
  bool file = watch->overflowed;
  for (const std::string& name : watch->records) file = file || name == watch->name;
  watch->records.clear();
  watch->overflowed = false;
  watch->armed = false;
  watch->signal.set = false;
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
