#pragma once

#include <string_view>

// Where the screen goes: a terminal (on POSIX one that understands control
// sequences; on Windows the console, driven by its own calls and given
// UTF-16), or a log or pipe that gets plain text. Positions are 1-based;
// colours are PC text-palette indices 0-15, or kTerminalColour for the
// terminal's own.

constexpr int kTerminalColour = -1;

// What standard output is, as far as the screen is concerned.
enum class OutputKind {
  kNoTerminal,           // a file or pipe, such as a scheduler's log
  kPlainTerminal,        // a terminal that cannot show the 80x25 screen: fewer than
                         // 80 columns or 25 rows, or (POSIX) TERM unset, empty or
                         // "dumb"; one that tells no size counts as large enough
  kScreen,               // a terminal that shows it, in colour
  kScreenWithoutColour,  // the same, NO_COLOR set and not empty: no colour
};

// Asked of the terminal and the environment when called: once, at start.
OutputKind FindOutputKind();

// Terminal output, buffered until TerminalFlush.
void TerminalClear();
void TerminalLocate(int row, int column);
void TerminalSetColour(int colour);
void TerminalWrite(std::string_view utf8);
void TerminalFlush();

// Puts the terminal's own attributes back. TerminalRestoreAtOnce does it
// with one system call and nothing else, for the handler of a signal that
// ends the process at once (host/process.h).
void TerminalRestore();
void TerminalRestoreAtOnce();

// Plain text for a log or pipe: written as it is, no control sequences.
// (Windows: a file or pipe gets each line end as CR LF.)
void WritePlainOutput(std::string_view text);

// Plain UTF-8 text for standard error, written as it is. A standard error
// that is closed, full or gone is no reason to end the run differently:
// what cannot be written is dropped. (Windows: a console gets the text as
// UTF-16, anything else the bytes, each line end as CR LF.)
void WriteErrorOutput(std::string_view text);

// Whether standard error is the very terminal standard output is, so that a
// line written on both would show twice on one screen.
bool ErrorIsTheOutputTerminal();

// Whether a standard stream is the journal's: JOURNAL_STREAM, which the
// service manager sets, names "DEVICE:INODE" of the stream it connected, and
// the descriptor is that file. (Windows: never.)
enum class StandardStream { kOutput, kError };
bool IsJournalStream(StandardStream stream);
