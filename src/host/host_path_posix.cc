/*
 * Rewrites the drive letter and backslashes as text first, then walks the result name by name: the
 * part already resolved is the directory in which the next name is looked up.
 */
#include "host/host_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace {

// lstat does not follow links, so a dangling symbolic link counts as an existing name.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool SameLetters(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  // Both must end together, or DATA would match DATABASE.
  return i == a.size() && b[i] == '\0';
}

// The entry of `directory` that spells `name` in other letter case, or "".
std::string CaseBlindMatch(const std::string& directory, const std::string& name) {
  // Empty means that nothing is resolved yet: a relative path starts in the current directory.
  DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) return "";
  std::string best;
  while (dirent* entry = readdir(listing)) {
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
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])) != 0)
    path.erase(0, 2);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

std::string HostPathFor(const std::string& written) {
  std::string mapped = MapDosSeparators(written);
  // A NUL would cut the name short in the C calls below, so such a path gets no lookup.
  if (mapped.find('\0') != std::string::npos) return mapped;

  std::string resolved;
  bool searching = true;  // false once a name has no entry on disk at all
  size_t start = 0;
  while (start <= mapped.size()) {
    size_t slash = mapped.find('/', start);
    size_t end = slash == std::string::npos ? mapped.size() : slash;
    std::string name = mapped.substr(start, end - start);
    if (searching && !name.empty() && name != "." && name != ".." && !Exists(resolved + name)) {
      std::string match = CaseBlindMatch(resolved, name);
      // No match, or a directory that cannot be listed, ends the lookups: the remaining names are
      // copied as written.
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
