/*
 * Builds whole transfers out of single ones, which may move fewer bytes than asked, by going on
 * from where the last one stopped.
 */
#include "host/disk.h"

#include "host/disk_transfer.h"

int64_t ReadAt(HostFile file, void* buffer, int64_t size, int64_t offset, std::string* reason) {
  int64_t done = 0;
  while (done < size) {
    int64_t got =
        ReadOnceAt(file, static_cast<char*>(buffer) + done, size - done, offset + done, reason);
    if (got < 0) return -1;
    // The end of the file is no failure: the caller gets the shorter count.
    if (got == 0) break;
    done += got;
  }
  return done;
}

bool WriteAt(HostFile file, const void* buffer, int64_t size, int64_t offset, std::string* reason,
             ByteRanges* landed) {
  for (int64_t done = 0; done < size;) {
    int64_t at = offset + done;
    int64_t put = WriteOnceAt(file, static_cast<const char*>(buffer) + done, size - done,
                              offset + done, &at, reason);
    if (put < 0) return false;
    done += put;
    if (landed == nullptr) continue;
    // Writes of 10 bytes at 100 and 5 at 110 give one range, 100 to 115; had the second landed at
    // 130, it would start its own, 130 to 135. The list isn't cleared first, so a later call can
    // extend its last range.
    if (!landed->empty() && landed->back().to == at)
      landed->back().to = at + put;
    else
      landed->push_back({at, at + put});
  }
  return true;
}
