// MemEnv: a file system in memory, for tests.
//
// It models what the tool depends on: share modes, byte-range locks, atomic
// rename, and durability. Crash() simulates a power loss: every file's
// contents go back to what its last Sync() made durable (a file never
// synced becomes empty); folder entries (create, rename, remove) are kept,
// as a journaling file system keeps metadata in order.
//
// With windows_rules set, renaming over or removing a file that is open
// fails with kInUse, as it does on Windows.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/env.h"

namespace platform {

class MemEnv final : public Env {
 public:
  MemEnv();
  ~MemEnv() override;

  Status OpenFile(const std::string& path, Access access, Share share,
                  std::unique_ptr<File>* out) override;
  Status CreateFile(const std::string& path, std::unique_ptr<File>* out) override;
  bool FileExists(const std::string& path) override;
  bool DirExists(const std::string& path) override;
  Status ListDir(const std::string& dir, std::vector<std::string>* names) override;
  Status MakeDir(const std::string& path) override;
  Status RemoveDir(const std::string& path) override;
  Status RemoveFile(const std::string& path) override;
  Status RenameFile(const std::string& from, const std::string& to) override;
  Status SyncDir(const std::string& dir) override;

  Result<uint64_t> FreeSpace(const std::string& path) override;

  void Crash();
  void set_windows_rules(bool on) { windows_rules_ = on; }
  // A disk of this many bytes, counted as the files' sizes: a write or a
  // truncate that would grow them past it fails with no room, while writes
  // within a file's size still work, as on a full disk. None: no limit.
  void set_capacity(std::optional<uint64_t> bytes) { capacity_ = bytes; }
  uint64_t used_bytes() const;
  // OK when the files may grow by `more` bytes; no room otherwise.
  Status RoomFor(uint64_t more, const std::string& path) const;

  // Direct access for tests (no share-mode checks).
  bool GetContents(const std::string& path, std::string* data) const;
  void SetContents(const std::string& path, const std::string& data);
  std::vector<std::string> AllFiles() const;

  struct Node;

 private:
  static std::string Normalize(const std::string& path);
  std::map<std::string, std::shared_ptr<Node>> files_;
  std::set<std::string> dirs_;
  bool windows_rules_ = false;
  std::optional<uint64_t> capacity_;
};

}  // namespace platform
