#include "host/terminal.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/wide_text_win32.h"

namespace {

// The console's attributes as the program found them: the colours put back
// at the end, and the background every colour of the program is shown on.
struct Console {
  HANDLE output = INVALID_HANDLE_VALUE;
  bool isConsole = false;
  WORD original = 0;
};

const Console& TheConsole() {
  static const Console console = [] {
    Console found;
    found.output = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (found.output != nullptr && found.output != INVALID_HANDLE_VALUE &&
        GetConsoleScreenBufferInfo(found.output, &info)) {
      found.isConsole = true;
      found.original = info.wAttributes;
    }
    return found;
  }();
  return console;
}

// Console calls act at once; they wait here until TerminalFlush, as the
// POSIX layer's control sequences do.
struct Step {
  enum Kind { kClear, kLocate, kColour, kText } kind = kText;
  int row = 0, column = 0;
  WORD attributes = 0;
  std::wstring text;
};

std::vector<Step> pending;

void Clear(const Console& console) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console.output, &info)) return;
  // The whole buffer, as the cls command clears it, in the colours found.
  DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  DWORD done;
  FillConsoleOutputCharacterW(console.output, L' ', cells, COORD{0, 0}, &done);
  FillConsoleOutputAttribute(console.output, console.original, cells, COORD{0, 0}, &done);
  SetConsoleCursorPosition(console.output, COORD{0, 0});
}

void WriteText(HANDLE console, const std::wstring& text) {
  const wchar_t* rest = text.data();
  DWORD left = static_cast<DWORD>(text.size());
  while (left > 0) {
    DWORD put = 0;
    if (!WriteConsoleW(console, rest, left, &put, nullptr) || put == 0) return;
    rest += put;
    left -= put;
  }
}

// Plain UTF-8 text to a standard handle: a console shows it as UTF-16, a
// file or pipe gets the bytes with each line end as CR LF, as a Windows
// reader (Notepad, type, a mail of the log) expects it.
void WritePlain(DWORD standardHandle, std::string_view utf8) {
  HANDLE output = GetStdHandle(standardHandle);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
  DWORD mode;
  if (GetConsoleMode(output, &mode)) {
    WriteText(output, WideName(utf8));
    return;
  }
  std::string lines;
  for (char c : utf8) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  utf8 = lines;
  while (!utf8.empty()) {
    DWORD put = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(utf8.size(), 1 << 20));
    // A reader that went away must not end the purge half-way: a failed
    // write only ends the output.
    if (!WriteFile(output, utf8.data(), want, &put, nullptr) || put == 0) return;
    utf8.remove_prefix(put);
  }
}

}  // namespace

OutputKind FindOutputKind() {
  // TERM means nothing to a Windows console: the console's own calls draw it.
  const Console& console = TheConsole();
  if (!console.isConsole) return OutputKind::kNoTerminal;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(console.output, &info) &&
      (info.srWindow.Right - info.srWindow.Left + 1 < 80 ||
       info.srWindow.Bottom - info.srWindow.Top + 1 < 25))
    return OutputKind::kPlainTerminal;
  const char* noColour = std::getenv("NO_COLOR");
  if (noColour != nullptr && *noColour != '\0') return OutputKind::kScreenWithoutColour;
  return OutputKind::kScreen;
}

void TerminalClear() {
  Step step;
  step.kind = Step::kClear;
  pending.push_back(step);
}

void TerminalLocate(int row, int column) {
  Step step;
  step.kind = Step::kLocate;
  step.row = row;
  step.column = column;
  pending.push_back(step);
}

void TerminalSetColour(int colour) {
  // The PC palette's indices are the console's own foreground attributes
  // (blue 1, green 2, red 4, intensity 8); the background stays as found.
  WORD original = TheConsole().original;
  Step step;
  step.kind = Step::kColour;
  step.attributes = colour == kTerminalColour
                        ? original
                        : static_cast<WORD>((original & ~WORD{0x0F}) | (colour & 0x0F));
  pending.push_back(step);
}

void TerminalWrite(std::string_view utf8) {
  if (pending.empty() || pending.back().kind != Step::kText) pending.emplace_back();
  pending.back().text += WideName(utf8);
}

void TerminalFlush() {
  const Console& console = TheConsole();
  if (console.isConsole) {
    for (const Step& step : pending) {
      switch (step.kind) {
        case Step::kClear: Clear(console); break;
        case Step::kLocate:
          SetConsoleCursorPosition(console.output, COORD{static_cast<SHORT>(step.column - 1),
                                                         static_cast<SHORT>(step.row - 1)});
          break;
        case Step::kColour: SetConsoleTextAttribute(console.output, step.attributes); break;
        case Step::kText: WriteText(console.output, step.text); break;
      }
    }
  }
  pending.clear();
}

void TerminalRestore() {
  TerminalFlush();
  TerminalRestoreAtOnce();
}

void TerminalRestoreAtOnce() {
  if (TheConsole().isConsole) SetConsoleTextAttribute(TheConsole().output, TheConsole().original);
}

void WritePlainOutput(std::string_view text) { WritePlain(STD_OUTPUT_HANDLE, text); }

void WriteErrorOutput(std::string_view text) { WritePlain(STD_ERROR_HANDLE, text); }

bool ErrorIsTheOutputTerminal() {
  // A process has one console at most: both handles on a console are on it.
  DWORD mode;
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  return TheConsole().isConsole && error != nullptr && error != INVALID_HANDLE_VALUE &&
         GetConsoleMode(error, &mode);
}

bool IsJournalStream(StandardStream) { return false; }
