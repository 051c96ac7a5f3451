/*
 * Reads and changes a compound index in place: one B+ tree per tag, plus a directory tree whose
 * keys are tag names and whose record numbers are the offsets of the tag headers. The public
 * cursor moves, Insert and Remove run inside UnderLock, where Lock first calls LookForChanges, so
 * the tag list and cached nodes are renewed before the work starts. Lookups go down with Descend
 * and along the leaf chain with Sibling. A change copies the leaf, stores it with PutLeaf and
 * climbs through ReplaceEntry, up to NewRoot when the root splits. Cursors and file share
 * immutable decoded nodes, and generation_ tells a cursor that its place must be found again.
 */
#include "xbase/cdx/cdx_file.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "xbase/base/bytes.h"

namespace xbase {

using cdx::ComparePair;
using cdx::Hex;
using cdx::kAttrLeaf;
using cdx::kAttrRoot;
using cdx::kHeaderSize;
using cdx::kNoPage;
using cdx::kPageSize;
using cdx::Node;
using platform::Corrupt;
using platform::ErrorCode;
using platform::InvalidArgument;

namespace {

// Deeper than any real tree (each level at least doubles the keys).
constexpr int kMaxDepth = 64;

// Directory keys are padded to a fixed length with blanks or zero bytes, so both are cut: "NAME  "
// gives "NAME". A key of nothing but padding gives an empty name, which LoadTags refuses.
std::string TrimName(std::string_view key) {
  size_t n = key.size();
  while (n > 0 && (key[n - 1] == ' ' || key[n - 1] == '\0')) --n;
  return std::string(key.substr(0, n));
}

bool SamePair(const Node& a, size_t i, const Node& b, size_t j) {
  return ComparePair(a.key(i), a.recnos[i], b.key(j), b.recnos[j]) == 0;
}

// The first entry of the node not below (key, recno); count() when none.
size_t LowerBound(const Node& n, std::string_view key, uint32_t recno) {
  size_t lo = 0, hi = n.count();
  // Entries before lo are below the pair, and entries from hi on are not. With records 3, 5 and 9
  // under one key, a search for record 6 tries 5, then 9, and returns index 2.
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (ComparePair(n.key(mid), n.recnos[mid], key, recno) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// An empty free list is written either way; it is held as 0.
uint32_t FreeHeadOf(uint32_t on_disk) { return on_disk == kNoPage ? 0 : on_disk; }

}  // namespace

// Keeps the first failure.
template <typename T, typename F>
Result<T> CdxFile::UnderLock(F fn) {
  // Only the outermost call may run fn again; a nested one would repeat part of its caller's work
  // on a tree that has changed under that caller.
  const bool outermost = lock_depth_ == 0;
  for (int run = 0;; ++run) {
    RETURN_IF_ERROR(Lock());
    Result<T> r = fn();
    Status u = Unlock();
    // Lock may have skipped reading the file because the view had not moved on, so a failure can
    // come from stale nodes. LookAgain reads the file now, and if it did change, fn gets one more
    // run on fresh nodes.
    if (!r.ok() && outermost && run == 0) {
      ASSIGN_OR_RETURN(bool changed, LookAgain());
      if (changed) continue;
    }
    if (!r.ok()) return r;
    if (!u.ok()) return u;
    return r;
  }
}

// ---------------------------------------------------------------- cursor

void CdxCursor::SetOn(uint32_t off, std::shared_ptr<const Node> leaf, size_t pos) {
  state_ = State::kOn;
  leaf_off_ = off;
  leaf_ = std::move(leaf);
  pos_ = pos;
  // The pair is copied out of the leaf so that Resync can seek it again after the file changed,
  // whatever became of the page it came from.
  key_.assign(leaf_->key(pos));
  recno_ = leaf_->recnos[pos];
  generation_ = file_->generation_;
}

Status CdxCursor::StepRight(bool* on) {
  // SeekLocked also comes here with pos_ equal to the count, one past the last entry; the test
  // fails then and the step goes to the next leaf.
  if (pos_ + 1 < leaf_->count()) {
    SetOn(leaf_off_, leaf_, pos_ + 1);
    *on = true;
    return Status::OK();
  }
  return StepToSibling(true, on);
}

Status CdxCursor::StepLeft(bool* on) {
  // The state test matters to LastLocked, which sets kBefore on an empty leaf so that this goes
  // straight to the left sibling.
  if (state_ == State::kOn && pos_ > 0) {
    SetOn(leaf_off_, leaf_, pos_ - 1);
    *on = true;
    return Status::OK();
  }
  return StepToSibling(false, on);
}

// Leaves to walk one way before a chain must be looping: one per page of
// the file. Turning back starts the count again, since browsing up and down
// crosses the same leaves as often as it likes.
Status CdxCursor::StepToSibling(bool right, bool* on) {
  if (right != hops_right_) {
    hops_ = 0;
    hops_right_ = right;
  }
  uint32_t off = leaf_off_;
  std::shared_ptr<const Node> leaf = leaf_;
  for (;;) {
    // hops_ lasts from one call to the next until a seek resets it, so a loop is caught even when
    // each step crosses just one leaf. In a file of 20 pages the 21st hop one way fails.
    if (++hops_ > file_->file_size() / kPageSize)
      return Corrupt(file_->Where(tag_) + ": leaf chain loops");
    uint32_t sib_off = 0;
    ASSIGN_OR_RETURN(auto sib, file_->Sibling(tag_, off, *leaf, right, &sib_off));
    if (!sib) {
      state_ = right ? State::kAfter : State::kBefore;
      *on = false;
      return Status::OK();
    }
    // An empty leaf is stepped over, and the walk goes on from it in the same direction.
    if (sib->count() > 0) {
      SetOn(sib_off, sib, right ? 0 : sib->count() - 1);
      *on = true;
      return Status::OK();
    }
    off = sib_off;
    leaf = sib;
  }
}

// Seeks often land near one of the last few (a lookup per record of a
// table in about key order): when the pair falls within a leaf a recent
// seek landed in, and nothing changed since, its place is in that leaf,
// since every pair before the leaf is below its first.
bool CdxCursor::SeekInRecentLeaf(std::string_view k, uint32_t recno) {
  if (!RecentLeavesCurrent()) return false;
  // The list fills from the front and is emptied as a whole, so the first slot without a node ends
  // it.
  for (auto r = recent_.begin(); r != recent_.end() && r->node; ++r) {
    const Node& n = *r->node;
    if (n.count() == 0) continue;
    const size_t last = n.count() - 1;
    // A pair above the leaf's last is turned down too, since its place may be in a later leaf,
    // which only a descent can tell.
    if (ComparePair(n.key(0), n.recnos[0], k, recno) > 0 || ComparePair(n.key(last), n.recnos[last], k, recno) < 0)
      continue;
    // Moves the hit to the front and keeps the order of the rest: a, b, c with a hit on c becomes
    // c, a, b. The leaf used longest ago is thus the one RememberLeaf drops.
    std::rotate(recent_.begin(), r, r + 1);
    SetOn(recent_[0].off, recent_[0].node, LowerBound(n, k, recno));
    return true;
  }
  return false;
}

void CdxCursor::RememberLeaf(uint32_t off, const std::shared_ptr<const Node>& leaf) {
  // Called for its effect, not its answer: leaves of an older generation must go before this one
  // is stored, or they would pass for current beside it.
  RecentLeavesCurrent();
  std::rotate(recent_.begin(), recent_.end() - 1, recent_.end());
  recent_[0] = {off, leaf};
}

// False, and none held any more, when the file changed since they were.
bool CdxCursor::RecentLeavesCurrent() {
  if (recent_generation_ == file_->generation_) return true;
  for (RecentLeaf& r : recent_) r.node.reset();
  recent_generation_ = file_->generation_;
  return false;
}

// Puts the cursor on the first pair not below (key, recno) and returns true, or returns false with
// the state at kAfter when there is none.
Result<bool> CdxCursor::SeekLocked(std::string_view key, uint32_t recno) {
  const size_t kl = file_->tag(tag_).header.key_length;
  if (key.size() > kl)
    return InvalidArgument(file_->Where(tag_) + ": search key longer than the key length " +
                           std::to_string(kl));
  // Each seek of a lookup loop: the padded key keeps its room.
  std::string& k = seek_scratch_;
  k.assign(key.data(), key.size());
  // Zero bytes put a short key ahead of the longer keys it begins: with key length 5, "AB" becomes
  // "AB" and three zero bytes, and the seek stops at or before "ABC". A partial Find depends on
  // this.
  k.resize(kl, '\0');
  hops_ = 0;
  if (SeekInRecentLeaf(k, recno)) return true;
  CdxFile::Path& path = path_scratch_;
  RETURN_IF_ERROR(file_->Descend(tag_, k, recno, &path));
  const CdxFile::Step& s = path.back();
  RememberLeaf(s.off, s.node);
  if (s.index < s.node->count()) {
    SetOn(s.off, s.node, s.index);
    return true;
  }
  // Past this leaf: the pair's place is at the start of the next one.
  leaf_off_ = s.off;
  leaf_ = s.node;
  // One past the last entry, so that StepRight leaves this leaf at once and takes the first entry
  // of the next leaf that has any.
  pos_ = s.node->count();
  bool on = false;
  state_ = State::kOn;
  RETURN_IF_ERROR(StepRight(&on));
  return on;
}

Result<bool> CdxCursor::FirstLocked() {
  // The empty key is padded to all zero bytes and goes with record 0, which Insert refuses, so the
  // seek lands on the lowest pair of the tag.
  return SeekLocked(std::string_view(), 0);
}

// Follows the last child of each interior node down to the rightmost leaf and takes its last
// entry. An empty leaf there sends the search left along the chain.
Result<bool> CdxCursor::LastLocked() {
  hops_ = 0;
  uint32_t off = file_->tag(tag_).header.root;
  std::shared_ptr<const Node> node;
  for (int depth = 0;; ++depth) {
    // Pages that point back up would make the descent endless, so the depth is limited here as it
    // is in Descend.
    if (depth == kMaxDepth)
      return Corrupt(file_->Where(tag_) + ": tree is more than 64 levels deep (pages form a cycle)");
    ASSIGN_OR_RETURN(node, file_->LoadNode(tag_, off));
    if (node->leaf()) break;
    if (node->count() == 0)
      return Corrupt(file_->Where(tag_) + ": page " + Hex(off) + ": interior node has no entries");
    off = node->children.back();
  }
  if (node->count() > 0) {
    SetOn(off, node, node->count() - 1);
    return true;
  }
  leaf_off_ = off;
  leaf_ = node;
  pos_ = 0;
  state_ = State::kBefore;
  bool on = false;
  RETURN_IF_ERROR(StepLeft(&on));
  // The failed step left the state at kBefore, but asking for the last pair of an empty tag must
  // end past the end, where Next gives false and Prev tries the last pair again.
  if (!on) state_ = State::kAfter;
  return on;
}

// After the file changed, finds the current pair again; *moved_past when
// it is gone and the cursor now stands on the pair after it.
Status CdxCursor::Resync(bool* moved_past) {
  *moved_past = false;
  if (state_ != State::kOn || generation_ == file_->generation_) return Status::OK();
  // Copies are needed because SeekLocked overwrites key_ and recno_ through SetOn, and the old
  // values are compared with the new ones afterwards.
  std::string key = key_;
  uint32_t recno = recno_;
  // The seek sets hops_ to zero. Putting the count back keeps the loop check working for a walk
  // that has to resync between steps.
  uint64_t hops = hops_;
  Result<bool> r = SeekLocked(key, recno);
  hops_ = hops;
  if (!r.ok()) return r.status();
  *moved_past = !*r || key_ != key || recno_ != recno;
  return Status::OK();
}

Result<bool> CdxCursor::NextLocked() {
  if (state_ == State::kBefore) return FirstLocked();
  if (state_ == State::kAfter) return false;
  bool past = false;
  RETURN_IF_ERROR(Resync(&past));
  // The old pair is gone and the seek already stands on the one after it. With 10 removed from 10,
  // 20, 30, the cursor is on 20, and a further step would skip it.
  if (past) return on_key();
  bool on = false;
  RETURN_IF_ERROR(StepRight(&on));
  return on;
}

Result<bool> CdxCursor::PrevLocked() {
  if (state_ == State::kBefore) return false;
  if (state_ == State::kAfter) return LastLocked();
  bool past = false;
  RETURN_IF_ERROR(Resync(&past));
  // The old pair is gone and nothing follows it, so the pair before it is the last of the tag.
  // When the seek did find a later pair, the plain step left below gives the right answer without
  // a special case.
  if (state_ == State::kAfter) return LastLocked();
  bool on = false;
  RETURN_IF_ERROR(StepLeft(&on));
  return on;
}

// The public moves only add the lock around the Locked ones. LoadTags uses the Locked ones
// directly, as it runs inside Refresh while Lock is still at work.
Result<bool> CdxCursor::First() {
  return file_->UnderLock<bool>([&] { return FirstLocked(); });
}
Result<bool> CdxCursor::Last() {
  return file_->UnderLock<bool>([&] { return LastLocked(); });
}
Result<bool> CdxCursor::Next() {
  return file_->UnderLock<bool>([&] { return NextLocked(); });
}
Result<bool> CdxCursor::Prev() {
  return file_->UnderLock<bool>([&] { return PrevLocked(); });
}
Result<bool> CdxCursor::Seek(std::string_view key, uint32_t recno) {
  return file_->UnderLock<bool>([&] { return SeekLocked(key, recno); });
}

// Finds the first pair whose key equals `key`, or begins with it when partial. With key length 5
// and a blank fill, an exact "AB" looks for "AB" and three blanks, while a partial one also
// accepts "ABC".
Result<bool> CdxCursor::Find(std::string_view key, bool partial) {
  return file_->UnderLock<bool>([&]() -> Result<bool> {
    const CdxTag& t = file_->tag(tag_);
    std::string& k = find_scratch_;
    // A search value longer than the tag's keys is cut to their length, since SeekLocked would
    // refuse it.
    const std::string_view given = key.substr(0, std::min<size_t>(key.size(), t.header.key_length));
    k.assign(given.data(), given.size());
    if (!partial) k.resize(t.header.key_length, t.fill);
    // Record 0 sorts before the real records of a key, so among duplicates the cursor lands on the
    // lowest record number.
    ASSIGN_OR_RETURN(bool on, SeekLocked(k, 0));
    if (!on) return false;
    return partial ? key_.compare(0, k.size(), k) == 0 : key_ == k;
  });
}

// ---------------------------------------------------------------- file

CdxFile::CdxFile(std::string path, const CdxOpenOptions& options,
                 std::unique_ptr<platform::File> file)
    : path_(std::move(path)), options_(options), file_(std::move(file)) {}

CdxFile::~CdxFile() {
  // A lock still held when the file object goes away is given back here; a destructor has no way
  // to report a failure.
  if (lock_depth_ > 0 && options_.shared && options_.writable)
    file_->Unlock(cdx::kLockOffset, 1).IgnoreError();
}

Result<std::unique_ptr<CdxFile>> CdxFile::Open(platform::Env* env, const std::string& path,
                                               const CdxOpenOptions& options) {
  std::unique_ptr<platform::File> f;
  RETURN_IF_ERROR(env->OpenFile(
      path, options.writable ? platform::Access::kReadWrite : platform::Access::kRead,
      options.shared ? platform::Share::kShared : platform::Share::kExclusive, &f));
  std::unique_ptr<CdxFile> cdx(new CdxFile(path, options, std::move(f)));
  RETURN_IF_ERROR(cdx->Load());
  return cdx;
}

Status CdxFile::Load() {
  RETURN_IF_ERROR(Lock());
  // Forced, because nothing has been read yet, and for an exclusive open the unforced look inside
  // Lock returns without reading the header or the tags.
  Status st = Refresh(true);
  Status u = Unlock();
  return st.ok() ? u : st;
}

std::string CdxFile::Where(int tag) const {
  if (tag == kDirectory) return path_ + ": tag directory";
  return path_ + ": tag " + tags_[tag].name;
}

// The number returned is a position in tags_, which LoadTags sorts by header offset and replaces
// on a reload, so it may mean another tag once others have changed the file.
int CdxFile::FindTag(std::string_view name) const {
  for (size_t i = 0; i < tags_.size(); ++i)
    if (platform::EqualsIgnoreCase(tags_[i].name, std::string(name))) return static_cast<int>(i);
  return -1;
}

void CdxFile::SetFill(int index, char fill) {
  CdxTag& t = index == kDirectory ? dir_ : tags_[index];
  if (t.fill == fill) return;
  t.fill = fill;
  // Cached nodes were decoded with the old fill byte in their trimmed key ends, so they must be
  // decoded again; the new generation makes cursors drop their leaves too.
  ForgetAll();
  ++generation_;
}

std::unique_ptr<CdxCursor> CdxFile::NewCursor(int tag) {
  // The cursor keeps a pointer to this file and must not outlive it.
  return std::unique_ptr<CdxCursor>(new CdxCursor(this, tag));
}

Status CdxFile::CheckPage(uint32_t offset, size_t length, const char* what) const {
  // Offsets below kHeaderSize belong to the bag header and are refused. The sum is made in 64
  // bits, so an offset near 4 GiB cannot wrap round and pass as a small one.
  if (offset % kPageSize != 0 || offset < kHeaderSize ||
      static_cast<uint64_t>(offset) + length > file_size_)
    return Corrupt(std::string(what) + " at " + Hex(offset) +
                   " lies outside the file or off a page boundary (file size " +
                   std::to_string(file_size_) + ")");
  return Status::OK();
}

Status CdxFile::PageError(int tag, uint32_t offset, const Status& st) const {
  return st.WithContext(Where(tag) + ": page " + Hex(offset));
}

Status CdxFile::ReadPage(uint32_t offset, std::string* page) {
  RETURN_IF_ERROR(CheckPage(offset, kPageSize, "page").WithContext(path_));
  page->resize(kPageSize);
  return file_->ReadExactly(offset, page->data(), kPageSize);
}

Status CdxFile::ReadTagHeaderBytes(int tag, std::string* bytes) {
  uint32_t off = this->tag(tag).header_offset;
  // The directory's header is at offset 0, which CheckPage would refuse as part of the bag header.
  if (tag != kDirectory) RETURN_IF_ERROR(CheckPage(off, kHeaderSize, "tag header").WithContext(Where(tag)));
  bytes->resize(kHeaderSize);
  return file_->ReadExactly(off, bytes->data(), kHeaderSize);
}

Result<std::shared_ptr<const Node>> CdxFile::LoadNode(int tag, uint32_t offset) {
  auto it = cache_.find(offset);
  // The tag must match as well as the offset: a page freed by one tag can be taken by another, and
  // decoding depends on the tag's key length and fill.
  if (it != cache_.end() && it->second.tag == tag) return it->second.node;
  const CdxTag& t = this->tag(tag);
  if (Status st = CheckPage(offset, kPageSize, "node"); !st.ok()) return st.WithContext(Where(tag));
  std::string page(kPageSize, '\0');
  RETURN_IF_ERROR(file_->ReadExactly(offset, page.data(), kPageSize));
  if (ReadView* v = view()) v->IndexRead();
  auto node = std::make_shared<Node>();
  Status st = cdx::DecodeNode(page, t.header.key_length, t.fill, node.get());
  if (!st.ok()) return PageError(tag, offset, st);
  Remember(offset, Cached{tag, node});
  return std::shared_ptr<const Node>(node);
}

// A full cache lets its oldest pages go: emptying it whole made a tree a
// little larger than the cache read nearly every page again.
void CdxFile::Remember(uint32_t offset, Cached cached) {
  cached.bytes = sizeof(Cached) + sizeof(Node) + cached.node->keys.capacity() +
                 4 * (cached.node->recnos.capacity() + cached.node->children.capacity());
  cache_bytes_ += cached.bytes;
  // A page already held gets its new node but keeps its old place in the order, so eviction goes
  // by first arrival and not by last use.
  auto [it, added] = cache_.try_emplace(offset, cached);
  if (!added) {
    cache_bytes_ -= it->second.bytes;
    it->second = std::move(cached);
  } else {
    cache_order_.push_back(offset);
  }
  // Dropping a page here does not pull it from under a cursor or a path, since they hold the node
  // through a shared pointer.
  while (cache_bytes_ > kCacheBytes && !cache_order_.empty()) {
    Forget(cache_order_.front());
    cache_order_.pop_front();
  }
  // Offsets forgotten by other paths linger in the order; keep it bounded.
  if (cache_order_.size() > 2 * cache_.size() + 64) {
    // Forget leaves its offset in the order list. With 10 pages held, the list is rebuilt once it
    // has more than 84 entries.
    std::deque<uint32_t> kept;
    for (uint32_t o : cache_order_)
      if (cache_.count(o) != 0) kept.push_back(o);
    cache_order_.swap(kept);
  }
}

void CdxFile::Forget(uint32_t offset) {
  auto it = cache_.find(offset);
  if (it == cache_.end()) return;
  cache_bytes_ -= it->second.bytes;
  cache_.erase(it);
}

void CdxFile::ForgetAll() {
  cache_.clear();
  cache_order_.clear();
  cache_bytes_ = 0;
}

// Reads the bag header again when the counter says someone changed the
// file (or always, when forced), and with it the tags.
Status CdxFile::Refresh(bool force) {
  if (!force) {
    // An exclusive open has no other users, so what is in memory is still what is on disk.
    if (!options_.shared) return Status::OK();
    char w[12];
    RETURN_IF_ERROR(file_->ReadExactly(0, w, sizeof w));
    std::string_view v(w, sizeof w);
    // The first 12 bytes hold the directory root, the free list head and the change counter, the
    // last of them big-endian. The root and the head are compared as well, so a change to either
    // is noticed even if the counter is the same.
    if (GetU32BE(v, 8) == counter_ && FreeHeadOf(GetU32LE(v, 4)) == free_head_ &&
        GetU32LE(v, 0) == dir_.header.root)
      return Status::OK();
  }
  // The size, the cache and the generation come before the tags, because LoadTags reads the
  // directory through LoadNode, which checks offsets against the size and would take old nodes
  // from the cache.
  RETURN_IF_ERROR(file_->Size(&file_size_));
  ForgetAll();
  ++generation_;
  if (file_size_ < kHeaderSize)
    return Corrupt(path_ + ": " + std::to_string(file_size_) +
                   " bytes is too short for a compound index");
  std::string bag(kHeaderSize, '\0');
  RETURN_IF_ERROR(file_->ReadExactly(0, bag.data(), kHeaderSize));
  cdx::TagHeader h;
  RETURN_IF_ERROR(cdx::ParseTagHeader(bag, &h).WithContext(path_ + ": bag header"));
  // The directory is kept as a tag of its own with its header at offset 0, so cursors and LoadNode
  // work on it as on any other tree.
  dir_.name.clear();
  dir_.header_offset = 0;
  dir_.header = h;
  dir_.fill = ' ';
  free_head_ = FreeHeadOf(h.free_head);
  counter_ = h.counter;
  return LoadTags();
}

Status CdxFile::LoadTags() {
  // Collected apart from tags_, which stays as it was on failure and is still needed below for the
  // fill bytes.
  std::vector<CdxTag> found;
  CdxCursor c(this, kDirectory);
  ASSIGN_OR_RETURN(bool on, c.FirstLocked());
  while (on) {
    // Two tags may not share a header, so a directory with more entries than the file has
    // header-sized places is damaged or loops.
    if (found.size() > file_size_ / kHeaderSize)
      return Corrupt(Where(kDirectory) + ": more entries than the file has room for headers");
    CdxTag t;
    t.name = TrimName(c.key());
    t.header_offset = c.recno();
    if (t.name.empty()) return Corrupt(Where(kDirectory) + ": a tag without a name");
    std::string where = path_ + ": tag " + t.name;
    RETURN_IF_ERROR(CheckPage(t.header_offset, kHeaderSize, "header").WithContext(where));
    std::string bytes(kHeaderSize, '\0');
    RETURN_IF_ERROR(file_->ReadExactly(t.header_offset, bytes.data(), kHeaderSize));
    RETURN_IF_ERROR(cdx::ParseTagHeader(bytes, &t.header)
                        .WithContext(where + ": header at " + Hex(t.header_offset)));
    for (const CdxTag& o : found) {
      if (o.header_offset == t.header_offset)
        return Corrupt(Where(kDirectory) + ": tags " + o.name + " and " + t.name +
                       " share one header");
      if (platform::EqualsIgnoreCase(o.name, t.name))
        return Corrupt(Where(kDirectory) + ": tag " + t.name + " is listed twice");
    }
    // The fill byte is set by SetFill and not read from the header, so a reload has to carry it
    // over by name.
    for (const CdxTag& o : tags_)
      if (o.name == t.name) t.fill = o.fill;
    found.push_back(std::move(t));
    ASSIGN_OR_RETURN(on, c.NextLocked());
  }
  std::sort(found.begin(), found.end(),
            [](const CdxTag& a, const CdxTag& b) { return a.header_offset < b.header_offset; });
  tags_ = std::move(found);
  return Status::OK();
}

Status CdxFile::Lock() {
  // A nested call only counts: the byte lock is already held where one is needed, and looking for
  // changes now could swap nodes under the outer operation.
  if (lock_depth_++ > 0) return Status::OK();
  if (options_.shared && options_.writable) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(std::max(0, options_.lock_wait_ms));
    for (;;) {
      Status st = file_->Lock(cdx::kLockOffset, 1);
      if (st.ok()) break;
      // The deadline is tested after a try, so a wait of 0 or less still makes one attempt. With
      // 25 ms the tries fall at about 0, 10, 20 and 30 ms, and the last one gives up.
      if (st.code() != ErrorCode::kLocked || std::chrono::steady_clock::now() >= deadline) {
        --lock_depth_;
        if (st.code() == ErrorCode::kLocked)
          return Status::Error(ErrorCode::kLocked, path_ + ": the index is locked by another user");
        return st;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Done after the lock is taken, so no other writer that honours the lock can slip a change in
  // between the look and the work.
  Status st = LookForChanges();
  if (!st.ok()) {
    --lock_depth_;
    if (options_.shared && options_.writable) file_->Unlock(cdx::kLockOffset, 1).IgnoreError();
  }
  return st;
}

Status CdxFile::LookForChanges() {
  ReadView* v = view();
  if (v == nullptr) return Refresh(false);
  const uint64_t now = v->Current();
  // Within one view the file is looked at once. unlooked_ notes that this lock relied on the
  // earlier look, which lets UnderLock ask LookAgain if the work fails.
  unlooked_ = now == view_seen_;
  if (unlooked_) return Status::OK();
  const uint64_t before = generation_;
  RETURN_IF_ERROR(Refresh(false));
  // A change seen here starts a new view for the table's records too.
  view_seen_ = generation_ != before ? v->Renew() : now;
  return Status::OK();
}

Result<bool> CdxFile::LookAgain() {
  // When this lock did read the file, or there is no view, the failure is not due to a skipped
  // look, and running again would gain nothing.
  if (!unlooked_ || view() == nullptr) return false;
  unlooked_ = false;
  const uint64_t before = generation_;
  RETURN_IF_ERROR(Refresh(false));
  if (generation_ == before) return false;
  view_seen_ = view()->Renew();
  return true;
}

Status CdxFile::Unlock() {
  if (lock_depth_ == 0) return Status::Error(ErrorCode::kInternal, path_ + ": unlock without lock");
  if (--lock_depth_ > 0) return Status::OK();
  Status st;
  // The counter goes up once per outermost lock, however many pages changed, and is written before
  // the byte lock is released, so the next user to take the lock sees it in Refresh.
  if (modified_ && options_.shared) {
    ++counter_;
    char b[4];
    PutU32BE(b, counter_);
    st = file_->WriteAt(8, b, 4);
  }
  modified_ = false;
  if (options_.shared && options_.writable) {
    Status u = file_->Unlock(cdx::kLockOffset, 1);
    // The lock is released even when the counter could not be written, and the earlier error is
    // the one reported.
    if (st.ok()) st = u;
  }
  return st;
}

// Fills `path` from the root to the leaf, each step with the index of the entry followed. In the
// leaf the index is the pair's place and may equal the count.
Status CdxFile::Descend(int tag, std::string_view key, uint32_t recno, Path* path) {
  path->clear();
  uint32_t off = this->tag(tag).header.root;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    ASSIGN_OR_RETURN(auto node, LoadNode(tag, off));
    size_t lo = LowerBound(*node, key, recno);
    if (node->leaf()) {
      path->push_back({off, node, lo});
      return Status::OK();
    }
    if (node->count() == 0) return PageError(tag, off, Corrupt("interior node has no entries"));
    // An interior entry holds the last pair of its child. With entries 10, 20 and 30, a search for
    // 25 takes the third child, and 40 is above them all, so it is also sent to the third, where
    // it would be appended.
    if (lo == node->count()) lo = node->count() - 1;
    path->push_back({off, node, lo});
    off = node->children[lo];
  }
  return Corrupt(Where(tag) + ": tree is more than 64 levels deep (pages form a cycle)");
}

Result<std::shared_ptr<const Node>> CdxFile::Sibling(int tag, uint32_t from, const Node& node,
                                                     bool right, uint32_t* off) {
  uint32_t next = right ? node.right : node.left;
  // The end of the chain is a null node with an OK status, and *off is left alone.
  if (next == kNoPage) return std::shared_ptr<const Node>();
  ASSIGN_OR_RETURN(auto sib, LoadNode(tag, next));
  if (sib->leaf() != node.leaf())
    return PageError(tag, from, Corrupt("sibling link leads to a node of another level"));
  // Both links must agree; a one-sided link means a damaged chain, and following it could skip or
  // repeat leaves.
  if ((right ? sib->left : sib->right) != from)
    return PageError(tag, from,
                     Corrupt(std::string(right ? "right" : "left") + " sibling " + Hex(next) +
                             " does not link back"));
  *off = next;
  return sib;
}

// ---------------------------------------------------------------- changes

Status CdxFile::CheckWritable(int tag, std::string_view key) {
  if (!options_.writable) return InvalidArgument(path_ + ": index opened read-only");
  if (tag < 0 || static_cast<size_t>(tag) >= tags_.size())
    return InvalidArgument(path_ + ": no tag number " + std::to_string(tag));
  const cdx::TagHeader& h = tags_[tag].header;
  if (h.signature == cdx::kSigBitmap)
    return platform::Unsupported(Where(tag) + ": a bitmap tag cannot be changed in place");
  // Unlike a seek, a change does not pad: the caller passes the key at full length.
  if (key.size() != h.key_length)
    return InvalidArgument(Where(tag) + ": key of " + std::to_string(key.size()) +
                           " bytes for key length " + std::to_string(h.key_length));
  return Status::OK();
}

Status CdxFile::Insert(int tag, std::string_view key, uint32_t recno) {
  RETURN_IF_ERROR(CheckWritable(tag, key));
  if (recno == 0) return InvalidArgument(Where(tag) + ": record number 0");
  return UnderLock<bool>([&]() -> Result<bool> {
           Path path;
           RETURN_IF_ERROR(Descend(tag, key, recno, &path));
           const Step& s = path.back();
           const Node& leaf = *s.node;
           if (s.index < leaf.count() &&
               ComparePair(leaf.key(s.index), leaf.recnos[s.index], key, recno) == 0)
             return platform::AlreadyExists(Where(tag) + ": record " + std::to_string(recno) +
                                            " already has this key");
           // The cached node may be in use by cursors, so the change is made on a copy, which
           // replaces it in the cache only after it has been written.
           Node copy = leaf;
           copy.Insert(s.index, key, recno);
           // True when the pair goes at the very end of the last leaf. A split then keeps the left
           // leaf full, so loading keys in rising order does not leave half-empty pages behind.
           bool appending = s.index == leaf.count() && leaf.right == kNoPage;
           Status st = PutLeaf(tag, path, std::move(copy), appending);
           if (st.ok()) st = FreeUnused();
           // Cleared on failure too, so that a later operation does not draw on pages set aside
           // for this one.
           reserved_.clear();
           RETURN_IF_ERROR(st);
           return true;
         })
      .status();
}

Status CdxFile::Remove(int tag, std::string_view key, uint32_t recno) {
  RETURN_IF_ERROR(CheckWritable(tag, key));
  return UnderLock<bool>([&]() -> Result<bool> {
           Path path;
           RETURN_IF_ERROR(Descend(tag, key, recno, &path));
           const Step& s = path.back();
           const Node& leaf = *s.node;
           if (s.index >= leaf.count() ||
               ComparePair(leaf.key(s.index), leaf.recnos[s.index], key, recno) != 0)
             return platform::NotFound(Where(tag) + ": no such key for record " +
                                       std::to_string(recno));
           Node copy = leaf;
           copy.Erase(s.index);
           // A leaf that gets short is not merged with a neighbour; PutLeaf gives its page back
           // only when the last entry is gone.
           RETURN_IF_ERROR(PutLeaf(tag, path, std::move(copy), false));
           return true;
         })
      .status();
}

Status CdxFile::WriteNode(int tag, uint32_t off, Node node) {
  std::string page;
  // Callers have already made sure that the node fits, so a failure to encode is an internal error
  // here, whereas PutLeaf takes it as the signal to split.
  if (!cdx::EncodeNode(&node, this->tag(tag).fill, &page))
    return Status::Error(ErrorCode::kInternal, PageError(tag, off, Corrupt("node overflows its page")).message());
  return StorePage(tag, off, std::move(node), page);
}

Status CdxFile::StorePage(int tag, uint32_t off, Node node, const std::string& page) {
  RETURN_IF_ERROR(file_->WriteAt(off, page.data(), kPageSize));
  file_size_ = std::max<uint64_t>(file_size_, static_cast<uint64_t>(off) + kPageSize);
  // Only after the write has succeeded does the cache get the new node, so a failed write does not
  // leave it holding a page the file lacks.
  Remember(off, Cached{tag, std::make_shared<const Node>(std::move(node))});
  Changed();
  return Status::OK();
}

Status CdxFile::PatchLink(uint32_t page, bool right, uint32_t value) {
  RETURN_IF_ERROR(CheckPage(page, kPageSize, "sibling").WithContext(path_));
  char b[4];
  PutU32LE(b, value);
  // The left link is at byte 4 of a page and the right link at byte 8. Only those 4 bytes change
  // on disk, and the cached node, which still has the old link, is dropped to be read again.
  RETURN_IF_ERROR(file_->WriteAt(page + (right ? 8u : 4u), b, 4));
  Forget(page);
  Changed();
  return Status::OK();
}

Status CdxFile::Unlink(const Node& node) {
  // Joins the two neighbours: for A, B, C, unlinking B makes A point right to C and C point left
  // to A. B's own page is untouched, and the caller frees it.
  if (node.left != kNoPage) RETURN_IF_ERROR(PatchLink(node.left, true, node.right));
  if (node.right != kNoPage) RETURN_IF_ERROR(PatchLink(node.right, false, node.left));
  return Status::OK();
}

Status CdxFile::WriteBagWords() {
  char b[4];
  PutU32LE(b, free_head_);
  RETURN_IF_ERROR(file_->WriteAt(4, b, 4));
  Changed();
  return Status::OK();
}

// A free page holds the next free page in its first 4 bytes and zeros
// after; checking the zeros keeps a looping or stale list from handing
// out a page that is in use.
Result<uint32_t> CdxFile::AllocPage() {
  // Pages set aside by Reserve go first, so the steps of a split do not have to look for space
  // midway.
  if (!reserved_.empty()) {
    const uint32_t off = reserved_.front();
    reserved_.erase(reserved_.begin());
    return off;
  }
  if (free_head_ != 0 && free_head_ != kNoPage) {
    uint32_t off = free_head_;
    std::string page;
    RETURN_IF_ERROR(CheckPage(off, kPageSize, "free page").WithContext(path_));
    RETURN_IF_ERROR(ReadPage(off, &page));
    if (page.find_first_not_of('\0', 4) != std::string::npos)
      return Corrupt(path_ + ": free page " + Hex(off) + " is not empty");
    free_head_ = GetU32LE(page, 0);
    // The list head moves on in the file before the page is handed out, so the page is not both
    // free and in use on disk.
    RETURN_IF_ERROR(WriteBagWords());
    Forget(off);
    return off;
  }
  uint64_t off = (file_size_ + kPageSize - 1) / kPageSize * kPageSize;
  if (off + kPageSize > cdx::kMaxFileSize)
    return Status::Error(ErrorCode::kLimit, path_ + ": the index would grow beyond 2 GiB");
  // Only the counted size grows here; the caller writes the page, as Reserve does with zeros.
  file_size_ = off + kPageSize;
  return static_cast<uint32_t>(off);
}

// Takes the pages the next allocations will get. Those that grow the file
// are written now, zeroed: on a full disk the split stops here, before
// it changes a page in use, where a later refusal would leave it half
// made and its keys lost. On failure nothing is taken.
Status CdxFile::Reserve(size_t pages) {
  reserved_.clear();
  const uint64_t size_before = file_size_;
  std::vector<uint32_t> taken;
  uint64_t grow_from = 0;
  Status st;
  for (size_t i = 0; i < pages; ++i) {
    Result<uint32_t> off = AllocPage();
    if (!off.ok()) {
      st = off.status();
      break;
    }
    taken.push_back(*off);
    // Pages that grow the file come one after another at its end, so the first of them is all that
    // is needed to zero the whole stretch in one write.
    if (*off >= size_before && grow_from == 0) grow_from = *off;
  }
  if (st.ok() && grow_from != 0) {
    const std::string zeros(file_size_ - grow_from, '\0');
    st = file_->WriteAt(grow_from, zeros.data(), zeros.size());
  }
  if (st.ok()) {
    reserved_ = std::move(taken);
    return Status::OK();
  }
  // Pages from the free list go back in the order they came.
  for (size_t i = taken.size(); i-- > 0;)
    if (taken[i] < size_before) FreePage(taken[i]).IgnoreError();
  // Pages past the old end do not go to the free list: the file is cut back to its former size
  // instead.
  if (file_size_ > size_before) {
    file_size_ = size_before;
    file_->Truncate(size_before).IgnoreError();
  }
  return st;
}

// Pages reserved and not used (a miscount) go to the free list rather
// than stay in the file unreached.
Status CdxFile::FreeUnused() {
  std::vector<uint32_t> unused = std::move(reserved_);
  reserved_.clear();
  for (size_t i = unused.size(); i-- > 0;) RETURN_IF_ERROR(FreePage(unused[i]));
  return Status::OK();
}

// The pages a split of the leaf at path[level] into `pieces` takes: one
// for each new piece, one for each interior node it overfills on the way
// up, and a new root when the root splits.
size_t CdxFile::PagesForSplit(const Path& path, size_t level, size_t pieces) {
  // Splitting a leaf in two under a full parent takes 2 pages when the level above has room: one
  // for the new leaf and one for the parent's other half. If that parent is the root, a new root
  // makes it 3.
  size_t pages = pieces - 1, kids = pieces;
  for (size_t lv = level; lv-- > 0;) {
    const Node& node = *path[lv].node;
    // The split child's old entry is replaced, not kept, hence the minus one. The climb stops at
    // the first node with room, since nothing above it splits.
    if (node.count() - 1 + kids <= cdx::InteriorCapacity(node.key_length)) return pages;
    ++pages;
    kids = 2;
  }
  return pages + 1;
}

Status CdxFile::FreePage(uint32_t off) {
  std::string page(kPageSize, '\0');
  PutU32LE(page.data(), free_head_);
  // The page is written before the head that points to it, so if this write fails the list on disk
  // is still the old one. The zeros after the link are what AllocPage checks for.
  RETURN_IF_ERROR(file_->WriteAt(off, page.data(), kPageSize));
  Forget(off);
  free_head_ = off;
  return WriteBagWords();
}

namespace {

// Where to cut an overfull leaf: one cut when both halves fit (as even as
// possible, or keeping the left full when keys arrive at the end), else
// as many as greedy packing needs.
std::vector<size_t> LeafCuts(const Node& leaf, char fill, bool appending) {
  const size_t n = leaf.count();
  const int kl = leaf.key_length;
  std::vector<size_t> fresh(n), full(n), pre(n + 1, 0);
  std::vector<uint32_t> pmax(n + 1, 0), smax(n + 1, 0);
  int prev_t = 0;
  for (size_t i = 0; i < n; ++i) {
    std::string_view k = leaf.key(i);
    int t = cdx::TrailingCount(k, fill);
    int d = i == 0 ? 0 : cdx::DuplicateCount(leaf.key(i - 1), prev_t, k, t);
    // A key is stored without its trailing fill and without the start it shares with the key
    // before. At key length 10 and blank fill, "SMITHSON" after "SMITH" has 2 trailing and 5
    // shared bytes, so it costs 3 bytes here and 8 in `full`.
    fresh[i] = static_cast<size_t>(kl - d - t);
    full[i] = static_cast<size_t>(kl - t);
    pre[i + 1] = pre[i] + fresh[i];
    pmax[i + 1] = std::max(pmax[i], leaf.recnos[i]);
    prev_t = t;
  }
  for (size_t i = n; i-- > 0;) smax[i] = std::max(smax[i + 1], leaf.recnos[i]);
  // The size of a page holding entries b to e-1. Its first key has no predecessor to share with
  // and counts in full, and the width of each entry's fixed part depends on the highest record
  // number in the page.
  auto bytes = [&](size_t b, size_t e, uint32_t maxrec) {
    size_t width = static_cast<size_t>(cdx::ChooseLeafBits(kl, maxrec).n);
    return cdx::kLeafHeaderSize + (e - b) * width + full[b] + (pre[e] - pre[b + 1]);
  };
  size_t best = 0, best_score = SIZE_MAX;
  for (size_t s = 1; s < n; ++s) {
    size_t lb = bytes(0, s, pmax[s]), rb = bytes(s, n, smax[s]);
    if (lb > kPageSize || rb > kPageSize) continue;
    // The lowest score wins. When appending that is the cut furthest right that fits; otherwise it
    // is the cut whose larger half is smallest, so 300 and 260 bytes beat 400 and 160.
    size_t score = appending ? n - s : std::max(lb, rb);
    if (score < best_score) {
      best_score = score;
      best = s;
    }
  }
  if (best != 0) return {best};
  std::vector<size_t> cuts;
  size_t b = 0;
  uint32_t maxrec = 0;
  for (size_t e = 0; e < n; ++e) {
    uint32_t m = std::max(maxrec, leaf.recnos[e]);
    // Closes the piece when one more entry would overflow it. The test e > b gives each piece at
    // least one entry, and the new piece starts its own record maximum.
    if (e > b && bytes(b, e + 1, m) > kPageSize) {
      cuts.push_back(e);
      b = e;
      m = leaf.recnos[e];
    }
    maxrec = m;
  }
  return cuts;
}

}  // namespace

// Stores the changed leaf at the bottom of `path`, splitting or removing
// it, and carries the change of its last pair up the tree.
Status CdxFile::PutLeaf(int tag, Path& path, Node leaf, bool appending) {
  const size_t level = path.size() - 1;
  const uint32_t off = path[level].off;
  // Held for the comparison of last pairs below; the cache entry for this page is replaced when
  // the new leaf is stored.
  const std::shared_ptr<const Node> old = path[level].node;
  const bool is_root = level == 0;
  const char fill = this->tag(tag).fill;
  leaf.attr = is_root ? (kAttrRoot | kAttrLeaf) : kAttrLeaf;
  const size_t n = leaf.count();
  if (n == 0) {
    // An empty root leaf stays in place, since the tag header still points to it. Other empty
    // leaves leave the chain, give up their page and lose their entry in the parent.
    if (is_root) return WriteNode(tag, off, std::move(leaf));
    RETURN_IF_ERROR(Unlink(leaf));
    RETURN_IF_ERROR(FreePage(off));
    return ReplaceEntry(tag, path, level - 1, {});
  }
  std::string page;
  if (cdx::EncodeNode(&leaf, fill, &page)) {
    // The parent entry repeats the leaf's last pair, so the climb is needed only when that pair
    // changed, not for a change in the middle of the leaf.
    bool last_changed = !is_root && (old->count() == 0 || !SamePair(leaf, n - 1, *old, old->count() - 1));
    Child c{std::string(leaf.key(n - 1)), leaf.recnos[n - 1], off};
    RETURN_IF_ERROR(StorePage(tag, off, std::move(leaf), page));
    if (last_changed) return ReplaceEntry(tag, path, level - 1, {std::move(c)});
    return Status::OK();
  }
  std::vector<size_t> cuts = LeafCuts(leaf, fill, appending);
  // All the pages for this split, including those for interior nodes and a new root, are set aside
  // before a page in use is touched.
  RETURN_IF_ERROR(Reserve(PagesForSplit(path, level, cuts.size() + 1)));
  // Pieces right to left, so each knows its right neighbour's page.
  std::vector<Node> pieces(cuts.size() + 1);
  // Cutting from the right keeps the smaller cut positions valid, since the leaf loses only its
  // tail each time.
  for (size_t i = cuts.size(); i-- > 0;) leaf.SplitInto(cuts[i], &pieces[i + 1]);
  pieces[0] = std::move(leaf);
  std::vector<uint32_t> offs(pieces.size());
  offs[0] = off;
  for (size_t i = 1; i < pieces.size(); ++i) {
    ASSIGN_OR_RETURN(offs[i], AllocPage());
  }
  // Read before the loop below overwrites the first piece's right link; the last piece inherits
  // it.
  const uint32_t after = pieces[0].right;
  std::vector<Child> kids;
  for (size_t i = 0; i < pieces.size(); ++i) {
    Node& p = pieces[i];
    p.attr = kAttrLeaf;
    p.left = i == 0 ? pieces[0].left : offs[i - 1];
    p.right = i + 1 < pieces.size() ? offs[i + 1] : after;
    kids.push_back({std::string(p.key(p.count() - 1)), p.recnos.back(), offs[i]});
  }
  // The new pages are written first, and the old page last of the leaves. Until then it still
  // holds its former pairs on disk, so a write that fails earlier does not lose them.
  for (size_t i = pieces.size(); i-- > 1;) RETURN_IF_ERROR(WriteNode(tag, offs[i], std::move(pieces[i])));
  if (after != kNoPage) RETURN_IF_ERROR(PatchLink(after, false, offs.back()));
  RETURN_IF_ERROR(WriteNode(tag, off, std::move(pieces[0])));
  if (is_root) return NewRoot(tag, kids);
  return ReplaceEntry(tag, path, level - 1, std::move(kids));
}

// Replaces the entry that led down from path[level] with `repl` (none: the
// child went away; one: its last pair changed; more: it split).
Status CdxFile::ReplaceEntry(int tag, Path& path, size_t level, std::vector<Child> repl) {
  const uint32_t off = path[level].off;
  const std::shared_ptr<const Node> old = path[level].node;
  const size_t idx = path[level].index;
  const bool is_root = level == 0;
  // The child is at the same page with the same last pair, so neither this node nor those above it
  // need to change.
  if (repl.size() == 1 && repl[0].off == old->children[idx] && repl[0].recno == old->recnos[idx] &&
      repl[0].key == old->key(idx))
    return Status::OK();
  Node node = *old;
  // The old entry goes and its replacements take its place in order: in 10, 20, 30, a child 20
  // split at 15 gives 10, 15, 20, 30.
  node.Erase(idx);
  for (size_t k = 0; k < repl.size(); ++k)
    node.Insert(idx + k, repl[k].key, repl[k].recno, repl[k].off);
  node.attr = is_root ? kAttrRoot : 0;
  const size_t n = node.count();
  if (n == 0) {
    if (is_root) {
      // A root without children becomes an empty leaf on the same page, so the root offset in the
      // tag header stays valid.
      Node empty;
      empty.attr = kAttrRoot | kAttrLeaf;
      empty.key_length = node.key_length;
      return WriteNode(tag, off, std::move(empty));
    }
    RETURN_IF_ERROR(Unlink(node));
    RETURN_IF_ERROR(FreePage(off));
    return ReplaceEntry(tag, path, level - 1, {});
  }
  const size_t cap = cdx::InteriorCapacity(node.key_length);
  if (n <= cap) {
    bool last_changed =
        !is_root && (!SamePair(node, n - 1, *old, old->count() - 1) ||
                     node.children.back() != old->children.back());
    Child c{std::string(node.key(n - 1)), node.recnos[n - 1], off};
    RETURN_IF_ERROR(WriteNode(tag, off, std::move(node)));
    if (last_changed) return ReplaceEntry(tag, path, level - 1, {std::move(c)});
    return Status::OK();
  }
  const bool appending = idx + repl.size() == n && node.right == kNoPage;
  // With a capacity of 40 and 41 entries, appending leaves 40 on the left and 1 on the right;
  // otherwise they split into 20 and 21. The limit n - 1 keeps the right node from being empty.
  const size_t s = appending ? std::min(cap, n - 1) : n / 2;
  Node right;
  node.SplitInto(s, &right);
  ASSIGN_OR_RETURN(uint32_t roff, AllocPage());
  node.attr = right.attr = 0;
  right.left = off;
  // The right node takes over the old right link before the next line overwrites it.
  right.right = node.right;
  node.right = roff;
  const uint32_t after = right.right;
  std::vector<Child> kids = {
      {std::string(node.key(node.count() - 1)), node.recnos.back(), off},
      {std::string(right.key(right.count() - 1)), right.recnos.back(), roff}};
  // The same order as for leaves: the new page, the neighbour's back link, then the old page,
  // which gives up its entries only once they are stored elsewhere.
  RETURN_IF_ERROR(WriteNode(tag, roff, std::move(right)));
  if (after != kNoPage) RETURN_IF_ERROR(PatchLink(after, false, roff));
  RETURN_IF_ERROR(WriteNode(tag, off, std::move(node)));
  if (is_root) return NewRoot(tag, kids);
  return ReplaceEntry(tag, path, level - 1, std::move(kids));
}

// Puts a new root above the pieces of the old one. The old root's page stays in use as the first
// child, so the tree grows by one level.
Status CdxFile::NewRoot(int tag, const std::vector<Child>& children) {
  Node root;
  root.attr = kAttrRoot;
  root.key_length = tags_[tag].header.key_length;
  for (const Child& c : children) root.Append(c.key, c.recno, c.off);
  ASSIGN_OR_RETURN(uint32_t off, AllocPage());
  RETURN_IF_ERROR(WriteNode(tag, off, std::move(root)));
  char b[4];
  PutU32LE(b, off);
  // The root offset is the first 4 bytes of the tag header. It is written after the root page
  // itself, so the header does not point to a page that is not yet filled.
  RETURN_IF_ERROR(file_->WriteAt(tags_[tag].header_offset, b, 4));
  tags_[tag].header.root = off;
  Changed();
  return Status::OK();
}

}  // namespace xbase
