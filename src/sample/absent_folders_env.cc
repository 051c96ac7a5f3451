#include "sample/absent_folders_env.h"

#include <algorithm>

namespace sample {

using platform::Status;

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Makes `dir` and its missing parents in `env`.
void MakeDirs(platform::Env* env, const std::string& dir) {
  if (dir.empty() || env->DirExists(dir)) return;
  const std::string parent = platform::DirName(dir);
  if (parent != dir) MakeDirs(env, parent);
  env->MakeDir(dir).IgnoreError();
}

}  // namespace

AbsentFoldersEnv::AbsentFoldersEnv(platform::Env* base, std::string root, std::vector<std::string> folders)
    : base_(base), root_(std::move(root)), folders_(std::move(folders)) {
  while (!root_.empty() && IsSeparator(root_.back())) root_.pop_back();
  // The root's own chain, so that a kept folder can be made below it.
  MakeDirs(&kept_, root_);
}

platform::Env* AbsentFoldersEnv::For(const std::string& path) {
  if (path.size() <= root_.size() || path.compare(0, root_.size(), root_) != 0 || !IsSeparator(path[root_.size()]))
    return base_;
  const size_t from = root_.size() + 1;
  size_t to = from;
  while (to < path.size() && !IsSeparator(path[to])) ++to;
  const std::string first = path.substr(from, to - from);
  const bool kept = std::any_of(folders_.begin(), folders_.end(),
                                [&](const std::string& f) { return platform::EqualsIgnoreCase(f, first); });
  return kept ? static_cast<platform::Env*>(&kept_) : base_;
}

Status AbsentFoldersEnv::OpenFile(const std::string& path, platform::Access access, platform::Share share,
                                  std::unique_ptr<platform::File>* out) {
  return For(path)->OpenFile(path, access, share, out);
}

Status AbsentFoldersEnv::CreateFile(const std::string& path, std::unique_ptr<platform::File>* out) {
  return For(path)->CreateFile(path, out);
}

bool AbsentFoldersEnv::FileExists(const std::string& path) { return For(path)->FileExists(path); }

bool AbsentFoldersEnv::DirExists(const std::string& path) { return For(path)->DirExists(path); }

Status AbsentFoldersEnv::ListDir(const std::string& dir, std::vector<std::string>* names) {
  RETURN_IF_ERROR(For(dir)->ListDir(dir, names));
  std::string d = dir;
  while (!d.empty() && IsSeparator(d.back())) d.pop_back();
  if (d != root_) return Status::OK();
  // The kept folders are entries of the root like the others.
  std::vector<std::string> kept;
  if (!kept_.ListDir(root_, &kept).ok()) return Status::OK();
  for (const std::string& n : kept)
    if (std::find(names->begin(), names->end(), n) == names->end()) names->push_back(n);
  return Status::OK();
}

Status AbsentFoldersEnv::MakeDir(const std::string& path) { return For(path)->MakeDir(path); }

Status AbsentFoldersEnv::RemoveFile(const std::string& path) { return For(path)->RemoveFile(path); }

Status AbsentFoldersEnv::RenameFile(const std::string& from, const std::string& to) {
  platform::Env* env = For(from);
  if (For(to) != env)
    return platform::InvalidArgument("cannot rename " + from + " to " + to + ": one lies in a folder kept aside");
  return env->RenameFile(from, to);
}

Status AbsentFoldersEnv::SyncDir(const std::string& dir) { return For(dir)->SyncDir(dir); }

}  // namespace sample
