#include "testing/test_files.h"

#include <windows.h>

#include <filesystem>

namespace {

int64_t Nanoseconds(const FILETIME& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                              time.dwLowDateTime) *
         100;
}

}  // namespace

// The access time is left out: under wine a read sets it as the Linux file
// system below does, which the program does not choose.
void ReadTimes(const std::string& path, EntryState* state) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(std::filesystem::path(path).wstring().c_str(), GetFileExInfoStandard,
                            &data))
    return;
  state->modified = Nanoseconds(data.ftLastWriteTime);
  state->changed = Nanoseconds(data.ftCreationTime);
}
