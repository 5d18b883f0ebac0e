// The fault matrix: every way a module on a flaky LAN misbehaves, one row
// each, run on the whole plugin (the real DLL under Wine, or the native
// GpioVoxmira.so under the sanitizers) through the console host against the
// module simulator on 127.0.0.1. Each row states what the host must see: the
// link variable, the state variable cleared or set, the mask of every complete
// frame, the log lines, and a prompt Disconnect afterwards. The plugin runs
// with its real tick counts (keepalive after 500 ticks, drop 150 ticks after
// it, reconnect every 1000 ticks) on the test clock, five times faster than
// the 20 ms tick; the simulator's delays and the figures are scaled to match.
// The selected rows all run side by side, each on its own thread, host and
// simulator; each test then reports its row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "tests/reliability/link_run.h"
#include "tests/reliability/proc_stats.h"
#include "tests/reliability/row_checks.h"
#include "tests/support/netns_guard.h"

namespace {

constexpr bool kSanitized = GPIO_SANITIZED;
constexpr uint8_t kA = 0x81, kB = 0x5A, kC = 0x3C;

struct FaultRow {
  std::string name;
  bool native;  // also run on the native plugin (so the sanitizer suites cover it)
  // Runs before the console host starts.
  std::function<void(LinkRun&, RowChecks&)> arrange;
  // Brings the fault about and waits for its effects.
  std::function<void(LinkRun&, RowChecks&)> act;
  // Every mask published, in order; the link variable's values, in order.
  std::vector<int> masks;
  std::vector<std::string> conn;
  // Log messages that must appear / must not appear (their beginnings);
  // "{reset}" and "{refused}" stand for the platform's error numbers.
  std::vector<std::string> logs;
  std::vector<std::string> absent;
};

std::string Format(const char* format, double value) {
  char text[64];
  snprintf(text, sizeof text, format, value);
  return text;
}

// Time stamp of the n-th (from 1) line that matches, or -1.
long TimeOf(const std::vector<HostLine>& lines, const std::function<bool(const HostLine&)>& match,
            int n = 1) {
  for (const HostLine& line : lines) {
    if (match(line) && --n == 0) return line.ms;
  }
  return -1;
}

std::function<bool(const HostLine&)> Log(const std::string& text) {
  return [text](const HostLine& l) {
    return l.kind == "LOG" && l.value.compare(0, text.size(), text) == 0;
  };
}

std::function<bool(const HostLine&)> Set(const std::string& name, const std::string& value = "") {
  return [name, value](const HostLine& l) {
    return l.kind == "SET" && l.name == name && (value.empty() || l.value == value);
  };
}

// A span of the host's time stamps in the plugin's own time.
std::string Seconds(long fromMs, long toMs) {
  return fromMs < 0 || toMs < 0 ? std::string("?")
                                : Format("%.2f s", (toMs - fromMs) * kQuickClockFactor / 1000.0);
}

// A delay of the simulator, given in the plugin's own time.
int SimMs(int pluginMs) {
  return pluginMs / kQuickClockFactor;
}

// Waits for the plugin's next reconnect to be published as "1" with the
// module's answer: the n-th "1" of the link variable and masks in all.
void NeedReconnect(LinkRun& run, RowChecks& check, int connOnes, int masks) {
  check.Need(run.WaitForLog("Device: reconnect"), "\"Device: reconnect\"");
  check.Need(run.WaitForConn("1", connOnes), "link variable back to \"1\"");
  check.Need(run.WaitForMasks(masks), "the answer after the reconnect published");
}

// Lines with which the plugin notices a link that the module ended.
int DropsSeen(const std::vector<HostLine>& lines) {
  int drops = 0;
  for (const char* cause :
       {"Device: connection closed by peer", "recv() WSA error",
        "Failed to send preamble commands to device", "Device: socket send error"}) {
    drops += static_cast<int>(std::count_if(lines.begin(), lines.end(), Log(cause)));
  }
  return drops;
}

const std::string kGarbage("\x55\xAA\x00\xFF\x01", 5);

// Windows ends a Disconnect at once whatever the link is doing; this bound
// only has to tell that from a stop that gives up after seconds or never
// returns.
constexpr long kStopGuardMs = 1500;
const Millis kNeverReturned{20000};

// Lines of a stop that gave up on a link thread, and of a Connect that then
// starts nothing.
const std::vector<std::string> kStuckStop = {
    "Device: a link thread is still inside a host callback",
    "Connect: link already running"};

// The host's lines in [from, to) that came from the plugin.
std::vector<std::string> CallbacksIn(const std::vector<HostLine>& lines, size_t from, size_t to) {
  std::vector<std::string> calls;
  for (size_t i = from; i < to && i < lines.size(); ++i) {
    const HostLine& l = lines[i];
    if (l.kind == "LOG" || l.kind == "SET" || l.kind == "CLEAR") {
      calls.push_back(l.kind + " " + l.name + (l.name.empty() ? "" : "=") + l.value);
    }
  }
  return calls;
}

// What a Disconnect in the middle of a fault must give, whatever the link
// was doing: it returned (in ms) within the bound, nothing reached the host
// after it, and a second Connect in the same process links again (after
// mend() has ended the fault) and publishes the State value, the masks-th.
void NeedStopAndLinkAgain(LinkRun& run, RowChecks& check, long ms,
                          const std::function<void()>& mend, int masks) {
  check.Need(ms >= 0, "Disconnect returned (waited " +
                          std::to_string(kNeverReturned.count()) + " ms for it)");
  check.That(ms <= kStopGuardMs, "Disconnect returned within " + std::to_string(kStopGuardMs) +
                                     " ms: it took " + std::to_string(ms) + " ms");
  check.Figure("the Disconnect in the fault " + std::to_string(ms) + " ms");
  int command = -1;
  for (int at; (at = run.IndexOf("COMMAND", "disconnect", command + 1)) >= 0;) command = at;
  int returned = run.IndexOf("RESULT", "Disconnect=", static_cast<size_t>(command + 1));
  check.Need(command >= 0 && returned >= 0, "the host's Disconnect in its output");
  // A quiet spell in which a callback that comes late shows.
  std::this_thread::sleep_for(Millis(500));
  std::vector<HostLine> lines = run.Lines();
  std::vector<std::string> late =
      CallbacksIn(lines, static_cast<size_t>(returned + 1), lines.size());
  check.That(late.empty(), "nothing reaches the host after Disconnect returned; came: " +
                               RowChecks::Text(late));
  if (mend) mend();
  size_t before = run.Lines().size();
  check.Need(run.ConnectAgain(), "\"RESULT Connect=0\" of the second Connect");
  check.Need(run.WaitUntil([&](const std::vector<HostLine>& l) {
    for (size_t i = before; i < l.size(); ++i) {
      if (l[i].kind == "LOG" && l[i].value == "Connected to device") return true;
    }
    return false;
  }),
             "\"Connected to device\" after the second Connect");
  check.Need(run.WaitForMasks(masks), "the State value after the second Connect");
}

// Waits for the host to print how many import entries --cancel-fails
// patched; at least the plugin's CancelIoEx.
void NeedCancelsPatched(LinkRun& run, RowChecks& check) {
  int at = run.IndexOf("PATCHED", "CancelIoEx/CancelIo: ");
  check.Need(at >= 0, "a PATCHED line from the console host");
  std::string value = run.Lines()[static_cast<size_t>(at)].value;
  int entries = std::atoi(value.c_str() + value.find(": ") + 2);
  check.That(entries >= 1, "import entries of CancelIoEx/CancelIo patched: " + value);
}

// The module switched back to accepting, for the second Connect.
void AcceptAgain(LinkRun& run, RowChecks& check, uint8_t inputs) {
  run.sim().SetInputs(inputs);
  run.sim().SetBacklogFull(false);
  check.Need(run.WaitForSimLog("accepting again"), "the simulator accepts again");
}

// A reconnect that waits in the SYN retries of a full backlog: connected,
// then the module drops the link and accepts nothing more.
void NeedBlockedReconnect(LinkRun& run, RowChecks& check) {
  check.Need(run.WaitForMasks(1), "the answer to the preamble");
  run.sim().SetBacklogFull(true);
  check.Need(run.sim().WaitFor([&] { return run.sim().BacklogFull(); }, kGuard),
             "the simulator's backlog full");
  run.sim().CloseNow();
  check.Need(run.WaitForConn("0"), "link variable \"0\" after the drop");
  check.Need(run.WaitForLog("Device: Connect to", 2), "the reconnect's attempt");
  std::this_thread::sleep_for(Millis(200));
  check.That(run.CountLog("Connection failed") == 0 && run.CountLog("Connected to device") == 1,
             "the reconnect blocked in its connect");
}

std::vector<FaultRow> Rows() {
  std::vector<FaultRow> rows;

  rows.push_back(
      {"silent_after_first_answer",
       true,
       [](LinkRun& run, RowChecks&) {
         run.sim().SetInputs(kA);
         run.sim().SetSilentAfterRequests(1);  // mute from the keepalive on, however late we look
       },
       [](LinkRun& run, RowChecks& check) {
         // The module falls mute: the mask it last sent must not outlive the
         // reply time-out.
         check.Need(run.WaitForMasks(1), "the answer to the preamble");
         check.Need(run.WaitForLog("Device: no reply for keepalive msg"), "the reply time-out");
         check.Need(run.WaitForConn("0"), "link variable \"0\"");
         run.sim().SetSilentAfterRequests(0);
         run.sim().SetInputs(kB);
         NeedReconnect(run, check, 2, 2);
         check.Need(run.sim().WaitForRequests(3, kGuard), "the preamble after the reconnect");
         check.Equal(run.sim().Requests(), 3,
                     "requests at the module (preamble, keepalive, preamble after the reconnect)");
         auto lines = run.Lines();
         long keepalive = TimeOf(lines, Log("Keepalive, counter = "));
         long drop = TimeOf(lines, Set(run.connVar(), "0"));
         check.That(keepalive >= 0 && keepalive < drop, "the drop comes after a keepalive");
         check.Figure("Conn 0 and the state cleared " + Seconds(keepalive, drop) +
                      " after the unanswered keepalive");
       },
       {kA, kB},
       {"1", "0", "1"},
       {"Keepalive, counter = ", "Device: no reply for keepalive msg", "Device: reconnect"},
       {}});

  rows.push_back(
      {"close_after_accept",
       true,
       [](LinkRun& run, RowChecks&) { run.sim().SetCloseAfterAccept(true); },
       [](LinkRun& run, RowChecks& check) {
         // Published as "1" then "0", or only "0" when the close came first.
         auto down = [&](const std::vector<HostLine>& lines) {
           std::string last;
           for (const HostLine& l : lines) {
             if (l.kind == "SET" && l.name == run.connVar()) last = l.value;
           }
           return last == "0";
         };
         check.Need(run.WaitUntil(down), "link variable \"0\"");
         auto lines = run.Lines();
         long drop = TimeOf(lines, Set(run.connVar(), "0"));
         long keepalive = TimeOf(lines, Log("Keepalive, counter = "));
         check.That(keepalive < 0 || drop < keepalive, "the close is seen without a keepalive");
         check.Figure("Conn 0 " + Seconds(TimeOf(lines, Log("Connected to device")), drop) +
                      " after the connect");
         check.That(DropsSeen(lines) >= 1, "the close logged");
         check.Need(run.WaitForLog("Device: reconnect"), "\"Device: reconnect\"");
         check.Need(run.sim().WaitForConnections(2, kGuard), "a second connection");
         check.Need(
             run.WaitUntil([&](const std::vector<HostLine>& l) { return DropsSeen(l) >= 2; }),
             "the second close seen too");
       },
       {},
       {},
       {"Device: reconnect"},
       {"RX buf", "Device: no reply for keepalive msg"}});

  rows.push_back({"close_after_2_requests",
                  false,
                  [](LinkRun& run, RowChecks&) {
                    run.sim().SetInputs(kA);
                    run.sim().SetCloseAfterRequests(2);
                  },
                  [](LinkRun& run, RowChecks& check) {
                    check.Need(run.WaitForMasks(1), "the answer to the preamble");
                    run.sim().SetInputs(kB);
                    check.Need(run.WaitForConn("0"), "link variable \"0\"");
                    auto lines = run.Lines();
                    check.Figure("Conn 0 " +
                                 Seconds(TimeOf(lines, Log("Keepalive, counter = ")),
                                         TimeOf(lines, Set(run.connVar(), "0"))) +
                                 " after the keepalive");
                  },
                  {kA, kB},
                  {"1", "0"},
                  {"Keepalive, counter = "},
                  {"Device: no reply for keepalive msg"}});

  rows.push_back({"reset_while_connected",
                  true,
                  [](LinkRun& run, RowChecks&) { run.sim().SetInputs(kA); },
                  [](LinkRun& run, RowChecks& check) {
                    check.Need(run.WaitForMasks(1), "the answer to the preamble");
                    long reset = StampNow();
                    run.sim().ResetNow();
                    check.Need(run.WaitForConn("0"), "link variable \"0\"");
                    run.sim().SetInputs(kB);
                    check.Figure("Conn 0 " +
                                 Seconds(reset, TimeOf(run.Lines(), Set(run.connVar(), "0"))) +
                                 " after the reset");
                    NeedReconnect(run, check, 2, 2);
                  },
                  {kA, kB},
                  {"1", "0", "1"},
                  {"recv() WSA error {reset}", "Device: reconnect"},
                  {"Device: no reply for keepalive msg"}});

  rows.push_back({"refusing",
                  false,
                  [](LinkRun& run, RowChecks& check) {
                    run.sim().SetInputs(kA);
                    run.sim().StopListening();
                    check.Need(run.WaitForSimLog("not listening"), "the simulator stops listening");
                  },
                  [](LinkRun& run, RowChecks& check) {
                    // Refused at the first connect and at the first reconnect: "0" and
                    // the clear once, not again at each attempt; taken at the second.
                    check.Need(run.WaitForConn("0"), "link variable \"0\" at the first tick");
                    check.Need(run.WaitForLog("Connection failed, WSA error", 2),
                               "a refused reconnect");
                    run.sim().RestartListening();
                    check.Need(run.WaitForSimLog("listening again"), "the simulator listens again");
                    check.Need(run.WaitForLog("Device: reconnect", 2), "a second reconnect");
                    check.Need(run.WaitForConn("1"), "link variable \"1\"");
                    check.Need(run.WaitForMasks(1), "the answer to the preamble");
                    check.Equal(run.Clears(), 1, "clears of the state variable");
                    auto lines = run.Lines();
                    check.Figure("refused attempts " +
                                 Seconds(TimeOf(lines, Log("Connection failed")),
                                         TimeOf(lines, Log("Connection failed"), 2)) +
                                 " apart, Conn 1 " +
                                 Seconds(TimeOf(lines, Set(run.connVar(), "0")),
                                         TimeOf(lines, Set(run.connVar(), "1"))) +
                                 " after Conn 0");
                  },
                  {kA},
                  {"0", "1"},
                  {"Connection failed, WSA error {refused}", "Device: reconnect"},
                  {}});

  rows.push_back(
      {"restarted_while_connected",
       false,
       [](LinkRun& run, RowChecks&) { run.sim().SetInputs(kA); },
       [](LinkRun& run, RowChecks& check) {
         // Switched off while connected, still off at the first reconnect,
         // back on with other inputs for the second.
         check.Need(run.WaitForMasks(1), "the answer to the preamble");
         long off = StampNow();
         run.sim().StopListening();
         check.Need(run.WaitForConn("0"), "link variable \"0\"");
         run.sim().SetInputs(kB);
         check.Need(run.WaitForLog("Connection failed, WSA error"), "a refused reconnect");
         run.sim().RestartListening();
         check.Need(run.WaitForLog("Device: reconnect", 2), "a second reconnect");
         check.Need(run.WaitForConn("1", 2), "link variable back to \"1\"");
         check.Need(run.WaitForMasks(2), "the new inputs published");
         auto lines = run.Lines();
         check.Figure("Conn 0 " + Seconds(off, TimeOf(lines, Set(run.connVar(), "0"))) +
                      " after the switch-off, Conn 1 again " +
                      Seconds(off, TimeOf(lines, Set(run.connVar(), "1"), 2)) + " after it");
       },
       {kA, kB},
       {"1", "0", "1"},
       {"Connection failed, WSA error {refused}"},
       {}});

  rows.push_back(
      {"garbage",
       true,
       [](LinkRun& run, RowChecks&) { run.sim().SetInputs(kA); },
       [](LinkRun& run, RowChecks& check) {
         // Bytes out of step stay out of step (there is no frame start to
         // find) until a drop; the frame after the reconnect is in step again.
         check.Need(run.WaitForMasks(1), "the answer to the preamble");
         run.sim().SendRaw(kGarbage);
         check.Need(run.WaitForMasks(2), "the frame completed by the keepalive's answer");
         run.sim().CloseNow();
         check.Need(run.WaitForConn("0"), "link variable \"0\"");
         NeedReconnect(run, check, 2, 3);
         std::string stream = iosim::FrameFor(kA) + kGarbage + iosim::FrameFor(kA);
         char dump[80];
         std::string chunk = stream.substr(16, 16);
         snprintf(dump, sizeof dump, "RX buf: %02X %02X %02X %02X  %02X %02X %02X %02X",
                  uint8_t(chunk[1]), uint8_t(chunk[3]), uint8_t(chunk[5]), uint8_t(chunk[7]),
                  uint8_t(chunk[9]), uint8_t(chunk[11]), uint8_t(chunk[13]), uint8_t(chunk[15]));
         check.That(run.CountLog(dump) == 1,
                    std::string("the out-of-step frame logged as ") + dump);
         check.Figure("masks " + RowChecks::Text(run.Masks()) +
                      ", 5 bytes out of step until the drop");
       },
       {kA, MasksOf(iosim::FrameFor(kA) + kGarbage + iosim::FrameFor(kA))[1], kA},
       {"1", "0", "1"},
       {"Keepalive, counter = "},
       {"Device: no reply for keepalive msg"}});

  rows.push_back({"byte_by_byte_100ms",
                  false,
                  [](LinkRun& run, RowChecks&) {
                    run.sim().SetInputs(kA);
                    run.sim().SetByteDelayMs(SimMs(100));
                  },
                  [](LinkRun& run, RowChecks& check) {
                    check.Need(run.WaitForMasks(1), "the answer to the preamble");
                    run.sim().SetInputs(kB);
                    check.Need(run.WaitForLog("Keepalive, counter = "), "a keepalive");
                    check.Need(run.WaitForMasks(2), "the answer to the keepalive");
                    auto lines = run.Lines();
                    check.Figure("the answer complete " +
                                 Seconds(TimeOf(lines, Log("Keepalive, counter = ")),
                                         TimeOf(lines, Set(run.stateVar()), 2)) +
                                 " after the keepalive");
                  },
                  {kA, kB},
                  {"1"},
                  {},
                  {"Device: no reply for keepalive msg"}});

  rows.push_back({"byte_by_byte_too_slow",
                  false,
                  [](LinkRun& run, RowChecks&) {
                    run.sim().SetInputs(kA);
                    run.sim().SetByteDelayMs(SimMs(600));
                  },
                  [](LinkRun& run, RowChecks& check) {
                    // 9.6 s per answer: the one to the preamble is awaited by nobody
                    // (it ends before the first keepalive's time-out), the one to the
                    // keepalive is cut by the reply time-out. Three times the time-out,
                    // since each late wake of the supervisor (a busy machine, and five
                    // times as likely on this quick clock) starts the reply's age again.
                    check.Need(run.WaitForMasks(1), "the slow answer to the preamble");
                    run.sim().SetInputs(kB);
                    check.Need(run.WaitForLog("Device: no reply for keepalive msg"),
                               "the reply time-out");
                    check.Need(run.WaitForConn("0"), "link variable \"0\"");
                    run.sim().SetByteDelayMs(0);
                    run.sim().SetInputs(kC);
                    NeedReconnect(run, check, 2, 2);
                    auto lines = run.Lines();
                    check.Figure("dropped " +
                                 Seconds(TimeOf(lines, Log("Keepalive, counter = ")),
                                         TimeOf(lines, Set(run.connVar(), "0"))) +
                                 " after the keepalive, mid-answer");
                  },
                  {kA, kC},
                  {"1", "0", "1"},
                  {"Device: no reply for keepalive msg"},
                  {}});

  rows.push_back({"two_frames_per_segment",
                  false,
                  [](LinkRun& run, RowChecks&) {
                    run.sim().SetInputs(kA);
                    run.sim().SetDoubleFrames(true);
                  },
                  [](LinkRun& run, RowChecks& check) {
                    check.Need(run.WaitForMasks(2), "both frames of the first answer");
                    run.sim().SetInputs(kB);
                    check.Need(run.WaitForMasks(4), "both frames of the keepalive's answer");
                    auto lines = run.Lines();
                    check.Figure(Seconds(TimeOf(lines, Set(run.stateVar()), 3),
                                         TimeOf(lines, Set(run.stateVar()), 4)) +
                                 " between the two frames of a segment");
                    check.Equal(run.CountLog("RX buf: "), 4, "RX buf lines");
                  },
                  {kA, kA, kB, kB},
                  {"1"},
                  {"Keepalive, counter = "},
                  {"Device: no reply for keepalive msg"}});

  rows.push_back({"push",
                  true,
                  [](LinkRun& run, RowChecks&) {
                    run.sim().SetInputs(kA);
                    run.sim().SetPush(true);
                  },
                  [](LinkRun& run, RowChecks& check) {
                    // Frames sent unasked at each change are published at once, long
                    // before the keepalive, whose answer then repeats the last mask.
                    check.Need(run.WaitForMasks(1), "the answer to the preamble");
                    long changed = StampNow();
                    run.sim().SetInputs(kB);
                    check.Need(run.WaitForMasks(2), "the first pushed frame");
                    // Real time: the push waits for no tick.
                    const long published = TimeOf(run.Lines(), Set(run.stateVar()), 2);
                    check.Figure(Format("pushed change published %.3f s after it",
                                        (published - changed) / 1000.0));
                    run.sim().SetInputs(kC);
                    check.Need(run.WaitForMasks(3), "the second pushed frame");
                    check.Equal(run.CountLog("Keepalive, counter = "), 0,
                                "keepalives before the pushed frames were published");
                    check.Need(run.WaitForMasks(4), "the keepalive's answer");
                  },
                  {kA, kB, kC, kC},
                  {"1"},
                  {"Keepalive, counter = "},
                  {"Device: no reply for keepalive msg"}});

  rows.push_back({"frame_cut_by_drop",
                  true,
                  [](LinkRun& run, RowChecks&) { run.sim().SetInputs(kA); },
                  [](LinkRun& run, RowChecks& check) {
                    // The cut frame's 7 bytes must go with the drop, or the frame after
                    // the reconnect would be read 7 bytes out of step (as 0x07).
                    check.Need(run.WaitForMasks(1), "the answer to the preamble");
                    run.sim().SendRaw(iosim::FrameFor(0xFF).substr(0, 7));
                    run.sim().CloseNow();
                    check.Need(run.WaitForConn("0"), "link variable \"0\"");
                    run.sim().SetInputs(0x0F);
                    NeedReconnect(run, check, 2, 2);
                    check.Figure("7 bytes dropped with the link, then mask " +
                                 RowChecks::Text(run.Masks().back()));
                  },
                  {kA, 0x0F},
                  {"1", "0", "1"},
                  {"Device: reconnect"},
                  {"Device: no reply for keepalive msg"}});

  // A module that ignores the plugin's FIN keeps the connection open; the
  // stop may not wait for it to close. Natively, and under Wine also with
  // cancels that do not reach the receive (a layered provider's socket, or a
  // receive that began just after the cancel).
  for (bool cancelsFail : {false, true}) {
    rows.push_back({cancelsFail ? "half_open_module_cancels_fail" : "half_open_module",
                    !cancelsFail,
                    [cancelsFail](LinkRun& run, RowChecks&) {
                      run.sim().SetInputs(kA);
                      run.sim().SetIgnoreFin(true);
                      if (cancelsFail) run.hostOptions = {"--cancel-fails"};
                    },
                    [cancelsFail](LinkRun& run, RowChecks& check) {
                      if (cancelsFail) NeedCancelsPatched(run, check);
                      check.Need(run.WaitForMasks(1), "the answer to the preamble");
                      long ms = run.DisconnectNow(kNeverReturned);
                      check.That(run.sim().WaitFor([&] { return run.sim().PeerFinished(); }),
                                 "the module saw the FIN and kept its side open");
                      NeedStopAndLinkAgain(
                          run, check, ms, [&] { run.sim().SetInputs(kB); }, 2);
                    },
                    {kA, kB},
                    {"1", "0", "1"},
                    {},
                    kStuckStop});
  }

  // A reply time-out ends a link whose module keeps its side open, while
  // cancels do not reach: the reconnect's bytes must still be read.
  rows.push_back({"reply_timeout_half_open_cancels_fail",
                  false,
                  [](LinkRun& run, RowChecks&) {
                    run.sim().SetInputs(kA);
                    run.sim().SetIgnoreFin(true);
                    run.sim().SetSilentAfterRequests(1);
                    run.hostOptions = {"--cancel-fails"};
                  },
                  [](LinkRun& run, RowChecks& check) {
                    NeedCancelsPatched(run, check);
                    check.Need(run.WaitForMasks(1), "the answer to the preamble");
                    check.Need(run.WaitForLog("Device: no reply for keepalive msg"),
                               "the reply time-out");
                    check.Need(run.WaitForConn("0"), "link variable \"0\"");
                    run.sim().SetSilentAfterRequests(0);
                    run.sim().SetInputs(kB);
                    NeedReconnect(run, check, 2, 2);
                    long ms = run.DisconnectNow(kNeverReturned);
                    NeedStopAndLinkAgain(
                        run, check, ms, [&] { run.sim().SetInputs(kC); }, 3);
                  },
                  {kA, kB, kC},
                  {"1", "0", "1", "0", "1"},
                  {"Device: no reply for keepalive msg"},
                  kStuckStop});

  // A Disconnect while the reconnect waits in the SYN retries of a module
  // that does not answer: natively and under Wine, and under Wine also from a
  // host whose log waits for its UI thread, the very thread that calls
  // Disconnect.
  for (bool syncLog : {false, true}) {
    rows.push_back({syncLog ? "sync_log_blocked_reconnect" : "connect_blocks_at_reconnect",
                    !syncLog,
                    [syncLog](LinkRun& run, RowChecks&) {
                      run.sim().SetInputs(kA);
                      if (syncLog) run.hostOptions = {"--sync-log"};
                    },
                    [](LinkRun& run, RowChecks& check) {
                      NeedBlockedReconnect(run, check);
                      long ms = run.DisconnectNow(kNeverReturned);
                      NeedStopAndLinkAgain(
                          run, check, ms, [&] { AcceptAgain(run, check, kB); }, 2);
                    },
                    {kA, kB},
                    {"1", "0", "1"},
                    {},
                    kStuckStop});
  }

  // The host whose log waits for its UI thread calls Disconnect just as a
  // refused reconnect is logged.
  rows.push_back({"sync_log_refused_reconnect",
                  false,
                  [](LinkRun& run, RowChecks&) {
                    run.sim().SetInputs(kA);
                    run.hostOptions = {"--sync-log", "--disconnect-at-log", "Device: reconnect"};
                  },
                  [](LinkRun& run, RowChecks& check) {
                    check.Need(run.WaitForMasks(1), "the answer to the preamble");
                    run.sim().StopListening();
                    check.Need(run.WaitForConn("0"), "link variable \"0\" after the drop");
                    check.Need(run.WaitUntil([&](const std::vector<HostLine>&) {
                      return run.IndexOf("COMMAND", "disconnect") >= 0;
                    }),
                               "the host's Disconnect at the reconnect");
                    long ms = run.WaitForDisconnectAfter(
                        static_cast<size_t>(run.IndexOf("COMMAND", "disconnect")), kNeverReturned);
                    NeedStopAndLinkAgain(
                        run, check, ms,
                        [&] {
                          run.sim().SetInputs(kB);
                          run.sim().RestartListening();
                          check.Need(run.WaitForSimLog("listening again"),
                                     "the simulator listens again");
                        },
                        2);
                  },
                  {kA, kB},
                  {"1", "0", "1"},
                  {},
                  kStuckStop});

  // The first connect waits in the SYN retries: a module that does not
  // answer, from the start.
  rows.push_back({"connect_blocks_at_first_attempt",
                  true,
                  [](LinkRun& run, RowChecks& check) {
                    run.sim().SetInputs(kA);
                    run.sim().SetBacklogFull(true);
                    check.Need(run.sim().WaitFor([&] { return run.sim().BacklogFull(); }, kGuard),
                               "the simulator's backlog full");
                  },
                  [](LinkRun& run, RowChecks& check) {
                    check.Need(run.WaitForLog("Device: Connect to"), "the first attempt");
                    std::this_thread::sleep_for(Millis(200));
                    check.That(run.CountLog("Connection failed") == 0 &&
                                   run.CountLog("Connected to device") == 0,
                               "the first connect blocked");
                    long ms = run.DisconnectNow(kNeverReturned);
                    NeedStopAndLinkAgain(
                        run, check, ms, [&] { AcceptAgain(run, check, kA); }, 1);
                  },
                  {kA},
                  {},
                  {},
                  kStuckStop});

  // A second Connect while the reconnect waits in its connect: it returns
  // without waiting for that connect, and so does the Disconnect after it.
  rows.push_back({"connect_during_blocked_reconnect",
                  true,
                  [](LinkRun& run, RowChecks&) { run.sim().SetInputs(kA); },
                  [](LinkRun& run, RowChecks& check) {
                    NeedBlockedReconnect(run, check);
                    size_t from = run.Lines().size();
                    check.Need(run.ConnectAgain(), "\"RESULT Connect=0\" of the second Connect");
                    std::vector<HostLine> lines = run.Lines();
                    long asked = lines[static_cast<size_t>(run.IndexOf("COMMAND", "connect", from))].ms;
                    long done = lines[static_cast<size_t>(run.IndexOf("RESULT", "Connect=0", from))].ms;
                    check.That(done - asked <= kStopGuardMs,
                               "Connect returned within " + std::to_string(kStopGuardMs) +
                                   " ms: it took " + std::to_string(done - asked) + " ms");
                    check.Figure("the second Connect " + std::to_string(done - asked) + " ms");
                    long ms = run.DisconnectNow(kNeverReturned);
                    NeedStopAndLinkAgain(
                        run, check, ms, [&] { AcceptAgain(run, check, kB); }, 2);
                  },
                  {kA, kB},
                  {"1", "0", "1"},
                  {},
                  {"Device: a link thread is still inside a host callback"}});

  return rows;
}

// The flood: 10,000 and then 90,000 more frames in one go each; every one is
// published and the host's memory stays flat between the two counts.
void Flood(LinkRun& run, RowChecks& check) {
  iosim::Simulator& sim = run.sim();
  check.Need(run.WaitForMasks(1), "the answer to the preamble");
  pid_t pid = run.HostPid();
  check.Need(pid > 0, "the host's process found");
  long start = StampNow();
  long rss[2] = {0, 0};
  const int counts[2] = {10000, 90000};
  const uint8_t floodMask[2] = {kB, kC}, marker[2] = {0x11, 0x22};
  for (int phase = 0; phase < 2; ++phase) {
    // A marker frame after each flood: once it is published, so is the flood.
    sim.SetInputs(floodMask[phase]);
    int sent = sim.FramesSent();
    sim.Flood(counts[phase]);
    check.Need(sim.WaitForFrames(sent + counts[phase], Millis(180000)), "the flood sent");
    sim.SetInputs(marker[phase]);
    sim.Flood(1);
    check.Need(run.WaitForLastMask(marker[phase], Millis(180000)), "the flood published");
    rss[phase] = ResidentKb(pid);
  }
  long end = StampNow();
  // Answers to keepalives may still follow the marker.
  check.That(run.WaitForAllFrames(), "every frame sent is published");
  std::vector<int> masks = run.Masks();
  masks.erase(std::unique(masks.begin(), masks.end()), masks.end());
  check.Equal(masks, std::vector<int>{kA, kB, 0x11, kC, 0x22}, "the masks in order");
  long growth = rss[1] - rss[0];
  // A leak of 16 bytes per frame would be 1.4 MB over the 90,000.
  // (ASan keeps freed blocks in quarantine, so it is measured without it.)
  if (run.kind() == HostKind::kWine || !kSanitized) {
    check.That(growth < 1024,
               "memory flat over 90,000 frames: grew " + std::to_string(growth) + " kB");
  }
  check.Figure(std::to_string(sim.FramesSent()) + " frames in " +
               Format("%.2f s", (end - start) / 1000.0) + " (" +
               std::to_string(end > start ? sim.FramesSent() * 1000L / (end - start) : 0) +
               "/s); VmRSS " + std::to_string(rss[0]) + " kB after 10,000, " +
               std::to_string(rss[1]) + " kB after 100,000");
}

FaultRow FloodRow() {
  return {"flood_100000",
          true,
          [](LinkRun& run, RowChecks&) { run.sim().SetInputs(kA); },
          Flood,
          {},
          {"1"},
          {},
          {"Device: no reply for keepalive msg"}};
}

const std::vector<FaultRow>& AllRows() {
  static const std::vector<FaultRow> rows = [] {
    std::vector<FaultRow> all = Rows();
    all.push_back(FloodRow());
    return all;
  }();
  return rows;
}

std::string Expand(std::string text, const LinkRun& run) {
  auto put = [&](const std::string& key, int value) {
    size_t at = text.find(key);
    if (at != std::string::npos) text.replace(at, key.size(), std::to_string(value));
  };
  put("{reset}", run.ResetError());
  put("{refused}", run.RefusedError());
  return text;
}

// What holds for every row: the variables tell the truth about the link.
void CheckTruth(const LinkRun& run, RowChecks& check) {
  std::vector<HostLine> lines = run.Lines();
  std::vector<std::string> conn = run.ConnValues();
  for (size_t i = 1; i < conn.size(); ++i) {
    check.That(conn[i] != conn[i - 1], "the link variable set twice in a row to " + conn[i]);
  }
  bool down = false;  // "0" published and no connect since
  for (size_t i = 0; i < lines.size(); ++i) {
    const HostLine& line = lines[i];
    if (line.kind == "SET" && line.name == run.connVar() && line.value == "0") {
      down = true;
      // The state variable is cleared with every "0", before anything else.
      size_t next = i + 1;
      while (next < lines.size() && lines[next].kind != "SET" && lines[next].kind != "CLEAR")
        ++next;
      check.That(
          next < lines.size() && lines[next].kind == "CLEAR" && lines[next].name == run.stateVar(),
          "the state variable cleared right after the link variable \"0\"");
    }
    if (line.kind == "LOG" && line.value == "Connected to device") down = false;
    if (line.kind == "SET" && line.name == run.stateVar()) {
      check.That(!down, "a mask published while the link was down");
    }
    check.That(line.kind != "ERROR" && line.kind != "BADCONTEXT", "host reported " + line.kind);
  }
}

struct RowOutcome {
  std::vector<std::string> failures;
  std::string figure;
  std::string output;  // the host's lines and the simulator's log, for a failure
};

RowOutcome RunRow(const FaultRow& row, HostKind kind) {
  RowChecks check;
  // The flood is about throughput, not the protocol's timers: on the real
  // clock a receive thread slowed down by a sanitizer on a busy machine is
  // not taken for a silent module.
  LinkRun run(kind, /*quickClock=*/row.name.find("flood") == std::string::npos);
  try {
    check.Need(run.sim().Port() != 0, "the simulator listens");
    if (row.arrange) row.arrange(run, check);
    check.Need(run.StartHost(), "\"RESULT Connect=0\" from the console host");
    row.act(run, check);
  } catch (const RowAborted&) {
  } catch (const std::exception& e) {
    check.failures.push_back(std::string("exception: ") + e.what());
  }
  // What the fault brought about; a Disconnect may add a last "0".
  std::vector<int> masks = run.Masks();
  std::vector<std::string> conn = run.ConnValues();
  int exitCode = -1;
  long disconnectMs = run.Disconnect(&exitCode);
  check.That(disconnectMs >= 0, "\"RESULT Disconnect=0 in T ms\" from the console host");
  check.Equal(exitCode, 0, "the console host's exit code (66: a sanitizer report)");
  check.Figure("Disconnect " + std::to_string(disconnectMs) + " ms");

  if (!row.masks.empty()) check.Equal(masks, row.masks, "masks published");
  if (!row.conn.empty()) check.Equal(conn, row.conn, "link variable values");
  for (const std::string& text : row.logs) {
    check.That(run.CountLog(Expand(text, run)) > 0, "log line \"" + Expand(text, run) + "\"");
  }
  for (const std::string& text : row.absent) {
    check.That(run.CountLog(text) == 0, "no log line \"" + text + "\"");
  }
  CheckTruth(run, check);

  RowOutcome outcome{check.failures, check.figure, ""};
  if (!outcome.failures.empty()) {
    // A row stopped before the host started has no lines of it.
    std::vector<std::string> lines = run.HasHost() ? run.host().Lines() : std::vector<std::string>();
    // The head and the tail are enough to see what happened in a flood.
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i < 400 || i + 200 > lines.size()) outcome.output += "  host: " + lines[i] + "\n";
    }
    outcome.output += run.SimLog();
  }
  return outcome;
}

struct RowParam {
  HostKind kind;
  const FaultRow* row;
};

std::vector<RowParam> Params(HostKind kind) {
  std::vector<RowParam> params;
  for (const FaultRow& row : AllRows()) {
    if (kind == HostKind::kWine || row.native) params.push_back({kind, &row});
  }
  return params;
}

// Starts every selected row at the first test and hands out the outcomes.
class Launcher {
 public:
  static Launcher& Get() {
    static Launcher launcher;
    return launcher;
  }
  RowOutcome Outcome(const std::string& key) {
    auto it = rows_.find(key);
    return it == rows_.end() ? RowOutcome{{"row not started: " + key}, "", ""} : it->second.get();
  }

 private:
  Launcher() {
    SetSanitizerOptionsForChildren();
    const testing::UnitTest* unit = testing::UnitTest::GetInstance();
    for (int s = 0; s < unit->total_test_suite_count(); ++s) {
      const testing::TestSuite* suite = unit->GetTestSuite(s);
      std::string suiteName = suite->name();
      if (suiteName.find("/FaultMatrix") == std::string::npos) continue;
      HostKind kind = suiteName.rfind("Wine/", 0) == 0 ? HostKind::kWine : HostKind::kNative;
      if (kind == HostKind::kWine && !HaveWin32Build()) continue;
      for (int t = 0; t < suite->total_test_count(); ++t) {
        const testing::TestInfo* info = suite->GetTestInfo(t);
        if (!info->should_run()) continue;
        std::string name = info->name();
        name = name.substr(name.find('/') + 1);
        for (const FaultRow& row : AllRows()) {
          if (row.name != name) continue;
          rows_[suiteName + "." + info->name()] =
              std::async(std::launch::async, [&row, kind] { return RunRow(row, kind); });
        }
      }
    }
  }
  std::map<std::string, std::future<RowOutcome>> rows_;
};

void PrintTo(const RowParam& param, std::ostream* out) {
  *out << param.row->name << (param.kind == HostKind::kWine ? " under Wine" : " native");
}

class FaultMatrix : public testing::TestWithParam<RowParam> {};

TEST_P(FaultMatrix, Row) {
  RequirePrivateNetwork();
  if (GetParam().kind == HostKind::kWine && !HaveWin32Build()) GTEST_SKIP() << "no cross build";
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  RowOutcome outcome =
      Launcher::Get().Outcome(std::string(info->test_suite_name()) + "." + info->name());
  std::printf("[ figure   ] %s (%s): %s\n", GetParam().row->name.c_str(),
              GetParam().kind == HostKind::kWine ? "Wine" : "native", outcome.figure.c_str());
  RecordProperty("figure", outcome.figure);
  for (const std::string& failure : outcome.failures) ADD_FAILURE() << failure;
  if (!outcome.failures.empty()) std::printf("%s", outcome.output.c_str());
}

std::string RowName(const testing::TestParamInfo<RowParam>& info) {
  return info.param.row->name;
}

INSTANTIATE_TEST_SUITE_P(Wine, FaultMatrix, testing::ValuesIn(Params(HostKind::kWine)), RowName);
INSTANTIATE_TEST_SUITE_P(Native, FaultMatrix, testing::ValuesIn(Params(HostKind::kNative)),
                         RowName);

}  // namespace
