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
// - An item keeps at most kMaxItemLength bytes (the reader's
//   maxItemLength); the rest is read past and the item is marked too long.
constexpr size_t kMaxItemLength = 4095;

// How many bytes the reader takes from its source at a time.
constexpr size_t kItemChunk = 4096;

// The reader's source, from which it fills its buffer a chunk at a time:
// a file, read from its start, or bytes in memory, handed over `chunk`
// bytes at a time as a file's reads would hand them (what a file gives in
// one read only changes where the refills fall, never the items).
struct ItemReader {
  HostFile file;  // no handle: `bytes` instead
  std::string bytes;
  size_t chunk = kItemChunk;
  int64_t offset = 0;   // of the next chunk, in the file or the bytes
  bool ended = false;   // the source gave no more
  std::string buffer;   // the last chunk
  size_t position = 0;  // in `buffer`
  // Only a fuzzer sets a lower limit, to reach it with short inputs.
  size_t maxItemLength = kMaxItemLength;
};

struct ConfigItem {
  std::string text;
  bool tooLong = false;
};

enum class ItemRead { kItem, kEndOfFile, kFailed };

ItemReader ItemReaderOverFile(HostFile file);
// `chunk`, 1 to kItemChunk, is how many bytes each refill takes.
ItemReader ItemReaderOverBytes(std::string bytes, size_t chunk = kItemChunk);

// kFailed puts the system's reason into *reason.
ItemRead ReadItem(ItemReader& reader, ConfigItem* item, std::string* reason);
