// AbsentFoldersEnv: an Env over another that keeps given folders of one
// root in memory instead. A sample workstation that never had a module is
// built whole and brought up the ladder like any other; what lands in the
// module's folder stays in memory and goes with the Env, so nothing of it
// reaches the real one.
//
// A path is kept when its first component below the root names one of the
// folders; case and the kind of separator do not count. A rename between
// the two sides is refused.
//
// Thread safety: as the Env below.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/mem_env.h"

namespace sample {

class AbsentFoldersEnv final : public platform::Env {
 public:
  // REQUIRES: base outlives the object; `root` is a host folder.
  AbsentFoldersEnv(platform::Env* base, std::string root, std::vector<std::string> folders);

  platform::Status OpenFile(const std::string& path, platform::Access access, platform::Share share,
                            std::unique_ptr<platform::File>* out) override;
  platform::Status CreateFile(const std::string& path, std::unique_ptr<platform::File>* out) override;
  bool FileExists(const std::string& path) override;
  bool DirExists(const std::string& path) override;
  platform::Status ListDir(const std::string& dir, std::vector<std::string>* names) override;
  platform::Status MakeDir(const std::string& path) override;
  platform::Status RemoveFile(const std::string& path) override;
  platform::Status RenameFile(const std::string& from, const std::string& to) override;
  platform::Status SyncDir(const std::string& dir) override;

 private:
  // The Env a path lives in.
  platform::Env* For(const std::string& path);

  platform::Env* base_;
  std::string root_;
  std::vector<std::string> folders_;
  platform::MemEnv kept_;
};

}  // namespace sample
