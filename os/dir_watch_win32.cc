#include "os/dir_watch.h"

#include "os/wide_win32.h"

namespace os {

WaitHandle DirWatchStart(const char* folder) {
  const HANDLE watch = FindFirstChangeNotificationW(
      WidePath(folder).Wide(), FALSE,
      FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE);
  return watch == INVALID_HANDLE_VALUE ? kNoWaitHandle : watch;
}

bool DirWatchRearm(WaitHandle watch) {
  return FindNextChangeNotification(watch) != 0;
}

void DirWatchStop(WaitHandle watch) {
  if (watch != kNoWaitHandle) FindCloseChangeNotification(watch);
}

}  // namespace os
