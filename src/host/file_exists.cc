#include "host/file_exists.h"

#include "host/disk.h"
#include "host/host_path.h"

void FileExists(const std::string& path, int16_t& result) {
  result = IsRegularFile(HostPathFor(path)) ? -1 : 0;
}
