#include "device/host_lookup.h"

#include <new>

#include "os/thread.h"

namespace {

void LookupProc(void* arg) {
  // This thread's own share of the lookup: it outlives a caller that gave up.
  std::shared_ptr<HostLookup>* held = static_cast<std::shared_ptr<HostLookup>*>(arg);
  HostLookup& job = **held;
  bool sockets = os::SocketsStartup() == 0;
  job.found = job.lookup(job.host.c_str(), &job.address, &job.error);
  if (sockets) os::SocketsCleanup();
  job.finished = true;
  job.done.Set();
  delete held;
}

}  // namespace

std::shared_ptr<HostLookup> StartHostLookup(const std::string& host, LookupFn lookup) {
  std::shared_ptr<HostLookup> job;
  std::shared_ptr<HostLookup>* held = nullptr;
  try {
    job = std::make_shared<HostLookup>();
    // Without its event nothing would wake the supervisor at the answer.
    if (job->done.Handle() == os::kNoWaitHandle) return nullptr;
    job->host = host;
    job->lookup = lookup;
    held = new std::shared_ptr<HostLookup>(job);
  } catch (...) {
    return nullptr;
  }
  os::ThreadHandle thread;
  if (!os::ThreadStart(LookupProc, held, &thread)) {
    delete held;
    return nullptr;
  }
  os::ThreadClose(thread);
  return job;
}
