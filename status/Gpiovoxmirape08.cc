#include "status/Gpiovoxmirape08.h"

#include "device/device.h"

StatusReporter::StatusReporter(Device& device_) : device(device_) {}

int32_t StatusReporter::OnRxByte(uint8_t) { return 0; }

void StatusReporter::OnPoll() {}
