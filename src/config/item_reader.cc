#include "config/item_reader.h"

namespace {

constexpr int kEnd = -1;
constexpr int kFailedRead = -2;

// The source's next chunk into the buffer: how many bytes it gave (0 at its
// end), or -1 when the file cannot be read.
int64_t Refill(ItemReader& reader, std::string* reason) {
  if (reader.file.handle < 0) {
    reader.buffer.assign(reader.bytes, reader.offset, reader.chunk);
  } else {
    reader.buffer.resize(kItemChunk);
    int64_t got = ReadAt(reader.file, reader.buffer.data(), kItemChunk, reader.offset, reason);
    if (got < 0) {
      reader.buffer.clear();
      return -1;
    }
    reader.buffer.resize(got);
  }
  return static_cast<int64_t>(reader.buffer.size());
}

// The next byte without consuming it, kEnd at the end of the file (or its
// 0x1A mark), kFailedRead when the file cannot be read.
int Peek(ItemReader& reader, std::string* reason) {
  if (reader.position == reader.buffer.size()) {
    if (reader.ended) return kEnd;
    int64_t got = Refill(reader, reason);
    reader.position = 0;
    if (got < 0) return kFailedRead;
    reader.offset += got;
    if (got == 0) {
      reader.ended = true;
      return kEnd;
    }
  }
  unsigned char byte = reader.buffer[reader.position];
  return byte == 0x1A ? kEnd : byte;
}

bool IsBlank(int byte) { return byte == ' ' || byte == '\t'; }
bool EndsItem(int byte) { return byte == ',' || byte == '\r' || byte == '\n' || byte < 0; }

void Keep(const ItemReader& reader, ConfigItem* item, int byte) {
  if (item->text.size() < reader.maxItemLength)
    item->text.push_back(static_cast<char>(byte));
  else
    item->tooLong = true;
}

}  // namespace

ItemReader ItemReaderOverFile(HostFile file) {
  ItemReader reader;
  reader.file = file;
  return reader;
}

ItemReader ItemReaderOverBytes(std::string bytes, size_t chunk) {
  ItemReader reader;
  reader.bytes = std::move(bytes);
  reader.chunk = chunk;
  return reader;
}

ItemRead ReadItem(ItemReader& reader, ConfigItem* item, std::string* reason) {
  *item = ConfigItem{};
  int byte = Peek(reader, reason);
  if (byte == kEnd) return ItemRead::kEndOfFile;

  while (IsBlank(byte)) {
    ++reader.position;
    byte = Peek(reader, reason);
  }
  if (byte == '"') {
    ++reader.position;
    while ((byte = Peek(reader, reason)) >= 0 && byte != '"' && byte != '\r' && byte != '\n') {
      Keep(reader, item, byte);
      ++reader.position;
    }
    while (byte >= 0 && !EndsItem(byte)) {  // the closing quote and what follows it
      ++reader.position;
      byte = Peek(reader, reason);
    }
  } else {
    size_t kept = 0;  // length up to the last byte that is no blank
    while (byte >= 0 && !EndsItem(byte)) {
      // A blank past the limit is dropped with the trailing blanks unless
      // more of the item follows it.
      if (!IsBlank(byte) || item->text.size() < reader.maxItemLength) Keep(reader, item, byte);
      if (!IsBlank(byte)) kept = item->text.size();
      ++reader.position;
      byte = Peek(reader, reason);
    }
    item->text.resize(kept);
  }
  if (byte == kFailedRead) return ItemRead::kFailed;

  if (byte == ',' || byte == '\n') {
    ++reader.position;
  } else if (byte == '\r') {
    ++reader.position;
    byte = Peek(reader, reason);
    if (byte == kFailedRead) return ItemRead::kFailed;
    if (byte == '\n') ++reader.position;
  }
  return ItemRead::kItem;
}
