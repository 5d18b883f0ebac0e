#include "settings/file_contents.h"

#include "os/file.h"

FileReadResult ReadFileContents(const std::string& path, std::string* contents) {
  os::FileHandle file = os::FileOpenRead(path.c_str());
  if (file == os::kInvalidFile) {
    return os::IsFileNotFound(os::FileLastError()) ? FileReadResult::kMissing
                                                   : FileReadResult::kFailed;
  }
  std::string data;
  char buffer[16384];
  FileReadResult result = FileReadResult::kRead;
  for (;;) {
    int count = os::FileRead(file, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0 || data.size() + static_cast<size_t>(count) > kMaxFileContents) {
      result = FileReadResult::kFailed;
      break;
    }
    data.append(buffer, static_cast<size_t>(count));
  }
  os::FileClose(file);
  if (result == FileReadResult::kRead) contents->swap(data);
  return result;
}

std::string ReplacementPath(const std::string& path) {
  if (path.empty()) return path;
  std::string temp = path;
  temp.back() = temp.back() == '~' ? '_' : '~';
  return temp;
}

namespace {

bool WriteAll(os::FileHandle file, const std::string& contents) {
  size_t done = 0;
  while (done < contents.size()) {
    size_t chunk = contents.size() - done;
    if (chunk > 65536) chunk = 65536;
    int count = os::FileWrite(file, contents.data() + done, static_cast<int>(chunk));
    if (count <= 0) return false;
    done += static_cast<size_t>(count);
  }
  return true;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, const std::string& contents) {
  if (path.empty()) return false;
  const std::string temp = ReplacementPath(path);
  os::FileHandle file = os::FileCreate(temp.c_str());
  if (file == os::kInvalidFile) return false;
  // Flushed before the rename: after a crash the old file or the complete new
  // one is there, never an empty one.
  bool written = WriteAll(file, contents) && os::FileFlush(file);
  written = os::FileClose(file) && written;
  if (written && os::ReplaceFile(temp.c_str(), path.c_str())) return true;
  os::FileRemove(temp.c_str());
  return false;
}
