/*
 * Packs the run's own byte ranges and the new master's identity into a fixed head followed by 16
 * bytes per range, and reads them back. Reading checks the form before using any of it.
 */
#include "master/own_bytes_note.h"

namespace {

constexpr char kTag[] = "SWOB";
constexpr uint32_t kVersion = 1;
constexpr size_t kHeadBytes = 48;

void Put(std::string* bytes, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes->push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// Does no bounds check: callers must have tested the size first. The cast to unsigned char keeps
// bytes from 0x80 up from sign-extending over the higher ones.
uint64_t Get(const std::string& bytes, size_t at, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i)
    value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

}  // namespace

std::string OwnBytesNoteOf(const OwnBytes& noted) {
  std::string bytes(kTag, 4);
  Put(&bytes, kVersion, 4);
  Put(&bytes, noted.newMaster.device, 8);
  Put(&bytes, noted.newMaster.inode, 8);
  Put(&bytes, static_cast<uint64_t>(noted.newMaster.born), 8);
  Put(&bytes, static_cast<uint64_t>(noted.oldMasterLength), 8);
  Put(&bytes, noted.own.size(), 4);
  // Fills the head to 48 bytes; the reader insists on zero here.
  Put(&bytes, 0, 4);
  for (const ByteRange& range : noted.own) {
    Put(&bytes, static_cast<uint64_t>(range.from), 8);
    Put(&bytes, static_cast<uint64_t>(range.to), 8);
  }
  return bytes;
}

bool OwnBytesFromNote(const std::string& note, OwnBytes* noted) {
  if (note.size() < kHeadBytes || note.compare(0, 4, kTag) != 0 || Get(note, 4, 4) != kVersion ||
      Get(note, 44, 4) != 0)
    return false;
  uint64_t ranges = Get(note, 40, 4);
  // The exact size lets the loop read without further checks: two ranges need 80 bytes.
  if (ranges > kMostOwnRanges || note.size() != kHeadBytes + 16 * ranges) return false;
  // Decoded apart, so a refused note leaves `*noted` untouched.
  OwnBytes read;
  read.newMaster = {Get(note, 8, 8), Get(note, 16, 8), static_cast<int64_t>(Get(note, 24, 8))};
  read.oldMasterLength = static_cast<int64_t>(Get(note, 32, 8));
  if (read.oldMasterLength < 0) return false;
  int64_t end = 0;
  for (uint64_t i = 0; i < ranges; ++i) {
    ByteRange range{static_cast<int64_t>(Get(note, kHeadBytes + 16 * i, 8)),
                    static_cast<int64_t>(Get(note, kHeadBytes + 16 * i + 8, 8))};
    // Starting `end` at 0 refuses negative offsets too. After 0 to 284, a range from 200 is
    // refused as overlapping.
    if (range.from < end || range.to <= range.from) return false;
    end = range.to;
    read.own.push_back(range);
  }
  *noted = read;
  return true;
}
