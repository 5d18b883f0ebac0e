/*
 * Opens the file with delete access alone, marks it deleted through that handle, then closes the
 * handle whether or not the mark was accepted.
 */
#include <windows.h>

#include "tests/common/user_delete.h"

namespace {
// FileDispositionInfoEx, which the headers name only for a Windows 10 target.
const auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
}  // namespace

bool DeleteAsUsersDo(const std::string& path) {
  // Without all three share modes the open would fail while another handle has the file open.
  HANDLE file = CreateFileA(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILE_DISPOSITION_INFO_EX disposition{FILE_DISPOSITION_FLAG_DELETE |
                                       FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
  const bool deleted = SetFileInformationByHandle(file, kDispositionInfoEx, &disposition,
                                                  sizeof disposition) != 0;
  CloseHandle(file);
  return deleted;
}
