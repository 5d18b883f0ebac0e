/*
 * Runs a console host as a child process with piped input and output, and lets a test talk to it
 * line by line. Each started HostProcess has a reader thread that splits the output into lines_
 * under mutex_ and signals changed_; the waiting and listing methods look only at that stored
 * list, so a line that came early is still found. Input, exit code and reaping are handled without
 * a lock and belong to the calling thread. The free functions give the paths of the builds and
 * take output lines apart, and TempFolder holds files for a test.
 */
#include "tests/support/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

std::string NativeHost() {
  return GPIO_NATIVE_HOST;
}
std::string NativePlugin() {
  return GPIO_NATIVE_PLUGIN;
}
std::string Win32Host() {
  return GPIO_WIN32_HOST;
}
std::string Win32Dll() {
  return GPIO_WIN32_DLL;
}

std::string NativeQuickPlugin() {
  return GPIO_NATIVE_QUICK_PLUGIN;
}

std::string Win32QuickDll() {
  return GPIO_WIN32_QUICK_DLL;
}
bool HaveWin32Build() {
  return !Win32Dll().empty();
}

std::string WinePath(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Only the separators are checked, not the digits: "12:34:56.789 LOG x" gives "LOG x".
std::string LineBody(const std::string& line) {
  // "HH:MM:SS.mmm " is 13 characters.
  if (line.size() >= 13 && line[2] == ':' && line[5] == ':' && line[8] == '.' && line[12] == ' ') {
    return line.substr(13);
  }
  return line;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has no code after it and is kept.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char code = text[++i];
    if (code == 'n') {
      out += '\n';
    } else if (code == 'r') {
      out += '\r';
    } else if (code == 'x' && i + 2 < text.size()) {
      // For \x41, i stands on the x: the two digits after it give the character A, and i moves to
      // the last digit so that the loop's own step leaves the sequence.
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += code;  // "\\" and anything unknown
    }
  }
  return out;
}

TempFolder::TempFolder() {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/gpio-test-XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable, terminated
  // buffer. If it fails, path_ stays empty and the destructor removes nothing.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) != nullptr) path_ = name.data();
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::File(const std::string& name) const {
  return path_ + "/" + name;
}

std::string TempFolder::Copy(const std::string& file, const std::string& name) const {
  std::string target = File(name);
  std::error_code error;
  std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing,
                             error);
  // An empty path tells the caller that the copy failed.
  return error ? std::string() : target;
}

HostProcess::HostProcess(const std::vector<std::string>& argv, bool underWine, bool withStderr) {
  // A child that is gone must not end the test through SIGPIPE on SendLine.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args;
  if (underWine) args.push_back(GPIO_WINE_EXEC);
  args.insert(args.end(), argv.begin(), argv.end());
  std::vector<char*> cargs;
  // These pointers lead into the strings of args, which must stay unchanged until the spawn is
  // done.
  for (std::string& a : args) cargs.push_back(&a[0]);
  cargs.push_back(nullptr);

  int in[2], out[2];
  // Close-on-exec keeps the original descriptors out of the child; the copies made by dup2 below
  // stay open there. A child holding in[1] would keep its own input open, and CloseInput would
  // never give it an end of file.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (withStderr) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that the destructor can end Wine's helpers too;
  // default signal handling and no blocked signals, whatever this test process
  // (or its sanitizer) set up.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so the program must be given as a path.
  int spawned = posix_spawn(&pid, cargs[0], &actions, &attr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent gives up the child's ends: with out[1] still open here, the reader would never see
  // the output end.
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    return;
  }
  pid_ = pid;
  input_ = in[1];
  int fd = out[0];
  // Started in the body, when every member exists: reader_ is declared before the mutex, condition
  // and list that the thread uses.
  reader_ = std::thread([this, fd] { ReadOutput(fd); });
}

std::unique_ptr<HostProcess> HostProcess::Wine(const std::string& dll,
                                               const std::vector<std::string>& options) {
  std::vector<std::string> argv{Win32Host()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(WinePath(dll));
  return std::make_unique<HostProcess>(argv, true);
}

std::unique_ptr<HostProcess> HostProcess::Native(const std::string& plugin,
                                                 const std::vector<std::string>& options) {
  std::vector<std::string> argv{NativeHost()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(plugin);
  return std::make_unique<HostProcess>(argv, false);
}

HostProcess::~HostProcess() {
  CloseInput();
  if (pid_ > 0 && !reaped_) {
    // The negative number addresses the process group, whose id is the child's pid because the
    // spawn asked for group 0. After reaping, the system may reuse the pid, hence the check of
    // reaped_.
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // The reader looks at this flag after each poll, so within about 100 ms when the pipe is silent.
  // The join has to come before the members it uses are destroyed.
  stopReading_.store(true);
  if (reader_.joinable()) reader_.join();
}

void HostProcess::ReadOutput(int fd) {
  std::string partial;
  char buffer[4096];
  for (;;) {
    // Polled, so that the destructor can stop the reader even when a process
    // that left the child's group still holds the pipe open.
    pollfd ready{fd, POLLIN, 0};
    int events = poll(&ready, 1, 100);
    if (stopReading_.load()) break;
    if (events == 0 || (events < 0 && errno == EINTR)) continue;
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    partial.append(buffer, static_cast<size_t>(got));
    size_t end;
    std::lock_guard<std::mutex> lock(mutex_);
    // A read may stop inside a line: from "ab\ncd" the line "ab" is stored, and "cd" stays in
    // partial until the rest arrives.
    while ((end = partial.find('\n')) != std::string::npos) {
      std::string line = partial.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(line);
      partial.erase(0, end + 1);
    }
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  // Output that ends without a line feed still counts as a last line. It is stored under the same
  // lock as ended_, so a waiter that sees the end has this line too.
  if (!partial.empty()) lines_.push_back(partial);
  ended_ = true;
  changed_.notify_all();
}

bool HostProcess::WaitForLine(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitForLineWhere(
      [&](const std::string& line) { return line.find(text) != std::string::npos; }, timeout);
}

bool HostProcess::WaitForLine(const std::regex& pattern, std::chrono::milliseconds timeout) {
  return WaitForLineWhere([&](const std::string& line) { return std::regex_search(line, pattern); },
                          timeout);
}

bool HostProcess::WaitForLineWhere(const std::function<bool(const std::string&)>& match,
                                   std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  size_t checked = 0;
  bool found = false;
  // checked keeps its place between wake-ups, so a line is matched only once. match runs with
  // mutex_ held and must not call Lines() or another method that locks it.
  changed_.wait_for(lock, timeout, [&] {
    for (; checked < lines_.size() && !found; ++checked) found = match(lines_[checked]);
    return found || ended_;
  });
  return found;
}

std::vector<std::string> HostProcess::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> HostProcess::Bodies(const std::string& prefix) const {
  std::vector<std::string> bodies;
  for (const std::string& line : Lines()) {
    std::string body = LineBody(line);
    if (body.compare(0, prefix.size(), prefix) == 0) bodies.push_back(body);
  }
  return bodies;
}

std::string HostProcess::Output() const {
  std::string all;
  for (const std::string& line : Lines()) all += line + "\n";
  return all;
}

void HostProcess::SendLine(const std::string& line) {
  if (input_ < 0) return;
  std::string text = line + "\n";
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    // write may take only part of the text, so the loop goes on with the rest. When the child no
    // longer reads, write fails and the remaining text is dropped without a report.
    ssize_t sent = write(input_, data, left);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    data += sent;
    left -= static_cast<size_t>(sent);
  }
}

// The child sees the end of its input once this closes. Calling it again is harmless, and a later
// SendLine does nothing.
void HostProcess::CloseInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

void HostProcess::Interrupt() {
  if (pid_ > 0 && !reaped_) kill(pid_, SIGINT);
}

int HostProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  if (!reaped_) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      // Checked at least once before the deadline, so even a zero timeout collects a child that
      // has already ended.
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        reaped_ = true;
        // A child ended by SIGKILL, signal 9, gives 137. The code is stored, because a reaped
        // child cannot be waited for again; later calls return it.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      usleep(10 * 1000);
    }
  }
  // The child's last lines are in the pipe by now. A helper process that Wine
  // started (explorer.exe for windows) may inherit the pipe and keep it open,
  // so wait for its end only briefly.
  std::unique_lock<std::mutex> lock(mutex_);
  // This wait is added to the one above: at most 2 s with the default timeout, or 500 ms with a
  // timeout of 500 ms. The exit code is returned whether or not the output ended.
  changed_.wait_for(lock, std::min(timeout, std::chrono::milliseconds(2000)),
                    [&] { return ended_; });
  return exitCode_;
}
