// The host in the simulation: its threads call the sixteen exports as the
// seed's actions say, its callbacks take the plugin's lines and variables
// (and may block, wait for the host's main thread, or call Connect or
// Disconnect from inside), and beside it the user's editors and scanners
// touch the .cfg. It checks, at every callback and at the end, what a host
// must be able to rely on.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/simulate/module_model.h"
#include "tools/simulate/options.h"

namespace simulate {

class HostModel {
 public:
  HostModel(const Options& options, ModuleModel& module);
  // Writes the .cfg, spawns the host's threads and the editor.
  void Start();
  // The checks at the end of the run (the kernel's clock at the end).
  void Finish();

  // The callbacks' work (the plugin calls them through plain functions).
  void OnLog(const char* text);
  void OnSetVariable(const char* name, const char* value);
  void OnClearVariable(const char* name);

 private:
  struct Call {
    const char* name = nullptr;
    int64_t startUs = 0;
    int64_t heldUs = 0;  // time this thread spent in callbacks held on purpose
  };
  void HostThread(int index);
  void EditorThread();
  void Perform(int index, const Action& action);
  int64_t Slack(const Call& call) const;
  void CallConnect(int index);
  void CallDisconnect(int index);
  void CallOtherExports();
  // Whether the calling fiber is one of the host's own threads.
  int HostIndex() const;
  void Callback(const std::string& what);
  void CheckState(const char* value);
  void CheckNoReplyWaiting();
  // After a save that moves the link, a live run follows it within its time.
  void ExpectFollowed(int port);
  std::string SettingsText(int port, int keepalivePeriod) const;
  void Save(const Action& action, bool byRename);

  const Options& options_;
  ModuleModel& module_;
  uint32_t threads_[2] = {0, 0};
  bool threadDone_[2] = {false, false};
  Call calls_[2];
  std::string stateName_ = "gpiovoxmiraState";
  std::string connName_ = "gpiovoxmiraConn";
  std::string lastConn_;
  // A Disconnect on a host thread has returned and no Connect has begun
  // since: the host hears nothing more.
  bool quiet_ = false;
  uint64_t connectSerial_ = 0;
  int connectsInProgress_ = 0;  // on host threads and inside callbacks
  int64_t heldUntil_ = 0;   // a callback held on purpose until then
  int64_t pausedUntil_ = 0;
  std::vector<int> hostSockets_;
  std::vector<bool> hookUsed_;
  bool userSaved_ = false;
  int savedPort_ = 0;
  int savedPeriod_ = 0;
  bool gaveUp_ = false;  // the last Disconnect gave up waiting
  // For the follower's check: a Connect has returned and no Disconnect has
  // begun since (from then on), the port of the plugin's last connect, the
  // last "Settings..." line, and the last time anything could excuse a
  // late follow (a call, a pause, the editor).
  // Threads of the plugin's inside a host callback now.
  std::map<uint32_t, int> inCallback_;
  bool live_ = false;
  int64_t liveSince_ = 0;
  uint64_t disconnectSerial_ = 0;
  int disconnectsInProgress_ = 0;  // on host threads
  int callsInCallbacks_ = 0;        // a Connect or Disconnect from inside one
  // A Connect while the run was live read the file into the values in use
  // without moving the link ("settings apply after Disconnect"): what the
  // run follows from then on is not the host's to tell.
  bool rereadWhileLive_ = false;
  uint64_t alreadyRunningLines_ = 0;  // "Connect: link already running" lines
  int connectPort_ = 0;
  int64_t settingsLineAt_ = -1;
  int64_t disturbedAt_ = 0;
};

}  // namespace simulate
