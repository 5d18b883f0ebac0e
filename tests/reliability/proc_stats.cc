/*
 * Looks processes up in /proc and turns their entries into numbers. FindChild supplies the pid
 * that the other functions take; each call reads afresh and keeps no state. Figures come either
 * from one line of the status file, through StatusField, or from counting entries of the fd
 * directory.
 */
#include "tests/reliability/proc_stats.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// Empty when the file cannot be read (a process that just ended).
std::string ReadFile(const std::string& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return std::string();
  }
}

// "Key:   value ..." of /proc/<pid>/status, -1 when absent.
long StatusField(pid_t pid, const std::string& key) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    // The colon is part of the comparison, so a longer key that merely starts with this one does
    // not match.
    if (line.compare(0, key.size() + 1, key + ":") == 0) {
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

int CountEntries(const std::string& dir) {
  std::error_code error;
  int count = 0;
  for (auto it = std::filesystem::directory_iterator(dir, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  // An error at opening or at a later step discards the partial count.
  return error ? -1 : count;
}

}  // namespace

pid_t FindChild(const std::string& part) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    if (StatusField(pid, "PPid") != getpid()) continue;
    // Zero bytes separate the arguments here, so part can match within one argument but not across
    // two.
    std::string cmdline = ReadFile("/proc/" + name + "/cmdline");
    if (cmdline.find(part) != std::string::npos) return pid;
  }
  return -1;
}

long ResidentKb(pid_t pid) {
  return StatusField(pid, "VmRSS");
}

int ThreadCount(pid_t pid) {
  return static_cast<int>(StatusField(pid, "Threads"));
}

int OpenFdCount(pid_t pid) {
  return CountEntries("/proc/" + std::to_string(pid) + "/fd");
}

int SocketFdCount(pid_t pid) {
  std::error_code error;
  int count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    // A socket's link reads "socket:[inode]"; rfind from position 0 tests only the start. A
    // descriptor closed meanwhile gives an empty path and adds 0.
    count += std::filesystem::read_symlink(it->path(), ignored).string().rfind("socket:", 0) == 0;
  }
  return error ? -1 : count;
}
