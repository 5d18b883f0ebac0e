// Window messages sent between threads, as far as the plugin meets them: a
// thread of the host may send work to another (SendMessage) and waits until
// that thread takes it, which it does only in its message loop or in a
// wait that takes sent messages.
#pragma once

#include <cstdint>
#include <functional>

namespace sim {

// Runs work on thread's fiber once it takes its messages; returns after.
void SendToThread(uint32_t thread, std::function<void()> work);
// Runs the messages sent to the current thread so far.
void TakeSentMessages();
// The current thread's queue, to wait on beside other things.
class Waitable;
Waitable* SentMessagesOf(uint32_t thread);

}  // namespace sim
