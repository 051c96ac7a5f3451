// ReadOnlyEnv: wraps another Env and lets only reading through. Every
// change (a write, truncate, sync, create, folder, removal or rename) and
// every exclusive open is refused with kUnsupported, saying so, before it
// reaches the wrapped Env; shared opens for reading pass.
//
// For the parts of the tool that must leave a workstation exactly as they
// found it while others use it (`upgradeit --check`): whatever they call
// below, nothing is written and nobody is kept out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/env_wrapper.h"

namespace platform {

class ReadOnlyEnv final : public EnvWrapper {
 public:
  // REQUIRES: base outlives the object.
  explicit ReadOnlyEnv(Env* base) : EnvWrapper(base) {}

  Status OpenFile(const std::string& path, Access access, Share share, std::unique_ptr<File>* out) override;
  Status CreateFile(const std::string& path, std::unique_ptr<File>* out) override;
  Status MakeDir(const std::string& path) override;
  Status RemoveDir(const std::string& path) override;
  Status RemoveFile(const std::string& path) override;
  Status RenameFile(const std::string& from, const std::string& to) override;
  Status SyncDir(const std::string& dir) override;

  // How many changes or exclusive opens were refused.
  size_t refused() const { return refused_; }

 private:
  Status Refuse(const std::string& what);

  size_t refused_ = 0;
};

}  // namespace platform
