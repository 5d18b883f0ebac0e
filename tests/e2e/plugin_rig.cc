/*
 * Sets up one plugin run and turns the host's printed lines into answers for the tests.
 * Construction copies the library and settles its names; StartModule must come before StartHost,
 * because it opens the simulator's port and writes that port into the settings file. From then on
 * the host's list of line bodies is the shared record: the waits poll it, and the counting and
 * searching methods scan it afresh from the run's start or a given index. Quit ends the host but
 * keeps its output, so tests can go on querying it afterwards.
 */
#include "tests/e2e/plugin_rig.h"

#include "common/module_file.h"
#include "tests/support/eventually.h"

#include <dirent.h>
#include <sys/mount.h>
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// The console host's escaping for the texts used here.
std::string EscapeLineFeeds(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Marks every open descriptor close-on-exec. Otherwise the console host and
// Wine inherit the simulator's listener: a "switched off" module would go on
// accepting connections in their copy, and could not listen again.
void KeepDescriptorsFromChildren() {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return;
  while (dirent* entry = readdir(fds)) {
    int fd = atoi(entry->d_name);
    // The entries "." and ".." become 0 through atoi and fall out with the standard streams, which
    // the child needs. The directory's own descriptor is left to closedir.
    if (fd > 2 && fd != dirfd(fds)) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  closedir(fds);
}

}  // namespace

// The simulator's events go to standard error: CTest shows them beside the
// console host's output when a case fails.
PluginRig::PluginRig(const std::string& name, bool quickClock, bool nativeHost)
    : sim([](const std::string& line) { fprintf(stderr, "iosim: %s\n", line.c_str()); }),
      dllName(name),
      native(nativeHost) {
  std::string built = native ? (quickClock ? NativeQuickPlugin() : NativePlugin())
                             : (quickClock ? Win32QuickDll() : Win32Dll());
  dll = folder.Copy(built, dllName);
  std::string base = dllName.substr(0, dllName.rfind('.'));
  cfg = folder.File(base + ".cfg");
  // The plugin names itself after its path as the system reports it: a
  // native build finds no Windows file name in a POSIX path.
  shownName = native ? ExtractFileName(dll) : dllName;
  // Changed only after cfg has its path, since the settings file keeps the case of the copy's
  // name: "Other.DLL" gives Other.cfg but the variable base "other".
  base = native ? ExtractFileNameWithoutExtension(dll) : base;
  // The cast matters because tolower is undefined for a negative char.
  for (char& c : base) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  varBase = base;
}

PluginRig::~PluginRig() {
  host.reset();  // ends the console host before the module goes away
  sim.Stop();
}

bool PluginRig::StartModule(const std::string& deviceLines) {
  // Port 0 lets the system choose, so the settings text can be built only once the simulator has
  // started.
  if (!sim.Start(0)) return false;
  std::ofstream out(cfg, std::ios::binary);
  out << CfgFor(sim.Port(), deviceLines);
  return out.good();
}

bool PluginRig::StartHost(const std::vector<std::string>& options) {
  KeepDescriptorsFromChildren();
  host = native ? HostProcess::Native(dll, options) : HostProcess::Wine(dll, options);
  return host->Started();
}

int PluginRig::Quit() {
  host->SendLine("quit");
  return host->WaitExit();
}

std::string PluginRig::Log(const std::string& message) const {
  // The message comes without its final line feed. The result ends in a backslash and an n, two
  // characters, which a caller wanting only the head of a line cuts off.
  return "LOG <" + shownName + "> " + EscapeLineFeeds(message) + "\\n";
}

std::string PluginRig::Set(const std::string& suffix, const std::string& value) const {
  return "SET " + varBase + suffix + "=" + value;
}

std::string PluginRig::Clear(const std::string& suffix) const {
  return "CLEAR " + varBase + suffix;
}

int PluginRig::Count(const std::string& body) const {
  std::vector<std::string> bodies = Bodies();
  return static_cast<int>(std::count(bodies.begin(), bodies.end(), body));
}

std::vector<std::string> PluginRig::Values(const std::string& suffix) const {
  // The equals sign belongs to the head, so "State" does not also collect a variable whose name
  // merely begins with State.
  const std::string head = "SET " + varBase + suffix + "=";
  std::vector<std::string> values;
  for (const std::string& body : Bodies()) {
    if (body.compare(0, head.size(), head) == 0) values.push_back(body.substr(head.size()));
  }
  return values;
}

// Lines arrive a few at a time; a poll every 20 ms keeps the checks simple.
constexpr std::chrono::milliseconds kHostPoll{20};

bool PluginRig::WaitFor(const std::string& body, int n, std::chrono::milliseconds timeout) {
  // Counts from the start of the run: a line printed before the call satisfies the wait at once,
  // and a repeat needs a higher n.
  return Eventually([&] { return Count(body) >= n; }, timeout, kHostPoll);
}

bool PluginRig::WaitForValues(const std::string& suffix, size_t n,
                              std::chrono::milliseconds timeout) {
  return Eventually([&] { return Values(suffix).size() >= n; }, timeout, kHostPoll);
}

bool PluginRig::SendChangingFrames(int count, size_t* published) {
  std::string frames;
  // The inputs go 1, 2, 1, 2, so no frame equals the one before it in the batch.
  for (int i = 0; i < count; ++i) frames += iosim::FrameFor(static_cast<uint8_t>(1 + i % 2));
  // Taken before sending, or values published early would be missed in the count.
  const size_t before = Values("State").size();
  sim.SendRaw(frames);
  const bool all = WaitForValues("State", before + static_cast<size_t>(count),
                                 std::chrono::seconds(150));
  *published = Values("State").size() - before;
  return all;
}

int PluginRig::FindInOrder(const std::vector<std::string>& wanted, int from,
                           std::string* missing) const {
  std::vector<std::string> bodies = Bodies();
  size_t at = static_cast<size_t>(std::max(from, 0));
  for (const std::string& body : wanted) {
    // A from beyond the last line is clamped to the end, where the search finds nothing.
    auto found = std::find(bodies.begin() + static_cast<long>(std::min(at, bodies.size())),
                           bodies.end(), body);
    if (found == bodies.end()) {
      if (missing != nullptr) *missing = body;
      return -1;
    }
    // Stepping past the match keeps one line from serving twice: in A, B, A the wanted A, A match
    // at 0 and 2, and 3 is returned.
    at = static_cast<size_t>(found - bodies.begin()) + 1;
  }
  return static_cast<int>(at);
}

int PluginRig::IndexOf(const std::string& body, int from) const {
  std::vector<std::string> bodies = Bodies();
  for (size_t i = static_cast<size_t>(std::max(from, 0)); i < bodies.size(); ++i) {
    if (bodies[i] == body) return static_cast<int>(i);
  }
  return -1;
}

int PluginRig::IndexStarting(const std::string& head, int from) const {
  std::vector<std::string> bodies = Bodies();
  for (size_t i = static_cast<size_t>(std::max(from, 0)); i < bodies.size(); ++i) {
    if (bodies[i].compare(0, head.size(), head) == 0) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::string> PluginRig::InputCalls(int from) const {
  const std::string set = "SET " + varBase;
  const std::string clear = "CLEAR " + varBase;
  std::vector<std::string> bodies = Bodies();
  std::vector<std::string> calls;
  for (size_t i = static_cast<size_t>(std::max(from, 0)); i < bodies.size(); ++i) {
    const std::string& body = bodies[i];
    // Tested first, because a Conn line also starts with the general SET head below.
    if (body.rfind(set + "Conn=", 0) == 0) continue;
    if (body.rfind(set, 0) == 0) calls.push_back(body.substr(set.size()));
    if (body.rfind(clear, 0) == 0) calls.push_back("-" + body.substr(clear.size()));
  }
  return calls;
}

std::string PluginRig::CfgFor(uint16_t port, const std::string& deviceLines) const {
  // The extra lines follow Port, so they stay in [Device] until they open a section of their own.
  return "[Device]\r\nAddress=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\n" + deviceLines;
}

void PluginRig::SaveCfg(const std::string& text, Save how) const {
  if (how == Save::kInPlace) {
    std::ofstream file(cfg, std::ios::binary | std::ios::trunc);
    file << text;
    return;
  }
  const std::string temporary = cfg + ".new";
  {
    // The inner scope closes the file before the rename, so the complete text appears under the
    // settings name in one step.
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << text;
  }
  std::rename(temporary.c_str(), cfg.c_str());
}

std::string PluginRig::ReadCfg() const {
  return ReadWholeFile(cfg);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  // An empty file sets the stream's fail bit here, yet str() still returns the empty text.
  text << in.rdbuf();
  return text.str();
}

std::string Bytes(const std::string& hex) {
  std::istringstream in(hex);
  // Each item is read as hexadecimal, so "FF 00" gives two bytes, the zero included; the length is
  // not checked.
  std::string bytes, item;
  while (in >> item) bytes += static_cast<char>(std::stoi(item, nullptr, 16));
  return bytes;
}

ReadOnlyFolder::ReadOnlyFolder(const std::string& path) : path_(path) {
  // Two steps are needed, as Linux ignores the read-only flag on the first bind; the remount then
  // applies it to this mount alone.
  mounted_ = mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
  readOnly_ = mounted_ &&
              mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

ReadOnlyFolder::~ReadOnlyFolder() {
  // Depends on the bind and not on the remount, so a folder bound but not made read-only is
  // released too. The detach works even while files in it are open.
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}
