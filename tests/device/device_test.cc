// Device operations called directly, without the link threads.
#include "device/device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "os/cpu_time.h"

#include "os/socket.h"
#include "tests/device/link_fixture.h"

namespace {

using DeviceTest = LinkTest;
using std::chrono::milliseconds;

// The error a plain connect to a closed port gets on this platform.
int RefusedError(uint16_t port) {
  // Gives -1 when the lookup fails and 0 when something accepts the connect, so a caller must rule
  // out 0 before taking the result for a refusal.
  os::SocketAddress address;
  int error = 0;
  if (!os::LookupHost("127.0.0.1", &address, &error)) return -1;
  address.port = port;
  os::Socket s = os::SocketCreateBlocking(address.family);
  // The error is read before SocketClose, which could replace it.
  int result = os::SocketConnect(s, address) ? 0 : os::SocketLastError();
  os::SocketClose(s);
  return result;
}

TEST_F(DeviceTest, ConnectSendsThePreambleAndLogsEachStep) {
  Configure();
  ASSERT_EQ(device.Connect(), 0);
  EXPECT_TRUE(device.connected);
  EXPECT_NE(device.socket.load(), os::kInvalidSocket);
  // The bytes arrive on the simulator's side in their own time, so wait before comparing them.
  ASSERT_TRUE(sim.WaitForRequests(1));
  EXPECT_EQ(sim.Received(), iosim::kRequest);
  std::vector<std::string> expected = {
      Line("Device: Connect to 127.0.0.1:" + std::to_string(sim.Port())),
      Line("Connected to device"), Line("TX: 11B")};
  // The whole list is compared, so an extra or reordered log line fails too.
  EXPECT_EQ(host.LogLines(), expected);

  // A second Connect on a live link changes nothing.
  EXPECT_EQ(device.Connect(), 0);
  EXPECT_EQ(CountLog("Device: Connect: already connected"), 1);
  EXPECT_EQ(sim.Connections(), 1);

  EXPECT_EQ(device.CloseSocket(), 0);
  EXPECT_FALSE(device.connected);
  EXPECT_EQ(device.socket.load(), os::kInvalidSocket);
  EXPECT_TRUE(sim.WaitFor([&] { return !sim.HasConnection(); }));
  EXPECT_EQ(device.CloseSocket(), 0);  // twice is harmless
}

// With port 49280, for example, 0x10000 + 49280 is 114816, whose low 16 bits are 49280 again. The
// log still shows the full number. The larger case stays within int32_t, since 0x7FFF0000 plus any
// 16-bit port is at most 0x7FFFFFFF.
TEST_F(DeviceTest, OnlyTheLow16BitsOfThePortCount) {
  for (int32_t high : {0x10000, 0x7FFF0000}) {
    int32_t port = high + sim.Port();
    device.Configure("127.0.0.1", port, "", 10000, "");
    ASSERT_EQ(device.Connect(), 0) << port;
    EXPECT_EQ(CountLog("Device: Connect to 127.0.0.1:" + std::to_string(port)), 1);
    // Left open, the link would make the next round's Connect return 0 as already connected,
    // without using the new port.
    device.CloseSocket();
  }
  EXPECT_TRUE(sim.WaitForConnections(2));
}

TEST_F(DeviceTest, EmptyPreambleStillGoesThroughSend) {
  device.Configure("127.0.0.1", sim.Port(), "", 10000, iosim::kRequest);
  ASSERT_EQ(device.Connect(), 0);
  EXPECT_EQ(CountLog("TX: 0B"), 1);
  EXPECT_TRUE(device.connected);
  ASSERT_EQ(device.Send("xyz"), 0);
  EXPECT_EQ(CountLog("TX: 3B"), 1);
  // Exactly these three bytes: Connect sent nothing of the last Configure argument, which is a
  // request here.
  EXPECT_TRUE(sim.WaitFor([&] { return sim.Received() == "xyz"; }));
}

TEST_F(DeviceTest, RefusedConnectReportsTheErrorAndLeavesNoSocket) {
  // The port is read while the simulator still listens; stopping it then leaves a port that
  // refuses.
  uint16_t port = sim.Port();
  sim.Stop();
  // The expected number is measured by a plain connect, because it differs between platforms.
  int refused = RefusedError(port);
  ASSERT_NE(refused, 0);
  device.Configure("127.0.0.1", port, iosim::kRequest, 10000, iosim::kRequest);
  EXPECT_EQ(device.Connect(), -4);
  EXPECT_EQ(CountLog("Connection failed, WSA error " + std::to_string(refused)), 1);
  EXPECT_EQ(device.socket.load(), os::kInvalidSocket);
  EXPECT_FALSE(device.connected);
  EXPECT_EQ(CountLog("Connected to device"), 0);
}

TEST_F(DeviceTest, UnresolvableHostFailsBeforeAnySocket) {
  // The top-level name "invalid" is reserved and never resolves. The result is -2 here, against -4
  // for a refused connect.
  device.Configure("no-such-module.invalid", 49280, iosim::kRequest, 10000, iosim::kRequest);
  EXPECT_EQ(device.Connect(), -2);
  EXPECT_EQ(CountLogStartingWith("Failed to resolve host address, WSA error "), 1);
  EXPECT_EQ(CountLog("Failed to create socket"), 0);
  EXPECT_EQ(CountLogStartingWith("Connection failed"), 0);
  EXPECT_EQ(device.socket.load(), os::kInvalidSocket);
  EXPECT_FALSE(device.connected);
}

TEST_F(DeviceTest, SendOnAClosedLinkReturns1AndPrintsNothing) {
  Configure();
  EXPECT_EQ(device.Send(iosim::kRequest), 1);
  // Even an empty text gives 1: a closed link is reported whether or not there are bytes to send.
  EXPECT_EQ(device.Send(""), 1);
  EXPECT_TRUE(host.LogLines().empty());
}

TEST_F(DeviceTest, SendErrorClosesTheLink) {
  Configure();
  ASSERT_EQ(device.Connect(), 0);
  ASSERT_TRUE(sim.WaitForRequests(1));
  sim.ResetNow();
  ASSERT_TRUE(sim.WaitFor([&] { return !sim.HasConnection(); }));
  // The reset reaches the socket a moment later; until then a send succeeds.
  int32_t result = 0;
  // Polling stops at the first failing send, so result holds the code of the send that met the
  // error: 2. Any later send finds the link closed and gives 1.
  EXPECT_TRUE(WaitUntil([&] { return (result = device.Send(iosim::kRequest)) != 0; }));
  EXPECT_EQ(result, 2);
  EXPECT_EQ(CountLog("Device: socket send error"), 1);
  EXPECT_EQ(device.socket.load(), os::kInvalidSocket);
  EXPECT_FALSE(device.connected);
  EXPECT_EQ(device.Send(iosim::kRequest), 1);
}

// A message larger than the socket takes at once (here, more than its send
// buffer holds): it goes out whole, or the link ends with the send error;
// never a cut request that the module would read together with the next.
TEST_F(DeviceTest, AMessageGoesOutWholeOrTheLinkEnds) {
  sim.SetSilent(true);
  Configure();
  ASSERT_EQ(device.Connect(), 0);
  ASSERT_TRUE(sim.WaitForRequests(1));
  std::string message;
  const int count = 2000000;  // 22 MB of requests
  for (int i = 0; i < count; ++i) message += iosim::kRequest;
  const int32_t result = device.Send(message);
  if (result == 0) {
    EXPECT_TRUE(sim.WaitForRequests(1 + count)) << "cut: " << sim.Requests() - 1 << " of " << count;
  } else {
    EXPECT_EQ(result, 2);
    EXPECT_EQ(CountLog("Device: socket send error"), 1);
    EXPECT_FALSE(device.connected);
    // The module sees the end once it has read what the socket buffers
    // held: megabytes, which under Wine on a busy machine take a while.
    EXPECT_TRUE(sim.WaitFor([&] { return !sim.HasConnection(); }, std::chrono::seconds(120)));
  }
}

// The close of a link's socket waits for its last user (a send in
// progress) without spinning: on one core a spin would take the processor
// from the very thread it waits for.
TEST_F(DeviceTest, TheCloseWaitsForTheLastUserWithoutSpinning) {
  Configure();
  ASSERT_EQ(device.Connect(), 0);
  const os::Socket s = device.socket;
  std::promise<void> using_;
  auto user = std::async(std::launch::async, [&] {
    EXPECT_TRUE(device.AcquireSocket(s));
    using_.set_value();
    std::this_thread::sleep_for(milliseconds(300));
    device.ReleaseSocket();
  });
  using_.get_future().wait();
  const double cpuBefore = os::ProcessCpuSeconds();
  const auto before = std::chrono::steady_clock::now();
  device.CloseSocket();  // no receive thread: the socket is closed here
  const auto waited = std::chrono::steady_clock::now() - before;
  const double cpu = os::ProcessCpuSeconds() - cpuBefore;
  user.get();
  EXPECT_GE(waited, milliseconds(250)) << "the close did not wait for its user";
  EXPECT_LT(cpu, 0.1) << "the wait spun";
}

TEST_F(DeviceTest, ConnectEmptiesTheQueue) {
  Configure();
  {
    // The inner scope lets go of queueLock before Connect, which works on the same queue.
    ScopedLock<Mutex> lock(device.queueLock);
    device.txQueue.push_back("left over");
  }
  ASSERT_EQ(device.Connect(), 0);
  EXPECT_TRUE(device.txQueue.empty());
}

TEST_F(DeviceTest, CloseSocketIfLeavesANewerLinkAlone) {
  Configure();
  ASSERT_EQ(device.Connect(), 0);
  os::Socket current = device.socket;
  // A handle that a reader took before the link was replaced.
  os::Socket stale = current + 1000;
  EXPECT_FALSE(device.CloseSocketIf(stale));
  EXPECT_EQ(device.socket.load(), current);
  EXPECT_TRUE(device.connected);
  EXPECT_TRUE(device.CloseSocketIf(current));
  EXPECT_FALSE(device.connected);
  EXPECT_EQ(device.socket.load(), os::kInvalidSocket);
  EXPECT_TRUE(sim.WaitFor([&] { return !sim.HasConnection(); }));
}

// The ka thread is reported as terminated although none was started, while the worker gets only
// its waiting line.
TEST_F(DeviceTest, StopOfANeverStartedDeviceReturnsAtOnce) {
  EXPECT_EQ(device.Stop(), 0);
  std::vector<std::string> expected = {
      Line("Device: Closing connection"), Line("Device: Waiting for worker thread termination"),
      Line("Device: Waiting for ka thread termination"), Line("Device: ka thread terminated")};
  EXPECT_EQ(host.LogLines(), expected);
}

}  // namespace
