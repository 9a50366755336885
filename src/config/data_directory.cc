/*
 * Finds the data directory by reading a configuration file up to its sixth item, then forms the
 * master and backup paths from it. The first problem met stops the run, in the order existence,
 * opening, reading, length, trailing backslash and closing, so the paths come only from an item
 * that passed every check.
 */
#include "config/data_directory.h"

#include "host/disk.h"
#include "host/file_exists.h"
#include "host/host_error.h"
#include "host/host_path.h"
#include "screen/stop.h"
#include "config/data_file_names.h"
#include "config/item_reader.h"

namespace {

// The messages below spell out 6 and sixth, so a change here must change them too.
constexpr int kDataDirectoryItem = 6;

// The line after the report of a configuration that ended too soon.
std::string ItemsHeld(const std::string& configName, int items) {
  std::string held = items == 0   ? "no item"
                     : items == 1 ? "1 item"
                                  : std::to_string(items) + " items";
  return configName + " holds " + held + "; the sixth names the data directory.";
}

}  // namespace

DataPaths ReadDataDirectory(PurgeRun& run, const std::string& configName) {
  if (!FileIsThere(configName))
    FatalStop(run, {"Can't find " + configName + " on disk - FATAL!"}, SeeDocs::kNo);

  std::string reason;
  HostFile file;
  if (!OpenFile(HostPathFor(configName), OpenMode::kReadOnly, &file, &reason))
    FailureStop(run, {HostError("opening", configName, reason)});

  ItemReader reader = ItemReaderOverFile(file);
  ConfigItem item;
  // Each read overwrites item, so after the loop it holds the sixth; a too-long mark on an earlier
  // one is ignored.
  for (int n = 1; n <= kDataDirectoryItem; ++n) {
    std::string operation = "reading item " + std::to_string(n) + " of";
    switch (ReadItem(reader, &item, &reason)) {
      case ItemRead::kItem: break;
      case ItemRead::kEndOfFile:
        FailureStop(
            run, {HostError(operation, configName, "end of file"), ItemsHeld(configName, n - 1)});
      case ItemRead::kFailed: FailureStop(run, {HostError(operation, configName, reason)});
    }
  }
  // Tested before the backslash, since a cut item has lost its last characters.
  if (item.tooLong) {
    FailureStop(run, {HostError("reading item 6 of", configName,
                                "longer than " + std::to_string(kMaxItemLength) + " characters")});
  }
  // back() on an empty string is undefined, so emptiness is tested first.
  if (item.text.empty() || item.text.back() != '\\') {
    FatalStop(run, {"Path to SWAPWELL.DAT must end in a `\\' in " + configName});
  }
  if (!CloseFile(&file, &reason)) FailureStop(run, {HostError("closing", configName, reason)});

  DataPaths paths;
  paths.dataDirectory = item.text;
  paths.masterPath = MasterFileName(item.text);
  paths.backupPath = BackupFileName(item.text);
  return paths;
}
