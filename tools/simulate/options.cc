/*
 * Turns a seed into everything that varies in a run: the faults and timings of module, network and
 * process, the .cfg values, the log hooks and the host's timed actions. OptionsFor depends on
 * nothing but its two arguments, so a report can call it again and have Describe print the options
 * the failed run had. That holds only while the draws keep their order: a draw added, removed or
 * moved changes what existing seeds mean from that point on.
 */
#include "tools/simulate/options.h"

#include <algorithm>
#include <cstdio>

#include "os/sim/kernel.h"

namespace simulate {

namespace {

// The ports ModuleModel::Start listens on; the two lists must agree, or a saved port would lead to
// no module. The draw below assumes two entries.
constexpr int kModulePorts[] = {9761, 9762};

// Lines the plugin prints at the steps where a slow or re-entrant host
// matters most.
const char* const kHookLines[] = {"Connected to device",
                                  "Device: Connect to",
                                  "Setting loaded",
                                  "TX: 11B",
                                  "RX buf",
                                  "Device: Closing connection",
                                  "Device: Waiting for worker thread termination",
                                  "ConnKeepaliveProc Exit",
                                  "WorkerProc Exit",
                                  "Device: reconnect",
                                  "Keepalive, counter",
                                  "Connection failed",
                                  "Settings:"};

}  // namespace

const char* ActionName(ActionKind kind) {
  switch (kind) {
    case ActionKind::kConnect: return "Connect";
    case ActionKind::kDisconnect: return "Disconnect";
    case ActionKind::kOtherExports: return "other exports";
    case ActionKind::kShowSettings: return "ShowSettings";
    case ActionKind::kOpenHostSocket: return "host opens a socket";
    case ActionKind::kCloseHostSocket: return "host closes its socket";
    case ActionKind::kSaveInPlace: return "save in place";
    case ActionKind::kSaveByRename: return "save by rename";
    case ActionKind::kHoldFile: return "hold the .cfg";
    case ActionKind::kPause: return "pause";
  }
  // Reached only by a value outside the enum. With no default case in the switch, a compiler can
  // warn when a new kind has no name.
  return "?";
}

Options OptionsFor(uint64_t seed, int64_t minutes) {
  // A generator of its own, so that the options do not depend on how the
  // run uses the kernel's.
  sim::Random r(seed ^ 0x5EEDF00DCAFEull);
  Options o;
  o.seed = seed;
  o.endUs = minutes * 60000000;
  // With chance p, a value from lo up to just below hi in 1000 even steps, otherwise 0, which
  // leaves the fault off. For some(0.3, 0.2, 4), a draw of 500 gives 0.2 + 3.8 * 0.5 = 2.1 per
  // minute. The second draw is made only when the first succeeds.
  auto some = [&](double p, double lo, double hi) {
    return r.Chance(p) ? lo + (hi - lo) * static_cast<double>(r.Below(1000)) / 1000.0 : 0.0;
  };
  o.replyDelayUs = r.Chance(0.2) ? r.Between(100000, 3500000) : r.Between(200, 50000);
  o.replyJitterUs = r.Chance(0.3) ? r.Between(0, 200000) : 0;
  o.push = r.Chance(0.3);
  o.doubleFrames = r.Chance(0.1);
  o.keepsOpenAfterFin = r.Chance(0.3);
  o.resetPerMinute = some(0.3, 0.2, 4);
  o.silentPerMinute = some(0.25, 0.2, 2);
  o.silentUs = r.Between(1000000, 8000000);
  o.refusePerMinute = some(0.2, 0.2, 2);
  o.dropPerMinute = some(0.2, 0.2, 2);
  // One length serves both the refusing and the SYN-losing spells; silence has its own.
  o.spellUs = r.Between(2000000, 30000000);
  o.changesPerMinute = r.Chance(0.7) ? static_cast<double>(r.Between(1, 30)) : 0;
  o.latencyUs = r.Between(50, 5000);
  o.pieceChance = some(0.3, 0.05, 0.8);
  o.partialSendChance = some(0.1, 0.01, 0.3);
  o.cancelMissChance = some(0.2, 0.1, 1);
  o.byName = r.Chance(0.3);
  o.lookupDelayUs = r.Between(100, 3000000);
  o.lookupsAnswered = r.Chance(0.15) ? static_cast<int>(r.Between(0, 3)) : -1;
  o.lookupFailChance = some(0.2, 0.05, 0.5);
  o.lateChance = some(0.5, 0.01, 0.3);
  o.lateMaxUs = r.Chance(0.2) ? r.Between(50000, 2000000) : r.Between(1000, 40000);
  o.syncLog = r.Chance(0.3);
  o.keepalivePeriod = r.Chance(0.3) ? static_cast<int>(r.Between(100, 10000)) : 0;
  o.logToFile = r.Chance(0.3);
  o.inputVariables = r.Chance(0.3);
  o.replaceHalfChance = some(0.1, 0.05, 0.5);
  o.readOnlyFolder = r.Chance(0.05);

  const int hookCount = static_cast<int>(r.Between(0, 3));
  for (int i = 0; i < hookCount; ++i) {
    LineHook h;
    h.text = kHookLines[r.Below(sizeof kHookLines / sizeof kHookLines[0])];
    const uint64_t what = r.Below(10);
    // Of the ten values, 0 to 5 make the callback slow, 6 and 7 make it call Disconnect, and 8 and
    // 9 Connect. Hooks are drawn independently, so two may pick the same line.
    if (what < 6) {
      h.delayUs = r.Chance(0.2) ? r.Between(1000000, 3500000) : r.Between(100, 300000);
      h.onceOnly = r.Chance(0.5);
    } else {
      h.call = what < 8 ? ActionKind::kDisconnect : ActionKind::kConnect;
    }
    o.hooks.push_back(h);
  }

  // The host's actions: at least 20 over the run, on one or two threads,
  // and a last Disconnect well before the end.
  const int64_t lastUs = o.endUs - 30000000;
  const bool twoThreads = r.Chance(0.5);
  const int count = static_cast<int>(r.Between(20, 40));
  // This Connect falls in the first two seconds but need not come first: an action drawn below may
  // get an earlier time and sort ahead of it.
  o.actions.push_back(Action{r.Between(0, 2000000), 0, ActionKind::kConnect});
  for (int i = 1; i < count; ++i) {
    // Braces evaluate their initializers from left to right, so the time is drawn before the
    // thread; as function arguments the order would be unspecified and a seed could differ between
    // compilers. The kind given here is a placeholder that each branch below replaces.
    Action a{r.Between(0, lastUs - 1000000), twoThreads && r.Chance(0.3) ? 1 : 0,
             ActionKind::kConnect};
    const uint64_t k = r.Below(100);
    // The limits are cumulative percentages: k < 30 is 30% Connect, k < 55 a further 25%
    // Disconnect, and the final else leaves 6% for pauses.
    if (k < 30) {
      a.kind = ActionKind::kConnect;
    } else if (k < 55) {
      a.kind = ActionKind::kDisconnect;
    } else if (k < 60) {
      a.kind = ActionKind::kOtherExports;
    } else if (k < 62) {
      a.kind = ActionKind::kShowSettings;
    } else if (k < 70) {
      a.kind = ActionKind::kOpenHostSocket;
    } else if (k < 74) {
      a.kind = ActionKind::kCloseHostSocket;
    } else if (k < 82) {
      a.kind = ActionKind::kSaveInPlace;
    } else if (k < 88) {
      a.kind = ActionKind::kSaveByRename;
    } else if (k < 94) {
      a.kind = ActionKind::kHoldFile;
      a.durationUs = r.Between(1000, 2500000);
    } else {
      a.kind = ActionKind::kPause;
      a.durationUs = r.Chance(0.2) ? r.Between(5000000, 30000000) : r.Between(20000, 2000000);
    }
    // Drawn for every action, whatever its kind; drawing them for saves alone would shift all
    // later draws of the seed.
    a.port = kModulePorts[r.Below(2)];
    a.keepalivePeriod = r.Chance(0.5) ? static_cast<int>(r.Between(100, 10000)) : 0;
    o.actions.push_back(a);
  }
  // A stable sort keeps actions with equal times in the order drawn, so ties cannot make a seed's
  // list depend on the library's sort.
  std::stable_sort(o.actions.begin(), o.actions.end(),
                   [](const Action& a, const Action& b) { return a.atUs < b.atUs; });
  // Appended after the sort, yet still in order, since the random times end a second before
  // lastUs. For 3 minutes, lastUs is 150 s and the others stay within 149 s.
  o.actions.push_back(Action{lastUs, 0, ActionKind::kDisconnect});
  return o;
}

std::vector<std::string> Describe(const Options& o) {
  std::vector<std::string> lines;
  char line[256];
  // The arguments reach snprintf's varargs unchecked, so each must match its format; hence the
  // casts of 64-bit values to long long. A line longer than 255 characters is cut, not overrun.
  auto add = [&](const char* format, auto... args) {
    snprintf(line, sizeof line, format, args...);
    lines.emplace_back(line);
  };
  add("module: reply %lld us (+%lld), push %d, double frames %d, keeps open after FIN %d",
      static_cast<long long>(o.replyDelayUs), static_cast<long long>(o.replyJitterUs), o.push,
      o.doubleFrames, o.keepsOpenAfterFin);
  add("module faults per minute: reset %.2f, silent %.2f (%lld us), refuse %.2f, SYNs lost %.2f "
      "(spells of %lld us); input changes %.0f",
      o.resetPerMinute, o.silentPerMinute, static_cast<long long>(o.silentUs), o.refusePerMinute,
      o.dropPerMinute, static_cast<long long>(o.spellUs), o.changesPerMinute);
  add("network: latency %lld us, pieces %.2f, partial sends %.2f, cancels missed %.2f",
      static_cast<long long>(o.latencyUs), o.pieceChance, o.partialSendChance, o.cancelMissChance);
  add("names: by name %d, lookup %lld us, answers %d then stalls, fails %.2f", o.byName,
      static_cast<long long>(o.lookupDelayUs), o.lookupsAnswered, o.lookupFailChance);
  add("process: late waits %.2f up to %lld us; host: synchronous log %d",
      o.lateChance, static_cast<long long>(o.lateMaxUs), o.syncLog);
  add(".cfg: KeepalivePeriod %d, LogToFile %d, InputVariables %d; replaces failing half-way %.2f; "
      "read-only folder %d",
      o.keepalivePeriod, o.logToFile, o.inputVariables, o.replaceHalfChance, o.readOnlyFolder);
  for (const LineHook& h : o.hooks) {
    // kOtherExports marks a hook that only delays, since OptionsFor gives calling hooks just
    // Connect or Disconnect.
    if (h.call == ActionKind::kOtherExports) {
      add("hook: the log callback takes %lld us over \"%s\"%s", static_cast<long long>(h.delayUs),
          h.text.c_str(), h.onceOnly ? " (once)" : "");
    } else {
      add("hook: the log callback calls %s from inside \"%s\"", ActionName(h.call), h.text.c_str());
    }
  }
  for (const Action& a : o.actions) {
    // Seconds and a six-digit remainder: 2050 us prints as 0.002050. The temporary string behind
    // c_str() lives until the whole add call is done.
    add("at %lld.%06lld host thread %d: %s%s", static_cast<long long>(a.atUs / 1000000),
        static_cast<long long>(a.atUs % 1000000), a.thread, ActionName(a.kind),
        a.durationUs != 0 ? (" for " + std::to_string(a.durationUs) + " us").c_str() : "");
  }
  return lines;
}

}  // namespace simulate
