// FaultEnv: wraps another Env and makes one chosen operation fail.
//
// Every operation that changes the file system is a numbered "point": each
// WriteAt, Truncate, Sync, CreateFile, MakeDir, RemoveDir, RemoveFile,
// RenameFile and SyncDir. Tests first run an operation with no fault to
// count its points, then once per point with the fault there:
//   kError  the point fails with kIoError; later points work (a full disk, a
//           flaky share).
//   kCrash  the point and every later one fail, as if the machine stopped
//           there; a WriteAt at the point is torn (its first half lands).
//           The test then calls MemEnv::Crash() and reopens the table.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/env_wrapper.h"

namespace platform {

class FaultEnv final : public EnvWrapper {
 public:
  enum class Mode { kNone, kError, kCrash };

  explicit FaultEnv(Env* base) : EnvWrapper(base) {}

  void Arm(Mode mode, long point) {
    mode_ = mode;
    fail_at_ = point;
    points_ = 0;
    crashed_ = false;
  }
  void Disarm() { mode_ = Mode::kNone; crashed_ = false; }
  long points() const { return points_; }
  // Called with every point's description before it is counted, so a test
  // can look at the files at that moment.
  void set_observer(std::function<void(const std::string& what)> f) { observer_ = std::move(f); }
  bool fired() const { return fired_; }

  // Called for every point; returns the injected failure, if any.
  Status Hit(const std::string& what, bool* torn = nullptr);

  Status OpenFile(const std::string& path, Access access, Share share,
                  std::unique_ptr<File>* out) override;
  Status CreateFile(const std::string& path, std::unique_ptr<File>* out) override;
  Status MakeDir(const std::string& path) override;
  Status RemoveDir(const std::string& path) override;
  Status RemoveFile(const std::string& path) override;
  Status RenameFile(const std::string& from, const std::string& to) override;
  Status SyncDir(const std::string& dir) override;

 private:
  Mode mode_ = Mode::kNone;
  long fail_at_ = -1;
  long points_ = 0;
  bool crashed_ = false;
  bool fired_ = false;
  std::function<void(const std::string&)> observer_;
};

}  // namespace platform
