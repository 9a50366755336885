/*
 * Ends a run by exception: CaughtRun installs ThrowEnd as the run's end, and StopOf catches the
 * CaughtStop it throws.
 */
#include "testing/stop_catcher.h"

namespace {

[[noreturn]] void ThrowEnd(PurgeRun& /*run*/, const RunEnd& end) {
  // Both conditions matter: kExitComplete with one line still gives completed false and stopped
  // true.
  bool completed = end.exitStatus == kExitComplete && end.lines.empty();
  throw CaughtStop{!completed, end.exitStatus, end.signal, end.lines, completed};
}

}  // namespace

void PrintTo(const CaughtStop& stop, std::ostream* out) {
  if (!stop.stopped) {
    *out << (stop.completed ? "completed" : "no stop");
    return;
  }
  *out << "exit status " << stop.exitStatus << ":";
  for (const std::string& line : stop.lines) *out << "\n  " << line;
}

#ifdef _WIN32
const char kCaughtConfig[] = "C:\\SWAPWELL\\SWAPWELL.CFG";
#else
const char kCaughtConfig[] = "/srv/swapwell/SWAPWELL.CFG";
#endif

CaughtRun::CaughtRun() {
  run.configName = kCaughtConfig;
  run.end = ThrowEnd;
}

CaughtStop StopOf(const std::function<void()>& phase) {
  try {
    phase();
  } catch (const CaughtStop& stop) {
    return stop;
  }
  // Reached when the phase returns normally: stopped and completed are both false, printed as "no
  // stop".
  return {};
}
