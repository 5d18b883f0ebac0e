// The release zip as a Windows user gets it: its files, one version
// everywhere, only system DLLs imported, and the unpacked tools running the
// unpacked plugin under Wine against the unpacked simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "settings/ini_file.h"
#include "settings/settings.h"
#include "tests/support/host_process.h"
#include "tests/support/netns_guard.h"
#include "tests/support/pe_file.h"

namespace {

const std::string kVersion = GPIO_VERSION_TEXT;
const std::string kZip = std::string(GPIO_RELEASE_DIST) + "/GpioVoxmira-" + kVersion + "-win32.zip";

// Kept in byte order, capitals before small letters, because the test compares it with a sorted
// directory listing; a new file has to go in at its sorted place.
const std::vector<std::string> kFiles = {"CHANGELOG.txt",   "GpioVoxmira.cfg.example",
                                         "GpioVoxmira.dll", "README.txt",
                                         "iosim.exe",       "plugin-host.exe"};

// The zip unpacked once into a fresh folder for the whole suite.
class ReleaseZip : public ::testing::Test {
 protected:
  // Runs once before the first test, so the tests share one folder and see what earlier ones wrote
  // there. The outcome is only stored here and is checked in SetUp.
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    // The echo puts unzip's exit status at the end of the captured text. A quiet success gives
    // exactly "0\n"; a warning or error text, joined in by 2>&1, makes the string differ and so
    // appears in the failure.
    unpacked_ = RunCommand("unzip -q -o '" + kZip + "' -d '" + folder_->Path() + "' 2>&1; echo $?");
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  // A fatal failure in SetUp makes Google Test skip the test body, so no test works on a partly
  // unpacked folder.
  void SetUp() override { ASSERT_EQ(unpacked_, "0\n") << kZip; }
  // Usable only between SetUpTestSuite and TearDownTestSuite, while folder_ points to a folder.
  static std::string File(const std::string& name) { return folder_->File(name); }

  static TempFolder* folder_;
  static std::string unpacked_;
};
TempFolder* ReleaseZip::folder_ = nullptr;
std::string ReleaseZip::unpacked_;

TEST_F(ReleaseZip, HoldsExactlyTheReleaseFilesAndItsChecksum) {
  std::vector<std::string> names;
  // Has to run before the test that writes GpioVoxmira.cfg into the same folder, since that file
  // is not in kFiles. The listing does not descend, so a subfolder would show up as one unexpected
  // name.
  for (const auto& entry : std::filesystem::directory_iterator(folder_->Path())) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, kFiles);
  // The cd is needed because sha256sum looks up the listed names relative to the current
  // directory. The exact match also requires that the list names the zip and nothing else.
  EXPECT_EQ(RunCommand(std::string("cd '") + GPIO_RELEASE_DIST + "' && sha256sum -c SHA256SUMS"),
            "GpioVoxmira-" + kVersion + "-win32.zip: OK\n");
}

TEST_F(ReleaseZip, TextFilesEndEveryLineWithCrlf) {
  for (const char* name : {"CHANGELOG.txt", "GpioVoxmira.cfg.example", "README.txt"}) {
    std::string text = FileBytes(File(name));
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << name;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
      ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << name << " line feed at byte " << at;
    }
    // The loop has shown a CR before each LF, so equal counts leave no CR over. For example,
    // "a\rb\r\n" passes the loop but has two CRs and one LF.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'),
              std::count(text.begin(), text.end(), '\n'))
        << name << ": a lone CR";
  }
}

TEST_F(ReleaseZip, EveryBinaryImportsOnlySystemDlls) {
  for (const char* name : {"GpioVoxmira.dll", "iosim.exe", "plugin-host.exe"}) {
    std::vector<std::string> imports = ImportedDlls(GPIO_OBJDUMP, File(name));
    // With an empty list the loop below would check nothing and the test would pass.
    EXPECT_FALSE(imports.empty()) << name << ": not a Windows binary";
    for (const std::string& dll : imports)
      EXPECT_TRUE(IsSystemDll(dll)) << name << " imports " << dll;
  }
}

// The first "## " heading of the changelog: its newest release.
std::string ChangelogTopEntry() {
  std::ifstream file(GPIO_CHANGELOG);
  std::string line;
  while (std::getline(file, line)) {
    // The space is part of the match, so a deeper "### " heading is passed over.
    if (line.compare(0, 3, "## ") == 0) return line.substr(3);
  }
  return "";
}

std::string FirstLine(HostProcess& run) {
  EXPECT_EQ(run.WaitExit(std::chrono::seconds(120)), 0) << run.Output();
  std::vector<std::string> lines = run.Lines();
  return lines.empty() ? "" : lines[0];
}

TEST_F(ReleaseZip, OneVersionInTheChangelogTheToolsAndTheDllResource) {
  EXPECT_EQ(ChangelogTopEntry(), kVersion) << GPIO_CHANGELOG;
  std::string changelog = FileBytes(File("CHANGELOG.txt"));
  // The line break after the version keeps a longer one from matching: with version 1.2.3, a first
  // heading of 1.2.30 is not found by the second search.
  EXPECT_EQ(changelog.find("\r\n## "), changelog.find("\r\n## " + kVersion + "\r\n"))
      << "the zip's changelog starts with this version";
  EXPECT_NE(FileBytes(File("README.txt")).find("GpioVoxmira " + kVersion + ":"), std::string::npos);
  std::string bytes = FileBytes(File("GpioVoxmira.dll"));
  // The resource carries one more part than the release version, so 1.2.3 would appear as 1.2.3.0.
  EXPECT_EQ(VersionString(bytes, "FileVersion"), kVersion + ".0");
  EXPECT_EQ(VersionString(bytes, "ProductVersion"), kVersion + ".0");

  struct Tool {
    std::string program;
    bool underWine;
    std::string says;
  };
  const Tool tools[] = {
      {NativeHost(), false, "plugin-host " + kVersion},
      {GPIO_NATIVE_IOSIM, false, "iosim " + kVersion},
      {File("plugin-host.exe"), true, "plugin-host " + kVersion},
      {File("iosim.exe"), true, "iosim " + kVersion},
  };
  // All four are started before the first is waited for, so the slow Wine starts overlap. Entry i
  // belongs to tools[i].
  std::vector<std::unique_ptr<HostProcess>> runs;
  for (const Tool& tool : tools) {
    runs.push_back(std::make_unique<HostProcess>(
        std::vector<std::string>{tool.program, "--version"}, tool.underWine));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(FirstLine(*runs[i]), tools[i].says) << tools[i].program;
  }
}

TEST_F(ReleaseZip, ExampleSettingsHoldEveryKeyWithItsDefaultAndAComment) {
  std::string example = FileBytes(File("GpioVoxmira.cfg.example"));
  // What the plugin writes for a missing file: every key, its default.
  Settings defaults;
  defaults.ReadFrom(IniFile::FromText(""), 1920, 1080);
  IniFile written = IniFile::FromText("");
  defaults.WriteTo(&written);
  // The example without its comments is that file; each key has a comment
  // line right above it (an optional key stays as a ";Key=value" comment).
  std::string keys, previous;
  std::istringstream lines(example);
  // The step "previous = line" also runs after continue, so previous is the line directly above,
  // comments and blank lines included. getline removes only the LF, which is why a blank line
  // reads as "\r".
  for (std::string line; std::getline(lines, line); previous = line) {
    if (line == "\r" || line[0] == ';') continue;
    keys += line + "\n";
    // Section headers need no comment. For a key, the space in "; " matters: a commented-out
    // ";Key=value" line above it does not count as its explanation.
    if (line[0] != '[') {
      EXPECT_EQ(previous.compare(0, 2, "; "), 0) << "no comment above " << line;
    }
  }
  // The loop dropped the example's blank lines, so those in the written text are taken out as well
  // before comparing.
  EXPECT_EQ(keys, std::regex_replace(written.Text(), std::regex("\r\n\r\n"), "\r\n"));
  // Used as it stands, it reads as the defaults and is written back unchanged.
  IniFile asCfg = IniFile::FromText(example);
  Settings read;
  read.ReadFrom(asCfg, 1920, 1080);
  // Writes into the IniFile that was parsed from the example, so its comments and blank lines must
  // survive for the byte-for-byte comparison.
  read.WriteTo(&asCfg);
  EXPECT_EQ(asCfg.Text(), example);
}

// The example settings with Address and Port set, as a user would edit them.
std::string EditedExample(const std::string& example, int port) {
  // The leading line feed ties the match to the start of a line, so ";Address=" is left alone, and
  // stopping at the CR keeps the line ending.
  std::string text =
      std::regex_replace(example, std::regex("\nAddress=[^\r]*"), "\nAddress=127.0.0.1");
  return std::regex_replace(text, std::regex("\nPort=[^\r]*"), "\nPort=" + std::to_string(port));
}

TEST_F(ReleaseZip, TheUnpackedHostShowsTheUnpackedSimulatorsInputs) {
  RequirePrivateNetwork();
  // A fatal failure inside a called function returns only from that function, so the test has to
  // check for it and leave by itself.
  if (HasFatalFailure()) return;
  // Port 0 lets the system pick a free port, which is read from the output below. Mask 165 is 128
  // + 32 + 4 + 1, so inputs 1, 3, 6 and 8 are on.
  HostProcess sim({File("iosim.exe"), "--port", "0", "--mask", "165"}, true);
  std::smatch found;
  ASSERT_TRUE(sim.WaitForLine(std::regex("listening on 127\\.0\\.0\\.1:\\d+"))) << sim.Output();
  // Kept in a named string because the match results point into the text they were found in.
  std::string output = sim.Output();
  ASSERT_TRUE(std::regex_search(output, found, std::regex("127\\.0\\.0\\.1:(\\d+)")));
  int port = std::stoi(found[1]);

  std::string example = FileBytes(File("GpioVoxmira.cfg.example"));
  std::string edited = EditedExample(example, port);
  // regex_replace returns the text unchanged when nothing matches, so both edits are confirmed
  // before the plugin depends on them.
  ASSERT_NE(edited.find("\r\nAddress=127.0.0.1\r\n"), std::string::npos) << edited;
  ASSERT_NE(edited.find("\r\nPort=" + std::to_string(port) + "\r\n"), std::string::npos) << edited;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the host starts.
  std::ofstream(File("GpioVoxmira.cfg"), std::ios::binary) << edited;

  HostProcess host({File("plugin-host.exe"), "--stdin-control", WinePath(File("GpioVoxmira.dll"))},
                   true);
  EXPECT_TRUE(host.WaitForLine("SET gpiovoxmiraConn=1")) << host.Output();
  EXPECT_TRUE(host.WaitForLine("SET gpiovoxmiraState=165")) << host.Output();
  // The host quits first, so the plugin disconnects while the simulator is still running.
  host.SendLine("quit");
  EXPECT_EQ(host.WaitExit(std::chrono::seconds(120)), 0) << host.Output();
  EXPECT_EQ(host.Bodies().back(), "UNLOADED") << host.Output();
  sim.SendLine("quit");
  EXPECT_EQ(sim.WaitExit(std::chrono::seconds(120)), 0) << sim.Output();

  // Written back at Disconnect with the example's comments and the user's values.
  std::string written = FileBytes(File("GpioVoxmira.cfg"));
  EXPECT_NE(written.find("; The module's TCP port"), std::string::npos) << written;
  EXPECT_NE(written.find("\r\nPort=" + std::to_string(port) + "\r\n"), std::string::npos)
      << written;
}

}  // namespace
