// A file read as a whole, and replaced as a whole so that no reader ever
// sees it half written.
#pragma once

#include <cstddef>
#include <string>

enum class FileReadResult { kRead, kMissing, kFailed };

// Larger files are refused: a settings file is a few hundred bytes, and this
// keeps a stray huge file from eating the host's address space.
inline constexpr size_t kMaxFileContents = 16 * 1024 * 1024;

// kMissing when the file or its folder does not exist; kFailed when it exists
// but cannot be read (a folder, no permission, too large), with the reason
// in *reason if given. contents is filled only on kRead.
FileReadResult ReadFileContents(const std::string& path, std::string* contents,
                                std::string* reason = nullptr);

// The name of the new file that ReplaceFileContents writes beside path before
// it renames it over path: as long as path, so that it fits wherever path does.
std::string ReplacementPath(const std::string& path);

// Writes contents to ReplacementPath(path), pushes it to the disk and renames
// it over path. A read-only file at path is not replaced. On any failure the new file is removed,
// path is left as it was, the result is false and *reason, if given, says why.
bool ReplaceFileContents(const std::string& path, const std::string& contents,
                         std::string* reason = nullptr);
