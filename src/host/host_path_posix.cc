/*
 * Turns paths written in DOS form into POSIX paths and gives their absolute form. HostPathFor
 * first maps the text without the disk, then walks it name by name, looking each one up in the
 * part already resolved. Its answer therefore depends on what the disk holds at the time of the
 * call. AbsoluteHostPath expects a path already mapped and falls back on joining text when the
 * system cannot resolve it.
 */
#include "host/host_path.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

bool Exists(const std::string& path) {
  struct stat info;
  // lstat looks at a link itself, so a link whose target is gone still counts and keeps its
  // spelling.
  return lstat(path.c_str(), &info) == 0;
}

bool SameLetters(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  // Both must end together: "DATA" does not match "DATA1".
  return i == a.size() && b[i] == '\0';
}

// The entry of `directory` that spells `name` in other letter case, or "".
std::string CaseBlindMatch(const std::string& directory, const std::string& name) {
  DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) return "";
  std::string best;
  while (dirent* entry = readdir(listing)) {
    // readdir promises no order; keeping the smallest makes the choice stable: "Data" wins over
    // "data".
    if (SameLetters(name, entry->d_name) && (best.empty() || best > entry->d_name))
      best = entry->d_name;
  }
  closedir(listing);
  return best;
}

// The drive letter dropped and the backslashes made separators, without
// looking at the disk.
std::string MapDosSeparators(const std::string& written) {
  std::string path = written;
  // Only these two characters go, so C:DATA becomes the relative DATA.
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])) != 0)
    path.erase(0, 2);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

std::string HostPathFor(const std::string& written) {
  std::string mapped = MapDosSeparators(written);
  // The system calls would stop at the NUL and look up a shorter name.
  if (mapped.find('\0') != std::string::npos) return mapped;

  std::string resolved;
  bool searching = true;  // false once a name has no entry on disk at all
  size_t start = 0;
  while (start <= mapped.size()) {
    size_t slash = mapped.find('/', start);
    size_t end = slash == std::string::npos ? mapped.size() : slash;
    std::string name = mapped.substr(start, end - start);
    // With /data on disk but no new.txt in it, C:\DATA\NEW.TXT becomes /data/NEW.TXT.
    if (searching && !name.empty() && name != "." && name != ".." && !Exists(resolved + name)) {
      std::string match = CaseBlindMatch(resolved, name);
      if (match.empty())
        searching = false;
      else
        name = match;
    }
    resolved += name;
    if (slash == std::string::npos) break;
    resolved += '/';
    start = slash + 1;
  }
  return resolved;
}

std::string AbsoluteHostPath(const std::string& hostPath) {
  if (hostPath.find('\0') != std::string::npos) return hostPath;
  char resolved[PATH_MAX];
  // An empty path is joined below instead, which yields the current directory.
  if (!hostPath.empty() && realpath(hostPath.c_str(), resolved) != nullptr) return resolved;
  std::string joined = hostPath;
  if (!joined.starts_with("/")) {
    std::vector<char> directory(PATH_MAX);
    if (getcwd(directory.data(), directory.size()) == nullptr) return hostPath;
    joined = std::string(directory.data()) + "/" + hostPath;
  }
  // The names as they are, but for "." and empty ones; ".." is left, as a
  // link before it may lead anywhere.
  std::string absolute;
  size_t start = 0;
  while (start < joined.size()) {
    size_t slash = joined.find('/', start);
    size_t end = slash == std::string::npos ? joined.size() : slash;
    std::string name = joined.substr(start, end - start);
    if (!name.empty() && name != ".") absolute += "/" + name;
    start = end + 1;
  }
  // Separators alone leave no names, which means the root.
  return absolute.empty() ? "/" : absolute;
}

bool IsRelativeHostPath(const std::string& hostPath) { return !hostPath.starts_with("/"); }
