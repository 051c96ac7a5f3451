// Processes: starting the suite's main program at the end of a run, and
// keeping a second copy of the tool from running on the same installation.
//
// Paths here are host paths (see store/paths.h for the tool's own names).
// Thread safety: StartProgram may be called from any thread; an
// InstanceLock object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace platform {

// Starts the program at `program`, an absolute path, with `args` after its
// own name, and returns as soon as it runs, without waiting for it to end.
// No shell sees the program or the arguments, so nothing in them is
// interpreted. The program inherits none of the tool's open files and stays
// no child of the tool (no zombie is left when it ends). An empty
// `working_dir` keeps the tool's own. Fails with kNotFound when the program
// does not exist and kIoError when the system refuses to start it.
Status StartProgram(const std::string& program, const std::vector<std::string>& args = {},
                    const std::string& working_dir = "");

// Lets whoever may read the file at `path` run it: on POSIX the execute
// bits that match its read bits are added (a copied file is created
// without them); on Windows nothing needs doing. kNotFound when it does
// not exist.
Status MakeExecutable(const std::string& path);

// Held while the tool runs, so that a second copy started on the same
// installation stops at once. The lock is a file `<name>.lock` in `folder`,
// held by the operating system for the process (an flock on POSIX, a file
// opened without sharing on Windows): it goes away when the process ends in
// any way, so a crash leaves no stale lock. Release removes the file while
// still holding it, and a copy that locked the file just as it went starts
// over on a new one, so two copies never both hold it. On Windows the
// system removes the file however the process ends; on POSIX a crash leaves
// the file, unheld, for the next copy to take and remove.
class InstanceLock {
 public:
  // `name`: letters, digits, '.', '_' and '-' only (it becomes a file name).
  // Fails with kInUse, "... is already running", while another live process
  // (or another InstanceLock of this one) holds it.
  static Result<InstanceLock> Acquire(const std::string& folder, const std::string& name);
  // Whether someone holds the lock, without taking it beyond the look and
  // without making the file: OK when nobody does (no file, or one left
  // unheld), kInUse as Acquire says it while someone does. A copy starting
  // in that instant is not turned away on POSIX; on Windows it can be,
  // only while a file left by a crash of an older copy lies there.
  static Status Probe(const std::string& folder, const std::string& name);

  InstanceLock(InstanceLock&& other) noexcept { *this = std::move(other); }
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock() { Release(); }

  bool held() const { return handle_ != kNone; }
  void Release();

 private:
  static constexpr intptr_t kNone = -1;  // also INVALID_HANDLE_VALUE on Windows
  InstanceLock(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  intptr_t handle_ = kNone;  // a descriptor on POSIX, a HANDLE on Windows
  std::string path_;
};

// Checks a lock name: letters, digits, '.', '_' and '-' (shared by both
// platforms).
Status CheckLockName(const std::string& name);
// What a lock held by another process is refused with.
Status LockInUse(const std::string& name, const std::string& path);

}  // namespace platform
