/*
 * Reads the thread count and anonymous resident memory from /proc/self/status and counts the
 * entries of /proc/self/fd; a source that is missing leaves -1.
 */
#include <dirent.h>

#include <fstream>
#include <string>

#include "tests/support/process_counts.h"

ProcessCounts CurrentProcessCounts() {
  ProcessCounts counts;
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "Threads:") status >> counts.threads;
    if (key == "RssAnon:") status >> counts.privateKiB;
    std::getline(status, key);
  }
  if (DIR* fds = opendir("/proc/self/fd")) {
    // The entries include ".", ".." and the descriptor opendir itself holds, a constant surplus
    // that cancels when two counts are compared.
    counts.handles = 0;
    while (readdir(fds) != nullptr) ++counts.handles;
    closedir(fds);
  }
  return counts;
}
