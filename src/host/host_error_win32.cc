/*
 * Asks Windows for the text of a system error code and returns it as UTF-8, or the bare number
 * when Windows has none.
 */
#include <windows.h>

#include "host/host_error.h"
#include "host/wide_text_win32.h"

std::string SystemReason(int errorNumber) {
  DWORD code = static_cast<DWORD>(errorNumber);
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0) return "system error " + std::to_string(code);
  std::wstring message(text, length);
  LocalFree(text);
  // System messages end in a full stop and a line break, which would split the report line.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  return Utf8Of(message);
}
