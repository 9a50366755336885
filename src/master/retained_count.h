#pragma once

#include <cstdint>
#include <cstring>

#include "master/date_key.h"
#include "master/master_record.h"

// 1 when the record stays, else 0: it is not vacant (its code is not
// exactly "00000") and it is dated today or later (DatedTodayOrLater). Both
// tests are made and joined without a branch, for the purge's own loop.
inline int64_t Retained(const MasterRecord& record, const DateCutoff& cutoff) {
  uint32_t code4;
  std::memcpy(&code4, record.code, sizeof code4);
  uint32_t zeros4;
  std::memcpy(&zeros4, "0000", sizeof zeros4);
  int64_t occupied = ((code4 ^ zeros4) | static_cast<uint32_t>(record.code[4] ^ '0')) != 0 ? 1 : 0;
  return occupied & (DatedTodayOrLater(record.date, cutoff) ? 1 : 0);
}

// What a check counts of `count` records: how many Retained keeps, the
// same number, by the quickest way of counting this machine has.
int64_t RetainedAmong(const MasterRecord* records, int64_t count, const DateCutoff& cutoff);

// The ways of counting, each giving RetainedAmong's number: plain 64-bit
// arithmetic a record at a time (any machine), x86-64's 128-bit vectors
// two records at a time (every x86-64 has them), and its 256-bit ones four
// at a time where the processor has them (not on Windows, whose compilers
// here do not align the stack for them). For the tests that hold each way
// to Retained.
enum class CountWay { kScalar, kPairs, kFours };
bool HasCountWay(CountWay way);
int64_t RetainedAmongBy(CountWay way, const MasterRecord* records, int64_t count,
                        const DateCutoff& cutoff);
