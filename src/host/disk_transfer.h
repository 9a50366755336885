#pragma once

#include <cstdint>
#include <string>

#include "host/disk.h"

// One read or write call of the host, which may move fewer bytes than asked
// (at most `size`). disk.cc repeats them until a whole transfer is done;
// nothing else calls them.

// The number of bytes read, 0 at the end of the file, or -1.
int64_t ReadOnceAt(HostFile file, char* buffer, int64_t size, int64_t offset, std::string* reason);

// The number of bytes written (more than 0), or -1; *landedAt is where
// they begin: `offset`, or the file's end as the write found it on a file
// open for writing at its end.
int64_t WriteOnceAt(HostFile file, const char* buffer, int64_t size, int64_t offset,
                    int64_t* landedAt, std::string* reason);
