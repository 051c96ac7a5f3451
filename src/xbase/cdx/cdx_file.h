// CdxFile: one open compound index (.cdx): its tags, cursors over a tag's
// keys, and in-place insertion and removal of single keys.
//
// Reading follows pointers only and checks every offset, count and width
// it uses; a damaged file gives kCorrupt naming the file, the tag and the
// page, never a crash or an endless walk.
//
// Sharing: opened `shared`, the file may be changed by other programs at
// any moment. A writable shared handle takes the index lock (its byte in
// xbase/base/lock_bytes.h) around every operation; each time it takes the lock it
// compares the bag header's change counter with the one it saw last and
// drops its cached pages when they differ. A write under the lock bumps
// the counter when the lock is released, so that others drop theirs. A
// read-only handle cannot lock: it compares the counter before every
// operation instead, or, given a ReadView (xbase/base/read_view.h), before
// the first operation of each view only. Until its next look it answers
// from the pages it holds and reads the others as they are on disk, so no
// answer is older than the view's bound. An operation that fails without
// a look (on a page another program freed meanwhile, say) looks, and when
// the counter has moved runs once more on the fresh file: looking less
// often makes no reader fail. Lock()/Unlock() group several operations
// under one lock and one counter step.
//
// Thread safety: none; a CdxFile and its cursors belong to one thread.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/env.h"
#include "xbase/base/read_view.h"
#include "xbase/cdx/cdx_format.h"

namespace xbase {

using platform::Result;
using platform::Status;

struct CdxOpenOptions {
  bool writable = false;
  bool shared = false;
  // How long to wait for another program's index lock.
  int lock_wait_ms = 2000;
  // Shared and read-only: the view whose bound says when to look at the
  // counter (null: before every operation). Outlives the file.
  ReadView* view = nullptr;
};

struct CdxTag {
  std::string name;  // as in the directory, trailing blanks removed
  uint32_t header_offset = 0;
  cdx::TagHeader header;
  // The byte trailing compression strips: blank for character keys, 0x00
  // for every other key type. The file does not say which; the opener
  // assumes blank and the owner of the table sets it (SetFill).
  char fill = ' ';
};

class CdxFile;

// A page a descent from a tag's root passed, and the entry it took there.
struct CdxPathStep {
  uint32_t off;
  std::shared_ptr<const cdx::Node> node;
  size_t index;
};

// A position in one tag's keys, in stored (ascending) order. Before the
// first key and after the last are positions too; Next() from before the
// first key goes to it, Prev() from after the last goes to the last.
// A cursor survives changes to the file: it finds its pair again.
class CdxCursor {
 public:
  // Each returns whether the cursor is now on a key.
  Result<bool> First();
  Result<bool> Last();
  Result<bool> Next();
  Result<bool> Prev();
  // On the first pair >= (key, recno); a key shorter than the key length
  // is taken as padded with 0x00 (the lowest key starting with it).
  Result<bool> Seek(std::string_view key, uint32_t recno = 0);
  // On the first key >= `key` (padded with the tag's fill byte unless
  // `partial`); true when that key equals it, or begins with it when
  // `partial`.
  Result<bool> Find(std::string_view key, bool partial);

  // Puts the cursor after the last key (or before the first).
  void Park(bool after) { state_ = after ? State::kAfter : State::kBefore; }

  bool on_key() const { return state_ == State::kOn; }
  bool after_last() const { return state_ == State::kAfter; }
  std::string_view key() const { return key_; }
  uint32_t recno() const { return recno_; }
  int tag() const { return tag_; }

 private:
  friend class CdxFile;
  enum class State { kBefore, kOn, kAfter };
  CdxCursor(CdxFile* file, int tag) : file_(file), tag_(tag) {}
  Result<bool> FirstLocked();
  Result<bool> LastLocked();
  Result<bool> NextLocked();
  Result<bool> PrevLocked();
  Result<bool> SeekLocked(std::string_view key, uint32_t recno);
  bool SeekInRecentLeaf(std::string_view key, uint32_t recno);
  void RememberLeaf(uint32_t off, const std::shared_ptr<const cdx::Node>& leaf);
  bool RecentLeavesCurrent();
  Status Resync(bool* moved_past);
  void SetOn(uint32_t off, std::shared_ptr<const cdx::Node> leaf, size_t pos);
  Status StepRight(bool* on);
  Status StepLeft(bool* on);
  // Off the end of the current leaf onto the nearest non-empty neighbour.
  Status StepToSibling(bool right, bool* on);

  CdxFile* file_;
  int tag_;
  State state_ = State::kBefore;
  uint32_t leaf_off_ = 0;
  std::shared_ptr<const cdx::Node> leaf_;
  size_t pos_ = 0;
  std::string key_;
  uint32_t recno_ = 0;
  uint64_t generation_ = 0;
  uint64_t hops_ = 0;  // leaves walked in the direction of hops_right_
  bool hops_right_ = true;
  // The leaves the last seeks landed in, the latest first, as of
  // recent_generation_.
  struct RecentLeaf {
    uint32_t off = 0;
    std::shared_ptr<const cdx::Node> node;
  };
  std::array<RecentLeaf, 4> recent_;
  uint64_t recent_generation_ = 0;
  // Find's and SeekLocked's keys and SeekLocked's descent, kept for their
  // room.
  std::string find_scratch_;
  std::string seek_scratch_;
  std::vector<CdxPathStep> path_scratch_;
};

class CdxFile {
 public:
  // The directory, as a tag index for the functions that take one.
  static constexpr int kDirectory = -1;

  static Result<std::unique_ptr<CdxFile>> Open(platform::Env* env, const std::string& path,
                                               const CdxOpenOptions& options);
  ~CdxFile();
  CdxFile(const CdxFile&) = delete;
  CdxFile& operator=(const CdxFile&) = delete;

  const std::string& path() const { return path_; }
  bool shared() const { return options_.shared; }
  bool writable() const { return options_.writable; }

  // Tags in creation order (ascending header offset).
  size_t tag_count() const { return tags_.size(); }
  const CdxTag& tag(int index) const { return index == kDirectory ? dir_ : tags_[index]; }
  // Index of the tag named `name` (case ignored), or -1.
  int FindTag(std::string_view name) const;
  void SetFill(int index, char fill);

  std::unique_ptr<CdxCursor> NewCursor(int tag);

  // Adds the pair to the tag, splitting pages as needed. The key must be
  // exactly the key length. A pair already present is kAlreadyExists.
  // A split grows the file before it changes a page in use, so a disk
  // that has no room refuses the insert and leaves the tree as it was.
  Status Insert(int tag, std::string_view key, uint32_t recno);
  // Removes the pair; kNotFound when it is not there.
  Status Remove(int tag, std::string_view key, uint32_t recno);

  // Groups operations under one index lock (nests).
  Status Lock();
  Status Unlock();
  // Makes what was written durable.
  Status Sync() { return file_->Sync(); }

  // Decoded pages are held up to a budget of memory, the oldest let go first.
  static constexpr size_t kCacheBytes = 8u << 20;
  size_t cached_bytes() const { return cache_bytes_; }

  // For the check and the writer's tag copy: raw pages and decoded nodes,
  // each offset checked against the file.
  uint64_t file_size() const { return file_size_; }
  uint32_t free_head() const { return free_head_; }
  uint32_t counter() const { return counter_; }
  Status ReadPage(uint32_t offset, std::string* page);
  Status ReadTagHeaderBytes(int tag, std::string* bytes);
  Result<std::shared_ptr<const cdx::Node>> LoadNode(int tag, uint32_t offset);
  // "file.cdx: tag NAME" for messages.
  std::string Where(int tag) const;

 private:
  friend class CdxCursor;
  using Step = CdxPathStep;
  using Path = std::vector<Step>;
  struct Child {
    std::string key;
    uint32_t recno;
    uint32_t off;
  };

  CdxFile(std::string path, const CdxOpenOptions& options, std::unique_ptr<platform::File> file);
  Status Load();
  Status LoadTags();
  Status Refresh(bool force);
  // Runs fn under the lock, and once more after a failure on pages the
  // handle had not looked at the counter for, when the counter moved.
  template <typename T, typename F>
  Result<T> UnderLock(F fn);
  // The view a read-only shared handle looks by, or null.
  ReadView* view() const { return options_.shared && !options_.writable ? options_.view : nullptr; }
  // Refresh(false), for a handle with a view only once per view.
  Status LookForChanges();
  // After a failure on pages seen without a look: looks; whether the file
  // had changed.
  Result<bool> LookAgain();
  Status CheckPage(uint32_t offset, size_t length, const char* what) const;
  Status PageError(int tag, uint32_t offset, const Status& st) const;
  Status Descend(int tag, std::string_view key, uint32_t recno, Path* path);
  Result<std::shared_ptr<const cdx::Node>> Sibling(int tag, uint32_t from,
                                                   const cdx::Node& node, bool right,
                                                   uint32_t* off);
  // In-place changes, under the lock.
  Status CheckWritable(int tag, std::string_view key);
  Status WriteNode(int tag, uint32_t off, cdx::Node node);
  Status StorePage(int tag, uint32_t off, cdx::Node node, const std::string& page);
  Status PatchLink(uint32_t page, bool right, uint32_t value);
  Status Unlink(const cdx::Node& node);
  Result<uint32_t> AllocPage();
  Status Reserve(size_t pages);
  Status FreeUnused();
  static size_t PagesForSplit(const Path& path, size_t level, size_t pieces);
  Status FreePage(uint32_t off);
  Status PutLeaf(int tag, Path& path, cdx::Node leaf, bool appending);
  Status ReplaceEntry(int tag, Path& path, size_t level, std::vector<Child> repl);
  Status NewRoot(int tag, const std::vector<Child>& children);
  Status WriteBagWords();
  void Changed() { ++generation_; modified_ = true; }

  std::string path_;
  CdxOpenOptions options_;
  std::unique_ptr<platform::File> file_;
  uint64_t file_size_ = 0;
  CdxTag dir_;
  std::vector<CdxTag> tags_;
  uint32_t free_head_ = 0;
  std::vector<uint32_t> reserved_;  // what AllocPage hands out first (Reserve)
  uint32_t counter_ = 0;
  int lock_depth_ = 0;
  bool modified_ = false;
  uint64_t view_seen_ = 0;  // the view last looked in
  bool unlooked_ = false;   // the outermost Lock() did not look
  // Bumped whenever cached pages go stale; cursors then find their place again.
  uint64_t generation_ = 1;
  struct Cached {
    int tag;
    std::shared_ptr<const cdx::Node> node;
    size_t bytes = 0;  // what it holds in memory, about
  };
  std::unordered_map<uint32_t, Cached> cache_;
  std::deque<uint32_t> cache_order_;  // offsets in the order they were cached
  size_t cache_bytes_ = 0;
  void Remember(uint32_t offset, Cached cached);
  void Forget(uint32_t offset);
  void ForgetAll();
};

}  // namespace xbase
