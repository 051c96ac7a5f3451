// The fault sweep: an operation run once clean counts its fault points
// (platform::FaultEnv), then runs again on a fresh fixture once per point
// and cut, cut there, and what it leaves is checked. Every failure inside
// a cut run names the cut and the point; a fatal one ends the sweep, as it
// would end a test that wrote the loop out.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "platform/fault_env.h"
#include "platform/mem_env.h"

namespace testutil {

// How a run is cut short at its point.
enum class Cut {
  kKill,      // the program stops: what it wrote stays, the write at the point torn
  kPowerCut,  // the same, then only what was synced survives (MemEnv::Crash)
  kIoError,   // the point fails; later ones work
};

const char* CutName(Cut cut);  // "kill", "power cut", "I/O error"

struct FaultPoint {
  Cut cut;
  long point;   // from 0
  long points;  // of the clean run
  // "power cut at point 3 of 17"
  std::string ToString() const;
};

// The file system a fixture lives on: the memory and the FaultEnv over it
// that the operation goes through. Both belong to the fixture.
struct FaultDisk {
  platform::MemEnv* mem = nullptr;
  platform::FaultEnv* fault = nullptr;
};

// A disk of its own for a fixture that has none.
struct FaultMem {
  FaultMem() = default;
  FaultMem(const FaultMem&) = delete;
  FaultMem& operator=(const FaultMem&) = delete;
  FaultDisk disk() { return {&mem, &fault}; }

  platform::MemEnv mem;
  platform::FaultEnv fault{&mem};
};

// A fixture made anew for each run of a sweep on a disk of its own:
// `make` builds it over the disk's FaultEnv; the one before goes first.
template <typename T>
class FaultFixture {
 public:
  using Make = std::function<std::unique_ptr<T>(platform::FaultEnv* env)>;
  explicit FaultFixture(Make make) : make_(std::move(make)) {}

  // For FaultSweep::build.
  void Build(FaultDisk* disk) {
    fixture_.reset();
    disk_ = std::make_unique<FaultMem>();
    fixture_ = make_(&disk_->fault);
    *disk = disk_->disk();
  }
  T* operator->() { return fixture_.get(); }
  T& operator*() { return *fixture_; }
  platform::MemEnv& mem() { return disk_->mem; }

 private:
  Make make_;
  std::unique_ptr<FaultMem> disk_;
  std::unique_ptr<T> fixture_;  // goes before its disk
};

struct FaultSweep {
  // Makes the fixture anew, the same each time (the one before may go),
  // and says where its disk is. A fatal failure in it ends the sweep.
  std::function<void(FaultDisk* disk)> build = {};
  // Runs before the act with the fault armed; its points are counted but
  // never cut, so the cuts fall inside the act alone. May be empty.
  std::function<void()> lead_in = {};
  // The operation, through the disk's FaultEnv.
  std::function<void()> act = {};
  // What the program does as it goes (its files closed): in a cut run
  // right after the act, the cut still in force; its points are never cut
  // (the clean run counts without it). May be empty.
  std::function<void()> wind_down = {};
  // What a cut run leaves, looked at with the fault disarmed (and after a
  // power cut what was not synced gone).
  std::function<void(const FaultPoint&)> check = {};
  // What the clean run leaves, and its number of points. May be empty.
  std::function<void(long points)> clean = {};

  // The clean run, then every point under each of `cuts` in turn; returns
  // the number of points of the clean run.
  long Run(std::initializer_list<Cut> cuts) const;
};

}  // namespace testutil
