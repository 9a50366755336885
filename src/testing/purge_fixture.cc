/*
 * Builds a purge directory's files from rows of code and date. RecordOf turns a row into a
 * fixed-width record, MasterOf joins the records' bytes in row order with nothing between them,
 * and LayPurge writes that master and the configuration that points at it.
 */
#include "testing/purge_fixture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

const std::string kFiveItems = "Swapwell\r\nHead office\r\n1\r\nMON-FRI\r\n0300\r\n";

MasterRecord RecordOf(const Row& row) {
  MasterRecord record;
  std::string filler = row.text.empty() ? row.code + "/" + row.date : row.text;
  // Repeats the text across the field and cuts it at the width: "AB/1" in six bytes gives
  // "AB/1AB". Empty text gives spaces, as a remainder by size 0 is undefined.
  auto fill = [&](char* field, size_t width, const std::string& text) {
    for (size_t i = 0; i < width; ++i) field[i] = text.empty() ? ' ' : text[i % text.size()];
  };
  // Spaces go in first, so a short text is padded, a long one is cut at the width, and no NUL is
  // added.
  auto exact = [](char* field, size_t width, const std::string& text) {
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
  };
  fill(record.text1, kText1Width, filler);
  exact(record.code, kCodeWidth, row.code);
  fill(record.text2, kText2Width, filler);
  fill(record.text3, kText3Width, filler);
  fill(record.text4, kText4Width, filler);
  fill(record.text5, kText5Width, filler);
  exact(record.date, kDateWidth, row.date);
  return record;
}

std::string RecordBytes(const MasterRecord& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

std::string MasterOf(const std::vector<Row>& rows) {
  std::string bytes;
  for (const Row& row : rows) bytes += RecordBytes(RecordOf(row));
  return bytes;
}

RecordFile OpenRecords(const std::string& path, OpenMode mode) {
  HostFile file;
  std::string reason;
  EXPECT_TRUE(OpenFile(path, mode, &file, &reason)) << path << ": " << reason;
  return RecordFileOn(file, path, path);
}

std::string WriteConfig(const std::string& dir, const std::string& dataDirectory) {
  std::string path = dir + "/SWAPWELL.CFG";
  WriteBytes(path, kFiveItems + dataDirectory + "\r\n");
  return path;
}

void LayPurge(const TempDir& dir, const std::string& master) {
  // A DATA already there is accepted, but `dir` itself must exist.
  std::filesystem::create_directory(dir.File("DATA"));
  WriteBytes(dir.File("DATA/SWAPWELL.DAT"), master);
  WriteConfig(dir.path, "DATA\\");
}
