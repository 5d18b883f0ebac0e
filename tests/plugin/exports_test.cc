// The exports and the forwarders, linked straight into the test.
#include "plugin/exports.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/host_callbacks.h"

namespace {

// A host whose callbacks answer with values of their own, to see that the
// forwarders hand back what the host returned and pass the context along.
struct Calls {
  // Holds one entry for each callback call, in call order, so comparing the whole vector also
  // catches an extra, missing or reordered call.
  std::vector<std::string> seen;
} calls;
// Appears in the recorded lines in decimal: std::to_string turns 0x1234567 into 19088743.
const HostContext kContext = 0x1234567;

int32_t PLUGIN_CALL AnswerLog(HostContext context, const char* text) {
  calls.seen.push_back("log " + std::to_string(context) + " " + text);
  return 5;
}
int32_t PLUGIN_CALL AnswerSet(HostContext context, const char* name, const char* value) {
  calls.seen.push_back("set " + std::to_string(context) + " " + name + "=" + value);
  // Differs from the 9 of AnswerClear and from the -1 that the forwarders give without a callback,
  // so a mixed-up or dropped result shows.
  return 7;
}
int32_t PLUGIN_CALL AnswerClear(HostContext context, const char* name) {
  calls.seen.push_back("clear " + std::to_string(context) + " " + name);
  return 9;
}

// The callback table and the recorded calls are globals, so each test starts from an empty table
// and an empty record; a test that needs callbacks installs them itself.
class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    hostCallbacks = HostCallbacks{};
    calls.seen.clear();
  }
  // Some tests store addresses of their own locals in the table; the reset keeps those from
  // outliving the test that owns them.
  void TearDown() override { hostCallbacks = HostCallbacks{}; }
};

// The capabilities record is the plugin's own, once per process: this test
// runs first in this file so that it sees the record as loaded.
TEST_F(Exports, CapabilitiesFlagTurnsOneAtGetPhoneSettingsOnTheSameRecord) {
  void* record = nullptr;
  GetPhoneCapabilities(&record);
  ASSERT_NE(record, nullptr);
  const unsigned char zeros[8] = {};
  EXPECT_EQ(memcmp(record, zeros, 8), 0) << "all 8 bytes zero before GetPhoneSettings";

  // The second round shows that a repeated call leaves the flag at one and the record at the same
  // address, rather than counting up or handing out a new record.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // Filled with -5 so that a word left alone can be told from one set to 0 or 1.
    int32_t settings[2] = {-5, -5};
    EXPECT_EQ(GetPhoneSettings(settings), 0);
    EXPECT_EQ(settings[0], 1);
    EXPECT_EQ(settings[1], -5) << "only the first word is the plugin's";
    void* again = nullptr;
    GetPhoneCapabilities(&again);
    EXPECT_EQ(again, record);
    // Read as two little-endian 32-bit words this is 0 and 1: the flag is the second word, whose
    // lowest byte is at offset 4.
    const unsigned char afterwards[8] = {0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(memcmp(record, afterwards, 8), 0);
  }
}

TEST_F(Exports, DescriptionIsOneThenZero) {
  int32_t description[3] = {-5, -5, -5};
  GetPhoneInterfaceDescription(description);
  EXPECT_EQ(description[0], 1);
  EXPECT_EQ(description[1], 0);
  EXPECT_EQ(description[2], -5);
}

TEST_F(Exports, NullRecordAddressesAreSkipped) {
  GetPhoneInterfaceDescription(nullptr);
  GetPhoneCapabilities(nullptr);
  EXPECT_EQ(GetPhoneSettings(nullptr), 0);
  EXPECT_EQ(SavePhoneSettings(nullptr), 0);
}

TEST_F(Exports, SetCallbacksStoresAllFourAndSendsTheLoadMessageUnprefixed) {
  int second = 0, third = 0;
  SetCallbacks(kContext, AnswerLog, &second, &third);
  EXPECT_EQ(hostCallbacks.context, kContext);
  EXPECT_EQ(hostCallbacks.log, AnswerLog);
  EXPECT_EQ(hostCallbacks.second, &second);
  EXPECT_EQ(hostCallbacks.third, &third);
  EXPECT_EQ(calls.seen, std::vector<std::string>{"log " + std::to_string(kContext) +
                                                 " Plugin DLL for Voxmira PE-0-8 loaded\n"});
}

TEST_F(Exports, SetCallbacksWithoutLogStoresTheRestAndLaterLinesAreDropped) {
  int second = 0;
  SetCallbacks(kContext, nullptr, &second, nullptr);
  EXPECT_EQ(hostCallbacks.context, kContext);
  EXPECT_EQ(hostCallbacks.second, &second);
  EXPECT_EQ(hostCallbacks.log, nullptr);
  HostLog("dropped\n");
  EXPECT_TRUE(calls.seen.empty());
}

TEST_F(Exports, SettersStoreAndReplaceTheirCallback) {
  int a = 0, b = 0;
  SetPagingTxCallback(&a);
  SetClearDialCallback(&b);
  EXPECT_EQ(hostCallbacks.pagingTx, &a);
  EXPECT_EQ(hostCallbacks.clearDial, &b);
  SetPagingTxCallback(&b);
  EXPECT_EQ(hostCallbacks.pagingTx, &b);
  SetSetVariableCallback(AnswerSet);
  SetClearVariableCallback(AnswerClear);
  EXPECT_EQ(hostCallbacks.setVariable, AnswerSet);
  EXPECT_EQ(hostCallbacks.clearVariable, AnswerClear);
  // Null is stored like any other value, which lets a host withdraw its callback.
  SetSetVariableCallback(nullptr);
  EXPECT_EQ(hostCallbacks.setVariable, nullptr);
}

TEST_F(Exports, StateCallsAnswerZero) {
  int32_t settings[2] = {3, 4};
  EXPECT_EQ(SavePhoneSettings(settings), 0);
  // The array is handed over writable, so this checks that saving leaves its first word as it was.
  EXPECT_EQ(settings[0], 3);
  EXPECT_EQ(SetRegistrationState(1), 0);
  EXPECT_EQ(SetCallState(1, 2), 0);
  EXPECT_EQ(Ring(1), 0);
  EXPECT_EQ(SetPagingTxState(1), 0);
}

TEST_F(Exports, ForwardersReturnMinusOneWithoutCallbacks) {
  HostLog("nowhere\n");
  EXPECT_EQ(HostSetVariable("xState", "1"), -1);
  EXPECT_EQ(HostClearVariable("xState"), -1);
  EXPECT_TRUE(calls.seen.empty());
}

TEST_F(Exports, ForwardersPassContextAndTextsAndReturnTheHostsResult) {
  hostCallbacks.context = kContext;
  SetCallbacks(kContext, AnswerLog, nullptr, nullptr);
  SetSetVariableCallback(AnswerSet);
  SetClearVariableCallback(AnswerClear);
  // SetCallbacks has just sent the load message through AnswerLog; without this clear it would be
  // the first entry and the comparison below would fail.
  calls.seen.clear();
  HostLog("line\n");
  EXPECT_EQ(HostSetVariable("xState", "129"), 7);
  EXPECT_EQ(HostClearVariable("xState"), 9);
  std::string c = std::to_string(kContext);
  EXPECT_EQ(calls.seen,
            (std::vector<std::string>{"log " + c + " line\n", "set " + c + " xState=129",
                                      "clear " + c + " xState"}));
}

}  // namespace
