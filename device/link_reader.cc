#include "device/link_reader.h"

#include "common/log.h"
#include "device/device.h"
#include "device/link_threads.h"

LinkReader::LinkReader(Device& device) : device_(device), read_(os::SocketReadCreate()) {
  device_.rxRead = read_;
}

LinkReader::~LinkReader() {
  Close();
  device_.rxRead = nullptr;
  device_.WaitUntilUnused();  // a look at the read by the supervisor
  os::SocketReadDestroy(read_);
}

void LinkReader::Step() {
  os::Socket handed;
  uint32_t link;
  if (device_.TakeHandOff(&handed, &link)) {
    Close();  // an older one that ended meanwhile
    socket_ = handed;
    link_ = link;
  }
  if (socket_ != os::kInvalidSocket && device_.socket != socket_) Close();
  // The link counts as up for reading once the supervisor has told the
  // host so (linkPolled); it sets receiveWake then.
  os::WaitHandle readable = os::kNoWaitHandle;
  if (socket_ != os::kInvalidSocket && device_.linkPolled && read_ != nullptr) {
    int error = 0;
    if (!os::SocketReadStart(read_, socket_, &error)) {
      Ended("recv() WSA error %d", error);
      return;
    }
    readable = os::SocketReadHandle(read_, socket_);
  }
  int count = readable == os::kNoWaitHandle ? 0 : 1;
  if (device_.receiveWake.WaitAny(&readable, count, os::kWaitForever) == 1) Take();
}

void LinkReader::Close() {
  if (socket_ == os::kInvalidSocket) return;
  device_.WaitUntilUnused();
  if (read_ == nullptr || !os::SocketReadClose(read_, socket_)) {
    // The read never ended: the system may still write into it, so it is
    // left as it is, and later links get a new one.
    if (read_ == nullptr) os::SocketClose(socket_);
    read_ = os::SocketReadCreate();
    device_.rxRead = read_;
  }
  socket_ = os::kInvalidSocket;
}

void LinkReader::Take() {
  int error = 0;
  int received = os::SocketReadFinish(read_, socket_, &error);
  if (received == -2) return;  // nothing yet
  if (received < 0) {
    Ended("recv() WSA error %d", error);
  } else if (received == 0) {
    Ended("Device: connection closed by peer", 0);
  } else {
    device_.rxBusy = true;
    DeliverBytes(device_, socket_, link_, os::SocketReadBytes(read_), received);
    device_.rxBusy = false;
  }
}

void LinkReader::Ended(const char* format, int error) {
  if (device_.CloseSocketIf(socket_, /*wakeSupervisor=*/false)) {
    CLog::Instance()->Print(format, error);
    device_.wake.Set();
  }
  Close();
}
