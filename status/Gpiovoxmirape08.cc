#include "status/Gpiovoxmirape08.h"

#include <cctype>
#include <cstring>

#include "common/host_callbacks.h"
#include "common/log.h"
#include "common/module_file.h"
#include "device/device.h"
#include "device/link_schedule.h"

std::string VariableBaseName(const std::string& dllPath) {
  std::string base = ExtractFileNameWithoutExtension(dllPath);
  for (char& c : base) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return base;
}

namespace {

// "RX buf: %02X %02X %02X %02X  %02X %02X %02X %02X\n" of the bytes at the
// odd offsets, and the mask in decimal, written by hand: on the receive
// thread, woken by the frame's last byte, a printf costs more than the rest
// of the frame's way to the host.
constexpr char kRxLine[] = "RX buf: .. .. .. ..  .. .. .. ..\n";

void FormatRxLine(const uint8_t* frame, char* line) {
  static const char kHex[] = "0123456789ABCDEF";
  memcpy(line, kRxLine, sizeof kRxLine);
  char* at = line + 8;
  for (int k = 0; k < 8; ++k) {
    const uint8_t byte = frame[2 * k + 1];
    at[0] = kHex[byte >> 4];
    at[1] = kHex[byte & 0x0F];
    at += k == 3 ? 4 : 3;
  }
}

// mask is 0..255.
const char* FormatMask(int mask, char* text) {
  char* at = text;
  if (mask >= 100) *at++ = static_cast<char>('0' + mask / 100);
  if (mask >= 10) *at++ = static_cast<char>('0' + mask / 10 % 10);
  *at++ = static_cast<char>('0' + mask % 10);
  *at = '\0';
  return text;
}

}  // namespace

StatusReporter::StatusReporter(Device& device_) : device(device_) {
  std::string base = VariableBaseName(GetDllPath());
  stateVarName = base + "State";
  connVarName = base + "Conn";
  for (int k = 0; k < kInputCount; ++k) inputVarNames[k] = base + "Input" + std::to_string(k + 1);
}

// rxCount protocol. Its only writes are (a) this CAS from a value s in 0..15
// to s + 1, on the receive thread, (b) the store of 0 below when a frame is
// complete, on the receive thread, and (c) the store of 0 in OnPoll, on the
// supervisor. So it never leaves 0..16, and the claimed slot indexes rxBuffer
// in range. A reset that lands between our load and our CAS makes the CAS fail
// and we claim slot 0 of the new frame instead: a reset is never lost. A reset
// after the CAS that completes a frame comes after that frame, which is whole.
// Only the receive thread touches rxBuffer, so the bytes need no ordering.
int32_t StatusReporter::OnRxByte(uint8_t byte, uint32_t link) {
  // A drop and a reconnect that fall between two ticks are never published,
  // so OnPoll does not discard the old link's partial frame; left alone it
  // would put every later frame out of step. The first byte of a new link
  // starts a new frame instead (a store of 0 by this thread, as above).
  if (link != frameLink) {
    frameLink = link;
    rxCount.store(0);
    publishedMask = -1;
    publishedInputs = -1;  // the host's input variables were cleared, or are of the old link
  }
  int32_t slot = rxCount.load();
  int32_t next;
  do {
    // 16 is left only by this thread, before it returns; treat it as empty.
    if (slot >= kReplyFrameSize || slot < 0) slot = 0;
    next = slot + 1;
  } while (!rxCount.compare_exchange_weak(slot, next));
  rxBuffer[slot] = byte;
  if (next < kReplyFrameSize) return 0;

  device.keepalivePending.store(-1);  // a whole frame answers the keepalive
  if (tellNextFrame.exchange(false)) publishedMask = publishedInputs = -1;
  const uint8_t* b = rxBuffer;
  int mask = 0;
  for (int k = 0; k < 8; ++k) {
    if (b[2 * k + 1] != 0) mask |= 1 << k;
  }
  // Taken with every frame, so that a loud request's mark never lasts past
  // the frame that followed it.
  const bool loud = device.loudReplyDue.exchange(false) ||
                    LinkSchedule::EveryRequestLoud(device.keepalivePeriodMs);
  if (mask == publishedMask && !loud) {
    rxCount.store(0);
    return 0;
  }
  publishedMask = mask;
  char line[sizeof kRxLine];
  FormatRxLine(b, line);
  CLog::Instance()->PrintText(line);
  rxCount.store(0);
  // The line may have taken the host a while: a frame of a link that has
  // ended meanwhile, its "0" told already, is not published after it.
  if (!device.connected) return 0;
  char text[4];
  toldMask = mask;
  HostSetVariable(stateVarName.c_str(), FormatMask(mask, text));
  if (inputVariables) PublishInputs(mask);
  return 0;
}

void StatusReporter::PublishInputs(int mask) {
  int changed = publishedInputs < 0 ? 0xFF : (mask ^ publishedInputs);
  publishedInputs = mask;
  for (int k = 0; k < kInputCount; ++k) {
    if (changed & (1 << k)) HostSetVariable(inputVarNames[k].c_str(), mask & (1 << k) ? "1" : "0");
  }
}

void StatusReporter::OnPoll() {
  bool c = device.connected.load();
  if (connReported && c == lastConnected) return;
  lastConnected = c;
  connReported = true;
  toldConn = c ? 1 : 0;
  hostHoldsUp = c;
  if (c) {
    HostSetVariable(connVarName.c_str(), "1");
  } else {
    toldMask = -1;
    HostSetVariable(connVarName.c_str(), "0");
    HostClearVariable(stateVarName.c_str());
    if (inputVariables) {
      for (const std::string& name : inputVarNames) HostClearVariable(name.c_str());
    }
    rxCount.store(0);  // the next frame starts after the link is back
  }
  // A Stop that gave up shut this thread off from the host, maybe before
  // the calls above: the host may still hold "1", and the run's end, on a
  // thread the host hears, tells it again.
  if (!HostGateOpen()) {
    connReported = false;
    hostHoldsUp = true;
  }
}

void StatusReporter::SetInputVariables(bool on) {
  if (inputVariables == on) return;
  if (on) tellNextFrame = true;
  inputVariables = on;
  if (!on) {
    for (const std::string& name : inputVarNames) HostClearVariable(name.c_str());
  }
}

void StatusReporter::Restart() {
  tellNextFrame = false;
  lastConnected = false;
  connReported = false;
  toldConn = -1;
  toldMask = -1;
  rxCount.store(0);
  publishedMask = -1;
  publishedInputs = -1;
}
