// scripts/simulate.sh's program: runs seeds of the whole plugin in virtual
// time, each in a process of its own (the plugin's objects are the
// process's), and tells each failure as a seed that replays it.
//
//   simulate --seeds N [--jobs J]   N seeds from a random start
//   simulate --seconds T            fresh seeds for T seconds
//   simulate --seed-file F          every seed listed in F (# comments)
//   simulate --seed S [--trace]     one seed; its trace hash
//   --minutes M                      simulated minutes per seed (3)
//   --start S                        the first of the fresh seeds
//   --hashes                         each seed's trace hash, a line each
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "os/sim/kernel.h"
#include "tools/simulate/options.h"
#include "tools/simulate/run_seed.h"

namespace {

int Usage(const char* why) {
  fprintf(stderr, "simulate: %s\n", why);
  fprintf(stderr,
          "usage: simulate (--seeds N | --seconds T | --seed-file F) [--start S] [--jobs J] "
          "[--hashes] [--minutes M]\n"
          "       simulate --seed S [--trace] [--minutes M]\n");
  return 2;
}

bool ReadNumber(const char* text, uint64_t* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0' || text[0] == '-') return false;
  *out = v;
  return true;
}

std::string Report(uint64_t seed, int64_t minutes, const simulate::SeedResult& r) {
  std::string out = "seed " + std::to_string(seed) + " failed: " + r.failure + "\n";
  out += "replay: scripts/simulate.sh --seed " + std::to_string(seed) +
         (minutes != 3 ? " --minutes " + std::to_string(minutes) : std::string()) + " --trace\n";
  out += "options:\n";
  for (const std::string& line : simulate::Describe(simulate::OptionsFor(seed, minutes))) {
    out += "  " + line + "\n";
  }
  out += "end of the trace:\n";
  for (const std::string& line : r.traceTail) out += "  " + line + "\n";
  return out;
}

// A seed whose run crashes (the plugin frees something twice, say) is a
// failure like any other: the child says so through its pipe, with the
// seed's options and the end of its trace, written without allocating.
int crashFd = -1;
std::string crashSeed;     // "seed S failed: "
std::string crashOptions;  // the replay line and the options

void Put(const char* data, size_t size) {
  if (write(crashFd, data, size) < 0) _exit(3);
}

void OnCrash(int signal) {
  char words[96];
  const int n = snprintf(words, sizeof words, "the plugin's process crashed (signal %d)\n", signal);
  Put("fail 0\n", 7);
  Put(crashSeed.data(), crashSeed.size());
  Put(words, static_cast<size_t>(n));
  Put(crashOptions.data(), crashOptions.size());
  Put("end of the trace:\n", 18);
  const sim::Kernel& k = sim::K();
  for (size_t i = 0; i < k.TraceTailSize(); ++i) {
    const std::string& line = k.TraceTailLine(i);
    Put("  ", 2);
    Put(line.data(), line.size());
    Put("\n", 1);
  }
  _exit(3);
}

void CatchCrashes(uint64_t seed, int64_t minutes, int fd) {
  crashFd = fd;
  crashSeed = "seed " + std::to_string(seed) + " failed: ";
  crashOptions = "replay: scripts/simulate.sh --seed " + std::to_string(seed) + " --trace\noptions:\n";
  for (const std::string& line : simulate::Describe(simulate::OptionsFor(seed, minutes))) {
    crashOptions += "  " + line + "\n";
  }
  for (int s : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) signal(s, OnCrash);
}

struct Child {
  pid_t pid;
  int fd;
  uint64_t seed;
  std::string output;
};

// Runs seed in a child; its report comes back through a pipe: "ok HASH" or
// "fail HASH" and then the report.
Child StartChild(uint64_t seed, int64_t minutes) {
  int fds[2];
  if (pipe(fds) != 0) {
    perror("simulate: pipe");
    exit(1);
  }
  fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) {
    perror("simulate: fork");
    exit(1);
  }
  if (pid == 0) {
    close(fds[0]);
    CatchCrashes(seed, minutes, fds[1]);
    simulate::SeedResult r = simulate::RunSeed(seed, minutes, nullptr);
    std::string out = std::string(r.failed ? "fail " : "ok ") + std::to_string(r.traceHash) + "\n";
    if (r.failed) out += Report(seed, minutes, r);
    for (size_t at = 0; at < out.size();) {
      ssize_t n = write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  return Child{pid, fds[0], seed, std::string()};
}

// Reads the child's whole report and reaps it; false when it died.
bool Finish(Child* c) {
  char buffer[4096];
  ssize_t n;
  while ((n = read(c->fd, buffer, sizeof buffer)) > 0) c->output.append(buffer, static_cast<size_t>(n));
  close(c->fd);
  int status = 0;
  waitpid(c->pid, &status, 0);
  // A crash the child reported itself exits 3.
  return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3) &&
         !c->output.empty();
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seeds = 0, seed = 0, minutes = 3, start = 0, jobs = 0, seconds = 0;
  bool haveSeeds = false, haveSeed = false, haveStart = false, trace = false, hashes = false;
  bool haveSeconds = false;
  std::string seedFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    uint64_t* target = nullptr;
    if (arg == "--seeds") {
      target = &seeds;
      haveSeeds = true;
    } else if (arg == "--seed") {
      target = &seed;
      haveSeed = true;
    } else if (arg == "--minutes") {
      target = &minutes;
    } else if (arg == "--start") {
      target = &start;
      haveStart = true;
    } else if (arg == "--jobs") {
      target = &jobs;
    } else if (arg == "--seconds") {
      target = &seconds;
      haveSeconds = true;
    } else if (arg == "--seed-file") {
      if (value == nullptr) return Usage("no file after --seed-file");
      seedFile = value;
      ++i;
      continue;
    } else if (arg == "--trace") {
      trace = true;
      continue;
    } else if (arg == "--hashes") {
      hashes = true;
      continue;
    } else {
      return Usage(("unknown argument " + arg).c_str());
    }
    if (!ReadNumber(value, target)) return Usage(("no number after " + arg).c_str());
    ++i;
  }
  const int modes = haveSeeds + haveSeed + haveSeconds + !seedFile.empty();
  if (modes != 1) return Usage("give one of --seeds N, --seconds T, --seed-file F and --seed S");
  if (minutes == 0 || minutes > 24 * 60) return Usage("--minutes must be 1 to 1440");
  if (haveSeeds && seeds == 0) return Usage("--seeds must be at least 1");
  if (haveSeconds && seconds == 0) return Usage("--seconds must be at least 1");
  std::vector<uint64_t> listed;
  if (!seedFile.empty()) {
    std::ifstream in(seedFile);
    if (!in) return Usage(("cannot read " + seedFile).c_str());
    std::string line;
    while (std::getline(in, line)) {
      line = line.substr(0, line.find('#'));
      while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
      while (!line.empty() && line.front() == ' ') line.erase(0, 1);
      if (line.empty()) continue;
      uint64_t s = 0;
      if (!ReadNumber(line.c_str(), &s)) return Usage(("not a seed in " + seedFile + ": " + line).c_str());
      listed.push_back(s);
    }
    if (listed.empty()) return Usage((seedFile + " lists no seed").c_str());
  }
  if (trace && !haveSeed) return Usage("--trace goes with --seed");

  if (haveSeed) {
    // In this process, so that the trace comes out as it happens.
    simulate::SeedResult r =
        simulate::RunSeed(seed, static_cast<int64_t>(minutes), trace ? stdout : nullptr);
    if (r.failed) printf("%s", Report(seed, static_cast<int64_t>(minutes), r).c_str());
    printf("trace hash %016llx\n", static_cast<unsigned long long>(r.traceHash));
    return r.failed ? 1 : 0;
  }

  if (!haveStart) start = std::random_device{}() | uint64_t{std::random_device{}()} << 32;
  if (jobs == 0) jobs = static_cast<uint64_t>(sysconf(_SC_NPROCESSORS_ONLN));
  if (!listed.empty()) {
    printf("seeds %zu from %s, %llu simulated minutes each\n", listed.size(), seedFile.c_str(),
           static_cast<unsigned long long>(minutes));
  } else if (haveSeconds) {
    printf("seeds from %llu for %llu s, %llu simulated minutes each\n",
           static_cast<unsigned long long>(start), static_cast<unsigned long long>(seconds),
           static_cast<unsigned long long>(minutes));
  } else {
    printf("seeds %llu from %llu, %llu simulated minutes each\n",
           static_cast<unsigned long long>(seeds), static_cast<unsigned long long>(start),
           static_cast<unsigned long long>(minutes));
  }
  const auto began = std::chrono::steady_clock::now();
  std::deque<Child> running;
  uint64_t next = 0, failed = 0, done = 0;
  const uint64_t total = !listed.empty() ? listed.size() : haveSeconds ? UINT64_MAX : seeds;
  auto timeLeft = [&] {
    return !haveSeconds || std::chrono::steady_clock::now() - began < std::chrono::seconds(seconds);
  };
  auto reap = [&] {
    Child c = running.front();
    running.pop_front();
    ++done;
    if (!Finish(&c)) {
      // A sanitizer's report, say: it went to standard error.
      ++failed;
      printf("seed %llu failed: the plugin's process died without a report\n"
             "replay: scripts/simulate.sh --seed %llu (its own words come out there)\n",
             static_cast<unsigned long long>(c.seed), static_cast<unsigned long long>(c.seed));
    } else if (c.output.compare(0, 5, "fail ") == 0) {
      ++failed;
      printf("%s", c.output.substr(c.output.find('\n') + 1).c_str());
    }
    if (hashes) {
      const size_t space = c.output.find(' ');
      printf("seed %llu hash %s\n", static_cast<unsigned long long>(c.seed),
             c.output.substr(space + 1, c.output.find('\n') - space - 1).c_str());
    }
    fflush(stdout);
  };
  while ((next < total && timeLeft()) || !running.empty()) {
    while (next < total && timeLeft() && running.size() < jobs) {
      const uint64_t s = !listed.empty() ? listed[next] : start + next;
      running.push_back(StartChild(s, static_cast<int64_t>(minutes)));
      ++next;
    }
    reap();
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  printf("%llu seeds, %llu failed, %.0f seeds/min\n", static_cast<unsigned long long>(done),
         static_cast<unsigned long long>(failed), static_cast<double>(done) * 60 / elapsed);
  return failed == 0 ? 0 : 1;
}
