/*
 * Lays out a compound index file page by page: new trees are built bottom up from sorted pairs,
 * old ones are copied with their pointers rewritten. The tree builder knows nothing of the file;
 * it asks its sink for page offsets and hands back encoded pages, and the writer is that sink. The
 * writer collects pages in memory and writes neighbours together, while tag headers go straight to
 * the file once their root is known. Each tag must be ended before another begins, and finishing
 * builds the directory with the same tree builder, using tag names as keys and header offsets as
 * record numbers.
 */
#include "xbase/cdx/cdx_writer.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/env.h"
#include "xbase/base/bytes.h"

namespace xbase {

using cdx::kAttrLeaf;
using cdx::kAttrRoot;
using cdx::kHeaderSize;
using cdx::kNoPage;
using cdx::kPageSize;
using platform::Corrupt;
using platform::ErrorCode;
using platform::InvalidArgument;

// ---------------------------------------------------------------- tree

CdxTreeBuilder::CdxTreeBuilder(CdxPageSink* sink, int key_length, char fill, bool unique)
    : sink_(sink), key_length_(key_length), fill_(fill), unique_(unique) {}

Status CdxTreeBuilder::OpenLevel() {
  Level l;
  l.node.attr = levels_.empty() ? kAttrLeaf : 0;
  l.node.key_length = key_length_;
  // A level gets its first page when it is opened, so the first leaf of a tree is allocated before
  // its second leaf, and that one before their parent.
  ASSIGN_OR_RETURN(l.off, sink_->Allocate());
  l.left = kNoPage;
  levels_.push_back(std::move(l));
  return Status::OK();
}

// Writes the open node of `level`. Unless it is the last of its level, the
// next node's page is taken first so that this one can point at it.
Status CdxTreeBuilder::Flush(size_t level, bool last, bool root) {
  uint32_t next = kNoPage;
  if (!last) {
    ASSIGN_OR_RETURN(next, sink_->Allocate());
  }
  Level& l = levels_[level];
  cdx::Node& n = l.node;
  const bool leaf = level == 0;
  n.attr = static_cast<uint16_t>((leaf ? kAttrLeaf : 0) | (root ? kAttrRoot : 0));
  n.left = l.left;
  n.right = next;
  if (!cdx::EncodeNode(&n, fill_, &page_))
    return Status::Error(ErrorCode::kInternal, "index node overflows its page");
  RETURN_IF_ERROR(sink_->Write(l.off, page_));
  // The root has no parent, so nothing is passed up. Returning here also lets an empty tree be
  // written, as the lines below need at least one entry in the node.
  if (root) return Status::OK();
  // The parent's entry for this node is its last key and record, with the node's offset as the
  // child. The key is copied because the arrays are cleared before the push.
  std::string key(n.key(n.count() - 1));
  uint32_t recno = n.recnos.back();
  uint32_t off = l.off;
  l.left = l.off;
  // The level's slot is made ready for the right sibling before Push runs: Push may open a new
  // level, which can move the vector's elements and leave l dangling.
  l.off = next;
  l.node.keys.clear();
  l.node.recnos.clear();
  l.node.children.clear();
  l.fresh = 0;
  l.max_rec = 0;
  l.prev_trail = 0;
  return Push(level + 1, key, recno, off);
}

Status CdxTreeBuilder::Push(size_t level, std::string_view key, uint32_t recno, uint32_t child) {
  if (level == levels_.size()) RETURN_IF_ERROR(OpenLevel());
  // A full node is written only when one more entry arrives, not when it fills up. So a page taken
  // for a right sibling gets an entry at once, and an exactly full node can still be the last of
  // its level or the root.
  if (levels_[level].node.count() == cdx::InteriorCapacity(key_length_))
    RETURN_IF_ERROR(Flush(level, false, false));
  levels_[level].node.Append(key, recno, child);
  return Status::OK();
}

Status CdxTreeBuilder::Add(std::string_view key, uint32_t recno) {
  if (key.size() != static_cast<size_t>(key_length_))
    return InvalidArgument("key of " + std::to_string(key.size()) + " bytes for key length " +
                           std::to_string(key_length_));
  if (recno == 0) return InvalidArgument("record number 0 in an index key");
  if (have_prev_) {
    int c = cdx::ComparePair(key, recno, prev_key_, prev_rec_);
    if (c <= 0) return InvalidArgument("index keys not in ascending order at record " +
                                       std::to_string(recno));
    // The pair is dropped without touching prev_rec_, so the record of the kept pair stays the one
    // to compare with: of A/3 and A/7 only A/3 is stored. The order check above comes first, so
    // even a dropped pair must be in order.
    if (unique_ && key == prev_key_) return Status::OK();
  }
  if (levels_.empty()) RETURN_IF_ERROR(OpenLevel());
  const int kl = key_length_;
  const int t = cdx::TrailingCount(key, fill_);
  Level* l = &levels_[0];
  if (l->node.count() > 0) {
    int d = cdx::DuplicateCount(prev_key_, l->prev_trail, key, t);
    // Only the bytes that are neither shared with the previous key nor trailing fill take room in
    // the leaf. With key length 10, a duplicate count of 2 and a trailing count of 4, that is 10 -
    // 2 - 4 = 4 bytes.
    size_t fresh = static_cast<size_t>(kl - d - t);
    uint32_t max_rec = std::max(l->max_rec, recno);
    // The entry width depends on the largest record number in the leaf, and a wider entry applies
    // to the pairs already there too. That is why the whole size is worked out again for each pair
    // instead of being added up.
    size_t width = static_cast<size_t>(cdx::ChooseLeafBits(kl, max_rec).n);
    size_t need = cdx::kLeafHeaderSize + (l->node.count() + 1) * width + l->fresh + fresh;
    if (need <= kPageSize) {
      l->node.Append(key, recno);
      l->fresh += fresh;
      l->max_rec = max_rec;
      l->prev_trail = t;
      prev_key_.assign(key);
      prev_rec_ = recno;
      ++keys_;
      return Status::OK();
    }
    RETURN_IF_ERROR(Flush(0, false, false));
    // Flush can add a level and so move the vector, which makes the old pointer invalid.
    l = &levels_[0];
  }
  l->node.Append(key, recno);
  // The first key of a leaf has no predecessor to share bytes with, so everything but its trailing
  // fill counts.
  l->fresh = static_cast<size_t>(kl - t);
  l->max_rec = recno;
  l->prev_trail = t;
  prev_key_.assign(key);
  prev_rec_ = recno;
  // Set only on this path: the very first pair finds an empty leaf and so comes through here.
  have_prev_ = true;
  ++keys_;
  return Status::OK();
}

Result<uint32_t> CdxTreeBuilder::Finish() {
  if (levels_.empty()) RETURN_IF_ERROR(OpenLevel());
  for (size_t level = 0;; ++level) {
    // The size is read anew in each round, since flushing a level pushes an entry up, which can
    // fill the parent and open yet another level.
    bool top = level + 1 == levels_.size();
    // A top level without a left neighbour has had no node written, so its open node is the root.
    // With no pairs at all this is an empty leaf that is also the root.
    if (top && levels_[level].left == kNoPage) {
      uint32_t off = levels_[level].off;
      RETURN_IF_ERROR(Flush(level, true, true));
      return off;
    }
    RETURN_IF_ERROR(Flush(level, true, false));
  }
}

// ---------------------------------------------------------------- file

Result<std::string> CdxTagName(std::string_view name) {
  if (name.empty() || name.size() > 10)
    return InvalidArgument("tag name \"" + std::string(name) + "\" must have 1 to 10 characters");
  std::string up;
  for (size_t i = 0; i < name.size(); ++i) {
    // The character functions need an unsigned value, as a negative char is undefined for them.
    // The 0x80 test keeps out letters that a locale might accept beyond ASCII.
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool ok = std::isalpha(c) || c == '_' || (i > 0 && std::isdigit(c));
    if (!ok || c >= 0x80)
      return InvalidArgument("tag name \"" + std::string(name) +
                             "\" may hold only letters, digits and '_', a letter or '_' first");
    up.push_back(platform::AsciiUpper(static_cast<char>(c)));
  }
  return up;
}

// The first 0x600 bytes are set aside for the bag header (0 to 0x3FF) and the directory's first
// page at 0x400, both filled in by Finish.
CdxWriter::CdxWriter(std::string path, std::unique_ptr<platform::File> file)
    : path_(std::move(path)), file_(std::move(file)), next_page_(kHeaderSize + kPageSize) {}

CdxWriter::~CdxWriter() = default;

Result<std::unique_ptr<CdxWriter>> CdxWriter::Create(platform::Env* env, const std::string& path) {
  std::unique_ptr<platform::File> f;
  RETURN_IF_ERROR(env->CreateFile(path, &f));
  return std::unique_ptr<CdxWriter>(new CdxWriter(path, std::move(f)));
}

Result<uint32_t> CdxWriter::Allocate() {
  // True only from Finish until the directory's first allocation, which thus gets the page set
  // aside at 0x400. Further directory pages go at the end of the file.
  if (directory_page_free_) {
    directory_page_free_ = false;
    return static_cast<uint32_t>(kHeaderSize);
  }
  if (next_page_ + kPageSize > cdx::kMaxFileSize)
    return Status::Error(ErrorCode::kLimit, path_ + ": the index would grow beyond 2 GiB");
  uint32_t off = static_cast<uint32_t>(next_page_);
  next_page_ += kPageSize;
  return off;
}

Status CdxWriter::Write(uint32_t offset, const std::string& page) {
  pending_[offset] = page;
  return pending_.size() >= 256 ? FlushPages() : Status::OK();
}

Status CdxWriter::FlushPages() {
  std::string run;
  uint32_t start = 0;
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    // A gap ends the run. Pages at 0x600, 0x800 and 0xC00 make two writes: 1024 bytes at 0x600,
    // then 512 at 0xC00, because 0x600 + 0x400 is 0xA00.
    if (!run.empty() && it->first != start + run.size()) {
      RETURN_IF_ERROR(file_->WriteAt(start, run.data(), run.size()));
      run.clear();
    }
    if (run.empty()) start = it->first;
    run += it->second;
  }
  if (!run.empty()) RETURN_IF_ERROR(file_->WriteAt(start, run.data(), run.size()));
  pending_.clear();
  return Status::OK();
}

Status CdxWriter::NewEntry(const std::string& name, uint32_t* header_off) {
  if (!file_) return InvalidArgument(path_ + ": index writer already finished");
  if (builder_) return InvalidArgument(path_ + ": tag " + def_.name + " is still open");
  ASSIGN_OR_RETURN(std::string up, CdxTagName(name));
  // Names are compared in upper case and padded, the form the directory stores, so "Name" and
  // "NAME" clash here.
  std::string key = up;
  key.resize(cdx::kDirectoryKeyLength, ' ');
  for (const Entry& e : entries_)
    if (e.key == key) return platform::AlreadyExists(path_ + ": tag " + up + " twice");
  if (next_page_ + kHeaderSize > cdx::kMaxFileSize)
    return Status::Error(ErrorCode::kLimit, path_ + ": the index would grow beyond 2 GiB");
  *header_off = static_cast<uint32_t>(next_page_);
  // Only the room is taken now; the header is written when the root is known. Taking it before any
  // node is allocated puts it ahead of the tag's pages.
  next_page_ += kHeaderSize;
  entries_.push_back({key, *header_off});
  return Status::OK();
}

Status CdxWriter::BeginTag(const CdxTagDef& def) {
  if (def.key_length < 1 || def.key_length > cdx::kMaxKeyLength)
    return InvalidArgument(path_ + ": tag " + def.name + ": key length " +
                           std::to_string(def.key_length) + " is out of range (1 to 240)");
  if (def.key_expr.empty())
    return InvalidArgument(path_ + ": tag " + def.name + " has no key expression");
  if (def.key_expr.size() + def.for_expr.size() > 510)
    return InvalidArgument(path_ + ": tag " + def.name +
                           ": key and FOR expressions together exceed 510 characters");
  // The checks on the definition come first because NewEntry takes file space and records the tag,
  // and neither is undone. def_ is set only afterwards, since NewEntry names the tag still open
  // from it.
  RETURN_IF_ERROR(NewEntry(def.name, &header_off_));
  def_ = def;
  def_.name = entries_.back().key.substr(0, def.name.size());
  builder_ = std::make_unique<CdxTreeBuilder>(this, def.key_length, def.fill,
                                              (def.options & cdx::kOptUnique) != 0);
  return Status::OK();
}

Status CdxWriter::Add(std::string_view key, uint32_t recno) {
  if (!builder_) return InvalidArgument(path_ + ": no tag open");
  // Named only on failure: this runs for every key.
  Status st = builder_->Add(key, recno);
  return st.ok() ? st : st.WithContext(path_ + ": tag " + def_.name);
}

Status CdxWriter::EndTag() {
  if (!builder_) return InvalidArgument(path_ + ": no tag open");
  Result<uint32_t> root = builder_->Finish();
  // Dropped before the result is looked at, so that a failed tag does not count as still open.
  builder_.reset();
  if (!root.ok()) return root.status().WithContext(path_ + ": tag " + def_.name);
  cdx::TagHeader h;
  h.root = *root;
  h.key_length = static_cast<uint16_t>(def_.key_length);
  // Of the caller's bits only these three pass. The FOR bit follows from the expression itself, so
  // the two cannot disagree.
  uint8_t keep = cdx::kOptUnique | cdx::kOptNullable | cdx::kOptCandidate;
  h.options = static_cast<uint8_t>((def_.options & keep) | cdx::kOptCompact | cdx::kOptCompound |
                                   (def_.for_expr.empty() ? 0 : cdx::kOptFor));
  h.signature = cdx::kSigMachine;
  h.descending = def_.descending;
  h.key_expr = def_.key_expr;
  h.for_expr = def_.for_expr;
  ASSIGN_OR_RETURN(std::string bytes, cdx::SerializeTagHeader(h));
  return file_->WriteAt(header_off_, bytes.data(), bytes.size());
}

// Carries a tag over in two passes: PlaceTagPages gives every page of its
// tree a new place, RelocateTagPages rewrites the pointers and writes the
// pages there; the header, pointing at the new root, goes last.
Status CdxWriter::CopyTag(CdxFile* from, int tag) {
  const CdxTag& t = from->tag(tag);
  // Held over both passes: the second reads the pages again and relies on the links and entry
  // counts the first one saw.
  RETURN_IF_ERROR(from->Lock());
  struct Unlocker {
    CdxFile* f;
    ~Unlocker() { f->Unlock().IgnoreError(); }
  } unlocker{from};
  std::string header;
  RETURN_IF_ERROR(from->ReadTagHeaderBytes(tag, &header));
  uint32_t header_off = 0;
  RETURN_IF_ERROR(NewEntry(t.name, &header_off));
  PageMoves moves;
  RETURN_IF_ERROR(PlaceTagPages(from, tag, &moves));
  RETURN_IF_ERROR(RelocateTagPages(from, tag, moves));
  // The root pointer is the header's first field. The walk starts at the root, so its new place is
  // in the map.
  PutU32LE(&header, 0, moves.to.at(t.header.root));
  return file_->WriteAt(header_off, header.data(), header.size());
}

// Walks the tree depth first reading node headers only (the leaves of a
// bitmap tag are not decoded): a damaged tree that loops, runs too deep or
// has more pages than the file ends the copy instead of the walk.
Status CdxWriter::PlaceTagPages(CdxFile* from, int tag, PageMoves* moves) {
  const CdxTag& t = from->tag(tag);
  const std::string where = from->Where(tag);
  const size_t kl = t.header.key_length;
  const uint64_t max_pages = from->file_size() / kPageSize;
  std::vector<std::pair<uint32_t, int>> stack = {{t.header.root, 0}};
  std::string page;
  while (!stack.empty()) {
    auto [off, depth] = stack.back();
    stack.pop_back();
    if (depth > 64) return Corrupt(where + ": tree is more than 64 levels deep");
    // Tested before a page is allocated, so an old page gets just one new place. This also ends a
    // loop in the tree.
    if (moves->to.count(off)) return Corrupt(where + ": page " + cdx::Hex(off) + " is reached twice");
    if (moves->to.size() >= max_pages) return Corrupt(where + ": more pages than the file has");
    RETURN_IF_ERROR(from->ReadPage(off, &page).WithContext(where));
    ASSIGN_OR_RETURN(uint32_t to, Allocate());
    moves->to[off] = to;
    moves->order.push_back(off);
    if (GetU16LE(page, 0) & kAttrLeaf) continue;
    size_t count = GetU16LE(page, 2);
    // An entry is the key, a 4-byte record number and a 4-byte child offset, both big-endian: 18
    // bytes for key length 10, with the child at byte 14. The check keeps the reads below inside
    // the page.
    if (count == 0 || count * (kl + 8) > cdx::kInteriorSpace)
      return Corrupt(where + ": page " + cdx::Hex(off) + ": interior node with " +
                     std::to_string(count) + " entries");
    // Pushed last to first so that the leftmost child is popped first. New offsets then follow a
    // walk from left to right, each node ahead of its subtree.
    for (size_t i = count; i-- > 0;)
      stack.push_back({GetU32BE(page, cdx::kNodeHeaderSize + i * (kl + 8) + kl + 4), depth + 1});
  }
  return Status::OK();
}

// Reads each page again and writes it at its new place with its sibling
// links and (interior nodes) child offsets moved along; a sibling outside
// the tag would point into another tag's pages, so it fails the copy.
Status CdxWriter::RelocateTagPages(CdxFile* from, int tag, const PageMoves& moves) {
  const std::string where = from->Where(tag);
  const size_t kl = from->tag(tag).header.key_length;
  auto relocate = [&](uint32_t off, uint32_t* out) {
    if (off == kNoPage) {
      *out = kNoPage;
      return true;
    }
    auto it = moves.to.find(off);
    if (it == moves.to.end()) return false;
    *out = it->second;
    return true;
  };
  std::string page;
  // This needs the finished map, as children and right siblings are placed after the page that
  // points at them. Going in walk order makes the new offsets ascend, so the pages join into long
  // runs when written.
  for (uint32_t off : moves.order) {
    RETURN_IF_ERROR(from->ReadPage(off, &page).WithContext(where));
    uint32_t left = 0, right = 0;
    if (!relocate(GetU32LE(page, 4), &left) || !relocate(GetU32LE(page, 8), &right))
      return Corrupt(where + ": page " + cdx::Hex(off) + ": sibling link leaves the tag");
    PutU32LE(&page, 4, left);
    PutU32LE(&page, 8, right);
    if (!(GetU16LE(page, 0) & kAttrLeaf)) {
      size_t count = GetU16LE(page, 2);
      for (size_t i = 0; i < count; ++i) {
        size_t at = cdx::kNodeHeaderSize + i * (kl + 8) + kl + 4;
        uint32_t child = 0;
        // The result needs no test: the first pass followed each child of this node and entered it
        // in the map. Unlike the little-endian sibling links, child offsets are big-endian.
        relocate(GetU32BE(page, at), &child);
        PutU32BE(&page, at, child);
      }
    }
    RETURN_IF_ERROR(Write(moves.to.at(off), page));
  }
  return Status::OK();
}

Status CdxWriter::Finish() {
  if (!file_) return InvalidArgument(path_ + ": index writer already finished");
  if (builder_) return InvalidArgument(path_ + ": tag " + def_.name + " is still open");
  Status st = [&]() -> Status {
    // The tree builder takes keys in ascending order only, while entries_ is in creation order.
    // NewEntry has already refused equal names.
    std::vector<Entry> sorted = entries_;
    std::sort(sorted.begin(), sorted.end(),
              [](const Entry& a, const Entry& b) { return a.key < b.key; });
    directory_page_free_ = true;
    CdxTreeBuilder dir(this, cdx::kDirectoryKeyLength, ' ', false);
    for (const Entry& e : sorted)
      RETURN_IF_ERROR(dir.Add(e.key, e.header_off).WithContext(path_ + ": directory"));
    Result<uint32_t> root = dir.Finish();
    if (!root.ok()) return root.status().WithContext(path_ + ": directory");
    cdx::TagHeader bag;
    bag.root = *root;
    bag.key_length = cdx::kDirectoryKeyLength;
    bag.options = cdx::kBagOptions;
    bag.signature = cdx::kSigMachine;
    ASSIGN_OR_RETURN(std::string bytes, cdx::SerializeTagHeader(bag));
    // Pages go out before the bag header that points at the directory, so if writing them fails,
    // no header is written at 0.
    RETURN_IF_ERROR(FlushPages());
    RETURN_IF_ERROR(file_->WriteAt(0, bytes.data(), bytes.size()));
    return file_->Sync();
  }();
  // Closed on success and failure alike. The null file is what makes a later NewEntry or Finish
  // refuse.
  file_.reset();
  return st;
}

}  // namespace xbase
