#include "config/data_directory.h"

#include <cstdint>

#include "host/disk.h"
#include "host/file_exists.h"
#include "host/host_error.h"
#include "host/host_path.h"
#include "screen/stop.h"
#include "config/item_reader.h"

namespace {

constexpr int kDataDirectoryItem = 6;

}  // namespace

DataPaths ReadDataDirectory(ConsoleScreen& screen, const std::string& configName) {
  int16_t found;
  FileExists(configName, found);
  if (found == 0) FatalStop(screen, {"Can't find " + configName + " on disk - FATAL!"});

  std::string reason;
  HostFile file;
  if (!OpenFile(HostPathFor(configName), OpenMode::kReadOnly, &file, &reason))
    FailureStop(screen, {HostError("opening", configName, reason)});

  ItemReader reader = ItemReaderOverFile(file);
  ConfigItem item;
  for (int n = 1; n <= kDataDirectoryItem; ++n) {
    std::string operation = "reading item " + std::to_string(n) + " of";
    switch (ReadItem(reader, &item, &reason)) {
      case ItemRead::kItem: break;
      case ItemRead::kEndOfFile:
        FailureStop(screen, {HostError(operation, configName, "end of file")});
      case ItemRead::kFailed: FailureStop(screen, {HostError(operation, configName, reason)});
    }
  }
  if (item.tooLong) {
    FailureStop(screen,
                {HostError("reading item 6 of", configName,
                           "longer than " + std::to_string(kMaxItemLength) + " characters")});
  }
  if (item.text.empty() || item.text.back() != '\\') {
    FatalStop(screen, {"Path to SWAPWELL.DAT must end in a `\\' in " + configName, kSeeDocsFatal});
  }
  if (!CloseFile(&file, &reason)) FailureStop(screen, {HostError("closing", configName, reason)});

  DataPaths paths;
  paths.dataDirectory = item.text;
  paths.masterPath = item.text + "SWAPWELL.DAT";
  paths.backupPath = item.text + "SWAPWELL.BAK";
  return paths;
}
