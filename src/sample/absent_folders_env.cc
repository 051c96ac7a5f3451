/*
 * Splits one file tree between two Envs: paths below the named folders of the root go to an
 * in-memory Env, other paths to the base. The overrides ask For which side a path belongs to and
 * hand the path on unchanged, so the normal form serves only for comparing. Listing the root joins
 * both sides, and a rename needs both of its paths on one side.
 */
#include "sample/absent_folders_env.h"

#include <algorithm>

namespace sample {

using platform::Status;

namespace {

// '/' for every separator, none at the end.
std::string Normal(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Makes `dir` and its missing parents in `env`.
void MakeDirs(platform::Env* env, const std::string& dir) {
  if (dir.empty() || env->DirExists(dir)) return;
  // The walk up ends at a folder that exists, at an empty name, or where DirName gives back the
  // path itself.
  const std::string parent = platform::DirName(dir);
  if (parent != dir) MakeDirs(env, parent);
  env->MakeDir(dir).IgnoreError();
}

}  // namespace

AbsentFoldersEnv::AbsentFoldersEnv(platform::Env* base, std::string root, std::vector<std::string> folders)
    : base_(base), root_(Normal(std::move(root))), folders_(std::move(folders)) {
  // The root's own chain, so that a kept folder can be made below it.
  MakeDirs(&kept_, root_);
}

platform::Env* AbsentFoldersEnv::For(const std::string& path) {
  // On Windows the workstation's paths may join the root with '\\' and
  // spell it in another case.
  const std::string p = Normal(path);
  // The root itself fails the length test and goes to the base. The separator test keeps a sibling
  // such as kelmodules2 from passing for kelmodules.
  if (p.size() <= root_.size() || !platform::EqualsIgnoreCase(p.substr(0, root_.size()), root_) ||
      p[root_.size()] != '/')
    return base_;
  const size_t from = root_.size() + 1;
  // Without a further separator find gives npos and substr runs to the end, so the folder itself
  // is kept as well as what lies in it.
  const std::string first = p.substr(from, p.find('/', from) - from);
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
  // The base answers for the root, so its error is returned before the kept folders are looked at.
  RETURN_IF_ERROR(For(dir)->ListDir(dir, names));
  if (!platform::EqualsIgnoreCase(Normal(dir), root_)) return Status::OK();
  // The kept folders are entries of the root like the others.
  std::vector<std::string> kept;
  if (!kept_.ListDir(root_, &kept).ok()) return Status::OK();
  // A name found on both sides is listed once.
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
