// Puts any bytes through ToScreenCharacters and checks that nothing that can
// steer a terminal comes out, and that the characters written as UTF-8 read
// back as the same characters.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "screen/screen_text.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "screen text: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::u32string shown = ToScreenCharacters(text);
  Require(shown.size() <= text.size(), "more characters than bytes");
  std::string utf8;
  for (char32_t c : shown) {
    Require(c >= 0x20 && c != 0x7F && (c < 0x80 || c > 0x9F), "a control character");
    Require(c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF), "no Unicode character");
    AppendUtf8(c, &utf8);
  }
  // Valid UTF-8 without control characters is read as UTF-8, so what is
  // written must be read back character for character.
  Require(ToScreenCharacters(utf8) == shown, "written UTF-8 that does not read back");
  return 0;
}
