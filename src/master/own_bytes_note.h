#pragma once

#include <cstdint>
#include <string>

#include "host/disk.h"

// Which bytes of a new master are the run's own, noted with the backup when
// a stop leaves the new master under the master's name beside it, so that
// a recovery tells them from what another program added since and never
// guesses (master/recovery.h). A note of the host's (host/disk.h, SetNote),
// named kOwnBytesNote, of 48 + 16 * N bytes, each number little-endian:
//
//   0  "SWOB"            the form's tag
//   4  u32 1             its version
//   8  u64 device        the new master's identity (FileIdentity)
//  16  u64 inode
//  24  i64 born
//  32  i64 old length    the old master's length, the bytes of the backup
//                        that are the old master
//  40  u32 N             how many ranges follow, 0 to kMostOwnRanges
//  44  u32 0
//  48  N times u64 from, u64 to: the run's own bytes, in order, apart
//
// Bytes of any other form, or ranges out of order, are no note.
constexpr const char* kOwnBytesNote = kRunNote;
constexpr size_t kMostOwnRanges = 8;

struct OwnBytes {
  FileIdentity newMaster;
  int64_t oldMasterLength = 0;
  ByteRanges own;
  bool operator==(const OwnBytes&) const = default;
};

std::string OwnBytesNoteOf(const OwnBytes& noted);
bool OwnBytesFromNote(const std::string& note, OwnBytes* noted);
