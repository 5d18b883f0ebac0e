// A host that logs as a GUI host does (--sync-log): Deliver(fn, text) runs
// fn(text) on the thread that called StartSyncDelivery, and waits for it,
// when called on another thread (a message sent to a window of that thread);
// TakeMessages runs the messages waiting for that thread. StartSyncDelivery
// is false where the platform has no such thing. A library of its own, so
// that the bench's host can log in the same way.
#pragma once

namespace platform {

bool StartSyncDelivery();
void Deliver(void (*fn)(const char*), const char* text);
void TakeMessages();

}  // namespace platform
