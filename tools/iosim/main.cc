// iosim: the I/O module simulator as a program, for demos and manual fault
// trials. Modes come from options and, at any time, from lines on stdin.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "os/sleep.h"
#include "tools/iosim/iosim.h"

namespace {

// A macro rather than a constant, so that the compiler can join it to the string literals beside
// it, in kHelp and in main's error message.
#define IOSIM_USAGE "usage: iosim [options]"

const char kHelp[] = IOSIM_USAGE
    "\n"
    "Simulates the eight-input I/O module on 127.0.0.1: answers each 11-byte status\n"
    "request (0F 64 00 00 00 00 00 00 00 00 73) with one 16-byte frame of its inputs.\n"
    "\n"
    "options:\n"
    "  --port N                 port to listen on (default 49280; 0 picks a free one)\n"
    "  --mask N                 input mask, input 1 = bit 0 (default 0)\n"
    "  --toggle-every MS        flip input 1 every MS ms, input 8 every second time\n"
    "  --silent                 never answer\n"
    "  --close-after-accept     close each connection right after accepting it\n"
    "  --reset-after-accept     reset (RST) each connection right after accepting it\n"
    "  --close-after N          close a connection after its N-th request\n"
    "  --byte-delay MS          send answers one byte at a time, MS ms apart\n"
    "  --double                 answer with two frames in one segment\n"
    "  --push                   also send a frame unasked at every change of the inputs\n"
    "  --backlog-full           accept nothing; further connects block\n"
    "  --ignore-fin             at the peer's FIN keep the connection open and send\n"
    "                           nothing more on it (until the next connection)\n"
    "  --version                the version, then exit\n"
    "  --help                   this text\n"
    "\n"
    "lines on stdin (on|off may be left out: it means on):\n"
    "  mask N | input I on|off | silent on|off | close-after-accept on|off\n"
    "  reset-after-accept on|off | close-after N | byte-delay MS | double on|off\n"
    "  push on|off | ignore-fin on|off\n"
    "  close | reset | flood K | garbage [HEX BYTES] | listen on|off\n"
    "  backlog-full on|off | status | help | quit\n";

// Held for one line at a time: Print is called by the main thread, by the toggler and, as the log
// function, on the simulator's thread.
std::mutex outputLock;

void Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(outputLock);
  fprintf(stdout, "iosim: %s\n", line.c_str());
  fflush(stdout);
}

// Takes the whole text as one number or nothing: trailing characters, an empty text or a value
// outside min..max fail and leave *value as it was. Null fails too, which is how main learns that
// an option's value is missing.
bool ParseInt(const char* text, long min, long max, long* value) {
  if (text == nullptr) return false;
  char* end = nullptr;
  // Base 0 reads 0x10 as 16 and 010 as 8. A number too large for long comes back as LONG_MAX or
  // LONG_MIN, which the range check then refuses.
  long parsed = strtol(text, &end, 0);
  if (end == text || *end != '\0' || parsed < min || parsed > max) return false;
  *value = parsed;
  return true;
}

// Reads the next word of the command. No word means on, and a word other than on or 1 means off.
bool OnOff(std::istringstream& args) {
  std::string word;
  return !(args >> word) || word == "on" || word == "1";
}

std::string GarbageFrom(std::istringstream& args) {
  std::string bytes, item;
  while (args >> item) bytes += static_cast<char>(strtol(item.c_str(), nullptr, 16));
  // The length is given because the default bytes contain a zero, at which a plain string literal
  // would end.
  return bytes.empty() ? std::string("\xDE\xAD\xBE\xEF\x00\x55\xAA", 7) : bytes;
}

void Status(const iosim::Simulator& sim) {
  // The finished peer is asked about first: with ignore-fin its connection stays open, so
  // HasConnection alone would not tell the two apart.
  Print("port " + std::to_string(sim.Port()) + ", inputs " + std::to_string(sim.Inputs()) +
        ", connections " + std::to_string(sim.Connections()) + ", requests " +
        std::to_string(sim.Requests()) + ", frames sent " + std::to_string(sim.FramesSent()) +
        ", bad bytes " + std::to_string(sim.BadBytes()) +
        (sim.PeerFinished()    ? ", connected, the peer's side finished"
         : sim.HasConnection() ? ", connected"
                               : ", no connection"));
}

// One stdin line; false on quit.
bool Command(iosim::Simulator& sim, const std::string& line) {
  std::istringstream args(line);
  std::string verb;
  if (!(args >> verb)) return true;
  long n = 0;
  std::string word;
  if (verb == "quit" || verb == "exit") return false;
  if (verb == "help") {
    fputs(kHelp, stdout);
    fflush(stdout);
  } else if (verb == "status") {
    Status(sim);
  } else if (verb == "mask" && args >> word && ParseInt(word.c_str(), 0, 255, &n)) {
    sim.SetInputs(static_cast<uint8_t>(n));
  } else if (verb == "input" && args >> word && ParseInt(word.c_str(), 1, 8, &n)) {
    // Input 1 is bit 0, so input 8 gives 1 << 7 = 128. With inputs 5, "input 1 off" leaves 4 and
    // "input 2 on" gives 7.
    uint8_t bit = static_cast<uint8_t>(1u << (n - 1));
    sim.SetInputs(OnOff(args) ? (sim.Inputs() | bit) : (sim.Inputs() & ~bit));
  } else if (verb == "silent") {
    sim.SetSilent(OnOff(args));
  } else if (verb == "close-after-accept") {
    sim.SetCloseAfterAccept(OnOff(args));
  } else if (verb == "reset-after-accept") {
    sim.SetResetAfterAccept(OnOff(args));
  } else if (verb == "close-after" && args >> word && ParseInt(word.c_str(), 0, 1 << 30, &n)) {
    sim.SetCloseAfterRequests(static_cast<int>(n));
  } else if (verb == "byte-delay" && args >> word && ParseInt(word.c_str(), 0, 60000, &n)) {
    sim.SetByteDelayMs(static_cast<int>(n));
  } else if (verb == "double") {
    sim.SetDoubleFrames(OnOff(args));
  } else if (verb == "push") {
    sim.SetPush(OnOff(args));
  } else if (verb == "ignore-fin") {
    sim.SetIgnoreFin(OnOff(args));
  } else if (verb == "close") {
    sim.CloseNow();
  } else if (verb == "reset") {
    sim.ResetNow();
  } else if (verb == "flood" && args >> word && ParseInt(word.c_str(), 1, 1000000, &n)) {
    sim.Flood(static_cast<int>(n));
  } else if (verb == "garbage") {
    sim.SendRaw(GarbageFrom(args));
  } else if (verb == "listen") {
    if (OnOff(args)) {
      sim.RestartListening();
    } else {
      sim.StopListening();
    }
  } else if (verb == "backlog-full") {
    sim.SetBacklogFull(OnOff(args));
  } else {
    // Also reached by a known verb whose number is missing or out of range, such as mask 300,
    // since the checks are part of the conditions above.
    Print("unknown or incomplete command: " + line + " (try help)");
    return true;
  }
  if (verb == "mask" || verb == "input") Print("inputs now " + std::to_string(sim.Inputs()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long port = 49280, mask = 0, toggleMs = 0, closeAfter = 0, byteDelay = 0;
  bool silent = false, closeAfterAccept = false, resetAfterAccept = false, twice = false,
       backlogFull = false, push = false, ignoreFin = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = true;
    if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) {
      fputs(kHelp, stdout);
      return 0;
    } else if (!strcmp(arg, "--version")) {
      printf("iosim %s\n", GPIO_VERSION_TEXT);
      return 0;
    } else if (!strcmp(arg, "--port")) {
      // The value is skipped whether or not it parsed; arg still points at the option, so the
      // message below names that and not the value.
      ok = ParseInt(value, 0, 65535, &port), ++i;
    } else if (!strcmp(arg, "--mask")) {
      ok = ParseInt(value, 0, 255, &mask), ++i;
    } else if (!strcmp(arg, "--toggle-every")) {
      ok = ParseInt(value, 1, 3600000, &toggleMs), ++i;
    } else if (!strcmp(arg, "--close-after")) {
      ok = ParseInt(value, 0, 1 << 30, &closeAfter), ++i;
    } else if (!strcmp(arg, "--byte-delay")) {
      ok = ParseInt(value, 0, 60000, &byteDelay), ++i;
    } else if (!strcmp(arg, "--silent")) {
      silent = true;
    } else if (!strcmp(arg, "--close-after-accept")) {
      closeAfterAccept = true;
    } else if (!strcmp(arg, "--reset-after-accept")) {
      resetAfterAccept = true;
    } else if (!strcmp(arg, "--double")) {
      twice = true;
    } else if (!strcmp(arg, "--push")) {
      push = true;
    } else if (!strcmp(arg, "--backlog-full")) {
      backlogFull = true;
    } else if (!strcmp(arg, "--ignore-fin")) {
      ignoreFin = true;
    } else {
      ok = false;
    }
    if (!ok) {
      fprintf(stderr,
              "iosim: bad option or value: %s\n" IOSIM_USAGE " (iosim --help lists every option)\n",
              arg);
      return 2;
    }
  }

  // Modes are set before Start, so that the very first connection already meets them.
  iosim::Simulator sim(Print);
  sim.SetInputs(static_cast<uint8_t>(mask));
  sim.SetSilent(silent);
  sim.SetCloseAfterAccept(closeAfterAccept);
  sim.SetResetAfterAccept(resetAfterAccept);
  sim.SetCloseAfterRequests(static_cast<int>(closeAfter));
  sim.SetByteDelayMs(static_cast<int>(byteDelay));
  sim.SetDoubleFrames(twice);
  sim.SetPush(push);
  sim.SetIgnoreFin(ignoreFin);
  if (!sim.Start(static_cast<uint16_t>(port))) {
    fprintf(stderr, "iosim: cannot listen on 127.0.0.1:%ld\n", port);
    return 1;
  }
  // Filling the backlog takes a connection to the port, so there must be a listener first.
  if (backlogFull) sim.SetBacklogFull(true);

  std::atomic<bool> quitting{false};
  std::thread toggler;
  if (toggleMs > 0) {
    // Holds sim and quitting by reference, so it has to be joined before main returns, as the quit
    // branch below does.
    toggler = std::thread([&sim, &quitting, toggleMs] {
      for (unsigned step = 1; !quitting; ++step) {
        // Sleeps in steps of 10 ms so that quit need not wait out an interval of up to an hour; 25
        // ms therefore becomes three steps, at least 30 ms.
        for (long slept = 0; slept < toggleMs && !quitting; slept += 10) os::SleepMs(10);
        if (quitting) break;
        // Starting from mask 0 the inputs run 1, 128, 129, 0 and then repeat: input 1 flips at
        // each step, input 8 at even ones.
        uint8_t flip = step % 2 == 0 ? 0x81 : 0x01;
        sim.SetInputs(static_cast<uint8_t>(sim.Inputs() ^ flip));
        Print("inputs now " + std::to_string(sim.Inputs()));
      }
    });
  }

  std::string line;
  // End of input is not quit: the loop ends without stopping anything, and the toggler goes on as
  // well.
  while (std::getline(std::cin, line)) {
    if (!Command(sim, line)) {
      // The flag goes first, as the join would otherwise never return; Stop comes after the join,
      // so the toggler no longer touches the simulator by then.
      quitting = true;
      if (toggler.joinable()) toggler.join();
      sim.Stop();
      return 0;
    }
  }
  // No more input (run in the background): serve until killed.
  for (;;) os::SleepMs(1000);
}
