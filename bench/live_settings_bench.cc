// The settings file edited while the plugin runs, with the module played on
// loopback:
//   live_settings_bench LIBRARY move PORT [saves]          (uses PORT and PORT+1)
//   live_settings_bench LIBRARY disconnect-edited PORT [cycles]
//   live_settings_bench LIBRARY disconnect-held PORT [cycles]
//   live_settings_bench LIBRARY log-held PORT [lines]
// move: a save of the other port to the first request at it, each save once
// the link has settled at the last one. disconnect-edited: Disconnect 100 ms
// after an edit (before the folder has been quiet long enough for the
// running plugin to read it), so that Disconnect reads it again, in turn
// with a Disconnect of an unedited file. disconnect-held: Disconnect while an
// editor holds the file (sharing read and write, not delete) and saves it
// 300 ms later, in turn with a plain Disconnect; the save must be the file
// found after it. log-held: LogToFile=1, a viewer holds GpioVoxmira.log.1
// without delete sharing, and lines frames come in: the sizes of both files
// after them (each at most the 1 MiB bound).
// Prints key=value lines for scripts/bench.sh; a figure that could not be
// measured is left out, and the exit code is then non-zero.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_host.h"
#include "bench/bench_module.h"
#include "bench/held_file.h"
#include "bench/stats.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

int Fail(const char* why) {
  fprintf(stderr, "live_settings_bench: %s\n", why);
  return 1;
}

double Ms(int64_t ns) {
  return static_cast<double>(ns) / 1e6;
}

// Median and worst of samples as <key>_median_ms and <key>_max_ms.
void PutMs(const std::string& key, const std::vector<double>& samples) {
  printf("%s_median_ms=%.3f\n%s_max_ms=%.3f\n", key.c_str(), bench::Median(samples), key.c_str(),
         bench::Quantile(samples, 1));
}

// Connect, and wait until the module has the plugin's first request.
bool LinkUp(bench::BenchHost& host, bench::BenchModule& module) {
  const int accepted = module.connections;
  return host.Connect() == 0 && host.WaitFor([&] {
    return host.connValue == 1 && module.connections > accepted && module.currentRequestBytes >= 11;
  });
}

int Move(bench::BenchHost& host, uint16_t port, int saves) {
  bench::BenchModule modules[2];
  const uint16_t ports[2] = {port, static_cast<uint16_t>(port + 1)};
  for (int i = 0; i < 2; ++i) {
    modules[i].answerRequests = true;
    if (!modules[i].Start(ports[i])) return Fail("cannot listen");
  }
  if (!host.PointAt(ports[0]) || !LinkUp(host, modules[0])) return Fail("the link did not come up");
  std::vector<double> moves, connects;
  for (int i = 0; i < saves; ++i) {
    // Saves at different points of the supervisor's tick.
    std::this_thread::sleep_for(milliseconds(200 + std::rand() % 20));
    bench::BenchModule& to = modules[(i + 1) % 2];
    const int accepted = to.connections;
    if (!host.PointAt(ports[(i + 1) % 2])) return Fail("cannot write settings");
    const int64_t saved = bench::NowNs();
    if (!host.WaitFor([&] { return to.connections > accepted && to.firstRequestNs > 0; },
                      seconds(10))) {
      host.Disconnect();
      return Fail("the link did not move to the saved port");
    }
    moves.push_back(Ms(to.firstRequestNs - saved));
    connects.push_back(Ms(to.firstRequestNs - host.connectLineNs));
  }
  host.Disconnect();
  printf("live_move_saves=%zu\n", moves.size());
  PutMs("live_move", moves);
  // From "Device: Connect to" to the request: the connect itself.
  PutMs("live_move_connect", connects);
  return 0;
}

int DisconnectEdited(bench::BenchHost& host, uint16_t port, int cycles) {
  bench::BenchModule module;
  module.answerRequests = true;
  if (!module.Start(port)) return Fail("cannot listen");
  // One untimed round first (the first Connect of a fresh process under Wine
  // waits for the system's first screen-size query).
  if (!host.PointAt(port) || !LinkUp(host, module)) return Fail("the link did not come up");
  host.Disconnect();
  std::vector<double> whole[2], write[2], stop[2];
  int missed = 0;  // edits the running plugin read before Disconnect did
  for (int i = 0; i < 2 * cycles; ++i) {
    const bool edited = i % 2 == 1;
    host.deviceLines = "";
    if (!host.PointAt(port) || !LinkUp(host, module)) return Fail("the link did not come up");
    if (edited) {
      host.deviceLines = "KeepalivePeriod=" + std::to_string(10001 + i) + "\r\n";
      if (!host.PointAt(port)) return Fail("cannot write settings");
    }
    std::this_thread::sleep_for(milliseconds(100));
    const int readAgain = host.readAgainLines;
    const int64_t start = bench::NowNs();
    host.Disconnect();
    const int64_t end = bench::NowNs();
    if (edited && host.readAgainLines == readAgain) {
      missed++;
      continue;
    }
    whole[edited].push_back(Ms(end - start));
    // The settings are written (and read again) before the link is stopped.
    if (host.closingNs > start) {
      write[edited].push_back(Ms(host.closingNs - start));
      stop[edited].push_back(Ms(end - host.closingNs));
    }
  }
  printf("live_disc_cycles=%zu\nlive_disc_missed=%d\n", whole[1].size(), missed);
  PutMs("live_disc_edited", whole[1]);
  PutMs("live_disc_edited_write", write[1]);
  PutMs("live_disc_edited_stop", stop[1]);
  PutMs("live_disc_plain", whole[0]);
  PutMs("live_disc_plain_write", write[0]);
  PutMs("live_disc_plain_stop", stop[0]);
  return whole[1].empty() || stop[1].size() != whole[1].size() ? Fail("no edited Disconnect timed")
                                                               : 0;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Sibling(const std::string& library, const std::string& name) {
  const size_t slash = library.find_last_of("\\/");
  return library.substr(0, slash == std::string::npos ? 0 : slash + 1) + name;
}

int DisconnectHeld(bench::BenchHost& host, const std::string& library, uint16_t port,
                   int cycles) {
  bench::BenchModule module;
  module.answerRequests = true;
  if (!module.Start(port)) return Fail("cannot listen");
  if (!host.PointAt(port) || !LinkUp(host, module)) return Fail("the link did not come up");
  host.Disconnect();
  const std::string cfg = Sibling(library, "GpioVoxmira.cfg");
  std::vector<double> whole[2], afterRelease;
  int lost = 0;  // saves not found in the file afterwards
  for (int i = 0; i < 2 * cycles; ++i) {
    const bool held = i % 2 == 1;
    host.deviceLines = "";
    if (!host.PointAt(port) || !LinkUp(host, module)) return Fail("the link did not come up");
    std::this_thread::sleep_for(milliseconds(400));  // after the watch's first look
    const std::string saved = "[Device]\r\nAddress=127.0.0.1\r\nPort=" + std::to_string(port) +
                              "\r\nKeepalivePeriod=" + std::to_string(10001 + i) + "\r\n";
    int64_t start = 0;
    int64_t end = 0;
    if (held) {
      bench::HeldFile editor(cfg);
      if (!editor.Held()) return Fail("cannot hold the settings file");
      int64_t released = 0;
      std::thread save([&] {
        std::this_thread::sleep_for(milliseconds(300));
        editor.SaveAndRelease(saved);
        released = bench::NowNs();
      });
      start = bench::NowNs();
      host.Disconnect();
      end = bench::NowNs();
      save.join();
      afterRelease.push_back(Ms(end - released));
      if (FileBytes(cfg).find(saved) != 0) ++lost;
    } else {
      start = bench::NowNs();
      host.Disconnect();
      end = bench::NowNs();
    }
    whole[held].push_back(Ms(end - start));
  }
  printf("live_held_cycles=%zu\nlive_held_lost=%d\n", whole[1].size(), lost);
  PutMs("live_held", whole[1]);
  // From the editor's close to Disconnect's return.
  PutMs("live_held_after_release", afterRelease);
  PutMs("live_held_plain", whole[0]);
  return 0;
}

int LogHeld(bench::BenchHost& host, const std::string& library, uint16_t port, int lines) {
  bench::BenchModule module;
  if (!module.Start(port)) return Fail("cannot listen");
  host.deviceLines = "[Logging]\r\nLogToFile=1\r\n";
  const std::string log = Sibling(library, "GpioVoxmira.log");
  { std::ofstream(log + ".1", std::ios::binary) << "an earlier run's file\r\n"; }
  bench::HeldFile viewer(log + ".1");
  if (!host.PointAt(port) || !LinkUp(host, module)) return Fail("the link did not come up");
  std::string frames;
  for (int i = 0; i < lines; ++i) {
    // Inputs 1 and 2 in turn: each frame a change, told by a line.
    std::string frame(16, '\0');
    frame[i % 2 == 0 ? 1 : 3] = '\x01';
    frames += frame;
  }
  const int64_t before = host.stateSets;
  module.Send(frames);
  if (!host.WaitFor([&] { return host.stateSets >= before + lines; }, seconds(300))) {
    return Fail("the frames were not all published");
  }
  host.Disconnect();
  printf("live_log_held_lines=%d\nlive_log_held_log_bytes=%zu\nlive_log_held_old_bytes=%zu\n",
         lines, FileBytes(log).size(), FileBytes(log + ".1").size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr,
            "usage: live_settings_bench LIBRARY "
            "move|disconnect-edited|disconnect-held|log-held PORT [n]\n");
    return 2;
  }
  const std::string phase = argv[2];
  const uint16_t port = static_cast<uint16_t>(atoi(argv[3]));
  bench::BenchHost host;
  if (!host.Load(argv[1])) {
    fprintf(stderr, "live_settings_bench: cannot load %s\n", argv[1]);
    return 1;
  }
  int result = 2;
  if (phase == "move") {
    result = Move(host, port, argc > 4 ? atoi(argv[4]) : 20);
  } else if (phase == "disconnect-edited") {
    result = DisconnectEdited(host, port, argc > 4 ? atoi(argv[4]) : 10);
  } else if (phase == "disconnect-held") {
    result = DisconnectHeld(host, argv[1], port, argc > 4 ? atoi(argv[4]) : 10);
  } else if (phase == "log-held") {
    result = LogHeld(host, argv[1], port, argc > 4 ? atoi(argv[4]) : 20000);
  }
  fflush(stdout);
  return result;
}
