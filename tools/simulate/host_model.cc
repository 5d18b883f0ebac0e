#include "tools/simulate/host_model.h"

#include <algorithm>
#include <cstring>

#include "os/sim/disk.h"
#include "os/sim/kernel.h"
#include "os/sim/messages.h"
#include "os/sim/net.h"
#include "os/sim/world_paths.h"
#include "plugin/exports.h"

namespace simulate {

using sim::D;
using sim::K;
using sim::N;

namespace {

HostModel* host = nullptr;

// Counts the calling thread in inCallback while a callback runs.
class InCallback {
 public:
  explicit InCallback(std::map<uint32_t, int>& in) : in_(in), id_(K().Current()) { ++in_[id_]; }
  ~InCallback() {
    if (--in_[id_] == 0) in_.erase(id_);
  }

 private:
  std::map<uint32_t, int>& in_;
  uint32_t id_;
};

int32_t PLUGIN_CALL LogCallback(HostContext, const char* text) {
  host->OnLog(text);
  return 0;
}

int32_t PLUGIN_CALL SetVariableCallback(HostContext, const char* name, const char* value) {
  host->OnSetVariable(name, value);
  return 0;
}

int32_t PLUGIN_CALL ClearVariableCallback(HostContext, const char* name) {
  host->OnClearVariable(name);
  return 0;
}

// How long an export may take before the host would call it hung, beyond
// the time its thread spent in callbacks held on purpose.
// Connect: the settings read's 2 s of retries for a file held a moment.
constexpr int64_t kConnectBoundUs = 4500000;
// The stop's 2 s, the settings write's 2 s of retries, the log file's 200 ms.
constexpr int64_t kDisconnectBoundUs = 4700000;

std::string Text(const std::string& s) {
  std::string out = s;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace

HostModel::HostModel(const Options& options, ModuleModel& module)
    : options_(options), module_(module), hookUsed_(options.hooks.size(), false) {
  host = this;
}

std::string HostModel::SettingsText(int port, int keepalivePeriod) const {
  std::string text = "; the module on the bench\r\n[frmMain]\r\nAppWidth=350\r\nAppHeight=300\r\n"
                     "AppPositionX=30\r\nAppPositionY=30\r\nMaximized=0\r\nAlwaysOnTop=0\r\n"
                     "[Device]\r\n";
  text += std::string("Address=") + (options_.byName ? "module.bench" : "127.0.0.1") + "\r\n";
  text += "Port=" + std::to_string(port) + "\r\n";
  if (keepalivePeriod != 0) text += "KeepalivePeriod=" + std::to_string(keepalivePeriod) + "\r\n";
  if (options_.inputVariables) text += "InputVariables=1\r\n";
  text += std::string("[Logging]\r\nLogToFile=") + (options_.logToFile ? "1" : "0") +
          "\r\nMaxUiLogLines=1000\r\n";
  return text;
}

void HostModel::Start() {
  D().AddFolder("C:");
  D().AddFolder("C:\\Host");
  D().AddFolder(sim::kPluginFolder);
  int error = 0;
  const int h = D().Open(sim::kSettingsPath, sim::kWrite, 0, true, true, sim::Owner::kHost, &error);
  const std::string text = SettingsText(9761, options_.keepalivePeriod);
  D().Write(h, text.data(), static_cast<int>(text.size()), &error);
  D().Close(h);
  if (options_.readOnlyFolder) D().AddFolder(sim::kPluginFolder, true);

  int lookups = 0;
  N().names = [this, lookups](const std::string& name) mutable {
    sim::Net::Lookup answer;
    answer.delayUs = options_.lookupDelayUs;
    if (options_.lookupsAnswered >= 0 && lookups++ >= options_.lookupsAnswered) {
      answer.stall = true;
    } else if (name == "module.bench" && !K().Rng().Chance(options_.lookupFailChance)) {
      answer.found = true;
      answer.address = 0x7F000001;
    }
    return answer;
  };
  N().latencyUs = options_.latencyUs;
  N().pieceChance = options_.pieceChance;
  N().partialSendChance = options_.partialSendChance;
  N().cancelMissChance = options_.cancelMissChance;
  D().replaceHalfChance = options_.replaceHalfChance;
  K().SetLateness(options_.lateChance, options_.lateMaxUs);

  threads_[0] = K().Spawn("host", sim::Side::kProcess, [this] { HostThread(0); });
  threads_[1] = K().Spawn("host2", sim::Side::kProcess, [this] { HostThread(1); });
  K().Spawn("editor", sim::Side::kWorld, [this] { EditorThread(); });
  for (const Action& a : options_.actions) {
    if (a.kind != ActionKind::kPause) continue;
    K().At(a.atUs, [this, a] {
      pausedUntil_ = std::max(pausedUntil_, K().Now() + a.durationUs);
      K().Pause(K().Now() + a.durationUs);
    });
  }
}

int HostModel::HostIndex() const {
  const uint32_t self = K().Current();
  return self == threads_[0] ? 0 : self == threads_[1] ? 1 : -1;
}

namespace {

bool IsEditorAction(ActionKind kind) {
  return kind == ActionKind::kSaveInPlace || kind == ActionKind::kSaveByRename ||
         kind == ActionKind::kHoldFile;
}

// Waits until atUs as a host thread does: in its message loop, taking what
// other threads send to it.
void MessageLoopUntil(int64_t atUs) {
  sim::Waitable* messages = sim::SentMessagesOf(K().Current());
  while (K().Now() < atUs && !K().Failed()) {
    if (K().Block(&messages, 1, atUs, "host message loop") == 0) sim::TakeSentMessages();
  }
}

}  // namespace

void HostModel::HostThread(int index) {
  if (index == 0) {
    SetCallbacks(0, LogCallback, nullptr, nullptr);
    SetSetVariableCallback(SetVariableCallback);
    SetClearVariableCallback(ClearVariableCallback);
  }
  for (const Action& a : options_.actions) {
    if (a.thread != index || IsEditorAction(a.kind) || a.kind == ActionKind::kPause) continue;
    MessageLoopUntil(a.atUs);
    if (K().Failed()) return;
    Perform(index, a);
  }
  threadDone_[index] = true;
  // The main thread goes on taking messages; a second thread ends.
  if (index == 0) MessageLoopUntil(options_.endUs + 1);
}

void HostModel::Perform(int index, const Action& a) {
  switch (a.kind) {
    case ActionKind::kConnect:
      CallConnect(index);
      break;
    case ActionKind::kDisconnect:
      CallDisconnect(index);
      break;
    case ActionKind::kOtherExports:
      CallOtherExports();
      break;
    case ActionKind::kShowSettings:
      ShowSettings(nullptr);
      break;
    case ActionKind::kOpenHostSocket:
      hostSockets_.push_back(N().Open(sim::Owner::kHost)->number);
      break;
    case ActionKind::kCloseHostSocket:
      if (!hostSockets_.empty()) {
        N().Close(N().Find(hostSockets_.front()));
        hostSockets_.erase(hostSockets_.begin());
      }
      break;
    default:
      break;
  }
}

int64_t HostModel::Slack(const Call& call) const {
  // A pause during the call, and the lateness of the waits that end it.
  return std::max<int64_t>(0, pausedUntil_ - call.startUs) + 2 * options_.lateMaxUs;
}

void HostModel::CallConnect(int index) {
  ++connectSerial_;
  quiet_ = false;
  calls_[index] = Call{"Connect", K().Now(), 0};
  disturbedAt_ = K().Now();
  if (live_) rereadWhileLive_ = true;
  const uint64_t disconnects = disconnectSerial_;
  ++connectsInProgress_;
  const uint64_t runningLines = alreadyRunningLines_;
  const int32_t result = Connect();
  // A Connect found a run going and read the file into the values in use,
  // also when the host took the link as down (a run that a callback's
  // Connect began).
  const bool ranAlready = alreadyRunningLines_ != runningLines;
  if (ranAlready) rereadWhileLive_ = true;
  --connectsInProgress_;
  const Call call = calls_[index];
  calls_[index] = Call{};
  disturbedAt_ = K().Now();
  // Live only if no Disconnect began meanwhile or was under way: either
  // order of the two is then the host's.
  if (result == 0 && !live_ && disconnects == disconnectSerial_ && disconnectsInProgress_ == 0) {
    K().Trace("the host takes the link as live");
    live_ = true;
    liveSince_ = K().Now();
    if (!ranAlready) rereadWhileLive_ = false;
  }
  if (result != 0 && result != 1) K().Fail("Connect returned " + std::to_string(result));
  const int64_t took = K().Now() - call.startUs - call.heldUs;
  if (took > kConnectBoundUs + Slack(call)) {
    K().Fail("Connect took " + std::to_string(took) + " us");
  }
}

void HostModel::CallDisconnect(int index) {
  const uint64_t serial = connectSerial_;
  // A Connect under way on another thread (or inside a callback) may start
  // its run during this Disconnect: that run is heard from after it.
  const bool overlapped = connectsInProgress_ > 0;
  calls_[index] = Call{"Disconnect", K().Now(), 0};
  ++disconnectsInProgress_;
  gaveUp_ = false;
  live_ = false;
  ++disconnectSerial_;
  disturbedAt_ = K().Now();
  const int32_t result = Disconnect();
  --disconnectsInProgress_;
  const Call call = calls_[index];
  calls_[index] = Call{};
  if (result != 0) K().Fail("Disconnect returned " + std::to_string(result));
  const int64_t took = K().Now() - call.startUs - call.heldUs;
  if (took > kDisconnectBoundUs + Slack(call)) {
    K().Fail("Disconnect took " + std::to_string(took) + " us");
  }
  // Nothing more is heard unless a Connect began meanwhile; a complete
  // Disconnect has told the host that the link is down.
  if (connectSerial_ != serial || overlapped) return;
  quiet_ = true;
  // A thread of the plugin's still inside a callback: the Disconnect gave
  // up on it, and the next complete one tells the host.
  for (const auto& [thread, depth] : inCallback_) {
    if (thread != threads_[0] && thread != threads_[1]) gaveUp_ = true;
  }
  if (lastConn_ == "1" && !gaveUp_) {
    K().Fail("Disconnect returned with the host's Conn still \"1\"");
  }
}

void HostModel::CallOtherExports() {
  int32_t description[2] = {7, 7};
  GetPhoneInterfaceDescription(description);
  void* capabilities = nullptr;
  GetPhoneCapabilities(&capabilities);
  int32_t phone[4] = {0, 0, 0, 0};
  if (description[0] != 1 || description[1] != 0 || capabilities == nullptr ||
      GetPhoneSettings(phone) != 0 || phone[0] != 1 || SavePhoneSettings(phone) != 0 ||
      SetRegistrationState(1) != 0 || SetCallState(1, 2) != 0 || Ring(1) != 0 ||
      SetPagingTxState(0) != 0) {
    K().Fail("an export that only answers answered wrong");
  }
}

void HostModel::Callback(const std::string& what) {
  // An export in progress on a host thread may say what it does.
  if (quiet_ && calls_[0].name == nullptr && calls_[1].name == nullptr) {
    K().Fail("the host heard " + what + " after its Disconnect returned");
  }
}

void HostModel::OnLog(const char* text) {
  InCallback in(inCallback_);
  const std::string line = Text(text);
  K().Trace("host log: %s", line.c_str());
  Callback("\"" + line + "\"");
  const int index = HostIndex();
  if (line.find("a link thread is still inside a host callback") != std::string::npos &&
      // No hold nor pause during the Disconnect's 2 s wait (and a tick), and
      // no thread of the plugin's kept off the CPU for half of it: a link
      // thread that oversleeps a timed wait by seconds (a starved process)
      // cannot end within the wait either.
      K().Now() >= heldUntil_ + 2100000 && K().Now() >= pausedUntil_ + 2100000 &&
      K().MostLateUs("plugin", K().Now() - 2100000, K().Now()) < 1000000) {
    K().Fail("Disconnect gave up on the link threads, though no callback was held that long");
  }
  if (line.find("a link thread is still inside a host callback") != std::string::npos) gaveUp_ = true;
  if (line.find("no reply for keepalive msg") != std::string::npos) CheckNoReplyWaiting();
  const size_t connectTo = line.find("Device: Connect to ");
  if (connectTo != std::string::npos) connectPort_ = atoi(line.c_str() + line.rfind(':') + 1);
  if (line.find("> Settings") != std::string::npos) settingsLineAt_ = K().Now();
  if (line.find("Connect: link already running") != std::string::npos) ++alreadyRunningLines_;
  if (options_.syncLog && index != 0) {
    // The host's log window belongs to its main thread: a line from any
    // other thread waits until that thread takes it. A host thread's wait
    // for its own main thread is the host's time, not the export's.
    const int64_t sent = K().Now();
    sim::SendToThread(threads_[0], [] {});
    if (index >= 0) calls_[index].heldUs += K().Now() - sent;
  }
  for (size_t i = 0; i < options_.hooks.size(); ++i) {
    const LineHook& h = options_.hooks[i];
    if (line.find(h.text) == std::string::npos || (h.onceOnly && hookUsed_[i])) continue;
    hookUsed_[i] = true;
    if (h.call == ActionKind::kOtherExports) {
      heldUntil_ = std::max(heldUntil_, K().Now() + h.delayUs);
      if (index >= 0) calls_[index].heldUs += h.delayUs;
      K().SleepUntil(K().Now() + h.delayUs, "a host callback held");
    } else if (index < 0) {
      // From inside a callback on a thread of the plugin's.
      K().Trace("host calls %s from inside the callback", ActionName(h.call));
      // The thread is the host's while it is in there: the link waits.
      disturbedAt_ = K().Now();
      ++callsInCallbacks_;
      if (h.call == ActionKind::kConnect) {
        ++connectSerial_;
        quiet_ = false;
        ++connectsInProgress_;
        Connect();
        --connectsInProgress_;
      } else {
        live_ = false;
        ++disconnectSerial_;
        Disconnect();
      }
      --callsInCallbacks_;
      disturbedAt_ = K().Now();
    }
  }
}

void HostModel::CheckNoReplyWaiting() {
  // A reply that has arrived (the read has it, or it waits in the socket)
  // is an answer, whichever thread runs first after a pause.
  for (const auto& [number, s] : N().sockets) {
    if (s->owner != sim::Owner::kPlugin || s->connection == nullptr) continue;
    const bool read = s->read != nullptr && s->read->completing && s->read->result > 0;
    if (read || !s->received.empty()) {
      K().Fail("the link was dropped for no reply while the module's reply had arrived on socket " +
               std::to_string(number));
    }
  }
}

void HostModel::CheckState(const char* value) {
  if (lastConn_ != "1") {
    K().Fail(std::string("State ") + value + " published while the host's Conn is \"" +
             lastConn_ + "\"");
    return;
  }
  // The frame must have come on a link of the plugin's that is still open.
  const int mask = atoi(value);
  for (const auto& [number, s] : N().sockets) {
    if (s->owner != sim::Owner::kPlugin || s->connection == nullptr) continue;
    if (module_.MasksSent(s->connection->id).count(mask) != 0) return;
  }
  K().Fail(std::string("State ") + value + " is no frame of an open link of the plugin's");
}

void HostModel::OnSetVariable(const char* name, const char* value) {
  InCallback in(inCallback_);
  K().Trace("host variable %s = %s", name, value);
  Callback(std::string(name) + "=" + value);
  if (name == connName_) {
    lastConn_ = value;
  } else if (name == stateName_) {
    CheckState(value);
  }
}

void HostModel::OnClearVariable(const char* name) {
  InCallback in(inCallback_);
  K().Trace("host clears %s", name);
  Callback(std::string("the clear of ") + name);
}

void HostModel::Save(const Action& a, bool byRename) {
  const std::string text = SettingsText(a.port, a.keepalivePeriod);
  int error = 0;
  if (byRename) {
    const std::string temp = std::string(sim::kSettingsPath) + ".new";
    const int h = D().Open(temp, sim::kWrite, 0, true, true, sim::Owner::kHost, &error);
    if (h < 0) return;
    D().Write(h, text.data(), static_cast<int>(text.size()), &error);
    D().Close(h);
    K().SleepUntil(K().Now() + K().Rng().Between(0, 20000), "editor");
    if (!D().Move(temp, sim::kSettingsPath, &error)) {
      D().Remove(temp, &error);
      return;
    }
  } else {
    // As Notepad saves: the file opened sharing reading and writing, emptied,
    // then written a moment later.
    const int h = D().Open(sim::kSettingsPath, sim::kWrite, sim::kRead | sim::kWrite, true, true,
                           sim::Owner::kHost, &error);
    if (h < 0) return;
    K().SleepUntil(K().Now() + K().Rng().Between(0, 30000), "editor");
    D().Write(h, text.data(), static_cast<int>(text.size()), &error);
    D().Close(h);
  }
  K().Trace("the user saved Port=%d KeepalivePeriod=%d", a.port, a.keepalivePeriod);
  if (live_ && a.port != connectPort_) {
    K().Trace("a live run must follow it");
    ExpectFollowed(a.port);
  }
  userSaved_ = true;
  savedPort_ = a.port;
  savedPeriod_ = a.keepalivePeriod;
}

void HostModel::ExpectFollowed(int port) {
  // The quiet time (300 ms), the longest wait for a folder that never goes
  // quiet (2 s), and the lateness of the waits between.
  const int64_t savedAt = K().Now();
  const int64_t dueUs = 3000000 + 4 * options_.lateMaxUs;
  K().At(savedAt + dueUs, [this, savedAt, port] {
    const bool undisturbed = live_ && !rereadWhileLive_ && callsInCallbacks_ == 0 &&
                             liveSince_ < savedAt &&
                             disturbedAt_ < savedAt &&
                             pausedUntil_ < savedAt && heldUntil_ < savedAt;
    if (!undisturbed || connectPort_ == port || settingsLineAt_ >= savedAt) return;
    K().Fail("the user's save of Port=" + std::to_string(port) + " at " +
             std::to_string(savedAt) + " us was not followed: the link is still at port " +
             std::to_string(connectPort_) + " and the plugin said nothing");
  });
}

void HostModel::EditorThread() {
  for (const Action& a : options_.actions) {
    if (!IsEditorAction(a.kind)) continue;
    if (K().Now() < a.atUs) K().SleepUntil(a.atUs, "editor");
    disturbedAt_ = std::max(disturbedAt_, K().Now());
    if (a.kind == ActionKind::kHoldFile) {
      int error = 0;
      const int h = D().Open(sim::kSettingsPath, sim::kRead, 0, false, false, sim::Owner::kHost,
                             &error);
      if (h < 0) continue;
      K().SleepUntil(K().Now() + a.durationUs, "scanner holds the .cfg");
      D().Close(h);
      disturbedAt_ = std::max(disturbedAt_, K().Now());
    } else {
      Save(a, a.kind == ActionKind::kSaveByRename);
    }
  }
}

void HostModel::Finish() {
  if (K().Failed()) return;
  for (int i = 0; i < 2; ++i) {
    // A call that began near the end may just not have had its time.
    const Call& call = calls_[i];
    const int64_t bound = std::string(call.name ? call.name : "") == "Connect" ? kConnectBoundUs
                                                                                 : kDisconnectBoundUs;
    if (call.name != nullptr && K().Now() - call.startUs - call.heldUs > bound + Slack(call)) {
      K().Fail(std::string(calls_[i].name) + " on host thread " + std::to_string(i) +
               " has not returned at the end");
      return;
    }
  }
  // Held callbacks may leave the last actions no time: nothing to judge.
  if (!threadDone_[0]) return;
  if (!quiet_) return;  // a Connect from inside a callback came after the last Disconnect
  // A last Disconnect that gave up on a callback leaves its run to the next
  // complete one; until then the host may hold "1".
  if (lastConn_ == "1" && !gaveUp_) {
    K().Fail("the host's Conn is \"1\" after its last Disconnect");
    return;
  }
  for (const auto& [number, s] : N().sockets) {
    if (s->owner == sim::Owner::kPlugin) {
      K().Fail("the plugin's socket " + std::to_string(number) +
               " is still open after the last Disconnect");
      return;
    }
  }
  if (userSaved_) {
    std::shared_ptr<sim::SimFile> file = D().Find(sim::kSettingsPath);
    const std::string port = "Port=" + std::to_string(savedPort_) + "\r\n";
    if (file == nullptr || file->bytes.find(port) == std::string::npos) {
      K().Fail("the user's last save (" + Text(port) + ") is lost: the .cfg reads \"" +
               (file ? file->bytes.substr(0, 400) : std::string("<no file>")) + "\"");
      return;
    }
  }
  for (const char* suffix : {"", ".1"}) {
    std::shared_ptr<sim::SimFile> log = D().Find(std::string(sim::kLogPath) + suffix);
    if (log != nullptr && log->bytes.size() > 1048576) {
      K().Fail(std::string("the log file") + suffix + " holds " + std::to_string(log->bytes.size()) +
               " bytes, over its bound");
      return;
    }
  }
}

}  // namespace simulate
