#include "common/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <string>

#include "common/module_file.h"
#include "common/host_callbacks.h"
#include "tests/support/host_recorder.h"

namespace {

// Puts the prefix back after a test that sets its own.
class HostLogLine : public ::testing::Test {
 protected:
  void SetUp() override {
    CLog::Instance();
    saved_ = CLog::prefix;
  }
  void TearDown() override { CLog::prefix = saved_; }

  // The one line the host got for Print("%s", message) under prefix, or for
  // PrintText(message) with asText.
  std::string PrintOne(const std::string& prefix, const std::string& message, bool asText) {
    CLog::prefix = prefix;
    HostRecorder host;
    if (asText) {
      CLog::Instance()->PrintText(message.c_str());
    } else {
      CLog::Instance()->Print("%s", message.c_str());
    }
    std::vector<std::string> lines = host.LogLines();
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? std::string() : lines[0];
  }

  std::string saved_;
};

TEST_F(HostLogLine, PrefixIsTheLibraryFileNameInAngleBrackets) {
  // Natively the path has no backslash, so this is "<> ", the no-separator case.
  EXPECT_EQ(CLog::prefix, "<" + ExtractFileName(GetDllPath()) + "> ");
  EXPECT_EQ(CLog::Instance(), CLog::Instance());
}

TEST_F(HostLogLine, IsPrefixMessageAndExactlyOneLineFeedCutAt2046FormattedOrNot) {
  struct Case {
    const char* prefix;
    int extra;  // message length relative to the room 2046 - n behind the prefix
  };
  const Case cases[] = {
      {"<> ", -2043},              // an empty message
      {"<> ", -1},                 // fits
      {"<> ", 0},                  // exactly the room: the same line as a longer one
      {"<> ", 1},                  // one too many: cut
      {"<> ", 5000},               // far too long
      {"<GpioVoxmira.dll> ", -1},  // the product's own prefix
      {"<GpioVoxmira.dll> ", 0},
      {"<GpioVoxmira.dll> ", 3},
  };
  for (const Case& c : cases) {
    std::string prefix = c.prefix;
    size_t room = 2046 - prefix.size();
    size_t length = room + c.extra;
    SCOPED_TRACE(prefix + " message length " + std::to_string(length));
    std::string message;
    for (size_t i = 0; i < length; ++i) message += static_cast<char>('a' + i % 26);
    std::string expected = prefix + message.substr(0, std::min(length, room)) + "\n";
    for (bool asText : {false, true}) {
      std::string line = PrintOne(prefix, message, asText);
      EXPECT_EQ(line, expected) << (asText ? "PrintText" : "Print");
      EXPECT_LE(line.size(), 2047u);  // with the zero byte: at most the 2048-byte buffer
      EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    }
  }
}

TEST_F(HostLogLine, FormatsItsArgumentsAndKeepsAFormatsOwnLineFeed) {
  CLog::prefix = "<x.dll> ";
  HostRecorder host;
  CLog::Instance()->Print("Device: %s:%d", "127.0.0.1", 9761);
  CLog::Instance()->Print("RX buf %02X\n", 0xA5);
  EXPECT_EQ(host.LogLines(), (std::vector<std::string>{"<x.dll> Device: 127.0.0.1:9761\n",
                                                       "<x.dll> RX buf A5\n\n"}));
}

TEST_F(HostLogLine, AFormatterErrorStillGivesOneWholeLine) {
  // In the C locale a wide character outside it cannot be converted: vsnprintf
  // returns a negative number. The line must then be the prefix and the line
  // feed, not a length gone wrong.
  setlocale(LC_ALL, "C");
  const wchar_t unconvertible[] = {0x4E2D, 0};
  CLog::prefix = "<x.dll> ";
  HostRecorder host;
  CLog::Instance()->Print("%ls", unconvertible);
  EXPECT_EQ(host.LogLines(), std::vector<std::string>{"<x.dll> \n"});
}

TEST_F(HostLogLine, IsDroppedWithoutALogCallback) {
  HostRecorder host;
  hostCallbacks.log = nullptr;
  CLog::Instance()->Print("lost %d", 1);
  HostLog("lost too\n");
  EXPECT_TRUE(host.Events().empty());
}

}  // namespace
