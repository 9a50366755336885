/*
 * Both probes map the written path to a host path before asking the disk.
 */
#include "host/file_exists.h"

#include "host/disk.h"
#include "host/host_path.h"

void FileExists(const std::string& path, int16_t& result) {
  result = IsRegularFile(HostPathFor(path)) ? -1 : 0;
}

bool FileIsThere(const std::string& path) {
  int16_t result;
  FileExists(path, result);
  return result == -1;
}
