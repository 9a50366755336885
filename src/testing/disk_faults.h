#pragma once

// One disk call failing in this process, on either host, through the disk's
// table of calls (host/disk_calls.h, which names them: DiskCall): while a
// DiskFault lives, the nth call (from 1) of its kind fails with
// kInjectedReason, and every other call is the host's own (or is refused,
// below). A write fails having written nothing; a rename or a put in place
// fails having renamed nothing. Faults of different calls may live at once
// (each made after and gone before the ones before it).

#include <iosfwd>

#include "host/disk_calls.h"

constexpr char kInjectedReason[] = "Input/output error";

// How the nth call fails: with kInjectedReason, or refused as by a host
// that has no such step (CreateNamelessFile: kNotOffered; PutInPlaceOf:
// kNotOffered; the others fail as with kFailed).
enum class Refusal { kFailed, kNotOffered };

class DiskFault {
 public:
  DiskFault(DiskCall call, int nth, Refusal refusal = Refusal::kFailed);
  ~DiskFault();
  DiskFault(const DiskFault&) = delete;
  DiskFault& operator=(const DiskFault&) = delete;

 private:
  DiskCalls saved;
};

// A call as a test's failure names it: its function's name.
void PrintTo(DiskCall call, std::ostream* out);
