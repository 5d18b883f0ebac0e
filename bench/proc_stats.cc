/*
 * Reads CPU time, voluntary context switches, thread names and private memory of a process from
 * Linux's /proc, both natively and under Wine. SelfPid supplies the pid string that the other
 * queries put into their paths, and an empty one makes the numeric queries report no data. Figures
 * are read afresh on each call; only the Wine check is remembered.
 */
#include "bench/proc_stats.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace bench {
namespace {

// Natively the name is a file in the working folder that does not exist.
bool UnderWine() {
  static const bool wine = std::ifstream("Z:\\proc\\self\\cmdline").good();
  return wine;
}

// /proc/<relative> natively, Z:\proc\<relative> under Wine.
std::string ProcPath(const std::string& relative) {
  if (!UnderWine()) return "/proc/" + relative;
  std::string path = "Z:\\proc\\" + relative;
  for (char& c : path) {
    // Callers write forward slashes throughout, so "self/task" becomes "Z:\proc\self\task" here.
    if (c == '/') c = '\\';
  }
  return path;
}

std::string ReadAll(const std::string& relative) {
  std::ifstream file(ProcPath(relative), std::ios::binary);
  // A file that can't be opened yields an empty string, so callers see no lines rather than an
  // error.
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The first field of a task's schedstat: nanoseconds on a CPU.
double TaskCpuSeconds(const std::string& relative) {
  std::ifstream file(ProcPath(relative));
  // Stays -1 if the file is missing or empty, since extraction then fails before storing anything;
  // 1500000000 gives 1.5 seconds.
  double ns = -1;
  file >> ns;
  return ns < 0 ? -1 : ns / 1e9;
}

}  // namespace

std::string SelfPid(const std::string& uniqueArgument) {
  if (!UnderWine()) return "self";
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator(ProcPath(""), error)) {
    std::string pid = process.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = ReadAll(pid + "/cmdline");
    // argv[0] is this program itself, not a shell or wine loader that ran it.
    std::string program = cmdline.substr(0, cmdline.find('\0'));
    // Arguments in cmdline are separated by NUL bytes, which std::string keeps, so the search
    // covers them all. The argument must be unique among running benches, as the first match wins.
    if (program.find("plugin_bench") != std::string::npos &&
        cmdline.find(uniqueArgument) != std::string::npos) {
      return pid;
    }
  }
  return "";
}

double ProcessCpuSeconds(const std::string& pid) {
  std::error_code error;
  std::filesystem::directory_iterator tasks(ProcPath(pid + "/task"), error);
  if (error || pid.empty()) return -1;
  // Sums only the threads alive now, so the total can fall between two calls when a thread ends.
  double total = 0;
  bool any = false;
  for (const auto& task : tasks) {
    double seconds =
        TaskCpuSeconds(pid + "/task/" + task.path().filename().string() + "/schedstat");
    if (seconds < 0) continue;  // a thread that ended while we looked
    total += seconds;
    any = true;
  }
  return any ? total : -1;
}

std::map<std::string, int64_t> ThreadWakeups(const std::string& pid) {
  std::map<std::string, int64_t> wakeups;
  std::error_code error;
  std::filesystem::directory_iterator tasks(ProcPath(pid + "/task"), error);
  if (error || pid.empty()) return wakeups;
  for (const auto& task : tasks) {
    std::string tid = task.path().filename().string();
    std::istringstream lines(ReadAll(pid + "/task/" + tid + "/status"));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string key;
      int64_t value = -1;
      fields >> key >> value;
      // The exact comparison keeps out "nonvoluntary_ctxt_switches:". Counts run from the thread's
      // start, so a rate needs the difference of two calls.
      if (key == "voluntary_ctxt_switches:" && value >= 0) wakeups[tid] = value;
    }
  }
  return wakeups;
}

std::string ThreadName(const std::string& pid, const std::string& tid) {
  std::string name = ReadAll(pid + "/task/" + tid + "/comm");
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

int64_t PrivateBytes(const std::string& pid) {
  if (pid.empty()) return -1;
  std::istringstream lines(ReadAll(pid + "/smaps_rollup"));
  std::string line;
  int64_t kilobytes = 0;
  bool any = false;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string key;
    int64_t value = 0;
    fields >> key >> value;
    if (key == "Private_Clean:" || key == "Private_Dirty:") {
      kilobytes += value;
      any = true;
    }
  }
  // The fields are in kB: 120 clean and 880 dirty give 1024000 bytes. -1 tells unreadable data
  // from a true zero.
  return any ? kilobytes * 1024 : -1;
}

}  // namespace bench
