// Files of the simulation: the simulated disk through the calls and sharing
// modes the Windows backend uses, with Windows' error numbers.
#include "os/file.h"


#include "os/sim/disk.h"
#include "os/sim/kernel.h"
#include "os/sim/world_paths.h"

namespace os {

namespace {

using sim::D;
using sim::K;

// Finds the open file behind a handle, after a scheduling point, so that a close by another thread
// in between is noticed. Using a closed handle fails the simulation; callers still test for null
// before they touch the result.
sim::OpenFile* Open(FileHandle file, const char* call) {
  K().Yield(call);
  sim::OpenFile* open = D().Handle(file);
  if (open == nullptr) K().Fail(std::string(call) + " on a file handle that is closed");
  return open;
}

// The common path of the opening functions. access is what this handle may do, share what other
// handles may do meanwhile. A failure stores its error for FileLastError and turns any negative
// handle into kInvalidFile.
FileHandle OpenWith(const char* path, unsigned access, unsigned share, bool create, bool truncate,
                    const char* call) {
  K().Yield(call);
  int error = 0;
  int handle = D().Open(path, access, share, create, truncate, sim::Owner::kPlugin, &error);
  if (handle < 0) K().SetLastError(error);
  return handle < 0 ? kInvalidFile : handle;
}

}  // namespace

FileHandle FileOpenRead(const char* path) {
  return OpenWith(path, sim::kRead, sim::kRead | sim::kWrite | sim::kDelete, false, false,
                  "CreateFile(read)");
}

const bool kFileWritersShow = true;

FileHandle FileOpenReadWithoutWriters(const char* path) {
  // Leaving kWrite out of the share mode is the whole difference from FileOpenRead: it makes a
  // writer and this handle exclude each other.
  return OpenWith(path, sim::kRead, sim::kRead | sim::kDelete, false, false,
                  "CreateFile(read, no writers)");
}

FileHandle FileCreate(const char* path) {
  // The settings file is replaced whole, never written in place: a crash
  // or a full disk would leave half of it.
  if (sim::Disk::Key(path) == sim::Disk::Key(sim::kSettingsPath)) {
    // Both paths go through Key, so that they are compared in the disk's own form and not as they
    // were spelled.
    K().Fail("the .cfg opened to be written in place");
  }
  // Share mode 0: no one else can open the file until this handle is closed.
  return OpenWith(path, sim::kWrite, 0, true, true, "CreateFile(create)");
}

FileHandle FileOpenAppendShared(const char* path) {
  FileHandle h = OpenWith(path, sim::kWrite, sim::kRead | sim::kWrite | sim::kDelete, true, false,
                          "CreateFile(append)");
  // Open has no parameter for appending, so the mark is put on the open file afterwards, before
  // the caller has the handle and can write. A failed open has nothing to mark.
  if (h != kInvalidFile) D().Handle(h)->append = true;
  return h;
}

// Compares names, not identities as the other backends do: the answer rests on the path that the
// disk keeps for the open file.
bool FileIsAt(FileHandle file, const char* path) {
  sim::OpenFile* open = Open(file, "GetFileInformationByHandleEx");
  return open != nullptr && open->path == sim::Disk::Key(path);
}

int64_t FileSize(FileHandle file) {
  sim::OpenFile* open = Open(file, "GetFileSizeEx");
  return open != nullptr ? static_cast<int64_t>(open->file->bytes.size()) : -1;
}

// The last error is stored only when the disk reports a failure; a successful read leaves the
// earlier one standing.
int FileRead(FileHandle file, void* buffer, int size) {
  if (Open(file, "ReadFile") == nullptr) return -1;
  int error = 0;
  int n = D().Read(file, buffer, size, &error);
  if (n < 0) K().SetLastError(error);
  return n;
}

int FileWrite(FileHandle file, const void* data, int size) {
  if (Open(file, "WriteFile") == nullptr) return -1;
  int error = 0;
  int n = D().Write(file, data, size, &error);
  if (n < 0) K().SetLastError(error);
  return n;
}

// Nothing is pushed anywhere here: the call is a scheduling point and a check that the handle is
// still open.
bool FileFlush(FileHandle file) { return Open(file, "FlushFileBuffers") != nullptr; }

bool FileClose(FileHandle file) {
  if (Open(file, "CloseHandle") == nullptr) return false;
  return D().Close(file);
}

bool FileRemove(const char* path) {
  K().Yield("DeleteFile");
  int error = 0;
  if (D().Remove(path, &error)) return true;
  K().SetLastError(error);
  return false;
}

bool ReplaceFile(const char* from, const char* to) {
  K().Yield("ReplaceFile");
  int error = 0;
  // Replace needs an existing target, so a missing one is served by Move. Mind the order of
  // arguments: Replace takes the target first, Move the source.
  bool done = D().Find(to) != nullptr ? D().Replace(to, from, &error) : D().Move(from, to, &error);
  // As the Windows backend: a replace that failed halfway is mended by a
  // rename, whose own failure is the one told.
  if (!done && (error == sim::kErrorUnableToMoveReplacement ||
                error == sim::kErrorUnableToMoveReplacement2)) {
    // Another scheduling point, as the mending is a second system call: other threads may run
    // between the failed replace and the rename, and meet the state it left.
    K().Yield("MoveFileEx");
    done = D().Move(from, to, &error);
  }
  // Stored only once the outcome is final, so a replace that the rename mended leaves no error
  // behind.
  if (!done) K().SetLastError(error);
  return done;
}

bool FileRename(const char* from, const char* to) {
  K().Yield("MoveFileEx");
  int error = 0;
  const bool done = D().Move(from, to, &error);
  if (!done) K().SetLastError(error);
  return done;
}

// The simulated disk keeps no times: Write waits by its own looks.
int64_t FileAgeUs(const char*) { return -1; }

// Meaningful only right after a call that failed, since success does not clear it.
int FileLastError() { return K().LastError(); }

bool IsFileNotFound(int error) {
  return error == sim::kErrorFileNotFound || error == sim::kErrorPathNotFound;
}

// Being unable to remove the replaced file counts as busy: Windows then leaves both files under
// their own names, so the same replace can be tried again. The two errors of a half-done replace
// are not here, as ReplaceFile deals with them itself.
bool IsFileBusy(int error) {
  switch (error) {
    case sim::kErrorSharingViolation:
    case sim::kErrorLockViolation:
    case sim::kErrorUnableToRemoveReplaced:
      return true;
    default:
      return false;
  }
}

// Codes without a text of their own are told by number: 33 gives "Error 33."
std::string FileErrorText(int error) {
  switch (error) {
    case sim::kErrorFileNotFound:
      return "The system cannot find the file specified.";
    case sim::kErrorPathNotFound:
      return "The system cannot find the path specified.";
    case sim::kErrorAccessDenied:
      return "Access is denied.";
    case sim::kErrorSharingViolation:
      return "The process cannot access the file because it is being used by another process.";
    default:
      return "Error " + std::to_string(error) + ".";
  }
}

// False for a missing file too, so false does not prove that the file exists.
bool FileIsReadOnly(const char* path) {
  K().Yield("GetFileAttributes");
  std::shared_ptr<sim::SimFile> file = D().Find(path);
  return file != nullptr && file->readOnly;
}

}  // namespace os
