// Files: the settings file is read whole and replaced whole; the log file is
// appended to while others may read, delete or rename it. Every error code
// that comes out of here is the platform's own number (GetLastError or errno).
#pragma once

#include <cstdint>
#include <string>

#include "os/types.h"

namespace os {

// Opens an existing file for reading; kInvalidFile on failure.
FileHandle FileOpenRead(const char* path);
// Opens an existing file for reading only if no other program has it open
// for writing (an editor in the middle of its save), and keeps any from
// opening it so while it is open (FILE_SHARE_READ | FILE_SHARE_DELETE);
// kInvalidFile, with a sharing violation, while one has. POSIX: FileOpenRead.
FileHandle FileOpenReadWithoutWriters(const char* path);
// Whether FileOpenReadWithoutWriters can tell (false on POSIX).
extern const bool kFileWritersShow;
// Creates path for writing, emptying it if it exists; kInvalidFile on failure.
FileHandle FileCreate(const char* path);
// Opens path for appending, creating it if missing, so that other programs
// may read, write, delete and rename it while it is open (on Windows
// FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE); every write goes
// to the end. kInvalidFile on failure.
FileHandle FileOpenAppendShared(const char* path);
// Whether path still names the open file: the same file (volume serial and
// file index on Windows, after a first look that takes the same size and
// last write as the same file; device and inode on POSIX) and not deleted. On
// Windows a file deleted while open with FILE_SHARE_DELETE may stay "delete
// pending" under its name until the last handle closes: that counts as
// deleted. False on any failure.
bool FileIsAt(FileHandle file, const char* path);
// The size of an open file in bytes, -1 on failure.
int64_t FileSize(FileHandle file);
// Reads up to size bytes: how many were read, 0 at the end, -1 on failure.
int FileRead(FileHandle file, void* buffer, int size);
// Writes up to size bytes: how many were written, -1 on failure.
int FileWrite(FileHandle file, const void* data, int size);
// Pushes what was written through to the disk.
bool FileFlush(FileHandle file);
bool FileClose(FileHandle file);
bool FileRemove(const char* path);

// Puts from in the place of to in one step. An existing to is replaced in
// place, keeping its attributes and permissions on Windows (ReplaceFileW);
// otherwise from is renamed to to.
// A replace that fails halfway (ERROR_UNABLE_TO_MOVE_REPLACEMENT) puts from
// under to by a rename, so that to is never left missing.
bool ReplaceFile(const char* from, const char* to);
// Renames from to to, replacing an existing to. Unlike ReplaceFile it needs
// no more of from than a reader that shares delete allows: a log viewer that
// holds from does not stop it (MoveFileExW).
bool FileRename(const char* from, const char* to);

// How long ago the file at path was last written, in microseconds by the
// system's clock (0 for a time ahead of it); -1 when not known.
int64_t FileAgeUs(const char* path);

// The calling thread's last file error.
int FileLastError();
// Whether error means that the file, or a folder on its path, does not exist.
bool IsFileNotFound(int error);
// Whether error means that another program holds the file for a moment (a
// virus scanner, an indexer, a sync client), so that trying again may work.
bool IsFileBusy(int error);
// The system's own words for error, as one line.
std::string FileErrorText(int error);

// Whether the file at path is marked read-only: the read-only attribute on
// Windows, no write permission for the owner on POSIX (which holds for root
// too, who could write anyway).
bool FileIsReadOnly(const char* path);

}  // namespace os
