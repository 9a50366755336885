#include "testing/stop_catcher.h"

namespace {

[[noreturn]] void ThrowStop(PurgeRun& /*run*/, const StopReport& report) {
  throw CaughtStop{true, report.exitStatus, report.signal, report.lines};
}

}  // namespace

void PrintTo(const CaughtStop& stop, std::ostream* out) {
  if (!stop.stopped) {
    *out << "no stop";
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
  run.endStop = ThrowStop;
}

CaughtStop StopOf(const std::function<void()>& phase) {
  try {
    phase();
  } catch (const CaughtStop& stop) {
    return stop;
  }
  return {};
}
