// The per-input host variables: with them on, every link starts with all
// eight beside the mask, later frames add only the inputs that changed, and a
// published drop clears all eight after the mask. With them off the host sees
// the mask and the link state only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/module_file.h"
#include "device/device.h"
#include "status/Gpiovoxmirape08.h"
#include "tests/support/host_recorder.h"
#include "tools/iosim/iosim.h"

namespace {

// One thing that happens to the reporter, as the link threads would do it.
struct Step {
  enum Kind {
    kLink,     // Device::Connect succeeds: a new link number, then connected
    kDrop,     // the socket is closed: connected goes false
    kTick,     // the supervisor's OnPoll
    kFrame,    // the module's 16 bytes for mask
    kRestart,  // Disconnect, then Connect again
  } kind;
  int mask = 0;
  // The host's calls, names without the base: "Conn=1", "State=129",
  // "Input3=1" for a setVariable, "-State" for a clearVariable.
  std::vector<std::string> withKey;
  std::vector<std::string> withoutKey;
};

const std::vector<std::string> kAllEightOf0x81 = {"Input1=1", "Input2=0", "Input3=0", "Input4=0",
                                                  "Input5=0", "Input6=0", "Input7=0", "Input8=1"};
const std::vector<std::string> kAllEightOf0x06 = {"Input1=0", "Input2=1", "Input3=1", "Input4=0",
                                                  "Input5=0", "Input6=0", "Input7=0", "Input8=0"};
const std::vector<std::string> kClearAllEight = {"-Input1", "-Input2", "-Input3", "-Input4",
                                                 "-Input5", "-Input6", "-Input7", "-Input8"};

std::vector<std::string> Join(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

const Step kSteps[] = {
    {Step::kTick, 0, Join({"Conn=0", "-State"}, kClearAllEight), {"Conn=0", "-State"}},
    {Step::kLink, 0, {}, {}},
    {Step::kTick, 0, {"Conn=1"}, {"Conn=1"}},
    {Step::kFrame, 0x81, Join({"State=129"}, kAllEightOf0x81), {"State=129"}},
    {Step::kFrame, 0x85, {"State=133", "Input3=1"}, {"State=133"}},
    {Step::kFrame, 0x06, {"State=6", "Input1=0", "Input2=1", "Input8=0"}, {"State=6"}},
    {Step::kFrame, 0x06, {"State=6"}, {"State=6"}},
    {Step::kTick, 0, {}, {}},
    // The link goes down and the next tick publishes it; the new link starts
    // with all eight although the mask is the same as before the drop.
    {Step::kDrop, 0, {}, {}},
    {Step::kTick, 0, Join({"Conn=0", "-State"}, kClearAllEight), {"Conn=0", "-State"}},
    {Step::kTick, 0, {}, {}},
    {Step::kLink, 0, {}, {}},
    {Step::kTick, 0, {"Conn=1"}, {"Conn=1"}},
    {Step::kFrame, 0x06, Join({"State=6"}, kAllEightOf0x06), {"State=6"}},
    {Step::kFrame, 0x04, {"State=4", "Input2=0"}, {"State=4"}},
    // Down and up again between two ticks: nothing is published for it, but
    // the new link still starts with all eight.
    {Step::kDrop, 0, {}, {}},
    {Step::kLink, 0, {}, {}},
    {Step::kTick, 0, {}, {}},
    {Step::kFrame, 0x06, Join({"State=6"}, kAllEightOf0x06), {"State=6"}},
    {Step::kFrame,
     0x81,
     {"State=129", "Input1=1", "Input2=0", "Input3=0", "Input8=1"},
     {"State=129"}},
    // A new run of the link starts like the first.
    {Step::kRestart, 0, {}, {}},
    {Step::kTick, 0, {"Conn=1"}, {"Conn=1"}},
    {Step::kFrame, 0x81, Join({"State=129"}, kAllEightOf0x81), {"State=129"}},
    // Disconnect's own poll after the threads have ended.
    {Step::kDrop, 0, {}, {}},
    {Step::kTick, 0, Join({"Conn=0", "-State"}, kClearAllEight), {"Conn=0", "-State"}},
};

// The host's variable calls in the steps' notation; log lines left out.
std::vector<std::string> VariableCalls(const HostRecorder& host, const std::string& base) {
  std::vector<std::string> calls;
  for (const HostEvent& e : host.Events()) {
    if (e.kind == HostEvent::kLog) continue;
    std::string name =
        e.name.compare(0, base.size(), base) == 0 ? e.name.substr(base.size()) : "<" + e.name + ">";
    calls.push_back(e.kind == HostEvent::kSet ? name + "=" + e.text : "-" + name);
  }
  return calls;
}

std::string StepName(size_t index, const Step& step) {
  const char* const kinds[] = {"link", "drop", "tick", "frame", "restart"};
  std::string name = "step " + std::to_string(index + 1) + ": " + kinds[step.kind];
  if (step.kind == Step::kFrame) name += " " + std::to_string(step.mask);
  return name;
}

TEST(InputVariables, EachStepMakesExactlyTheseHostCalls) {
  for (bool key : {true, false}) {
    SCOPED_TRACE(key ? "InputVariables=1" : "without the key");
    HostRecorder host;
    Device device;  // never started: the steps set its fields by hand
    StatusReporter reporter(device);
    reporter.inputVariables = key;
    const std::string base = VariableBaseName(GetDllPath());
    for (size_t i = 0; i < sizeof kSteps / sizeof kSteps[0]; ++i) {
      const Step& step = kSteps[i];
      SCOPED_TRACE(StepName(i, step));
      host.Clear();
      switch (step.kind) {
        case Step::kLink:
          ++device.links;
          device.connected = true;
          break;
        case Step::kDrop:
          device.connected = false;
          break;
        case Step::kTick:
          reporter.OnPoll();
          break;
        case Step::kFrame:
          for (char b : iosim::FrameFor(static_cast<uint8_t>(step.mask))) {
            ASSERT_EQ(reporter.OnRxByte(static_cast<uint8_t>(b), device.links), 0);
          }
          break;
        case Step::kRestart:
          reporter.Restart();
          break;
      }
      EXPECT_EQ(VariableCalls(host, base), key ? step.withKey : step.withoutKey);
    }
  }
}

// The key turned on and off while the link runs (the settings file edited):
// on, the next frame is told with all eight, even at a short period where an
// unchanged mask is not told; off, all eight are cleared at once.
TEST(InputVariables, TurnedOnAndOffWhileTheLinkRuns) {
  HostRecorder host;
  Device device;
  device.keepalivePeriodMs = 100;  // unchanged masks are quiet
  StatusReporter reporter(device);
  const std::string base = VariableBaseName(GetDllPath());
  auto frame = [&](uint8_t mask) {
    for (char b : iosim::FrameFor(mask)) reporter.OnRxByte(static_cast<uint8_t>(b), device.links);
  };
  ++device.links;
  device.connected = true;
  reporter.OnPoll();
  frame(0x81);
  host.Clear();
  reporter.SetInputVariables(true);
  EXPECT_TRUE(VariableCalls(host, base).empty());
  frame(0x81);
  EXPECT_EQ(VariableCalls(host, base), Join({"State=129"}, kAllEightOf0x81));
  host.Clear();
  frame(0x85);
  EXPECT_EQ(VariableCalls(host, base), (std::vector<std::string>{"State=133", "Input3=1"}));
  host.Clear();
  reporter.SetInputVariables(false);
  EXPECT_EQ(VariableCalls(host, base), kClearAllEight);
  host.Clear();
  frame(0x81);
  EXPECT_EQ(VariableCalls(host, base), (std::vector<std::string>{"State=129"}));
}

}  // namespace
