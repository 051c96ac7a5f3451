#include "testutil/fault_sweep.h"

#include <gtest/gtest.h>

namespace testutil {

using platform::FaultEnv;

const char* CutName(Cut cut) {
  switch (cut) {
    case Cut::kKill: return "kill";
    case Cut::kPowerCut: return "power cut";
    case Cut::kIoError: return "I/O error";
  }
  return "?";
}

std::string FaultPoint::ToString() const {
  return std::string(CutName(cut)) + " at point " + std::to_string(point) + " of " + std::to_string(points);
}

namespace {

// The fixture anew; false when it could not be made.
bool Build(const std::function<void(FaultDisk*)>& build, FaultDisk* disk) {
  *disk = FaultDisk{};
  build(disk);
  if (::testing::Test::HasFatalFailure()) return false;
  if (disk->mem && disk->fault) return true;
  ADD_FAILURE() << "the fixture's build named no disk";
  return false;
}

}  // namespace

long FaultSweep::Run(std::initializer_list<Cut> cuts) const {
  using ::testing::Test;
  FaultDisk disk;
  if (!Build(build, &disk)) return 0;
  disk.fault->Arm(FaultEnv::Mode::kNone, -1);
  if (lead_in) lead_in();
  const long first = disk.fault->points();
  act();
  const long points = disk.fault->points();
  if (clean) clean(points);
  if (wind_down) wind_down();
  if (Test::HasFatalFailure()) return points;
  for (Cut cut : cuts) {
    for (long p = first; p < points; ++p) {
      const FaultPoint at{cut, p, points};
      SCOPED_TRACE(at.ToString());
      if (!Build(build, &disk)) return points;
      disk.fault->Arm(cut == Cut::kIoError ? FaultEnv::Mode::kError : FaultEnv::Mode::kCrash, p);
      if (lead_in) lead_in();
      act();
      if (wind_down) wind_down();
      // Up to its point a cut run goes the clean run's way; one that ends
      // before it cut nothing, and its check would prove nothing.
      if (disk.fault->points() <= p) {
        ADD_FAILURE() << "the run ended before the point, after " << disk.fault->points();
        return points;
      }
      disk.fault->Disarm();
      if (cut == Cut::kPowerCut) disk.mem->Crash();
      check(at);
      if (Test::HasFatalFailure()) return points;
    }
  }
  return points;
}

}  // namespace testutil
