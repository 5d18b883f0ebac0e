/*
 * Carries out the file calls directly on POSIX descriptors, keeping no state of its own. A
 * descriptor from one of the opening functions serves the reads, writes and checks until
 * FileClose. Failures show only in the return value, with the reason left in errno, so
 * FileLastError must be asked before another system call overwrites it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/file.h"

namespace os {

FileHandle FileOpenRead(const char* path) {
  return open(path, O_RDONLY | O_CLOEXEC);
}

const bool kFileWritersShow = false;

FileHandle FileOpenReadWithoutWriters(const char* path) {
  return FileOpenRead(path);
}

FileHandle FileCreate(const char* path) {
  return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

FileHandle FileOpenAppendShared(const char* path) {
  // POSIX never locks a file against others: sharing needs no flag here.
  return open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

// An open file that was deleted has no links left. Inode numbers are unique only within one
// device, so both are compared; a new file renamed over path has another inode and gives false.
bool FileIsAt(FileHandle file, const char* path) {
  struct stat open;
  struct stat named;
  return fstat(file, &open) == 0 && open.st_nlink > 0 && stat(path, &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

int64_t FileSize(FileHandle file) {
  struct stat status;
  return fstat(file, &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}

int FileRead(FileHandle file, void* buffer, int size) {
  return static_cast<int>(read(file, buffer, static_cast<size_t>(size)));
}

int FileWrite(FileHandle file, const void* data, int size) {
  return static_cast<int>(write(file, data, static_cast<size_t>(size)));
}

bool FileFlush(FileHandle file) {
  return fsync(file) == 0;
}

bool FileClose(FileHandle file) {
  return close(file) == 0;
}

bool FileRemove(const char* path) {
  return unlink(path) == 0;
}

// rename swaps the name in one step: path to names the old file or the new one, never none. The
// result has the permissions of from, not those of the file it replaced.
bool ReplaceFile(const char* from, const char* to) {
  return rename(from, to) == 0;
}

bool FileRename(const char* from, const char* to) {
  return rename(from, to) == 0;
}

int64_t FileAgeUs(const char* path) {
  struct stat status;
  struct timespec now;
  if (stat(path, &status) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0) return -1;
  // The nanosecond part may be negative and corrects the seconds: written at 8.9 s and asked at
  // 10.2 s, it is 2000000 - 700000 = 1300000.
  const int64_t age = (static_cast<int64_t>(now.tv_sec) - status.st_mtim.tv_sec) * 1000000 +
                      (now.tv_nsec - status.st_mtim.tv_nsec) / 1000;
  return age > 0 ? age : 0;
}

int FileLastError() {
  return errno;
}

bool IsFileNotFound(int error) {
  return error == ENOENT;
}

bool IsFileBusy(int error) {
  return error == EBUSY || error == ETXTBSY;
}

std::string FileErrorText(int error) {
  return strerror(error);
}

// A file that cannot be looked at, such as a missing one, counts as not read-only.
bool FileIsReadOnly(const char* path) {
  struct stat status;
  return stat(path, &status) == 0 && (status.st_mode & S_IWUSR) == 0;
}

}  // namespace os
