// The real GpioVoxmira.dll of the cross build: its file (exports, imports,
// version resource) and its behaviour at the boundary, loaded under Wine by
// the console host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/netns_guard.h"
#include "tests/support/pe_file.h"

namespace {

// The order matters: a name's position here is the index expected in the DLL's name table. The
// stack test goes through the same list.
const char* const kExports[] = {"GetPhoneInterfaceDescription",
                                "SetCallbacks",
                                "GetPhoneCapabilities",
                                "ShowSettings",
                                "Connect",
                                "Disconnect",
                                "GetPhoneSettings",
                                "SavePhoneSettings",
                                "SetRegistrationState",
                                "SetCallState",
                                "Ring",
                                "SetPagingTxCallback",
                                "SetPagingTxState",
                                "SetClearDialCallback",
                                "SetSetVariableCallback",
                                "SetClearVariableCallback"};

std::string ObjdumpHeaders() {
  return RunCommand(std::string(GPIO_OBJDUMP) + " -p '" + Win32Dll() + "'");
}

// Holds no state; these tests read the file's bytes and headers without running it.
class DllFile : public ::testing::Test {};

TEST_F(DllFile, ExportsExactlyTheSixteenPlainNamesInTableOrder) {
  std::string headers = ObjdumpHeaders();
  ASSERT_NE(headers.find("[Ordinal/Name Pointer] Table"), std::string::npos) << headers;
  // Lines of the name table: "\t[   4] Connect" (index into the address table).
  std::string names = headers.substr(headers.find("[Ordinal/Name Pointer] Table"));
  // The table ends at the first blank line. Without the cut, bracketed numbers in later sections
  // could match the entry pattern too.
  names = names.substr(0, names.find("\n\n"));
  std::map<std::string, int> index;
  std::regex entry(R"(\[\s*(\d+)\]\s+(\S+))");
  for (std::sregex_iterator it(names.begin(), names.end(), entry), end; it != end; ++it) {
    index[(*it)[2]] = std::stoi((*it)[1]);
  }
  ASSERT_EQ(index.size(), 16u) << names;
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(kExports[i]);
    // Asserted before the lookup below, because operator[] would add a missing name with index 0,
    // which would pass for the first export.
    ASSERT_EQ(index.count(kExports[i]), 1u) << names;
    // The table's indexes start at 0 and the ordinals at 1, so index 4 is ordinal 5.
    EXPECT_EQ(index[kExports[i]], i) << "ordinal " << i + 1 << " expected";
  }
  // A 32-bit stdcall function may be exported with its argument size, as in "Connect@8"; a host
  // looking up the plain name would not find that.
  for (const auto& [name, unused] : index) {
    EXPECT_EQ(name.find('@'), std::string::npos) << "decorated name " << name;
  }
  // The count is hexadecimal, 0x10 = 16. It also covers exports that have an ordinal but no name,
  // which the name table does not show.
  EXPECT_NE(headers.find("Export Address Table \t\t00000010"), std::string::npos)
      << "16 addresses, no extra exports";
}

TEST_F(DllFile, ImportsOnlyWindowsSystemLibraries) {
  std::vector<std::string> imports = ImportedDlls(GPIO_OBJDUMP, Win32Dll());
  for (const std::string& name : imports) {
    EXPECT_TRUE(IsSystemDll(name))
        << "imports " << name << ": the DLL must be one self-contained file";
  }
  // An empty list would pass the loop above without checking anything.
  EXPECT_GE(imports.size(), 2u) << ObjdumpHeaders();
}

// Reads a little-endian 32-bit value, highest byte first: 02 00 01 00 becomes 0x00010002. The cast
// keeps bytes from 0x80 up from being sign-extended. The caller must make sure that at + 3 lies
// within bytes.
uint32_t Word(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

TEST_F(DllFile, CarriesAVersionResourceWithTheProjectVersion) {
  std::string bytes = FileBytes(Win32Dll());
  const char signature[] = {'\xBD', '\x04', '\xEF', '\xFE'};  // VS_FIXEDFILEINFO
  size_t fixed = bytes.find(std::string(signature, 4));
  ASSERT_NE(fixed, std::string::npos) << "no VS_VERSION_INFO";
  // Each half packs two 16-bit parts: version 1.2.3 gives high 0x00010002 and low 0x00030000, the
  // fourth part being 0. The file version stands 8 bytes after the signature, the product version
  // 16.
  const uint32_t high = GPIO_VERSION_MAJOR << 16 | GPIO_VERSION_MINOR;
  const uint32_t low = GPIO_VERSION_PATCH << 16;
  EXPECT_EQ(Word(bytes, fixed + 8), high) << "file version";
  EXPECT_EQ(Word(bytes, fixed + 12), low);
  EXPECT_EQ(Word(bytes, fixed + 16), high) << "product version";
  EXPECT_EQ(Word(bytes, fixed + 20), low);
  std::string version = std::to_string(GPIO_VERSION_MAJOR) + "." +
                        std::to_string(GPIO_VERSION_MINOR) + "." +
                        std::to_string(GPIO_VERSION_PATCH) + ".0";
  EXPECT_EQ(VersionString(bytes, "FileVersion"), version);
  EXPECT_EQ(VersionString(bytes, "ProductVersion"), version);
  EXPECT_NE(VersionString(bytes, "FileDescription").find("Voxmira PE-0-8"), std::string::npos);
  EXPECT_EQ(VersionString(bytes, "OriginalFilename"), "GpioVoxmira.dll");
}

// One Wine run of the console host on a renamed copy with every check on:
// each export through the stack-checking thunk, the records, the message
// box, Connect and Disconnect against a closed local port.
class DllUnderWine : public ::testing::Test {
 protected:
  // The copy and its settings file share the base name "Other", so a name fixed in the DLL instead
  // of taken from its own file would show up in the log prefix.
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    dll_ = folder_->Copy(Win32Dll(), "Other.DLL");
    std::ofstream(folder_->File("Other.cfg")) << "[Device]\nAddress=127.0.0.1\nPort=1\n";
  }
  // Resetting the pointers to null lets a repeated run of the suite in the same process make a new
  // folder and start the host again.
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
    delete checked_;
    checked_ = nullptr;
  }
  void SetUp() override {
    RequirePrivateNetwork();
    // A fatal failure inside a called function ends only that function, so it has to be asked for
    // here before the host is started.
    if (HasFatalFailure()) return;
    // The first test to get here runs the host and the others read its stored lines. They must
    // therefore not change them, and each can also be run alone.
    if (checked_ == nullptr) {
      auto host = HostProcess::Wine(dll_, {"--check-stack", "--seconds", "0.2"});
      // Waits for the exit first, so that the lines copied below are those of the finished run.
      exitCode_ = host->WaitExit(std::chrono::seconds(120));
      checked_ = new std::vector<std::string>(host->Bodies());
      output_ = host->Output();
    }
  }

  // Compares the whole line; a line that only begins with body does not count.
  static bool Has(const std::string& body) {
    return std::find(checked_->begin(), checked_->end(), body) != checked_->end();
  }
  // The log texts in the order they came, without "LOG " and unescaped, so that line feeds can be
  // counted in them.
  static std::vector<std::string> Logs() {
    std::vector<std::string> logs;
    for (const std::string& body : *checked_) {
      if (body.compare(0, 4, "LOG ") == 0) logs.push_back(Unescape(body.substr(4)));
    }
    return logs;
  }

  static TempFolder* folder_;
  static std::string dll_;
  static std::vector<std::string>* checked_;
  static std::string output_;
  static int exitCode_;
};
TempFolder* DllUnderWine::folder_ = nullptr;
std::string DllUnderWine::dll_;
std::vector<std::string>* DllUnderWine::checked_ = nullptr;
std::string DllUnderWine::output_;
int DllUnderWine::exitCode_ = -1;

TEST_F(DllUnderWine, RunsTheWholeHostSequenceAndUnloads) {
  ASSERT_EQ(exitCode_, 0) << output_;
  EXPECT_TRUE(Has("RESULT Connect=0")) << output_;
  EXPECT_TRUE(std::regex_search(output_, std::regex("RESULT Disconnect=0 in \\d+ ms"))) << output_;
  EXPECT_EQ(checked_->back(), "UNLOADED") << output_;
  for (const std::string& body : *checked_) {
    EXPECT_NE(body.compare(0, 10, "BADCONTEXT"), 0) << body;
    EXPECT_NE(body.compare(0, 5, "ERROR"), 0) << body;
  }
}

// Under stdcall the called function removes its arguments from the stack, so an export declared
// with the wrong parameters leaves the stack pointer off after the call.
TEST_F(DllUnderWine, EveryExportPopsItsOwnArguments) {
  for (const char* name : kExports) {
    EXPECT_TRUE(Has(std::string("STACK ") + name + " ok")) << name << "\n" << output_;
  }
  // One "ok" line satisfies the loop even if another call of the same export went wrong; this
  // search covers the whole output.
  EXPECT_EQ(output_.find("UNBALANCED"), std::string::npos) << output_;
}

TEST_F(DllUnderWine, LoadMessageIsTheFirstLogLineWithOneLineFeedAndNoPrefix) {
  std::vector<std::string> logs = Logs();
  ASSERT_FALSE(logs.empty()) << output_;
  EXPECT_EQ(logs[0], "Plugin DLL for Voxmira PE-0-8 loaded\n");
  // Every later line is the log channel's: the copy's own file name, one line feed.
  for (size_t i = 1; i < logs.size(); ++i) {
    // 12 is the length of "<Other.DLL> ", with its closing space.
    EXPECT_EQ(logs[i].compare(0, 12, "<Other.DLL> "), 0) << logs[i];
    // Together with the check of the last character, this means that the only line feed is the one
    // at the end.
    EXPECT_EQ(std::count(logs[i].begin(), logs[i].end(), '\n'), 1) << logs[i];
    EXPECT_EQ(logs[i].back(), '\n') << logs[i];
  }
  EXPECT_GE(logs.size(), 2u) << "Connect logs through the channel";
}

TEST_F(DllUnderWine, RecordsHoldTheirFixedValues) {
  const char* const expected[] = {
      "RECORD description=1,0",
      "RECORD capabilities before GetPhoneSettings: word=0 flag=0 rest=0,0,0",
      "RESULT GetPhoneSettings=0 settings[0]=1 settings[1]=untouched",
      "RECORD capabilities after GetPhoneSettings: word=0 flag=1 rest=0,0,0",
      "RECORD capabilities after GetPhoneSettings twice: word=0 flag=1 rest=0,0,0",
      "RESULT SavePhoneSettings=0",
      "RESULT SetRegistrationState=0",
      "RESULT SetCallState=0",
      "RESULT Ring=0",
      "RESULT SetPagingTxState=0",
  };
  for (const char* line : expected) EXPECT_TRUE(Has(line)) << line << "\n" << output_;
  // Has is content with a single match, but the host calls GetPhoneSettings twice and both calls
  // must give the same result.
  EXPECT_EQ(std::count(checked_->begin(), checked_->end(),
                       "RESULT GetPhoneSettings=0 settings[0]=1 settings[1]=untouched"),
            2);
  EXPECT_EQ(output_.find("capabilities address CHANGED"), std::string::npos) << output_;
}

// The settings window itself is driven in tests/e2e/settings_window_test.cc.
TEST_F(DllUnderWine, ShowSettingsIsAModalWindowOwnedByTheGivenWindow) {
  if (getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run-tests.sh runs Xvfb)";
  EXPECT_TRUE(std::regex_search(
      output_, std::regex("BOX caption=\"Device DLL\" text=\"&Address:\" owner=yes icon=none "
                          "buttons=[A-Za-z,]*OK,Cancel modal=yes")))
      << output_;
  // Cancelled by the helper: nothing saved.
  EXPECT_TRUE(Has("RESULT ShowSettings=2")) << output_;
}

// Needs a run of its own, since the shared one has the log callback set and this one passes
// --no-log.
TEST(DllUnderWineWithoutLog, SendsNoLineAtAllToANullLogCallback) {
  RequirePrivateNetwork();
  if (HasFatalFailure()) return;
  TempFolder folder;
  std::string dll = folder.Copy(Win32Dll(), "GpioVoxmira.dll");
  std::ofstream(folder.File("GpioVoxmira.cfg")) << "[Device]\nAddress=127.0.0.1\nPort=1\n";
  auto host = HostProcess::Wine(dll, {"--no-log", "--seconds", "0.2"});
  ASSERT_EQ(host->WaitExit(std::chrono::seconds(120)), 0) << host->Output();
  EXPECT_TRUE(host->Bodies("LOG ").empty()) << host->Output();
  // An empty log would also come from a host that stopped early. This line and the closing
  // "UNLOADED" show that the run got through Connect to the end.
  EXPECT_EQ(host->Bodies("RESULT Connect=0").size(), 1u) << host->Output();
  EXPECT_EQ(host->Bodies().back(), "UNLOADED");
}

}  // namespace
