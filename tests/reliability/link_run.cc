/*
 * Copies the plugin into a temporary folder, points it at an in-process simulator and turns the
 * console host's output into lines that tests can count and wait on. The constructor starts the
 * simulator, then StartHost writes its port to the .cfg and launches the host. Queries and waits
 * go through Refresh, which appends newly arrived host lines to one parsed list kept without a
 * lock. The simulator's log arrives through a callback and has its own mutex.
 */
#include "tests/reliability/link_run.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

#include "common/module_file.h"
#include "tests/reliability/proc_stats.h"

namespace {

constexpr Millis kPoll{20};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "HH:MM:SS.mmm" in ms, or -1.
long StampMs(const std::string& line) {
  // Thirteen characters means the 12-character stamp plus at least one more. Only the separators
  // are checked, so a field that doesn't start with a number makes std::stol throw. "01:02:03.004
  // " gives ((1*60+2)*60+3)*1000+4 = 3723004.
  if (line.size() < 13 || line[2] != ':' || line[5] != ':' || line[8] != '.') return -1;
  auto num = [&](size_t at, size_t n) { return std::stol(line.substr(at, n)); };
  return ((num(0, 2) * 60 + num(3, 2)) * 60 + num(6, 2)) * 1000 + num(9, 3);
}

// Parses raw[lines->size()...] onto lines; *last and *wrap carry the clock
// over midnight from one call to the next.
void ParseNew(const std::vector<std::string>& raw, const std::string& prefix,
              std::vector<HostLine>* lines, long* last, long* wrap) {
  // The size of lines doubles as the read position in raw, so each raw line must add exactly one
  // parsed line, even when it has no stamp or an unfamiliar kind.
  for (size_t i = lines->size(); i < raw.size(); ++i) {
    const std::string& text = raw[i];
    HostLine line;
    long ms = StampMs(text);
    if (ms >= 0) {
      // Only a backward jump of more than 12 hours counts as midnight, so slightly unordered
      // stamps add no day. After 86399900, a stamp of 100 raises *wrap to 86400000 and yields
      // 86400100.
      if (*last >= 0 && ms + 12 * 3600 * 1000L < *last) *wrap += 24 * 3600 * 1000L;
      *last = ms;
      line.ms = ms + *wrap;
    }
    std::string body = LineBody(text);
    size_t blank = body.find(' ');
    line.kind = body.substr(0, blank);
    std::string rest = blank == std::string::npos ? "" : body.substr(blank + 1);
    if (line.kind == "SET") {
      // Splitting comes before unescaping, so an '=' that unescaping produces can't be mistaken
      // for the separator. Without '=', the whole rest is the name and the value stays empty.
      size_t eq = rest.find('=');
      line.name = Unescape(rest.substr(0, eq));
      line.value = eq == std::string::npos ? "" : Unescape(rest.substr(eq + 1));
    } else if (line.kind == "CLEAR") {
      line.name = Unescape(rest);
    } else if (line.kind == "LOG") {
      std::string message = Unescape(rest);
      if (message.compare(0, prefix.size(), prefix) == 0) message.erase(0, prefix.size());
      while (!message.empty() && message.back() == '\n') message.pop_back();
      line.value = message;
    } else {
      // RESULT and other kinds keep their text as printed; the waits below compare against that
      // raw form, such as "Connect=0".
      line.value = rest;
    }
    lines->push_back(std::move(line));
  }
}

}  // namespace

void SetSanitizerOptionsForChildren() {
  // The final 1 overwrites a value already in the environment, and children inherit the result.
  // The exit codes here must match kSanitizerExitCode.
  setenv("TSAN_OPTIONS", "halt_on_error=1 exitcode=66", 1);
  setenv("ASAN_OPTIONS", "halt_on_error=1 exitcode=66 detect_leaks=1", 1);
  setenv("LSAN_OPTIONS", "exitcode=66", 1);
  setenv("UBSAN_OPTIONS", "halt_on_error=1 print_stacktrace=1 exitcode=66", 1);
}

long StampNow() {
  using namespace std::chrono;
  system_clock::time_point now = system_clock::now();
  time_t seconds = system_clock::to_time_t(now);
  tm local{};
  localtime_r(&seconds, &local);
  // Seconds and milliseconds come from the same reading of the clock; two readings could straddle
  // a second and be off by almost 1000 ms.
  long millis =
      static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return ((local.tm_hour * 60L + local.tm_min) * 60 + local.tm_sec) * 1000 + millis;
}

int MaskOf(const std::string& chunk) {
  int mask = 0;
  for (int k = 0; k < 8; ++k) {
    // Only the odd bytes 1, 3, ... 15 count, and byte 2k+1 drives bit k. If just bytes 1 and 5 are
    // nonzero, the mask is 1 + 4 = 5. A chunk under 16 bytes makes at() throw.
    if (chunk.at(2 * k + 1) != 0) mask |= 1 << k;
  }
  return mask;
}

std::vector<int> MasksOf(const std::string& stream) {
  std::vector<int> masks;
  // An incomplete frame at the end is dropped, and an empty stream gives no masks.
  for (size_t at = 0; at + iosim::kFrameSize <= stream.size(); at += iosim::kFrameSize) {
    masks.push_back(MaskOf(stream.substr(at, iosim::kFrameSize)));
  }
  return masks;
}

LinkRun::LinkRun(HostKind kind, bool quickClock)
    : kind_(kind), sim_([this](const std::string& line) { OnSimLog(line); }) {
  const char* file = kind == HostKind::kWine ? "GpioVoxmira.dll" : "GpioVoxmira.so";
  std::string built = kind == HostKind::kWine ? (quickClock ? Win32QuickDll() : Win32Dll())
                                              : (quickClock ? NativeQuickPlugin() : NativePlugin());
  plugin_ = folder_.Copy(built, file);
  // The plugin names everything after its own path as the system reports it.
  std::string seen = kind == HostKind::kWine ? WinePath(plugin_) : plugin_;
  // Only the variable names are lowercased, giving for example "gpiovoxmiraState"; prefix_ keeps
  // the file name's case. Both are later compared exactly.
  std::string base = Lower(ExtractFileNameWithoutExtension(seen));
  stateVar_ = base + "State";
  connVar_ = base + "Conn";
  prefix_ = "<" + ExtractFileName(seen) + "> ";
  sim_.Start(0);
}

LinkRun::~LinkRun() {
  // The host goes first so that it never outlives the simulator it talks to. The simulator's
  // callback uses simLog_ and its mutex, which are declared before sim_ and therefore destroyed
  // after it.
  host_.reset();
  sim_.Stop();
}

void LinkRun::OnSimLog(const std::string& line) {
  std::lock_guard<std::mutex> lock(simLogMutex_);
  // Bounds memory in long runs. Lines past the first million are dropped, so WaitForSimLog can't
  // find them.
  if (simLog_.size() < 1000000) simLog_.push_back(line);
}

std::string LinkRun::SimLog() const {
  std::lock_guard<std::mutex> lock(simLogMutex_);
  std::string all;
  for (const std::string& line : simLog_) all += "  sim: " + line + "\n";
  return all;
}

bool LinkRun::WaitForSimLog(const std::string& text, Millis guard) {
  return sim_.WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(simLogMutex_);
        for (const std::string& line : simLog_) {
          // Matches anywhere in the line and scans from the start of the log, so a line logged
          // before the call also counts.
          if (line.find(text) != std::string::npos) return true;
        }
        return false;
      },
      guard);
}

bool LinkRun::StartHost() {
  if (plugin_.empty() || sim_.Port() == 0) return false;
  {
    // The inner scope closes the file, putting its buffered text on disk before the host starts
    // and reads it.
    std::ofstream cfg(ChangeFileExtension(plugin_, ".cfg"), std::ios::binary);
    cfg << "[Device]\r\nAddress=127.0.0.1\r\nPort=" << sim_.Port() << "\r\n";
    if (!cfg) return false;
  }
  std::vector<std::string> options{"--stdin-control"};
  options.insert(options.end(), hostOptions.begin(), hostOptions.end());
  if (kind_ == HostKind::kWine) {
    host_ = HostProcess::Wine(plugin_, options);
  } else {
    host_ = HostProcess::Native(plugin_, options);
  }
  return host_->Started() && host_->WaitForLine("RESULT Connect=0", kGuard);
}

pid_t LinkRun::HostPid() const {
  // The folder's own name is on the command line natively and under Wine.
  if (pid_ < 0) pid_ = FindChild(folder_.Path().substr(folder_.Path().rfind('/') + 1));
  return pid_;
}

int LinkRun::ResetError() const {
  // Under Wine the plugin sees Winsock error numbers, which differ from the native errno values.
  return kind_ == HostKind::kWine ? 10054 : ECONNRESET;
}

int LinkRun::RefusedError() const {
  return kind_ == HostKind::kWine ? 10061 : ECONNREFUSED;
}

const std::vector<HostLine>& LinkRun::Refresh() const {
  if (host_) ParseNew(host_->Lines(), prefix_, &parsed_, &lastMs_, &wrapMs_);
  return parsed_;
}

std::vector<HostLine> LinkRun::Lines() const {
  return Refresh();
}

std::vector<std::string> LinkRun::ConnValues() const {
  std::vector<std::string> values;
  for (const HostLine& line : Refresh()) {
    if (line.kind == "SET" && line.name == connVar_) values.push_back(line.value);
  }
  return values;
}

std::vector<int> LinkRun::Masks() const {
  std::vector<int> masks;
  for (const HostLine& line : Refresh()) {
    if (line.kind == "SET" && line.name == stateVar_) masks.push_back(std::stoi(line.value));
  }
  return masks;
}

int LinkRun::Clears() const {
  int clears = 0;
  for (const HostLine& line : Refresh()) clears += line.kind == "CLEAR" && line.name == stateVar_;
  return clears;
}

int LinkRun::CountLog(const std::string& text) const {
  int count = 0;
  for (const HostLine& line : Refresh()) {
    // Matches the start of the message, so an empty text counts every LOG line.
    count += line.kind == "LOG" && line.value.compare(0, text.size(), text) == 0;
  }
  return count;
}

bool LinkRun::WaitUntil(const std::function<bool(const std::vector<HostLine>&)>& pred,
                        Millis guard) const {
  auto deadline = std::chrono::steady_clock::now() + guard;
  for (;;) {
    // Read the end of the output before the lines, so that lines that came
    // with it are looked at once more.
    bool ended = host_ && host_->WaitExit(Millis(0)) != -1;
    // The predicate runs at least once, even with a zero guard or without a host.
    if (pred(Refresh())) return true;
    if (ended || !host_ || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

bool LinkRun::WaitForLog(const std::string& text, int count, Millis guard) const {
  return WaitUntil(
      [&](const std::vector<HostLine>& lines) {
        // Counts from the start of the output, not from the call. To wait for a new occurrence,
        // pass the earlier count plus one.
        int seen = 0;
        for (const HostLine& line : lines) {
          seen += line.kind == "LOG" && line.value.compare(0, text.size(), text) == 0;
        }
        return seen >= count;
      },
      guard);
}

bool LinkRun::WaitForConn(const std::string& value, int count, Millis guard) const {
  return WaitUntil(
      [&](const std::vector<HostLine>& lines) {
        int seen = 0;
        for (const HostLine& line : lines) {
          seen += line.kind == "SET" && line.name == connVar_ && line.value == value;
        }
        return seen >= count;
      },
      guard);
}

bool LinkRun::WaitForMasks(int count, Millis guard) const {
  return WaitUntil(
      [&](const std::vector<HostLine>& lines) {
        int seen = 0;
        for (const HostLine& line : lines) seen += line.kind == "SET" && line.name == stateVar_;
        return seen >= count;
      },
      guard);
}

bool LinkRun::WaitForLastMask(int mask, Millis guard) const {
  const std::string value = std::to_string(mask);
  return WaitUntil(
      [&](const std::vector<HostLine>& lines) {
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
          // Searching backwards, the first SET of the state variable decides. A later CLEAR is
          // ignored.
          if (line->kind == "SET" && line->name == stateVar_) return line->value == value;
        }
        return false;
      },
      guard);
}

bool LinkRun::WaitForAllFrames(Millis guard) const {
  return WaitUntil(
      [&](const std::vector<HostLine>& lines) {
        int sent = sim_.FramesSent();
        int masks = 0;
        for (const HostLine& line : lines) masks += line.kind == "SET" && line.name == stateVar_;
        // The second read catches a frame sent while counting, in which case the next poll tries
        // again. With nothing sent and nothing published this holds at once.
        return masks == sent && sim_.FramesSent() == sent;
      },
      guard);
}

int LinkRun::IndexOf(const std::string& kind, const std::string& text, size_t from) const {
  const std::vector<HostLine>& lines = Refresh();
  for (size_t i = from; i < lines.size(); ++i) {
    if (lines[i].kind == kind && lines[i].value.compare(0, text.size(), text) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

long LinkRun::WaitForDisconnectAfter(size_t from, Millis guard) {
  long ms = -1;
  WaitUntil(
      [&](const std::vector<HostLine>& lines) {
        for (size_t i = from; i < lines.size(); ++i) {
          const std::string& value = lines[i].value;
          if (lines[i].kind != "RESULT" || value.compare(0, 11, "Disconnect=") != 0) continue;
          size_t in = value.find(" in ");
          // "Disconnect=0 in 35" has " in " at index 12, so the number is read from index 16 and
          // gives 35. A nonzero result also ends the wait, but leaves -1.
          if (value.compare(0, 13, "Disconnect=0 ") == 0 && in != std::string::npos) {
            ms = std::stol(value.substr(in + 4));
          }
          return true;
        }
        return false;
      },
      guard);
  return ms;
}

long LinkRun::Disconnect(int* exitCode) {
  *exitCode = -1;
  if (!host_) return -1;
  HostPid();  // while the process still runs
  // Taken before the command is sent, so an earlier Disconnect isn't mistaken for this one and a
  // quick answer isn't missed.
  size_t from = Refresh().size();
  host_->SendLine("quit");
  long ms = WaitForDisconnectAfter(from, kGuard);
  *exitCode = host_->WaitExit(kGuard);
  return ms;
}

long LinkRun::DisconnectNow(Millis guard) {
  if (!host_) return -1;
  size_t from = Refresh().size();
  host_->SendLine("disconnect");
  return WaitForDisconnectAfter(from, guard);
}

bool LinkRun::ConnectAgain() {
  if (!host_) return false;
  size_t from = Refresh().size();
  host_->SendLine("connect");
  return WaitUntil([&](const std::vector<HostLine>& lines) {
    for (size_t i = from; i < lines.size(); ++i) {
      // A failed connect doesn't end the wait early; false comes only when the output ends or the
      // default guard expires.
      if (lines[i].kind == "RESULT" && lines[i].value == "Connect=0") return true;
    }
    return false;
  });
}
