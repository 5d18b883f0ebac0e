// The simulator is the stand-in for the module in every link test, so its
// own faults would hide the plugin's: each mode is checked from a raw client.
#include "tools/iosim/iosim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "os/listener.h"
#include "os/sleep.h"
#include "os/socket.h"
#include "tests/support/netns_guard.h"
#include "tests/support/socket_probe.h"

namespace {

class Client {
 public:
  explicit Client(uint16_t port) {
    int error = 0;
    os::SocketAddress address;
    if (!os::LookupHost("127.0.0.1", &address, &error)) return;
    address.port = port;
    socket_ = os::SocketCreateBlocking(address.family);
    if (!os::SocketConnect(socket_, address)) Close();
  }
  ~Client() { Close(); }
  bool Ok() const { return socket_ != os::kInvalidSocket; }
  bool Send(const std::string& bytes) {
    return os::SocketSend(socket_, bytes.data(), static_cast<int>(bytes.size())) ==
           static_cast<int>(bytes.size());
  }
  // Reads until n bytes came or the stream ended; last is the final result.
  std::string Read(size_t n, int* last = nullptr) {
    std::string bytes;
    char buffer[4096];
    int got = 1;
    while (bytes.size() < n) {
      size_t want = std::min(sizeof buffer, n - bytes.size());
      got = os::SocketRecv(socket_, buffer, static_cast<int>(want));
      if (got <= 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
    if (last) *last = got;
    return bytes;
  }
  // The result of one read: 0 at the peer's close, -1 at a reset.
  int ReadEnd() {
    char byte;
    return os::SocketRecv(socket_, &byte, 1);
  }
  os::Socket Handle() const { return socket_; }
  void Close() {
    if (socket_ != os::kInvalidSocket) os::SocketClose(socket_);
    socket_ = os::kInvalidSocket;
  }

 private:
  os::Socket socket_ = os::kInvalidSocket;
};

class IoSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RequirePrivateNetwork();
    ASSERT_TRUE(sim.Start(0));
    ASSERT_NE(sim.Port(), 0);
  }
  iosim::Simulator sim;
};

TEST(IoSimFrame, OddOffsetsCarryTheInputs) {
  std::string frame = iosim::FrameFor(0x81);
  ASSERT_EQ(frame.size(), 16u);
  EXPECT_EQ(iosim::Hex(frame), "00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 01");
  EXPECT_EQ(iosim::Hex(iosim::kRequest), "0F 64 00 00 00 00 00 00 00 00 73");
}

TEST_F(IoSimTest, AnswersEachRequestWithTheCurrentInputs) {
  sim.SetInputs(0x81);
  Client client(sim.Port());
  ASSERT_TRUE(client.Ok());
  ASSERT_TRUE(client.Send(iosim::kRequest));
  EXPECT_EQ(client.Read(16), iosim::FrameFor(0x81));
  sim.SetInputs(0xFF);
  // Two requests in one segment get two answers.
  ASSERT_TRUE(client.Send(iosim::kRequest + iosim::kRequest));
  EXPECT_EQ(client.Read(32), iosim::FrameFor(0xFF) + iosim::FrameFor(0xFF));
  EXPECT_TRUE(sim.WaitForFrames(3));
  EXPECT_EQ(sim.Requests(), 3);
  EXPECT_EQ(sim.Connections(), 1);
  EXPECT_EQ(sim.LastRequest(), iosim::kRequest);
  EXPECT_EQ(sim.BadBytes(), 0);
}

TEST_F(IoSimTest, CountsAndSkipsBytesThatAreNoRequest) {
  Client client(sim.Port());
  ASSERT_TRUE(client.Ok());
  std::string wrongChecksum = iosim::kRequest.substr(0, 10) + "\x74";
  ASSERT_TRUE(client.Send("\x01\x02" + wrongChecksum + iosim::kRequest));
  EXPECT_EQ(client.Read(16), iosim::FrameFor(0));
  EXPECT_TRUE(sim.WaitForRequests(1));
  EXPECT_EQ(sim.BadBytes(), 13);
  EXPECT_TRUE(sim.WaitForFrames(1));
  EXPECT_EQ(sim.FramesSent(), 1);
  EXPECT_EQ(sim.Received().size(), 24u);
}

TEST_F(IoSimTest, RequestSplitOverSegmentsIsOneRequest) {
  Client client(sim.Port());
  ASSERT_TRUE(client.Ok());
  ASSERT_TRUE(client.Send(iosim::kRequest.substr(0, 4)));
  os::SleepMs(30);
  ASSERT_TRUE(client.Send(iosim::kRequest.substr(4)));
  EXPECT_EQ(client.Read(16), iosim::FrameFor(0));
  EXPECT_EQ(sim.Requests(), 1);
  EXPECT_EQ(sim.BadBytes(), 0);
}

TEST_F(IoSimTest, SilentCountsButNeverAnswers) {
  sim.SetSilent(true);
  Client client(sim.Port());
  ASSERT_TRUE(client.Ok());
  ASSERT_TRUE(client.Send(iosim::kRequest));
  ASSERT_TRUE(sim.WaitForRequests(1));
  sim.SetSilent(false);
  ASSERT_TRUE(client.Send(iosim::kRequest));
  // The first byte read belongs to the second answer: nothing came before it.
  EXPECT_EQ(client.Read(16), iosim::FrameFor(0));
  EXPECT_TRUE(sim.WaitForFrames(1));
  EXPECT_EQ(sim.FramesSent(), 1);
}

TEST_F(IoSimTest, DoubleFramesAndFloodAndRawBytes) {
  sim.SetDoubleFrames(true);
  sim.SetInputs(3);
  Client client(sim.Port());
  ASSERT_TRUE(client.Ok());
  ASSERT_TRUE(client.Send(iosim::kRequest));
  EXPECT_EQ(client.Read(32), iosim::FrameFor(3) + iosim::FrameFor(3));
  ASSERT_TRUE(sim.WaitForConnections(1));
  sim.Flood(1000);
  std::string flood = client.Read(16000);
  ASSERT_EQ(flood.size(), 16000u);
  EXPECT_EQ(flood.substr(15984), iosim::FrameFor(3));
  EXPECT_TRUE(sim.WaitForFrames(1002));
  sim.SendRaw("\xAA\x55");
  EXPECT_EQ(client.Read(2), "\xAA\x55");
}

TEST_F(IoSimTest, PushSendsAFrameUnaskedAtEachChangeOnly) {
  sim.SetPush(true);
  Client client(sim.Port());
  ASSERT_TRUE(client.Ok());
  ASSERT_TRUE(sim.WaitForConnections(1));
  sim.SetInputs(0x05);
  sim.SetInputs(0x05);  // no change, no frame
  sim.SetInputs(0x80);
  ASSERT_TRUE(sim.WaitForFrames(2));
  ASSERT_TRUE(client.Send(iosim::kRequest));  // still answered as well
  EXPECT_EQ(client.Read(48), iosim::FrameFor(0x05) + iosim::FrameFor(0x80) + iosim::FrameFor(0x80));
  EXPECT_TRUE(sim.WaitForFrames(3));
  EXPECT_EQ(sim.FramesSent(), 3);
  EXPECT_EQ(sim.Requests(), 1);
}

TEST_F(IoSimTest, ByteByByteStillDeliversTheFrame) {
  sim.SetByteDelayMs(2);
  sim.SetInputs(0x40);
  Client client(sim.Port());
  ASSERT_TRUE(client.Ok());
  ASSERT_TRUE(client.Send(iosim::kRequest));
  EXPECT_EQ(client.Read(16), iosim::FrameFor(0x40));
}

struct EndCase {
  const char* name;
  void (*setup)(iosim::Simulator&);
  int requestsBefore;  // requests sent (and answered) before the end
  bool reset;
};

class IoSimEnd : public IoSimTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(IoSimEnd, EndsTheConnectionAsTold) {
  GetParam().setup(sim);
  Client client(sim.Port());
  ASSERT_TRUE(client.Ok());
  for (int i = 0; i < GetParam().requestsBefore; ++i) {
    ASSERT_TRUE(client.Send(iosim::kRequest));
    EXPECT_EQ(client.Read(16), iosim::FrameFor(0));
  }
  int end = client.ReadEnd();
  if (GetParam().reset) {
    // Linux reports the reset as an error; Wine, when the reset comes before
    // the first read, now and then as an orderly end. Either ends the link.
    EXPECT_LE(end, 0);
  } else {
    EXPECT_EQ(end, 0);
  }
  EXPECT_TRUE(sim.WaitFor([&] { return !sim.HasConnection(); }));
}

const EndCase kEndCases[] = {
    {"CloseAfterAccept", [](iosim::Simulator& s) { s.SetCloseAfterAccept(true); }, 0, false},
    {"ResetAfterAccept", [](iosim::Simulator& s) { s.SetResetAfterAccept(true); }, 0, true},
    {"CloseAfterTwoRequests", [](iosim::Simulator& s) { s.SetCloseAfterRequests(2); }, 2, false},
};
INSTANTIATE_TEST_SUITE_P(Modes, IoSimEnd, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IoSimTest, CloseAndResetNow) {
  Client first(sim.Port());
  ASSERT_TRUE(sim.WaitForConnections(1));
  sim.CloseNow();
  EXPECT_EQ(first.ReadEnd(), 0);
  Client second(sim.Port());
  ASSERT_TRUE(sim.WaitForConnections(2));
  sim.ResetNow();
  EXPECT_EQ(second.ReadEnd(), -1);
}

// A module that keeps its side open after the client's FIN: no end and no
// byte reaches the client, and the simulator still holds the connection,
// until the client's next connection replaces it.
TEST_F(IoSimTest, IgnoreFinKeepsTheConnectionOpenUntilTheNextOne) {
  sim.SetIgnoreFin(true);
  sim.SetPush(true);
  Client first(sim.Port());
  ASSERT_TRUE(first.Ok());
  ASSERT_TRUE(first.Send(iosim::kRequest));
  EXPECT_EQ(first.Read(16), iosim::FrameFor(0));  // answered as usual before the FIN
  SocketShutdownSend(first.Handle());
  ASSERT_TRUE(sim.WaitFor([&] { return sim.PeerFinished(); }));
  sim.SetInputs(0x0F);  // a push now would be a byte sent after the FIN
  sim.Flood(2);
  EXPECT_TRUE(sim.HasConnection());
  EXPECT_FALSE(os::SocketWaitReadable(first.Handle(), 200)) << "the module ended or sent";
  EXPECT_EQ(sim.FramesSent(), 1);
  Client second(sim.Port());
  ASSERT_TRUE(sim.WaitForConnections(2));
  EXPECT_EQ(first.ReadEnd(), 0);  // closed once replaced
  EXPECT_FALSE(sim.PeerFinished());
  ASSERT_TRUE(second.Send(iosim::kRequest));
  EXPECT_EQ(second.Read(16), iosim::FrameFor(0x0F));
}

TEST_F(IoSimTest, NewConnectionReplacesTheOld) {
  Client first(sim.Port());
  ASSERT_TRUE(sim.WaitForConnections(1));
  Client second(sim.Port());
  ASSERT_TRUE(sim.WaitForConnections(2));
  EXPECT_EQ(first.ReadEnd(), 0);
  ASSERT_TRUE(second.Send(iosim::kRequest));
  EXPECT_EQ(second.Read(16), iosim::FrameFor(0));
}

TEST_F(IoSimTest, StopAndRestartListening) {
  Client before(sim.Port());
  ASSERT_TRUE(sim.WaitForConnections(1));
  sim.StopListening();
  EXPECT_EQ(before.ReadEnd(), 0);
  EXPECT_TRUE(sim.WaitFor([&] { return !sim.HasConnection(); }));
  // The queued action may still be ahead: a refused connect proves it ran.
  bool refused = sim.WaitFor([&] { return !Client(sim.Port()).Ok(); });
  EXPECT_TRUE(refused);
  sim.RestartListening();
  EXPECT_TRUE(sim.WaitFor([&] { return Client(sim.Port()).Ok(); }));
}

TEST_F(IoSimTest, BacklogFullHoldsAConnectUntilTheSocketIsShutDown) {
  sim.SetBacklogFull(true);
  // The filler connection is made by the simulator itself; wait for it.
  ASSERT_TRUE(sim.WaitFor([&] { return !sim.HasConnection(); }));
  int error = 0;
  os::SocketAddress address;
  ASSERT_TRUE(os::LookupHost("127.0.0.1", &address, &error));
  address.port = sim.Port();
  os::SleepMs(50);  // let the queued action fill the backlog
  os::Socket socket = os::SocketCreateBlocking(address.family);
  std::atomic<int> result{-1};
  std::thread connector([&] { result = os::SocketConnect(socket, address) ? 1 : 0; });
  os::SleepMs(300);
  EXPECT_EQ(result.load(), -1) << "connect did not block";
  os::SocketShutdownBoth(socket);
  os::SocketClose(socket);
  connector.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(sim.Connections(), 0);
  sim.SetBacklogFull(false);
  EXPECT_TRUE(sim.WaitFor([&] { return Client(sim.Port()).Ok(); }));
}

}  // namespace
