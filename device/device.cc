#include "device/device.h"

int32_t Device::Configure(const std::string& host_, int32_t port_, const std::string& preamble_,
                          int32_t keepalivePeriodMs_, const std::string& keepaliveMsg_) {
  host = host_;
  port = port_;
  preamble = preamble_;
  keepalivePeriodMs = keepalivePeriodMs_;
  keepaliveMsg = keepaliveMsg_;
  return 0;
}

int32_t Device::Start() { return 0; }
int32_t Device::Connect() { return 0; }
int32_t Device::Send(const std::string&) { return 1; }
int32_t Device::CloseSocket() { return 0; }
int32_t Device::Stop() { return 0; }
