#pragma once

#include <cstdint>
#include <string>

#include "host/disk.h"

// The disk's seam for the tests, in their own process and on either host:
// the calls by which a run changes the data files (those of host/disk.h and
// disk_transfer.h named here) go through this table, whose entries are the
// host's own (disk_linux.cc, disk_win32.cc). A test swaps one entry for a
// while (testing/disk_faults.h), to have, say, the second flush fail, and
// calls the host's entry for every other call.
//
// A table, not an interface with a real disk and a fake one: the program
// needs no second disk, its callers use the free functions of host/disk.h
// directly, and what a test wants is the real disk with one call failing,
// so that the files are then as the host leaves them. A table changes no
// caller and no signature; the fault interposer (LD_PRELOAD) stays for the
// proof of the shipped program on real kernels.
struct DiskCalls {
  bool (*createNewFile)(const HostDirectory& directory, const std::string& path, Hold hold,
                        HostFile* file, std::string* reason);
  bool (*createTrialFile)(const HostDirectory& directory, const std::string& path, Hold hold,
                          HostFile* file, std::string* reason);
  Nameless (*createNamelessFile)(const HostDirectory& directory, const std::string& path, Hold hold,
                                 HostFile* file, std::string* reason);
  bool (*linkNamelessFile)(const HostDirectory& directory, HostFile file, const std::string& path,
                           std::string* reason);
  bool (*copyOwnerAndMode)(HostFile from, HostFile to, std::string* reason);
  Renamed (*renameFile)(const HostDirectory& directory, HostFile file, const std::string& from,
                        const std::string& to, std::string* reason);
  InPlace (*putInPlaceOf)(const HostDirectory& directory, HostFile file, const std::string& from,
                          HostFile* replaced, const std::string& to, std::string* reason);
  bool (*removeFile)(const HostDirectory& directory, HostFile file, const std::string& path,
                     std::string* reason);
  int64_t (*writeOnceAt)(HostFile file, const char* buffer, int64_t size, int64_t offset,
                         int64_t* landedAt, std::string* reason);
  bool (*syncFile)(HostFile file, std::string* reason);
  bool (*syncDirectoryOf)(const HostDirectory& directory, const std::string& path,
                          std::string* reason);
  bool (*cutFileBack)(HostFile file, int64_t length, std::string* reason);
};

// What the calls go through; the host's own entries unless a test swapped one.
extern DiskCalls diskCalls;
