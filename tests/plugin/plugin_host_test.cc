// The console host itself, run as a child process on stand-in plugins
// (fixture_plugin.cc) natively and, with a cross build, under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/host_process.h"
#include "tools/plugin-host/console_output.h"
#include "tools/plugin-host/options.h"

namespace {

using Bodies = std::vector<std::string>;

std::string Win32Fixture(const std::string& variant) {
  return std::string(FIXTURE_WIN32_DIR) + "/fixture_" + variant + ".dll";
}

// What the host prints for the fixture's callbacks, the same on every platform.
const Bodies kFixtureLines = {
    "LOG fixture loaded\\n", "LOG a\\r\\nb\\x01\\\\c\\x7F",
    "SET fixtureState=129",  "       inputs 1-8: [X . . . . . . X]",
    "SET fixtureState=abc",  "       inputs 1-8: (not a mask)",
    "SET fixtureInput3=1",  // an input's own variable: no inputs row
    "SET fixtureConn=1",     "CLEAR fixtureState",
    "RESULT Connect=7",
};

// Whether text has the shape of pattern, where each 0 stands for any digit.
bool Matches(const std::string& text, const std::string& pattern) {
  if (text.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == '0' ? !digit : text[i] != pattern[i]) return false;
  }
  return text.size() == pattern.size() || pattern.back() == ' ';
}

// The callback lines and Connect's result, without the host's other steps.
Bodies CallbackLines(const Bodies& bodies) {
  const char* const kinds[] = {"LOG ", "SET ", "CLEAR ", "       inputs", "RESULT Connect"};
  Bodies lines;
  for (const std::string& body : bodies) {
    for (const char* kind : kinds) {
      if (body.compare(0, strlen(kind), kind) == 0) lines.push_back(body);
    }
  }
  return lines;
}

TEST(PluginHostOutput, InputsGlanceShowsBitZeroAsInputOne) {
  struct Case {
    const char* value;
    const char* glance;
  };
  const Case cases[] = {
      {"0", "[. . . . . . . .]"},
      {"1", "[X . . . . . . .]"},
      {"128", "[. . . . . . . X]"},
      {"255", "[X X X X X X X X]"},
      {"256", ""},
      {"-1", ""},
      {"", ""},
      {"12a", ""},
      {"0255", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(InputsGlance(c.value), c.glance) << c.value;
}

TEST(PluginHostOutput, EscapeKeepsEveryByteReadableAndReversible) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  std::string escaped = Escape(all);
  for (unsigned char c : escaped) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << int(c);
  EXPECT_EQ(Unescape(escaped), all);
}

TEST(PluginHost, PrintsEachCallbackAsOneEscapedTimeStampedLine) {
  auto host = HostProcess::Native(FIXTURE_NATIVE, {"--seconds", "0"});
  ASSERT_EQ(host->WaitExit(), 0) << host->Output();
  EXPECT_EQ(CallbackLines(host->Bodies()), kFixtureLines) << host->Output();
  for (const std::string& line : host->Lines()) {
    EXPECT_TRUE(Matches(line, "00:00:00.000 ") && line.size() > 13) << line;
  }
  Bodies bodies = host->Bodies();
  ASSERT_GE(bodies.size(), 2u);
  const std::string& disconnect = bodies[bodies.size() - 2];
  EXPECT_EQ(disconnect.compare(0, 23, "RESULT Disconnect=3 in "), 0) << host->Output();
  EXPECT_TRUE(Matches(disconnect.substr(23), "0 ms") || Matches(disconnect.substr(23), "00 ms"))
      << host->Output();
  EXPECT_EQ(bodies.back(), "UNLOADED");
  EXPECT_EQ(Unescape("a\\r\\nb\\x01\\\\c\\x7F"), "a\r\nb\x01\\c\x7f");
}

TEST(PluginHost, StopsWaitingAtQuitOrAtTheEndOfInput) {
  for (bool quit : {true, false}) {
    SCOPED_TRACE(quit ? "quit" : "end of input");
    auto host = HostProcess::Native(FIXTURE_NATIVE, {"--stdin-control"});
    ASSERT_TRUE(host->WaitForLine("RESULT Connect=7")) << host->Output();
    EXPECT_FALSE(host->WaitForLine("RESULT Disconnect", std::chrono::milliseconds(200)))
        << "waits for its input";
    if (quit) {
      host->SendLine("quit");
    } else {
      host->CloseInput();
    }
    EXPECT_EQ(host->WaitExit(), 0) << host->Output();
    EXPECT_EQ(host->Bodies().back(), "UNLOADED") << host->Output();
    EXPECT_EQ(host->Bodies("RESULT Disconnect=3").size(), 1u) << host->Output();
  }
}

TEST(PluginHost, CtrlCEndsTheWaitWithDisconnect) {
  auto host = HostProcess::Native(FIXTURE_NATIVE, {});
  ASSERT_TRUE(host->WaitForLine("RESULT Connect=7")) << host->Output();
  // Repeated: ThreadSanitizer's runtime may hold a signal back until the
  // process next enters one of its interceptors.
  for (int i = 0;
       i < 100 && !host->WaitForLine("RESULT Disconnect", std::chrono::milliseconds(300)); ++i) {
    host->Interrupt();
  }
  EXPECT_EQ(host->WaitExit(), 0) << host->Output();
  EXPECT_EQ(host->Bodies("RESULT Disconnect=3").size(), 1u) << host->Output();
  EXPECT_EQ(host->Bodies().back(), "UNLOADED");
}

// Bodies that start with one of the kinds, in their order.
Bodies Steps(const Bodies& bodies) {
  const char* const kinds[] = {"COMMAND ", "RESULT ", "UNLOADED"};
  Bodies steps;
  for (const std::string& body : bodies) {
    for (const char* kind : kinds) {
      if (body.compare(0, strlen(kind), kind) == 0) {
        // The Disconnect's time varies.
        steps.push_back(body.compare(0, 19, "RESULT Disconnect=3") == 0 ? "RESULT Disconnect=3"
                                                                        : body);
      }
    }
  }
  return steps;
}

// One process, several cycles: "disconnect" and "connect" on stdin call the
// exports on the main thread, each shown as a COMMAND line first; "quit"
// still ends with the usual Disconnect.
TEST(PluginHost, StdinDisconnectAndConnectMakeCyclesInOneProcess) {
  auto host = HostProcess::Native(FIXTURE_NATIVE, {"--stdin-control"});
  ASSERT_TRUE(host->WaitForLine("RESULT Connect=7")) << host->Output();
  host->SendLine("disconnect");
  ASSERT_TRUE(host->WaitForLine("RESULT Disconnect=3")) << host->Output();
  host->SendLine("connect");
  host->SendLine("bogus");  // not a command: passed over
  host->SendLine("quit");
  ASSERT_EQ(host->WaitExit(), 0) << host->Output();
  EXPECT_EQ(Steps(host->Bodies()),
            (Bodies{"RESULT Connect=7", "COMMAND disconnect", "RESULT Disconnect=3",
                    "COMMAND connect", "RESULT Connect=7", "RESULT Disconnect=3", "UNLOADED"}))
      << host->Output();
  // The second Connect's callbacks came as the first's did.
  EXPECT_EQ(host->Bodies("SET fixtureConn=1").size(), 2u) << host->Output();
}

// A log line that contains the text makes the main thread call Disconnect,
// once, even though the text comes again; the line itself is printed.
TEST(PluginHost, DisconnectAtLogCallsDisconnectOnceOnTheMainThread) {
  auto host = HostProcess::Native(FIXTURE_NATIVE,
                                  {"--seconds", "0", "--disconnect-at-log", "a"});
  ASSERT_EQ(host->WaitExit(), 0) << host->Output();
  // Both log lines of SetCallbacks have the text; one Disconnect comes of it.
  EXPECT_EQ(Steps(host->Bodies()), (Bodies{"RESULT Connect=7", "COMMAND disconnect",
                                           "RESULT Disconnect=3", "RESULT Disconnect=3",
                                           "UNLOADED"}))
      << host->Output();
  EXPECT_EQ(CallbackLines(host->Bodies()), kFixtureLines) << host->Output();
}

// A shared object has no import table to patch: the host says so and stops
// before it calls anything.
TEST(PluginHost, CancelFailsIsRefusedWhereThereAreNoImportTables) {
  auto host = HostProcess::Native(FIXTURE_NATIVE, {"--cancel-fails", "--seconds", "0"});
  EXPECT_EQ(host->WaitExit(), 2) << host->Output();
  EXPECT_EQ(host->Bodies("ERROR --cancel-fails").size(), 1u) << host->Output();
  EXPECT_TRUE(host->Bodies("RESULT").empty()) << host->Output();
  EXPECT_TRUE(host->Bodies("LOG").empty()) << host->Output();
}

TEST(PluginHost, OptionsLeaveOutConnectOrDisconnect) {
  struct Case {
    std::vector<std::string> options;
    bool connect, disconnect;
    const char* unloaded;
  };
  const Case cases[] = {
      {{"--no-connect"}, false, true, "UNLOADED"},
      {{"--no-link"}, false, false, "UNLOADED"},
      {{"--seconds", "0", "--no-disconnect", "--linger", "0"}, true, false, "EXIT 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0]);
    auto host = HostProcess::Native(FIXTURE_NATIVE, c.options);
    ASSERT_EQ(host->WaitExit(), 0) << host->Output();
    EXPECT_EQ(host->Bodies("RESULT Connect").size(), c.connect ? 1u : 0u) << host->Output();
    EXPECT_EQ(host->Bodies("RESULT Disconnect").size(), c.disconnect ? 1u : 0u) << host->Output();
    EXPECT_EQ(host->Bodies().back(), c.unloaded) << host->Output();
  }
}

TEST(PluginHost, NoLogHandsANullLogCallback) {
  auto host = HostProcess::Native(FIXTURE_NATIVE, {"--no-log", "--no-link"});
  ASSERT_EQ(host->WaitExit(), 0) << host->Output();
  EXPECT_TRUE(host->Bodies("LOG").empty()) << host->Output();
}

// A file that exists but is no library at all.
std::string TextFile(const TempFolder& folder) {
  std::string path = folder.File("NotALibrary.dll");
  FILE* file = fopen(path.c_str(), "w");
  if (file != nullptr) {
    fputs("not a library\n", file);
    fclose(file);
  }
  return path;
}

// Each text in says must be in the output (standard error included).
struct FailureCase {
  std::vector<std::string> args;
  int exitCode;
  std::vector<std::string> says;
};

void ExpectFailures(const std::vector<FailureCase>& cases, bool underWine) {
  std::vector<std::unique_ptr<HostProcess>> hosts;  // all at once: a Wine start is slow
  for (const FailureCase& c : cases) {
    std::vector<std::string> argv{underWine ? Win32Host() : NativeHost()};
    for (const std::string& arg : c.args) {
      argv.push_back(underWine && arg[0] == '/' ? WinePath(arg) : arg);
    }
    hosts.push_back(std::make_unique<HostProcess>(argv, underWine, true));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const FailureCase& c = cases[i];
    HostProcess& host = *hosts[i];
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0]);
    EXPECT_EQ(host.WaitExit(std::chrono::seconds(120)), c.exitCode) << host.Output();
    for (const std::string& text : c.says) {
      EXPECT_NE(host.Output().find(text), std::string::npos) << text << "\n" << host.Output();
    }
    // Under Wine the system's own message stands before its code.
    if (underWine && (c.exitCode == 3 || c.exitCode == 4)) {
      EXPECT_TRUE(std::regex_search(host.Output(), std::regex(R"(: [^(;:]{4,} \(error \d+\))")))
          << host.Output();
    }
    // A usage line for usage errors, none for a plugin that fails; nothing
    // called after a failure.
    if (c.exitCode != 0) {
      bool usageError = c.exitCode == 2;
      EXPECT_EQ(host.Output().find(UsageLine()) != std::string::npos, usageError) << host.Output();
      EXPECT_EQ(host.Output().find("UNLOADED"), std::string::npos);
      EXPECT_EQ(host.Output().find("RESULT"), std::string::npos);
    }
  }
}

const char kNotLoaded[] = ": not a plugin library for this platform";

TEST(PluginHost, FailsClearlyOnAMissingOrForeignPluginAMissingExportOrABadOption) {
  TempFolder folder;
  std::string text = TextFile(folder);
  std::vector<FailureCase> cases = {
      {{"/nonexistent/plugin.so"},
       3,
       {"ERROR cannot load /nonexistent/plugin.so: no such file; the system says: "
        "/nonexistent/plugin.so: cannot open shared object file"}},
      {{text}, 3, {"ERROR cannot load " + text + kNotLoaded, "the system says: " + text + ": "}},
      {{FIXTURE_NATIVE_WITHOUT_RING}, 4, {"ERROR export Ring missing: ", "undefined symbol: Ring"}},
      {{"--bogus", FIXTURE_NATIVE}, 2, {"plugin-host: unknown option --bogus"}},
      {{"--seconds", "soon", FIXTURE_NATIVE}, 2, {"--seconds needs a number of seconds"}},
      {{FIXTURE_NATIVE, FIXTURE_NATIVE}, 2, {"more than one plugin given"}},
      {{}, 2, {"no plugin given"}},
      {{"--help"}, 0, {"--check-stack"}},
      {{"--help"}, 0, {"--cancel-fails"}},
      {{"--disconnect-at-log", FIXTURE_NATIVE}, 2, {"no plugin given"}},
      {{FIXTURE_NATIVE, "--disconnect-at-log"}, 2, {"--disconnect-at-log needs a text"}},
  };
  if (HaveWin32Build()) {
    cases.push_back({{Win32Dll()}, 3, {kNotLoaded, "invalid ELF header"}});
  }
  ExpectFailures(cases, false);
}

TEST(PluginHostUnderWine, FailsClearlyWithTheSystemsOwnText) {
  if (!HaveWin32Build()) GTEST_SKIP() << "no cross build (GPIO_WIN32_DIR)";
  TempFolder folder;
  std::string text = TextFile(folder);
  // Codes: 126 module not found, 193 bad executable format, 127 procedure
  // not found.
  std::vector<FailureCase> cases = {
      {{"/nonexistent/plugin.dll"}, 3, {"no such file; the system says: ", "(error 126)"}},
      {{text}, 3, {kNotLoaded, "(error 193)"}},
      {{FIXTURE_NATIVE}, 3, {kNotLoaded, "(error 193)"}},
      {{Win32Fixture("without_ring")}, 4, {"ERROR export Ring missing: ", "(error 127)"}},
      {{"--bogus", Win32Fixture("stdcall")}, 2, {"plugin-host: unknown option --bogus"}},
  };
  ExpectFailures(cases, true);
}

TEST(PluginHostUnderWine, PrintsTheSameLinesAndCatchesAnUnbalancedStack) {
  if (!HaveWin32Build()) GTEST_SKIP() << "no cross build (GPIO_WIN32_DIR)";
  auto good = HostProcess::Wine(Win32Fixture("stdcall"), {"--check-stack", "--seconds", "0"});
  auto bad = HostProcess::Wine(Win32Fixture("cdecl"), {"--check-stack", "--seconds", "0"});
  ASSERT_EQ(good->WaitExit(std::chrono::seconds(120)), 0) << good->Output();
  EXPECT_EQ(CallbackLines(good->Bodies()), kFixtureLines) << good->Output();
  EXPECT_EQ(good->Output().find("UNBALANCED"), std::string::npos) << good->Output();
  EXPECT_NE(good->Output().find("STACK SetCallbacks ok"), std::string::npos) << good->Output();

  ASSERT_EQ(bad->WaitExit(std::chrono::seconds(120)), 0) << bad->Output();
  // Caller-pops exports leave their arguments behind; one without any cannot.
  EXPECT_NE(bad->Output().find("STACK SetCallbacks UNBALANCED"), std::string::npos)
      << bad->Output();
  EXPECT_NE(bad->Output().find("STACK SetCallState UNBALANCED"), std::string::npos);
  EXPECT_NE(bad->Output().find("STACK Connect ok"), std::string::npos);
  EXPECT_EQ(bad->Bodies().back(), "UNLOADED") << "the host goes on after a bad call";
}

}  // namespace
