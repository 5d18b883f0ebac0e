// What one seed expands into: the module's manners, the faults, the
// process's pauses and lateness, and the host's actions, all drawn from the
// seed, so that the seed alone replays the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simulate {

enum class ActionKind {
  kConnect,
  kDisconnect,
  kOtherExports,    // the exports that only answer
  kShowSettings,
  kOpenHostSocket,  // the host's own connection, which may get a number the plugin had
  kCloseHostSocket,
  kSaveInPlace,     // an editor's save of the .cfg: truncate, then write
  kSaveByRename,    // write a new file and rename it over the old one
  kHoldFile,        // a scanner that holds the .cfg without sharing
  kPause,           // the whole process stands still
};

struct Action {
  int64_t atUs;
  int thread;  // 0: the host's main thread, 1: a second host thread
  ActionKind kind;
  int64_t durationUs = 0;  // a hold or a pause
  int port = 0;            // what a save sets
  int keepalivePeriod = 0;
};

// A host callback that does more than take its line: it blocks for a
// while, or calls Connect or Disconnect from inside.
struct LineHook {
  std::string text;  // part of the line
  int64_t delayUs = 0;
  ActionKind call = ActionKind::kOtherExports;  // kConnect or kDisconnect to call one
  bool onceOnly = true;
};

struct Options {
  uint64_t seed = 0;
  int64_t endUs = 0;
  // The module.
  int64_t replyDelayUs = 0;
  int64_t replyJitterUs = 0;
  bool push = false;
  bool doubleFrames = false;
  bool keepsOpenAfterFin = false;
  double resetPerMinute = 0;
  double silentPerMinute = 0;  // spells in which it answers nothing
  int64_t silentUs = 0;
  double refusePerMinute = 0;
  double dropPerMinute = 0;  // spells in which its SYNs are lost
  int64_t spellUs = 0;
  double changesPerMinute = 0;
  // The network.
  int64_t latencyUs = 0;
  double pieceChance = 0;
  double partialSendChance = 0;
  double cancelMissChance = 0;
  // The name server, when the address is a name.
  bool byName = false;
  int64_t lookupDelayUs = 0;
  int lookupsAnswered = -1;  // then it stalls; -1: always answers
  double lookupFailChance = 0;
  // The process.
  double lateChance = 0;
  int64_t lateMaxUs = 0;
  // The host.
  bool syncLog = false;  // a log callback off the main thread waits for it
  std::vector<LineHook> hooks;
  std::vector<Action> actions;
  // The .cfg at the start.
  int keepalivePeriod = 0;  // 0: no key
  bool logToFile = false;
  bool inputVariables = false;
  double replaceHalfChance = 0;
  bool readOnlyFolder = false;  // a folder the user may not write
};

Options OptionsFor(uint64_t seed, int64_t minutes);
// One line each, for a failing seed's report.
std::vector<std::string> Describe(const Options& options);
const char* ActionName(ActionKind kind);

}  // namespace simulate
