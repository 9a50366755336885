/*
 * Converts between byte strings and UTF-16 through the Windows calls, running each conversion
 * twice: once to measure, once to fill a buffer of that size.
 */
#include "host/wide_text_win32.h"

#include <windows.h>

namespace {

constexpr UINT kCodePage437 = 437;

bool Convert(UINT codePage, DWORD flags, std::string_view bytes, std::wstring* wide) {
  wide->clear();
  // MultiByteToWideChar fails on a zero length, so empty input must succeed here.
  if (bytes.empty()) return true;
  int length = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()),
                                   nullptr, 0);
  if (length <= 0) return false;
  wide->resize(length);
  return MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()),
                             wide->data(), length) == length;
}

}  // namespace

std::wstring WideName(std::string_view bytes) {
  std::wstring wide;
  // The strict flag makes a byte such as a lone 0x82 fail instead of becoming U+FFFD; code page
  // 437 then reads it as é.
  if (!Convert(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, &wide)) Convert(kCodePage437, 0, bytes, &wide);
  return wide;
}

std::string Utf8Of(std::wstring_view wide) {
  if (wide.empty()) return "";
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string utf8(length > 0 ? length : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length,
                      nullptr, nullptr);
  return utf8;
}
