// One run of the real DLL under Wine (or of the native library, where a test
// says so): a fresh folder with a copy of the DLL
// and its .cfg pointing at a module simulator on 127.0.0.1, and the console
// host driving it. Waits are for events; their time-outs only guard a hang.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/host_process.h"
#include "tools/iosim/iosim.h"

// How editors save a file: emptied and written in place (Notepad), or a new
// file written beside it and renamed over it.
enum class Save { kInPlace, kRenamedOver };

class PluginRig {
 public:
  // dllName is the file name of the copy, e.g. "Other.DLL". quickClock runs
  // the library built with the test clock (kQuickClockFactor times faster).
  // native runs the native GpioVoxmira.so with the native console host
  // instead (name it "GpioVoxmira.so" then).
  explicit PluginRig(const std::string& dllName = "GpioVoxmira.dll", bool quickClock = false,
                     bool native = false);
  ~PluginRig();

  // Starts the simulator on a free port and writes a .cfg with only its
  // [Device] keys, Address=127.0.0.1 and Port=<the simulator's port>, then
  // deviceLines (whole lines with their CRLF) for further keys.
  bool StartModule(const std::string& deviceLines = "");
  // Starts the console host on the copy (by default until "quit").
  bool StartHost(const std::vector<std::string>& options = {"--stdin-control"});
  // Sends "quit" and returns the host's exit code.
  int Quit();

  // Bodies of the console host's lines (without time stamps), as it prints
  // them: "LOG <prefix>message\n" with the line feed escaped, and so on.
  std::string Log(const std::string& message) const;
  std::string Set(const std::string& suffix, const std::string& value) const;
  std::string Clear(const std::string& suffix) const;
  std::vector<std::string> Bodies() const { return host->Bodies(); }
  int Count(const std::string& body) const;
  // The values set on the variable base + suffix, oldest first.
  std::vector<std::string> Values(const std::string& suffix) const;

  // Waits until body has been printed at least n times.
  bool WaitFor(const std::string& body, int n = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(45));
  // Waits until the variable base + suffix has been set at least n times.
  bool WaitForValues(const std::string& suffix, size_t n,
                     std::chrono::milliseconds timeout = std::chrono::seconds(45));
  // Sends count frames whose inputs change every frame (each told by an "RX
  // buf" line, 77 bytes in the log file) and waits until all are published;
  // on false, *published says how many were.
  bool SendChangingFrames(int count, size_t* published);
  // Whether wanted appear in this order in the host's output, starting at
  // the first line at or after from; returns the index after the last match
  // or -1 (and the missing body in *missing).
  int FindInOrder(const std::vector<std::string>& wanted, int from = 0,
                  std::string* missing = nullptr) const;
  int IndexOf(const std::string& body, int from = 0) const;

  // The first index at or after from of a body that starts with head, or -1.
  int IndexStarting(const std::string& head, int from = 0) const;
  // The host's calls on the state and input variables from index from on,
  // without the base name: "State=129", "Input3=1", "-Input3" (cleared).
  std::vector<std::string> InputCalls(int from = 0) const;

  // The .cfg text that StartModule writes, for port.
  std::string CfgFor(uint16_t port, const std::string& deviceLines = "") const;
  void SaveCfg(const std::string& text, Save how = Save::kInPlace) const;
  std::string ReadCfg() const;

  iosim::Simulator sim;
  TempFolder folder;
  std::string dllName;
  std::string dll;      // path of the copy
  std::string cfg;      // path of its .cfg
  std::string shownName;  // the plugin's own name for itself, in its log lines
  std::string varBase;    // the lower-cased base name it gives its variables
  bool native;
  std::unique_ptr<HostProcess> host;
};

// The plugin's folder made read-only, as a share or a disk mounted so is:
// a bind mount of its own in the test's private mount namespace, undone
// when the object goes.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::string& path);
  ~ReadOnlyFolder();
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool ReadOnly() const { return readOnly_; }

 private:
  std::string path_;
  bool mounted_ = false, readOnly_ = false;
};

// The whole of a file's bytes ("" when it cannot be read).
std::string ReadWholeFile(const std::string& path);
// Whether text holds part.
inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// 16 bytes of a reply frame from a hex text ("FF 00 ...").
std::string Bytes(const std::string& hex);
