// A file deleted as a user's program deletes it today: unlink on POSIX; on
// Windows the delete with POSIX semantics that DeleteFileW uses on NTFS since
// Windows 10 1709, which takes the name away at once even while the file is
// open. Wine keeps an ordinary DeleteFile's name until the last handle
// closes and does not tell the open handle that a delete is pending, as
// Windows' older delete does, nor has it the newer delete: there the file is
// left alone and false returned, and the case cannot be shown.
#pragma once

#include <string>

bool DeleteAsUsersDo(const std::string& path);
