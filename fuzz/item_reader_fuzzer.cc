// Reads any bytes as a configuration file, item by item to the end, from
// memory, and checks each item against the rules in config/item_reader.h.
// Two bytes lead the file's own, so that short inputs reach what long files
// meet: the first is how many bytes each refill of the reader's buffer gets
// (1 to 255; 0 for a whole chunk, as a file's reads give them), the second
// the longest item it keeps (1 to 255; 0 for kMaxItemLength).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/item_reader.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "item reader: %s\n", what);
  std::abort();
}

struct StatedItem {
  std::string_view text;  // whole, however long
  bool quoted = false;
};

// The item of `text` that starts at `*at`, as the rules in item_reader.h
// state them with no length limit; moves `*at` past its separator. `text`
// ends before any 0x1A.
StatedItem NextStatedItem(std::string_view text, size_t* at) {
  auto upTo = [&](std::string_view stops, size_t from) {
    size_t stop = text.find_first_of(stops, from);
    return stop == std::string_view::npos ? text.size() : stop;
  };
  size_t i = *at;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  StatedItem item;
  if (i < text.size() && text[i] == '"') {
    size_t close = upTo("\"\r\n", i + 1);
    item.text = text.substr(i + 1, close - i - 1);
    item.quoted = true;
    i = upTo(",\r\n", close);
  } else {
    size_t end = upTo(",\r\n", i);
    item.text = text.substr(i, end - i);
    item.text = item.text.substr(0, item.text.find_last_not_of(" \t") + 1);
    i = end;
  }
  if (i < text.size()) i += text.compare(i, 2, "\r\n") == 0 ? 2 : 1;
  *at = i;
  return item;
}

// Reads every item until the reader finds the end, and checks each against
// the item as stated.
void ReadToTheEnd(ItemReader& reader, std::string_view text) {
  text = text.substr(0, text.find('\x1A'));
  size_t at = 0;  // where the next stated item starts
  ConfigItem item;
  std::string reason;
  for (;;) {
    ItemRead read = ReadItem(reader, &item, &reason);
    Require(read != ItemRead::kFailed, "a read failed");
    if (read == ItemRead::kEndOfFile) break;
    // Each stated item takes at least one byte: a reader that never finds
    // the end is caught here.
    Require(at < text.size(), "an item past the last one");
    StatedItem whole = NextStatedItem(text, &at);
    Require(item.text.size() <= reader.maxItemLength, "an item longer than the limit");
    Require(item.tooLong == (whole.text.size() > reader.maxItemLength),
            "too long although nothing was dropped, or the other way round");
    Require(item.tooLong ? whole.text.starts_with(item.text) : item.text == whole.text,
            "an item that is not as written");
    Require(item.text.find_first_of("\r\n") == std::string::npos, "a line end inside an item");
    Require(whole.quoted || item.text.find(',') == std::string::npos,
            "a comma inside an unquoted item");
  }
  Require(at == text.size(), "the end found before the last item");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  ItemReader reader = ItemReaderOverBytes(std::string(text), data[0] == 0 ? kItemChunk : data[0]);
  if (data[1] != 0) reader.maxItemLength = data[1];
  ReadToTheEnd(reader, text);
  return 0;
}
