/*
 * Turns a byte string into screen characters and encodes characters back to UTF-8.
 * ToScreenCharacters tries the whole text as strict UTF-8 first; one bad sequence sends every byte
 * through the code page 437 table instead. AppendUtf8 is the way back out, one character per call.
 */
#include "screen/screen_text.h"

#include "screen/code_page_437.h"

namespace {

// Decodes strict UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF); false when the text is not that.
bool DecodeUtf8(std::string_view text, std::u32string* out) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = text[i];
    int length;
    char32_t value;
    if (lead < 0x80) {
      length = 1, value = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, value = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails here, before its missing bytes are read.
    if (i + length > text.size()) return false;
    for (int k = 1; k < length; ++k) {
      unsigned char next = text[i + k];
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29 = 0xE9.
      value = (value << 6) | (next & 0x3F);
    }
    // Indexed by sequence length: E0 80 AF decodes to 0x2F, below 0x800, so it is refused as
    // overlong.
    static constexpr char32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ||
        (value >= 0x80 && value <= 0x9F))
      return false;
    out->push_back(value);
    i += length;
  }
  return true;
}

}  // namespace

std::u32string ToScreenCharacters(std::string_view text) {
  std::u32string characters;
  if (!DecodeUtf8(text, &characters)) {
    // A failed decode leaves the characters read before the bad byte, which would otherwise appear
    // twice.
    characters.clear();
    for (unsigned char byte : text) characters.push_back(kCodePage437[byte]);
  }
  for (char32_t& c : characters) {
    if (c < 0x20 || c == 0x7F) c = kCodePage437[c];
  }
  return characters;
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+2554 gives E2, 95, 94.
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}
