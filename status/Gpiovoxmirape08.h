// The module's messages and the reporter that turns its replies and the link
// state into the host variables: the mask and the link state, and with
// InputVariables one per input.
#pragma once

#include "common/atomic.h"

#include <cstdint>
#include <string>
#include <string_view>

class Device;

// The status request: 0F 64, eight zero bytes, then the low byte of their sum.
inline constexpr std::string_view statusRequest{"\x0F\x64\0\0\0\0\0\0\0\0\x73", 11};

// One reply frame: the state of input k (1 to 8) is at offset 2k - 1.
inline constexpr int32_t kReplyFrameSize = 16;
inline constexpr int kInputCount = 8;

// The base of the two variable names: the file name of dllPath without its
// extension, lower-cased byte by byte with the C library's tolower.
std::string VariableBaseName(const std::string& dllPath);

class StatusReporter {
 public:
  // Works out the variable names from the library's own file name.
  explicit StatusReporter(Device& device);

  // The Device's onRxByte, on the receive thread, with the number of the
  // link the byte came on: the first byte of a new link starts a new frame.
  // A whole frame is told to the host (its "RX buf" line, the mask) when its
  // mask differs from the last one told on this link, when it is the link's
  // first, or when it answers a loud request (at the default period every
  // request is loud, so every frame is told). Always 0.
  int32_t OnRxByte(uint8_t byte, uint32_t link);
  // The Device's onTick, on the supervisor thread.
  void OnPoll();
  // Back to the state at load, so that a new run of the link publishes its
  // state at the first tick and counts frames from its first byte. Only while
  // the Device's link threads are not running.
  void Restart();

  Device& device;
  bool lastConnected = false;  // supervisor thread only
  bool connReported = false;   // supervisor thread only
  // Whether the host holds "1" in the link variable: kept by Restart, so
  // that the end of a run that never told its state (its first attempt
  // still under way, or its threads shut off) still tells the host "0".
  // Written by OnPoll only, on one thread at a time (see Device onEnd).
  bool hostHoldsUp = false;
  // Bytes of the current frame, 0 to 16. The receive thread claims slots by
  // compare-and-swap; the supervisor only ever stores 0 (see OnRxByte).
  Atomic<int32_t> rxCount{0};
  uint8_t rxBuffer[kReplyFrameSize] = {};  // receive thread only
  uint32_t frameLink = 0;  // receive thread only: the Device link of the current frame
  // The mask last told on frameLink, -1 when none has been. Receive thread
  // only; Restart resets it while the link threads are not running.
  int32_t publishedMask = -1;
  // What the host was last told, for the settings window, which reads them
  // on its own thread: the link variable (-1 before the first tick of a
  // run) and the mask (-1 while the state variable is unset or cleared).
  // Stored by the thread that tells the host, just before it does.
  Atomic<int32_t> toldConn{-1};
  Atomic<int32_t> toldMask{-1};
  std::string stateVarName;  // set at load, then only read
  std::string connVarName;   // set at load, then only read

  // Whether each input also has a variable of its own, "1" or "0". Written
  // by Connect on the host's thread while the link threads are not running
  // (before Device::Start), then read by both link threads, and by
  // Disconnect's last poll after they have ended.
  Atomic<bool> inputVariables{false};
  // Turns the input variables on or off while the link runs, on the
  // supervisor thread: on, the next frame is told with all eight right after
  // its mask; off, all eight are cleared now.
  void SetInputVariables(bool on);
  // The mask last published on the current link's input variables, -1 when
  // none has been: the next frame then publishes all eight. Receive thread
  // only; Restart resets it while the link threads are not running.
  int32_t publishedInputs = -1;
  std::string inputVarNames[kInputCount];  // set at load, then only read: base + "Input1" ...
  // Set by SetInputVariables(true), taken by the receive thread with the
  // next whole frame, which is then told in full.
  Atomic<bool> tellNextFrame{false};

 private:
  // The input variables of mask that differ from publishedInputs, in input
  // order. Receive thread.
  void PublishInputs(int mask);
};
