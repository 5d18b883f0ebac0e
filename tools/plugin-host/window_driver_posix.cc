#include "tools/plugin-host/console_output.h"
#include "tools/plugin-host/window_driver.h"

// No desktop: the native plugin cancels its window at once.
namespace window_driver {

os::WindowHandle CreateOwner(void (*)()) {
  return nullptr;
}
void DestroyOwner(os::WindowHandle) {}
void Wake(os::WindowHandle) {}

struct Watch::State {};
Watch::Watch(os::WindowHandle) : state_(nullptr) {}
Watch::~Watch() {}

void Command(const std::string& command) {
  PrintLine("ERROR window %s: no desktop on this platform", command.c_str());
}

}  // namespace window_driver
