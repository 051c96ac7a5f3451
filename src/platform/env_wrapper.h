// Wrappers that pass every call on to another file or Env, for one that
// changes a few: it overrides those and inherits the rest.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"

namespace platform {

// REQUIRES: the target outlives the wrapper.
class FileWrapper : public File {
 public:
  explicit FileWrapper(File* target) : target_(target) {}

  Status ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) override {
    return target_->ReadAt(offset, buf, n, got);
  }
  Status WriteAt(uint64_t offset, const void* buf, size_t n) override { return target_->WriteAt(offset, buf, n); }
  Status Size(uint64_t* size) override { return target_->Size(size); }
  Status Truncate(uint64_t size) override { return target_->Truncate(size); }
  Status Sync() override { return target_->Sync(); }
  Status Lock(uint64_t offset, uint64_t length) override { return target_->Lock(offset, length); }
  Status Unlock(uint64_t offset, uint64_t length) override { return target_->Unlock(offset, length); }
  const std::string& path() const override { return target_->path(); }

 protected:
  File* target() const { return target_; }

 private:
  File* target_;
};

// The same, owning its target.
class OwningFileWrapper : public FileWrapper {
 public:
  explicit OwningFileWrapper(std::unique_ptr<File> target) : FileWrapper(target.get()), owned_(std::move(target)) {}

 private:
  std::unique_ptr<File> owned_;
};

// REQUIRES: the target outlives the wrapper. ConcurrentFiles is not passed
// on: a wrapper keeps state of its own, and says yes only by overriding it.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}

  Status OpenFile(const std::string& path, Access access, Share share, std::unique_ptr<File>* out) override {
    return target_->OpenFile(path, access, share, out);
  }
  Status CreateFile(const std::string& path, std::unique_ptr<File>* out) override {
    return target_->CreateFile(path, out);
  }
  bool FileExists(const std::string& path) override { return target_->FileExists(path); }
  bool DirExists(const std::string& path) override { return target_->DirExists(path); }
  Status ListDir(const std::string& dir, std::vector<std::string>* names) override {
    return target_->ListDir(dir, names);
  }
  Status MakeDir(const std::string& path) override { return target_->MakeDir(path); }
  Status RemoveDir(const std::string& path) override { return target_->RemoveDir(path); }
  Status RemoveFile(const std::string& path) override { return target_->RemoveFile(path); }
  Status RenameFile(const std::string& from, const std::string& to) override { return target_->RenameFile(from, to); }
  Status SyncDir(const std::string& dir) override { return target_->SyncDir(dir); }
  Result<uint64_t> FreeSpace(const std::string& path) override { return target_->FreeSpace(path); }

 protected:
  Env* target() const { return target_; }

 private:
  Env* target_;
};

}  // namespace platform
