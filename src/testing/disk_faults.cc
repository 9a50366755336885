#include "testing/disk_faults.h"

#include <iterator>
#include <ostream>
#include <tuple>

namespace {

DiskCalls host;    // the calls as they were before the first fault that lives
int faultsLiving;  // faults of several calls may live at once
constexpr size_t kCalls = std::size(kDiskCallNames);
int callsLeft[kCalls];  // of each call, until the one that fails
Refusal refusals[kCalls];

// With nth 3 the counter goes 2, 1, 0: the third call fails. The fourth takes it to -1 and goes
// through, so a retry after the failure reaches the host. The reason is written only on failure.
bool Fails(DiskCall call, std::string* reason) {
  if (--callsLeft[static_cast<int>(call)] != 0) return false;
  *reason = kInjectedReason;
  return true;
}

// The table's entry `entry` for `call` while a fault of it lives: its
// result and arguments are the entry's own, the last of them the reason.
template <DiskCall call, auto entry, auto failed, auto refused, typename Result,
          typename... Arguments>
Result Failing(Arguments... arguments) {
  if (!Fails(call, std::get<sizeof...(Arguments) - 1>(std::tie(arguments...))))
    return (host.*entry)(arguments...);
  if (refusals[static_cast<int>(call)] == Refusal::kNotOffered) return refused;
  return failed;
}

}  // namespace

DiskFault::DiskFault(DiskCall call, int nth, Refusal refusal) : saved(diskCalls) {
  if (faultsLiving++ == 0) host = diskCalls;
  callsLeft[static_cast<int>(call)] = nth;
  refusals[static_cast<int>(call)] = refusal;
  switch (call) {
#define SWAPWELL_FAILING_CALL(name, entry, function, failed, refused)              \
  case DiskCall::name:                                                             \
    diskCalls.entry = Failing<DiskCall::name, &DiskCalls::entry, failed, refused>; \
    break;
    SWAPWELL_DISK_CALLS(SWAPWELL_FAILING_CALL)
#undef SWAPWELL_FAILING_CALL
  }
}

// With a rename fault and then a write fault, ending the write fault leaves the rename wrapper in
// force. In the other order, the write fault's copy would bring the rename wrapper back.
DiskFault::~DiskFault() {
  diskCalls = saved;
  --faultsLiving;
}

void PrintTo(DiskCall call, std::ostream* out) { *out << DiskCallName(call); }
