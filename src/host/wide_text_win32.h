#pragma once

#include <string>
#include <string_view>

// The program's bytes and Windows' UTF-16, for the Windows host files only.
//
// A name from the configuration or the command line is read as UTF-8 when
// its bytes are valid UTF-8, else as code page 437: the code page the
// program's own texts are in and the one the screen shows such a name in
// (screen_text.h), and the one DOS wrote the old configuration files and
// the names on their disks in. So what the operator sees on the screen is
// the name that is opened.
std::wstring WideName(std::string_view bytes);

// Text from Windows (messages, the command line) as UTF-8. A lone surrogate
// becomes U+FFFD.
std::string Utf8Of(std::wstring_view wide);
