#pragma once

#include <cstdint>
#include <string>

// The file system, as narrow as the program needs it. Paths are host paths
// (host_path.h). Every call that can fail returns false (or -1) and puts the
// system's reason into *reason.

// True when a regular file (not a directory) of that name exists.
bool IsRegularFile(const std::string& path);

bool FileLength(const std::string& path, int64_t* length, std::string* reason);

// Fails, changing nothing, when a file of the new name already exists.
bool RenameFile(const std::string& from, const std::string& to, std::string* reason);

bool RemoveFile(const std::string& path, std::string* reason);

// Flushes the directory that holds `path`, so that names made or removed in
// it survive a power loss. (On Windows the file system journals names
// itself, and there is nothing to flush.)
bool SyncDirectoryOf(const std::string& path, std::string* reason);

struct HostFile {
  intptr_t handle = -1;
};

enum class OpenMode { kReadOnly, kReadWrite };

bool OpenFile(const std::string& path, OpenMode mode, HostFile* file,
              std::string* reason);

// Creates an empty file under a name that must be free, open for writing.
bool CreateNewFile(const std::string& path, HostFile* file, std::string* reason);

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
// Returns the number of bytes read, or -1.
int64_t ReadAt(HostFile file, void* buffer, int64_t size, int64_t offset,
               std::string* reason);

// Writes all `size` bytes at `offset`.
bool WriteAt(HostFile file, const void* buffer, int64_t size, int64_t offset,
             std::string* reason);

// Asks the system to start writing those bytes to stable storage now,
// without waiting, so that SyncFile at the end waits only for the last of
// them. A hint: a write that then fails is reported by SyncFile.
void StartWriteBack(HostFile file, int64_t offset, int64_t size);

// Flushes the file's data to stable storage.
bool SyncFile(HostFile file, std::string* reason);

bool CloseFile(HostFile* file, std::string* reason);
