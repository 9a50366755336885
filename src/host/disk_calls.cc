/*
 * Forwards each changing call to whatever entry `diskCalls` holds at that moment, so a swapped
 * entry takes effect from the next call on. ReadAt and WriteAt loop over the single calls until
 * the transfer is done. WriteAt's pieces pass through the table one by one, while reads go
 * straight to the host.
 */
#include "host/disk_calls.h"

// The calls of the table, each through its entry, and the whole transfers
// over each host's single ones.

bool CreateNewFile(const HostDirectory& directory, const std::string& path, Hold hold,
                   HostFile* file, std::string* reason) {
  return diskCalls.createNewFile(directory, path, hold, file, reason);
}

// True doesn't promise an open file: on Linux, where the file system makes no nameless file, only
// the directory's permissions are checked and *file is left as it was.
bool CreateTrialFile(const HostDirectory& directory, const std::string& path, Hold hold,
                     HostFile* file, std::string* reason) {
  return diskCalls.createTrialFile(directory, path, hold, file, reason);
}

Nameless CreateNamelessFile(const HostDirectory& directory, const std::string& path, Hold hold,
                            HostFile* file, std::string* reason) {
  return diskCalls.createNamelessFile(directory, path, hold, file, reason);
}

bool LinkNamelessFile(const HostDirectory& directory, HostFile file, const std::string& path,
                      std::string* reason) {
  return diskCalls.linkNamelessFile(directory, file, path, reason);
}

bool CopyOwnerAndMode(HostFile from, HostFile to, std::string* reason) {
  return diskCalls.copyOwnerAndMode(from, to, reason);
}

Renamed RenameFile(const HostDirectory& directory, HostFile file, const std::string& from,
                   const std::string& to, std::string* reason) {
  return diskCalls.renameFile(directory, file, from, to, reason);
}

InPlace PutInPlaceOf(const HostDirectory& directory, HostFile file, const std::string& from,
                     HostFile* replaced, const std::string& to, std::string* reason) {
  return diskCalls.putInPlaceOf(directory, file, from, replaced, to, reason);
}

bool RemoveFile(const HostDirectory& directory, HostFile file, const std::string& path,
                std::string* reason) {
  return diskCalls.removeFile(directory, file, path, reason);
}

int64_t WriteOnceAt(HostFile file, const char* buffer, int64_t size, int64_t offset,
                    int64_t* landedAt, std::string* reason) {
  return diskCalls.writeOnceAt(file, buffer, size, offset, landedAt, reason);
}

bool SyncFile(HostFile file, std::string* reason) { return diskCalls.syncFile(file, reason); }

bool SyncDirectoryOf(const HostDirectory& directory, const std::string& path, std::string* reason) {
  return diskCalls.syncDirectoryOf(directory, path, reason);
}

bool CutFileBack(HostFile file, int64_t length, std::string* reason) {
  return diskCalls.cutFileBack(file, length, reason);
}

// Returns fewer bytes than `size` only when the file ends first; after a failure it returns -1,
// even if earlier pieces already filled part of the buffer.
int64_t ReadAt(HostFile file, void* buffer, int64_t size, int64_t offset, std::string* reason) {
  int64_t done = 0;
  while (done < size) {
    int64_t got =
        ReadOnceAt(file, static_cast<char*>(buffer) + done, size - done, offset + done, reason);
    if (got < 0) return -1;
    if (got == 0) break;
    done += got;
  }
  return done;
}

// Adds to *landed without clearing it. On failure the ranges of the pieces written before stay
// there, so the caller can tell what reached the file.
bool WriteAt(HostFile file, const void* buffer, int64_t size, int64_t offset, std::string* reason,
             ByteRanges* landed) {
  for (int64_t done = 0; done < size;) {
    int64_t at = offset + done;
    int64_t put = WriteOnceAt(file, static_cast<const char*>(buffer) + done, size - done,
                              offset + done, &at, reason);
    if (put < 0) return false;
    done += put;
    if (landed == nullptr) continue;
    // Ranges are half open, so a piece that starts at the last one's `to` extends it. Appending
    // 100 bytes at 500 as 60 and 40 gives {500, 600}; if another program's 10 bytes come between,
    // {500, 560} and {570, 610}.
    if (!landed->empty() && landed->back().to == at)
      landed->back().to = at + put;
    else
      landed->push_back({at, at + put});
  }
  return true;
}
