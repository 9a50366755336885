#include "config/item_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/purge_fixture.h"

namespace {

// Every item of the text, until the reader finds the end; an item that is
// too long is shown with a trailing "+".
std::vector<std::string> Items(ItemReader reader) {
  std::vector<std::string> items;
  ConfigItem item;
  std::string reason;
  while (ReadItem(reader, &item, &reason) == ItemRead::kItem)
    items.push_back(item.text + (item.tooLong ? "+" : ""));
  return items;
}

using List = std::vector<std::string>;

struct Case {
  std::string text;
  List items;
};

const Case kCases[] = {
    // Separators: commas and every form of line end; each ends one item.
    {"a\r\nb\r\n", {"a", "b"}},
    {"a\nb\rc\r\nd", {"a", "b", "c", "d"}},
    {"a,b,c\r\n", {"a", "b", "c"}},
    {"a,\r\n", {"a", ""}},
    {"a,", {"a"}},
    {"\r\n\r\nC:\\DATA\\\r\n", {"", "", "C:\\DATA\\"}},
    {"a\n\rb", {"a", "", "b"}},  // LF then a lone CR: two line ends
    // Blanks and tabs around an unquoted item are dropped, not inside it.
    {"  C:\\MY DATA\\ \t\r\n", {"C:\\MY DATA\\"}},
    {" \t ,x", {"", "x"}},
    // Quotes: taken as written up to the closing quote, commas included.
    {"\"a, b\"\r\nc", {"a, b", "c"}},
    {"  \" padded \"  ,x", {" padded ", "x"}},
    {"\"q\"junk,next", {"q", "next"}},
    {"\"open, to the line end\r\nnext", {"open, to the line end", "next"}},
    {"ab\"c\"d", {"ab\"c\"d"}},  // a quote inside an item is just a character
    {"\"\"", {""}},
    // The end of the file.
    {"", {}},
    {"a\r\n", {"a"}},
    {"a\r\n\x1A"
     "b\r\n",
     {"a"}},
    {"a\x1A", {"a"}},
    {std::string("n\0l,x", 5), {std::string("n\0l", 3), "x"}},
    // Long items keep their first kMaxItemLength bytes.
    {std::string(kMaxItemLength, 'x') + ",y", {std::string(kMaxItemLength, 'x'), "y"}},
    {std::string(kMaxItemLength + 1, 'x') + ",y", {std::string(kMaxItemLength, 'x') + "+", "y"}},
    // Blanks after an item are no part of it, however many; blanks inside
    // it are.
    {"C:\\DATA\\" + std::string(kMaxItemLength, ' ') + "\r\nx", {"C:\\DATA\\", "x"}},
    {std::string(kMaxItemLength - 1, 'x') + "  y", {std::string(kMaxItemLength - 1, 'x') + " +"}},
    // A CR LF split by a refill of a whole chunk is still one line end.
    {std::string(kItemChunk - 1, 'a') + "\r\nb", {std::string(kMaxItemLength, 'a'), "b"}},
};

// However few bytes each refill gets, the items are the same: a line end,
// a quote or an item split between refills is read as one.
TEST(ItemReaderTest, ReadsItemsFromBytesHandedOverInChunksOfAnySize) {
  for (size_t chunk : {kItemChunk, size_t{1}, size_t{2}, size_t{3}, size_t{1000}}) {
    for (const Case& c : kCases) {
      EXPECT_EQ(Items(ItemReaderOverBytes(c.text, chunk)), c.items)
          << "chunks of " << chunk << ", text: " << c.text;
    }
  }
}

TEST(ItemReaderTest, ReadsTheSameItemsFromAFileAcrossItsBufferRefills) {
  TempDir dir;
  for (const Case& c : kCases) {
    WriteBytes(dir.File("items.cfg"), c.text);
    HostFile file;
    std::string reason;
    ASSERT_TRUE(OpenFile(dir.File("items.cfg"), OpenMode::kReadOnly, &file, &reason));
    EXPECT_EQ(Items(ItemReaderOverFile(file)), c.items) << "text: " << c.text;
    CloseFile(&file, &reason);
  }
}

TEST(ItemReaderTest, AFileThatCannotBeReadFailsWithTheSystemsReason) {
  TempDir dir;
  HostFile directory;
  std::string reason;
  // POSIX opens a directory and fails at the read; Windows refuses to open
  // one at all (src/host/disk_win32_test.cc shows its failed reads).
  if (!OpenFile(dir.path, OpenMode::kReadOnly, &directory, &reason))
    GTEST_SKIP() << "this host opens no directory as a file: " << reason;
  ItemReader reader = ItemReaderOverFile(directory);
  ConfigItem item;
  EXPECT_EQ(ReadItem(reader, &item, &reason), ItemRead::kFailed);
  EXPECT_EQ(reason, "Is a directory");
  CloseFile(&directory, &reason);
}

}  // namespace
