#pragma once

#include <cstddef>
#include <cstdint>

// One record of SWAPWELL.DAT: 284 bytes, seven fixed-width text fields, no
// header, separator or trailer in the file. Record n (from 1) occupies bytes
// (n - 1) * 284 up to n * 284. Only `code` and `date` mean anything to the
// purge; every byte is copied unchanged.

constexpr size_t kText1Width = 50;
constexpr size_t kCodeWidth = 5;  // "00000" marks a vacant record
constexpr size_t kText2Width = 60;
constexpr size_t kText3Width = 60;
constexpr size_t kText4Width = 60;
constexpr size_t kText5Width = 41;
constexpr size_t kDateWidth = 8;  // MM?DD?YY; the two separators are never read

struct MasterRecord {
  char text1[kText1Width];
  char code[kCodeWidth];
  char text2[kText2Width];
  char text3[kText3Width];
  char text4[kText4Width];
  char text5[kText5Width];
  char date[kDateWidth];
};

constexpr size_t kRecordLength = 284;
constexpr int64_t kRecordBytes = kRecordLength;  // the same, for file offsets and lengths
static_assert(sizeof(MasterRecord) == kRecordLength);
static_assert(offsetof(MasterRecord, code) == 50);
static_assert(offsetof(MasterRecord, text2) == 55);
static_assert(offsetof(MasterRecord, text3) == 115);
static_assert(offsetof(MasterRecord, text4) == 175);
static_assert(offsetof(MasterRecord, text5) == 235);
static_assert(offsetof(MasterRecord, date) == 276);
