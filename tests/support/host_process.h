// Runs the console host (tools/plugin-host) as a child process, natively or
// under Wine, and reads what it prints. Native test code only (POSIX).
//
//   TempFolder folder;
//   std::string dll = folder.Copy(Win32Dll(), "Other.DLL");
//   HostProcess host = HostProcess::Wine(dll, {"--stdin-control"});
//   ASSERT_TRUE(host.WaitForLine("RESULT Connect=0"));
//   host.SendLine("quit");
//   EXPECT_EQ(host.WaitExit(), 0);
//
// Every line is "HH:MM:SS.mmm KIND ..." (see plugin-host --help); LineBody()
// drops the time stamp and Unescape() turns a LOG text back into the bytes
// the plugin sent.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// Paths of the builds. The Win32 ones are empty unless the native build was
// configured with GPIO_WIN32_DIR (scripts/build.sh does that).
std::string NativeHost();    // plugin-host of this build
std::string NativePlugin();  // GpioVoxmira.so of this build
std::string Win32Host();     // plugin-host.exe of the cross build
std::string Win32Dll();      // GpioVoxmira.dll of the cross build
// The same two built with the test clock that runs five times faster (tick
// counts unchanged), for faults that wait for the protocol's timers.
inline constexpr int kQuickClockFactor = 5;
std::string NativeQuickPlugin();
std::string Win32QuickDll();
bool HaveWin32Build();

// "Z:\dir\file" for /dir/file: the path a Windows program under Wine uses.
std::string WinePath(const std::string& unixPath);

// A line without its leading "HH:MM:SS.mmm " (the line unchanged if it has none).
std::string LineBody(const std::string& line);
// Reverses the console host's escaping (\n, \r, \xNN, \\).
std::string Unescape(const std::string& text);

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  // The path of name inside the folder.
  std::string File(const std::string& name) const;
  // Copies file into the folder as name (e.g. "Other.DLL"); returns the copy's path.
  std::string Copy(const std::string& file, const std::string& name) const;

 private:
  std::string path_;
};

class HostProcess {
 public:
  // Starts argv (argv[0] the program) with pipes on its standard input and
  // output; underWine runs it through cmake/wine-exec.sh (WINEDEBUG=-all,
  // the inherited WINEPREFIX, refuses outside a private network namespace).
  // Standard error is inherited, or with withStderr read as output too.
  // Check Started().
  HostProcess(const std::vector<std::string>& argv, bool underWine, bool withStderr = false);
  // The cross-built console host under Wine on dll (a Unix path), with options.
  static std::unique_ptr<HostProcess> Wine(const std::string& dll,
                                           const std::vector<std::string>& options);
  // The native console host on plugin, with options.
  static std::unique_ptr<HostProcess> Native(const std::string& plugin,
                                             const std::vector<std::string>& options);
  // Kills the child (its whole process group) if it still runs.
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool Started() const { return pid_ > 0; }

  // Waits until some line (earlier or new) contains text, or matches pattern.
  // False at the time-out or when the output ends first. A guard against a
  // hang, not a timing check.
  bool WaitForLine(const std::string& text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));
  bool WaitForLine(const std::regex& pattern,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Every line so far, without its line end.
  std::vector<std::string> Lines() const;
  // LineBody() of every line so far whose body starts with prefix (e.g. "LOG ").
  std::vector<std::string> Bodies(const std::string& prefix = "") const;
  // All the output so far as one text, for failure messages.
  std::string Output() const;

  // Writes line and a line feed to the child's standard input.
  void SendLine(const std::string& line);
  void CloseInput();
  // Sends SIGINT, as Ctrl+C in a terminal does (natively; Wine does not pass it on).
  void Interrupt();

  // Waits for the child to end and for its output to be read; returns its
  // exit code, 128 + the signal that ended it, or -1 at the time-out (the
  // child then keeps running until the destructor).
  int WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  void ReadOutput(int fd);
  bool WaitForLineWhere(const std::function<bool(const std::string&)>& match,
                        std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int input_ = -1;  // write end of the child's stdin; test thread only
  int exitCode_ = -1;
  bool reaped_ = false;
  std::atomic<bool> stopReading_{false};  // set by the destructor
  std::thread reader_;
  mutable std::mutex mutex_;  // guards lines_ and ended_, written by reader_
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};
