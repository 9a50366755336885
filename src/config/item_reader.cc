#include "config/item_reader.h"

namespace {

constexpr int kEnd = -1;
constexpr int kFailedRead = -2;
constexpr size_t kChunk = 4096;

// The next byte without consuming it, kEnd at the end of the file (or its
// 0x1A mark), kFailedRead when the file cannot be read.
int Peek(ItemReader& reader, std::string* reason) {
  if (reader.position == reader.buffer.size()) {
    if (reader.file.handle < 0 || reader.fileEnded) return kEnd;
    reader.buffer.resize(kChunk);
    int64_t got = ReadAt(reader.file, reader.buffer.data(), kChunk, reader.fileOffset, reason);
    if (got < 0) {
      reader.buffer.clear();
      reader.position = 0;
      return kFailedRead;
    }
    reader.buffer.resize(got);
    reader.position = 0;
    reader.fileOffset += got;
    if (got == 0) {
      reader.fileEnded = true;
      return kEnd;
    }
  }
  unsigned char byte = reader.buffer[reader.position];
  return byte == 0x1A ? kEnd : byte;
}

bool IsBlank(int byte) { return byte == ' ' || byte == '\t'; }
bool EndsItem(int byte) { return byte == ',' || byte == '\r' || byte == '\n' || byte < 0; }

void Keep(ConfigItem* item, int byte) {
  if (item->text.size() < kMaxItemLength)
    item->text.push_back(static_cast<char>(byte));
  else
    item->tooLong = true;
}

}  // namespace

ItemReader ItemReaderOverText(std::string text) {
  ItemReader reader;
  reader.buffer = std::move(text);
  return reader;
}

ItemReader ItemReaderOverFile(HostFile file) {
  ItemReader reader;
  reader.file = file;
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
      Keep(item, byte);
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
      if (!IsBlank(byte) || item->text.size() < kMaxItemLength) Keep(item, byte);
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
