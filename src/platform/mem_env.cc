/*
 * Keeps files and folders in memory under normalized path strings. Each name maps to a shared Node
 * that holds the contents, the copy made durable, the open counts and the locks, and an open
 * MemFile holds the same Node, so handles on one file see each other's writes at once. MemEnv
 * checks share modes when a file is opened, while MemFile checks access, locks and disk room on
 * each call. Nothing here takes a mutex, so callers on several threads must do their own locking.
 */
#include "platform/mem_env.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform {

// Shared by the name in files_ and by open MemFiles, so a removed or replaced file lives on until
// its last handle goes.
struct MemEnv::Node {
  std::string data;
  std::string durable;
  int shared_opens = 0;
  int exclusive_opens = 0;
  struct RangeLock {
    // The MemFile that took the lock, used only to compare addresses.
    const void* owner;
    uint64_t offset, length;
  };
  std::vector<RangeLock> locks;
};

namespace {

class MemFile final : public File {
 public:
  MemFile(const MemEnv* env, std::shared_ptr<MemEnv::Node> node, std::string path, Access access, Share share)
      : env_(env), node_(std::move(node)), path_(std::move(path)), access_(access), share_(share) {
    // Counted here and taken back in the destructor; whether the open is allowed must be settled
    // before construction.
    if (share_ == Share::kExclusive)
      ++node_->exclusive_opens;
    else
      ++node_->shared_opens;
  }
  ~MemFile() override {
    if (share_ == Share::kExclusive)
      --node_->exclusive_opens;
    else
      --node_->shared_opens;
    // Locks go with their handle. One left behind would keep blocking its range, and a later
    // MemFile at the same address would pass for its owner.
    auto& l = node_->locks;
    l.erase(std::remove_if(l.begin(), l.end(),
                           [this](const MemEnv::Node::RangeLock& r) { return r.owner == this; }),
            l.end());
  }

  Status ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) override {
    const std::string& d = node_->data;
    // Reading at or past the end succeeds with zero bytes. A read across it comes back short: 5
    // bytes at offset 8 of a 10-byte file give 2.
    if (offset >= d.size()) {
      *got = 0;
      return Status::OK();
    }
    size_t k = std::min<uint64_t>(n, d.size() - offset);
    std::memcpy(buf, d.data() + offset, k);
    *got = k;
    return Status::OK();
  }
  Status WriteAt(uint64_t offset, const void* buf, size_t n) override {
    if (access_ != Access::kReadWrite) return IoError("file opened for reading: " + path_);
    std::string& d = node_->data;
    // Only growth needs room, and it is checked before the resize, so a refused write leaves the
    // file as it was. Writing 4 bytes at offset 12 of a 10-byte file asks for 6, and the 2 in the
    // gap become zeros.
    if (d.size() < offset + n) {
      RETURN_IF_ERROR(env_->RoomFor(offset + n - d.size(), path_));
      d.resize(offset + n, '\0');
    }
    std::memcpy(d.data() + offset, buf, n);
    return Status::OK();
  }
  Status Size(uint64_t* size) override {
    *size = node_->data.size();
    return Status::OK();
  }
  Status Truncate(uint64_t size) override {
    if (access_ != Access::kReadWrite) return IoError("file opened for reading: " + path_);
    if (size > node_->data.size()) RETURN_IF_ERROR(env_->RoomFor(size - node_->data.size(), path_));
    node_->data.resize(size, '\0');
    return Status::OK();
  }
  Status Sync() override {
    // Copies the whole file, whichever handle wrote it; until then a Crash undoes the writes.
    node_->durable = node_->data;
    return Status::OK();
  }
  Status Lock(uint64_t offset, uint64_t length) override {
    for (const auto& r : node_->locks) {
      // Taking a range again is a no-op, as on the real systems.
      if (r.owner == this && r.offset == offset && r.length == length) return Status::OK();
      // A handle never conflicts with itself: its overlapping ranges are kept as separate entries,
      // each needing its own Unlock.
      if (r.owner == this) continue;
      // Ranges exclude their end, so locks on bytes 0-3 and 4-7 do not collide (4 < 4 is false).
      if (offset < r.offset + r.length && r.offset < offset + length)
        return Status::Error(ErrorCode::kLocked,
                             path_ + ": record or header is locked by another user");
    }
    node_->locks.push_back({this, offset, length});
    return Status::OK();
  }
  Status Unlock(uint64_t offset, uint64_t length) override {
    auto& l = node_->locks;
    for (auto it = l.begin(); it != l.end(); ++it) {
      // Only the exact range goes, never part of one. Unlocking a range that is not held changes
      // nothing and still succeeds.
      if (it->owner == this && it->offset == offset && it->length == length) {
        l.erase(it);
        return Status::OK();
      }
    }
    return Status::OK();
  }
  const std::string& path() const override { return path_; }

 private:
  // Not owned: the MemEnv must outlive its open files, which ask it for room when they grow.
  const MemEnv* env_;
  std::shared_ptr<MemEnv::Node> node_;
  std::string path_;
  Access access_;
  Share share_;
};

}  // namespace

MemEnv::MemEnv() { dirs_.insert(""); dirs_.insert("/"); }
MemEnv::~MemEnv() = default;

// Gives the form used as key in files_ and dirs_: "a\b\" becomes "a/b", while a lone "/" stays.
// Letter case, doubled inner slashes and "." parts are left alone, so such spellings name
// different files.
std::string MemEnv::Normalize(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

Status MemEnv::OpenFile(const std::string& path, Access access, Share share,
                        std::unique_ptr<File>* out) {
  auto it = files_.find(Normalize(path));
  if (it == files_.end()) return NotFound("file does not exist: " + path);
  Node& n = *it->second;
  // Shared opens may coexist, for writing too; an exclusive one tolerates no other, whichever came
  // first.
  if (n.exclusive_opens > 0 || (share == Share::kExclusive && n.shared_opens > 0))
    return InUse("file is in use: " + path);
  *out = std::make_unique<MemFile>(this, it->second, path, access, share);
  return Status::OK();
}

Status MemEnv::CreateFile(const std::string& path, std::unique_ptr<File>* out) {
  std::string p = Normalize(path);
  if (!DirExists(DirName(p))) return NotFound("folder does not exist for " + path);
  auto it = files_.find(p);
  if (it != files_.end()) {
    Node& n = *it->second;
    if (n.exclusive_opens > 0 || n.shared_opens > 0) return InUse("file is in use: " + path);
    // The Node is kept and durable is not touched, so a Crash before the next Sync brings the old
    // contents back.
    n.data.clear();
  } else {
    it = files_.emplace(p, std::make_shared<Node>()).first;
  }
  *out = std::make_unique<MemFile>(this, it->second, path, Access::kReadWrite, Share::kExclusive);
  return Status::OK();
}

bool MemEnv::FileExists(const std::string& path) { return files_.count(Normalize(path)) > 0; }

bool MemEnv::DirExists(const std::string& path) { return dirs_.count(Normalize(path)) > 0; }

Status MemEnv::ListDir(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  std::string d = Normalize(dir);
  if (d == ".") d = "";
  if (!dirs_.count(d)) return NotFound("folder does not exist: " + dir);
  auto child = [&](const std::string& p) {
    // The second test keeps a folder from listing itself should DirName give a root back
    // unchanged.
    if (DirName(p) == d && p != d) names->push_back(BaseName(p));
  };
  // Names come out with files first, then folders, each group in the order of its full paths.
  for (const auto& [p, n] : files_) child(p);
  for (const auto& p : dirs_) child(p);
  return Status::OK();
}

Status MemEnv::MakeDir(const std::string& path) {
  std::string p = Normalize(path);
  if (dirs_.count(p) || files_.count(p)) return AlreadyExists("already exists: " + path);
  if (!dirs_.count(DirName(p))) return NotFound("parent folder does not exist: " + path);
  dirs_.insert(p);
  return Status::OK();
}

Status MemEnv::RemoveDir(const std::string& path) {
  const std::string p = Normalize(path);
  if (!dirs_.count(p)) return NotFound("folder does not exist: " + path);
  std::vector<std::string> names;
  RETURN_IF_ERROR(ListDir(path, &names));
  if (!names.empty()) return IoError("cannot remove folder " + path + ": it is not empty");
  dirs_.erase(p);
  return Status::OK();
}

Status MemEnv::RemoveFile(const std::string& path) {
  auto it = files_.find(Normalize(path));
  if (it == files_.end()) return NotFound("file does not exist: " + path);
  // Without the Windows rules an open file loses just its name, as on POSIX. Its handles keep
  // working, but used_bytes and Crash no longer reach it.
  if (windows_rules_ && (it->second->shared_opens || it->second->exclusive_opens))
    return InUse("cannot delete " + path + ": another program has it open");
  files_.erase(it);
  return Status::OK();
}

Status MemEnv::RenameFile(const std::string& from, const std::string& to) {
  std::string f = Normalize(from), t = Normalize(to);
  auto it = files_.find(f);
  if (it == files_.end()) return NotFound("file does not exist: " + from);
  if (!dirs_.count(DirName(t))) return NotFound("folder does not exist for " + to);
  auto target = files_.find(t);
  if (windows_rules_) {
    auto open = [](const Node& n) { return n.shared_opens + n.exclusive_opens > 0; };
    if (open(*it->second) || (target != files_.end() && open(*target->second)))
      return InUse("file is in use: " + to);
  }
  std::shared_ptr<Node> node = it->second;
  // Erased before the new name is set, so renaming a file to itself keeps it; the other order
  // would drop it. A file already at the target loses its name to this one.
  files_.erase(it);
  files_[t] = node;
  return Status::OK();
}

// Nothing to do, because Crash leaves names and folders alone.
Status MemEnv::SyncDir(const std::string&) { return Status::OK(); }

void MemEnv::Crash() {
  // Open handles, their counts and their locks survive; only contents are rolled back.
  for (auto& [p, n] : files_) n->data = n->durable;
}

uint64_t MemEnv::used_bytes() const {
  uint64_t used = 0;
  for (const auto& [p, n] : files_) used += n->data.size();
  return used;
}

Status MemEnv::RoomFor(uint64_t more, const std::string& path) const {
  // Exactly full still fits: with a capacity of 100 and 90 used, 10 more pass and 11 fail.
  if (!capacity_ || used_bytes() + more <= *capacity_) return Status::OK();
  return Status::NoRoom("cannot write " + path + ": no space left on the disk");
}

Result<uint64_t> MemEnv::FreeSpace(const std::string& path) {
  if (!capacity_) return Unsupported("the disk of " + path + " has no set size");
  const uint64_t used = used_bytes();
  // The capacity may be set below what is already used, and the unsigned subtraction would then
  // wrap to a huge number.
  return used >= *capacity_ ? 0 : *capacity_ - used;
}

bool MemEnv::GetContents(const std::string& path, std::string* data) const {
  auto it = files_.find(Normalize(path));
  if (it == files_.end()) return false;
  *data = it->second->data;
  return true;
}

void MemEnv::SetContents(const std::string& path, const std::string& data) {
  std::string p = Normalize(path);
  // An existing Node is reused, so open handles see the new contents. Neither capacity nor parent
  // folders are checked.
  auto& n = files_[p];
  if (!n) n = std::make_shared<Node>();
  n->data = data;
  n->durable = data;
  // Make the parent folders so tests can drop files anywhere.
  for (std::string d = DirName(p); !d.empty() && !dirs_.count(d); d = DirName(d)) dirs_.insert(d);
}

std::vector<std::string> MemEnv::AllFiles() const {
  std::vector<std::string> out;
  for (const auto& [p, n] : files_) out.push_back(p);
  return out;
}

}  // namespace platform
