// Workstation: one installation as the tool sees it: the local root
// c:\kelmodules\, the shared data directory `ddir`, and the drive map that
// turns both into host paths.
//
// `ddir` is empty until the upgrade window's Init reads it from local
// data\ddirpath; every shared path is `ddir` followed directly by a
// relative name (paths.h).
//
// Thread safety: as the Env it uses.
#pragma once

#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/status.h"
#include "store/files.h"
#include "store/paths.h"

namespace store {

class Workstation {
 public:
  // REQUIRES: env outlives the workstation.
  Workstation(platform::Env* env, DriveMap drives)
      : env_(env), files_(PathResolver(env, std::move(drives))) {}

  platform::Env* env() const { return env_; }
  const Files& files() const { return files_; }
  const PathResolver& resolver() const { return files_.resolver(); }

  const std::string& ddir() const { return ddir_; }
  void set_ddir(std::string ddir) { ddir_ = std::move(ddir); }

  std::string Local(std::string_view relative) const { return store::Local(relative); }
  std::string LocalWithoutDrive(std::string_view relative) const {
    return store::LocalWithoutDrive(relative);
  }
  std::string Shared(std::string_view relative) const { return store::Shared(ddir_, relative); }

  // The host path of a file named the Windows way.
  platform::Result<std::string> HostPath(std::string_view path) const;
  // The host path of a table's .dbf (a name without extension means its .dbf).
  platform::Result<std::string> HostTable(std::string_view table) const;

 private:
  platform::Env* env_;
  Files files_;
  std::string ddir_;
};

}  // namespace store
