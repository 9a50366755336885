#pragma once

#include <string>
#include <string_view>

// How a text of bytes lands on the screen, one character per cell.
// The program's own texts are code page 437; names from the host (the
// configuration's name, paths read from it) may be UTF-8. A text that is
// valid UTF-8 without C1 control characters is read as UTF-8; any other text
// is read byte by byte as code page 437. Either way a control character
// (below 0x20, and 0x7F) becomes its code page 437 glyph, so nothing in a
// name can steer the terminal.
std::u32string ToScreenCharacters(std::string_view text);

void AppendUtf8(char32_t character, std::string* out);
