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

// The absolute form of a host path (one HostPathFor gave), for a line the
// operator reads or pastes in another directory: POSIX the real path where
// it resolves (links followed), else the current directory joined to it;
// Windows its full path (GetFullPathNameW). Without a trailing separator,
// but for the root.
std::string AbsoluteHostPath(const std::string& hostPath);

// Whether a host path is relative to the current directory (POSIX: it
// does not begin with "/"; Windows: it begins with neither a drive and a
// backslash nor two backslashes, so "C:DATA\" and "\DATA\" count as
// relative, to the drive's own directory and to the current drive).
bool IsRelativeHostPath(const std::string& hostPath);
