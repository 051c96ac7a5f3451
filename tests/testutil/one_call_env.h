// An Env that lets one call at a time through to another (files in memory,
// a fault-counting Env) and says its files may be worked on from several
// threads: the threaded paths of the engine and the tool then run on files
// that a test can inspect, stop and cut.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/env_wrapper.h"

namespace testutil {

// Puts one mutex in front of an Env and the files it hands out, so that the calls overridden here
// reach the target one after another. Files that are opened or created come back wrapped in
// OneCallFile, which locks the Env's own mutex through a pointer, so the Env must outlive them.
// Code that runs under the lock, refuse_create included, must not call back into this Env or its
// files, because the mutex is not recursive. Only single calls are kept apart: between a read and
// the write that follows it, other threads may get their turn.
class OneCallEnv final : public platform::EnvWrapper {
 public:
  // `refuse_create`, when given, may fail the creation of a file.
  explicit OneCallEnv(platform::Env* target,
                      std::function<platform::Status(const std::string& path)> refuse_create = {})
      : EnvWrapper(target), refuse_create_(std::move(refuse_create)) {}
  // Answers true whatever the target would say; the lock taken in each file operation is what
  // backs this up.
  bool ConcurrentFiles() const override { return true; }

  platform::Status OpenFile(const std::string& path, platform::Access access, platform::Share share,
                            std::unique_ptr<platform::File>* out) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Naming the base class matters: an unqualified call would come back to this override and lock
    // mu_ a second time.
    platform::Status st = EnvWrapper::OpenFile(path, access, share, out);
    // The wrapper takes over the target's file before it replaces it in *out. After a failure *out
    // stays as the target left it.
    if (st.ok()) *out = std::make_unique<OneCallFile>(std::move(*out), &mu_);
    return st;
  }
  platform::Status CreateFile(const std::string& path, std::unique_ptr<platform::File>* out) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Calling an empty std::function throws, so the default has to be tested for. A refusal
    // returns before the target is asked, so the target sees nothing of the attempt.
    if (refuse_create_) {
      platform::Status refused = refuse_create_(path);
      if (!refused.ok()) return refused;
    }
    platform::Status st = EnvWrapper::CreateFile(path, out);
    if (st.ok()) *out = std::make_unique<OneCallFile>(std::move(*out), &mu_);
    return st;
  }
  bool FileExists(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mu_);
    return EnvWrapper::FileExists(path);
  }
  bool DirExists(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mu_);
    return EnvWrapper::DirExists(path);
  }
  platform::Status ListDir(const std::string& dir, std::vector<std::string>* names) override {
    std::lock_guard<std::mutex> lock(mu_);
    return EnvWrapper::ListDir(dir, names);
  }
  platform::Status MakeDir(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mu_);
    return EnvWrapper::MakeDir(path);
  }
  platform::Status RemoveDir(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mu_);
    return EnvWrapper::RemoveDir(path);
  }
  platform::Status RemoveFile(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mu_);
    return EnvWrapper::RemoveFile(path);
  }
  platform::Status RenameFile(const std::string& from, const std::string& to) override {
    std::lock_guard<std::mutex> lock(mu_);
    return EnvWrapper::RenameFile(from, to);
  }
  platform::Status SyncDir(const std::string& dir) override {
    std::lock_guard<std::mutex> lock(mu_);
    return EnvWrapper::SyncDir(dir);
  }

 private:
  class OneCallFile final : public platform::OwningFileWrapper {
   public:
    OneCallFile(std::unique_ptr<platform::File> f, std::mutex* mu) : OwningFileWrapper(std::move(f)), mu_(mu) {}
    ~OneCallFile() override { std::lock_guard<std::mutex> lock(*mu_); }
    // The offset comes with the call, so there is no separate seek that another thread could slip
    // in behind.
    platform::Status ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) override {
      std::lock_guard<std::mutex> lock(*mu_);
      return FileWrapper::ReadAt(offset, buf, n, got);
    }
    platform::Status WriteAt(uint64_t offset, const void* buf, size_t n) override {
      std::lock_guard<std::mutex> lock(*mu_);
      return FileWrapper::WriteAt(offset, buf, n);
    }
    platform::Status Size(uint64_t* size) override {
      std::lock_guard<std::mutex> lock(*mu_);
      return FileWrapper::Size(size);
    }
    platform::Status Truncate(uint64_t size) override {
      std::lock_guard<std::mutex> lock(*mu_);
      return FileWrapper::Truncate(size);
    }
    platform::Status Sync() override {
      std::lock_guard<std::mutex> lock(*mu_);
      return FileWrapper::Sync();
    }
    // The target's Lock runs with mu_ held. It has to return rather than wait for a range that
    // another thread holds, since that thread's Unlock needs mu_ as well.
    platform::Status Lock(uint64_t offset, uint64_t length) override {
      std::lock_guard<std::mutex> lock(*mu_);
      return FileWrapper::Lock(offset, length);
    }
    platform::Status Unlock(uint64_t offset, uint64_t length) override {
      std::lock_guard<std::mutex> lock(*mu_);
      return FileWrapper::Unlock(offset, length);
    }

   private:
    // Shared by all files of the Env and not owned; a mutex for each file would let calls on two
    // files run at once.
    std::mutex* mu_;
  };

  // Called with mu_ held, so calls to it through this Env never overlap.
  std::function<platform::Status(const std::string&)> refuse_create_;
  std::mutex mu_;
};

}  // namespace testutil
