/*
 * Refuses in two layers. The environment turns down changes and opens that are not shared reads,
 * and counts them; a read that passes goes to the target, and the file it yields comes back
 * wrapped, so that writing, truncating and flushing through it fail as well. Refusals by a wrapped
 * file do not reach the environment's count.
 */
#include "platform/read_only_env.h"

namespace platform {
namespace {

class ReadOnlyFile final : public OwningFileWrapper {
 public:
  using OwningFileWrapper::OwningFileWrapper;

  Status WriteAt(uint64_t, const void*, size_t) override { return Refused("write"); }
  Status Truncate(uint64_t) override { return Refused("truncate"); }
  Status Sync() override { return Refused("flush"); }

 private:
  Status Refused(const char* what) {
    // The file was opened for reading: the wrapped one refuses as well, but
    // the words here say why.
    return Unsupported(std::string(what) + " " + path() + " refused: opened for reading only, nothing is changed");
  }
};

}  // namespace

Status ReadOnlyEnv::Refuse(const std::string& what) {
  ++refused_;
  return Unsupported(what + " refused: nothing is changed or held exclusively here");
}

Status ReadOnlyEnv::OpenFile(const std::string& path, Access access, Share share, std::unique_ptr<File>* out) {
  // Access is tested before sharing, so an open both for writing and exclusive counts as one
  // refusal, and its message speaks of writing.
  if (access != Access::kRead) return Refuse("opening " + path + " for writing");
  if (share != Share::kShared) return Refuse("opening " + path + " exclusively");
  std::unique_ptr<File> f;
  // When the target cannot open the file, its status goes back unchanged and *out keeps what it
  // held.
  RETURN_IF_ERROR(target()->OpenFile(path, access, share, &f));
  *out = std::make_unique<ReadOnlyFile>(std::move(f));
  return Status::OK();
}

Status ReadOnlyEnv::CreateFile(const std::string& path, std::unique_ptr<File>*) {
  return Refuse("creating " + path);
}
Status ReadOnlyEnv::MakeDir(const std::string& path) { return Refuse("making the folder " + path); }
Status ReadOnlyEnv::RemoveDir(const std::string& path) { return Refuse("removing the folder " + path); }
Status ReadOnlyEnv::RemoveFile(const std::string& path) { return Refuse("removing " + path); }
Status ReadOnlyEnv::RenameFile(const std::string& from, const std::string& to) {
  return Refuse("renaming " + from + " to " + to);
}
Status ReadOnlyEnv::SyncDir(const std::string& dir) { return Refuse("flushing the folder " + dir); }

}  // namespace platform
