#pragma once

#include <string>

// The process the run is: its standard descriptors and the signals that ask
// it to stop.

// Opens each of standard input, output and error that the process was
// started without on the null device, so that no file the run opens can
// take its place and receive the screen. (Windows has no such numbers.)
void OpenMissingStandardStreams();

// From now on an interrupt, a termination or a hangup (Windows: Ctrl-C,
// Ctrl-Break, the console closing) asks the run to stop: it is noted, and
// the run stops at its next safe point (StopSignal). A signal that the
// process was started with ignored (nohup) stays ignored.
void WatchStopSignals();

// The first signal that asked the run to stop, or 0.
int StopSignal();

// How the operator knows it: "SIGTERM" (Windows: "Ctrl-C").
std::string SignalName(int signal);

// Ends the process as `signal` would have ended it, so that a shell sees
// 128 + its number (Windows: the exit code STATUS_CONTROL_C_EXIT).
[[noreturn]] void EndBySignal(int signal);

// The exit status a shell shows for that end: 128 + the signal's number
// (Windows: STATUS_CONTROL_C_EXIT as cmd's %ERRORLEVEL% shows it).
int ShellStatusOfSignal(int signal);
