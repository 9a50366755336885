#pragma once

#include <cstddef>
#include <string>

#include "host/disk.h"

// Reads a configuration file item by item, not line by line.
// - An item ends at a comma, at a line end (CR LF, a lone LF or a lone CR)
//   or at the end of the file; the separator is consumed with it. So every
//   line holds at least one item, and an empty line is an empty item.
// - Blanks and tabs around an unquoted item are dropped.
// - An item that starts with a double quote is taken as written up to the
//   closing quote, commas included; what follows it up to the separator is
//   skipped. A quote left open ends at the line end.
// - Byte 0x1A marks the end of the file; nothing after it is read.
// - A read that starts at the end of the file finds no item.
// - An item keeps at most kMaxItemLength bytes; the rest is read past and
//   the item is marked too long.
constexpr size_t kMaxItemLength = 4095;

struct ItemReader {
  HostFile file;  // no handle: `buffer` is the whole text
  std::string buffer;
  size_t position = 0;
  int64_t fileOffset = 0;
  bool fileEnded = false;
};

struct ConfigItem {
  std::string text;
  bool tooLong = false;
};

enum class ItemRead { kItem, kEndOfFile, kFailed };

ItemReader ItemReaderOverText(std::string text);
ItemReader ItemReaderOverFile(HostFile file);

// kFailed puts the system's reason into *reason.
ItemRead ReadItem(ItemReader& reader, ConfigItem* item, std::string* reason);
