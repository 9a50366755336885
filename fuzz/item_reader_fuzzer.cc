// Reads any bytes as a configuration file, item by item to the end, from
// memory and from a file, and checks each item against the rules in
// config/item_reader.h.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/disk.h"
#include "config/item_reader.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "item reader: %s\n", what);
  std::abort();
}

struct StatedItem {
  std::string text;  // whole, however long
  bool quoted = false;
};

// The items of `text` as the rules in item_reader.h state them, with no
// length limit.
std::vector<StatedItem> StatedItems(std::string_view text) {
  text = text.substr(0, text.find('\x1A'));
  auto upTo = [&](std::string_view stops, size_t from) {
    size_t at = text.find_first_of(stops, from);
    return at == std::string_view::npos ? text.size() : at;
  };
  std::vector<StatedItem> items;
  size_t i = 0;
  while (i < text.size()) {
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
      item.text.erase(item.text.find_last_not_of(" \t") + 1);
      i = end;
    }
    if (i < text.size()) i += text.compare(i, 2, "\r\n") == 0 ? 2 : 1;
    items.push_back(item);
  }
  return items;
}

// Every item the reader gives until it finds the end; checks what must hold
// of each one.
std::vector<ConfigItem> ReadToTheEnd(ItemReader reader, const std::vector<StatedItem>& stated,
                                     size_t inputSize) {
  std::vector<ConfigItem> items;
  ConfigItem item;
  std::string reason;
  for (;;) {
    // Each item takes at least one byte, so the reader must reach the end.
    Require(items.size() <= inputSize, "more items than bytes");
    ItemRead read = ReadItem(reader, &item, &reason);
    Require(read != ItemRead::kFailed, "a read failed");
    if (read == ItemRead::kEndOfFile) break;
    Require(items.size() < stated.size(), "an item past the last one");
    const StatedItem& whole = stated[items.size()];
    Require(item.text.size() <= kMaxItemLength, "an item longer than kMaxItemLength");
    Require(item.tooLong == (whole.text.size() > kMaxItemLength),
            "too long although nothing was dropped, or the other way round");
    Require(item.tooLong ? whole.text.starts_with(item.text) : item.text == whole.text,
            "an item that is not as written");
    Require(item.text.find_first_of("\r\n") == std::string::npos, "a line end inside an item");
    Require(whole.quoted || item.text.find(',') == std::string::npos,
            "a comma inside an unquoted item");
    items.push_back(item);
  }
  Require(items.size() == stated.size(), "the end found before the last item");
  return items;
}

// The file that each input is written to, so that the reader also meets it
// through its buffer refills.
HostFile InputFile() {
  static int descriptor = memfd_create("item_reader_fuzzer", 0);
  Require(descriptor >= 0, "no file for the input");
  return HostFile{descriptor};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<StatedItem> stated = StatedItems(text);
  std::vector<ConfigItem> fromText = ReadToTheEnd(ItemReaderOverText(text), stated, size);

  HostFile file = InputFile();
  std::string reason;
  Require(ftruncate(static_cast<int>(file.handle), 0) == 0 &&
              WriteAt(file, data, static_cast<int64_t>(size), 0, &reason),
          "the input cannot be written to its file");
  std::vector<ConfigItem> fromFile = ReadToTheEnd(ItemReaderOverFile(file), stated, size);
  for (size_t i = 0; i < fromText.size(); ++i) {
    Require(fromFile[i].text == fromText[i].text && fromFile[i].tooLong == fromText[i].tooLong,
            "a file gives other items than the same text in memory");
  }
  return 0;
}
