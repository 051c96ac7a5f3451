/*
 * Injects failures into file operations by asking one shared counter before each change is passed
 * to the wrapped Env. Opened and created files are wrapped in turn, so their writes, truncations
 * and flushes draw numbers from the same sequence as folder and rename operations. Hit runs before
 * the real call, so an injected failure leaves the target untouched, except for a torn write.
 * Reads, sizes and locks pass straight through, even after a simulated crash.
 */
#include "platform/fault_env.h"

namespace platform {
namespace {

class FaultFile final : public OwningFileWrapper {
 public:
  FaultFile(FaultEnv* env, std::unique_ptr<File> base) : OwningFileWrapper(std::move(base)), env_(env) {}

  Status WriteAt(uint64_t offset, const void* buf, size_t n) override {
    bool torn = false;
    Status st = env_->Hit("write " + path(), &torn);
    if (!st.ok()) {
      // Half rounds down: of 5 bytes, 2 land. The result is dropped because the caller gets the
      // crash error either way.
      if (torn && n > 1) target()->WriteAt(offset, buf, n / 2).IgnoreError();
      return st;
    }
    return target()->WriteAt(offset, buf, n);
  }
  Status Truncate(uint64_t size) override {
    RETURN_IF_ERROR(env_->Hit("truncate " + path()));
    return target()->Truncate(size);
  }
  Status Sync() override {
    RETURN_IF_ERROR(env_->Hit("flush " + path()));
    return target()->Sync();
  }

 private:
  // Not owned; the env must outlive the files it hands out.
  FaultEnv* env_;
};

}  // namespace

Status FaultEnv::Hit(const std::string& what, bool* torn) {
  // Calls after the crash are neither observed nor counted, so points() stays put.
  if (crashed_) return IoError("simulated crash: " + what);
  if (observer_) observer_(what);
  // Numbers start at 0: armed at 2, two points pass and the third fails.
  long n = points_++;
  if (mode_ == Mode::kNone || n != fail_at_) return Status::OK();
  fired_ = true;
  if (mode_ == Mode::kCrash) {
    crashed_ = true;
    if (torn) *torn = true;
    return IoError("simulated crash: " + what);
  }
  return IoError("simulated I/O error: " + what);
}

Status FaultEnv::OpenFile(const std::string& path, Access access, Share share,
                          std::unique_ptr<File>* out) {
  // Opening is no point, yet it must fail once crashed.
  if (crashed_) return IoError("simulated crash: open " + path);
  std::unique_ptr<File> f;
  RETURN_IF_ERROR(target()->OpenFile(path, access, share, &f));
  *out = std::make_unique<FaultFile>(this, std::move(f));
  return Status::OK();
}

Status FaultEnv::CreateFile(const std::string& path, std::unique_ptr<File>* out) {
  RETURN_IF_ERROR(Hit("create " + path));
  std::unique_ptr<File> f;
  RETURN_IF_ERROR(target()->CreateFile(path, &f));
  *out = std::make_unique<FaultFile>(this, std::move(f));
  return Status::OK();
}

Status FaultEnv::MakeDir(const std::string& path) {
  RETURN_IF_ERROR(Hit("make folder " + path));
  return target()->MakeDir(path);
}

Status FaultEnv::RemoveDir(const std::string& path) {
  RETURN_IF_ERROR(Hit("remove folder " + path));
  return target()->RemoveDir(path);
}

Status FaultEnv::RemoveFile(const std::string& path) {
  RETURN_IF_ERROR(Hit("delete " + path));
  return target()->RemoveFile(path);
}

Status FaultEnv::RenameFile(const std::string& from, const std::string& to) {
  RETURN_IF_ERROR(Hit("rename " + from));
  return target()->RenameFile(from, to);
}

Status FaultEnv::SyncDir(const std::string& dir) {
  RETURN_IF_ERROR(Hit("flush folder " + dir));
  return target()->SyncDir(dir);
}

}  // namespace platform
