#pragma once

#include <string>

// Paths in the configuration are written for the old system: C:\DATA\ with
// backslashes, a drive letter and names whose letter case does not matter.
// HostPathFor turns such a text into a path on this host.
//
// On Windows the text is the path as it is: Windows reads drive letters and
// backslashes itself, and its file systems match names in any letter case
// (disk_win32.cc, beside the calls that take it).
//
// On POSIX:
// - a leading drive letter with its colon is dropped (C:\DATA\ is /DATA/);
// - a backslash is a directory separator;
// - a relative path stays relative to the current directory;
// - each name that does not exist as written matches an existing entry of
//   its directory that differs only in letter case (the first such entry in
//   byte order); a name with no match at all is kept as written.
//
// The written text is what messages show; only file operations see this.
std::string HostPathFor(const std::string& written);
