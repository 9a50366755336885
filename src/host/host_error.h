#pragma once

#include <string>

// The one form of an error report line: what was being done, to which file
// (as the operator wrote it) and the system's reason.
//   HostError("renaming", "C:\\DATA\\SWAPWELL.DAT", "Permission denied")
//   == "Error renaming C:\\DATA\\SWAPWELL.DAT: Permission denied"
std::string HostError(const std::string& operation, const std::string& path,
                      const std::string& reason);

// The system's own wording for an error number: an errno value on POSIX
// (strerror), a GetLastError code on Windows (FormatMessageW in UTF-8,
// without the line end and the closing period, so that it reads as the end
// of a report line).
std::string SystemReason(int errorNumber);
