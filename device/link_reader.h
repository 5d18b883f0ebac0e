// The receive thread's hold on the links the supervisor hands to it: the
// socket it owns and the read it keeps in progress on it. Only this thread
// ends that read and closes that socket.
#pragma once

#include <cstdint>

#include "os/socket.h"

class Device;

class LinkReader {
 public:
  explicit LinkReader(Device& device);
  ~LinkReader();
  LinkReader(const LinkReader&) = delete;
  LinkReader& operator=(const LinkReader&) = delete;

  // One pass: take a new link, close one that has ended, then wait for the
  // socket or the wake event and hand on what was read.
  void Step();
  // Ends the read and closes the socket, once no send uses it.
  void Close();

 private:
  // The outcome of the read in progress.
  void Take();
  // The link ended here (the peer, or an error): told, unless the plugin
  // had ended it already (a stop, a time-out, a send error). The line comes
  // before the supervisor is woken to publish the drop.
  void Ended(const char* format, int error);

  Device& device_;
  os::SocketRead* read_;  // null when the system had none to give
  os::Socket socket_ = os::kInvalidSocket;
  uint32_t link_ = 0;
};
