#include "host/process.h"

#include <windows.h>

namespace {

// The console's events are numbered from 0 (Ctrl-C); a stop is that number
// plus one, so that 0 says no stop was asked for.
volatile LONG stopSignal = 0;

BOOL WINAPI NoteStop(DWORD event) {
  // Only a process run as a service, or by the scheduler as one, hears of a
  // logoff, and then of any user's: it is no reason to stop a purge.
  if (event == CTRL_LOGOFF_EVENT) return TRUE;
  InterlockedCompareExchange(&stopSignal, static_cast<LONG>(event) + 1, 0);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // The console is closing, or the session ends: Windows ends the process
  // as soon as this returns, so it waits here while the run stops and ends
  // the process itself (Windows allows a few seconds).
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

// Windows hands a process its standard streams as handles, which no file
// the run opens can take the place of.
void OpenMissingStandardStreams() {}

// A console started with Ctrl-C ignored never delivers it, so it stays
// ignored.
void WatchStopSignals() { SetConsoleCtrlHandler(NoteStop, TRUE); }

int StopSignal() { return static_cast<int>(stopSignal); }

std::string SignalName(int signal) {
  switch (signal - 1) {
    case CTRL_C_EVENT: return "Ctrl-C";
    case CTRL_BREAK_EVENT: return "Ctrl-Break";
    case CTRL_CLOSE_EVENT: return "the console closing";
    case CTRL_SHUTDOWN_EVENT: return "a shutdown";
  }
  return "event " + std::to_string(signal - 1);
}

void EndBySignal(int) { ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT)); }

int ShellStatusOfSignal(int) { return static_cast<int>(STATUS_CONTROL_C_EXIT); }
