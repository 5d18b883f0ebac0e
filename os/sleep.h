#pragma once

namespace os {

void SleepMs(unsigned milliseconds);

}  // namespace os
