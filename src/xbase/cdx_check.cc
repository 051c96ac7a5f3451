/*
 * Walks the directory's tree, then the tree of each tag, depth first, and last the free list, and
 * records what it finds in the report. One Checker does the whole run: its map of page owners
 * spans the file, so a page shared by two trees, or by a tree and the free list, comes to light,
 * while the state of a single tree is reset before each one. Damage is recorded and the walk goes
 * on past the bad subtree; a failure of another kind ends the run at once. The file is locked
 * around the run.
 */
#include "xbase/cdx/cdx_check.h"

#include <map>

#include "xbase/base/bytes.h"

namespace xbase {

using cdx::ComparePair;
using cdx::Hex;
using cdx::kNoPage;
using cdx::kPageSize;
using cdx::Node;
using platform::ErrorCode;

namespace {

constexpr size_t kMaxProblems = 100;

class Checker {
 public:
  Checker(CdxFile* f, CdxCheckReport* r) : f_(f), r_(r) {}

  Status Run() {
    tag_ = CdxCheckReport::kFile;
    if (f_->file_size() % kPageSize != 0)
      Problem(f_->path() + ": size " + std::to_string(f_->file_size()) +
              " is not a multiple of 512");
    Claim(0, "bag header");
    Claim(kPageSize, "bag header");
    for (size_t i = 0; i < f_->tag_count(); ++i) {
      const CdxTag& t = f_->tag(static_cast<int>(i));
      Claim(t.header_offset, "header of tag " + t.name);
      Claim(t.header_offset + kPageSize, "header of tag " + t.name);
    }
    RETURN_IF_ERROR(Tree(CdxFile::kDirectory));
    for (size_t i = 0; i < f_->tag_count(); ++i) RETURN_IF_ERROR(Tree(static_cast<int>(i)));
    tag_ = CdxCheckReport::kFile;
    RETURN_IF_ERROR(FreeList());
    uint64_t pages = f_->file_size() / kPageSize;
    // owner_ has one entry per claimed page: 10 pages in the file with 8 claimed leave 2
    // unreachable. The test keeps the unsigned subtraction from wrapping when damaged links have
    // claimed more offsets than the file has pages.
    r_->unreachable_pages = pages > owner_.size() ? pages - owner_.size() : 0;
    return Status::OK();
  }

 private:
  // Nodes of one depth in key order, with their links (not the nodes:
  // memory stays small for big tags).
  struct Level {
    std::vector<uint32_t> offs, lefts, rights;
  };

  void Problem(std::string p) {
    // Each problem is filed under the current tag_, so Run and Tree must set it before they check
    // anything. Problems past the limit are dropped.
    if (r_->problems.size() < kMaxProblems) r_->problems.push_back({tag_, std::move(p)});
  }

  // Marks a page as used; false (and a problem) when it already was.
  bool Claim(uint32_t off, const std::string& by) {
    // emplace keeps the first owner when the page is already in the map, so the message can name
    // both users.
    auto [it, fresh] = owner_.emplace(off, by);
    if (!fresh) Problem(f_->path() + ": page " + Hex(off) + " used by " + it->second +
                        " and by " + by);
    return fresh;
  }

  // Corruption is a finding to report; a status with any other code, such as a failed read, must
  // stop the check and reach the caller.
  static bool Fatal(const Status& st) {
    return st.code() != ErrorCode::kCorrupt;
  }

  Status Tree(int tag) {
    tag_ = tag;
    const CdxTag& t = f_->tag(tag);
    where_ = f_->Where(tag);
    owner_name_ = tag == CdxFile::kDirectory ? "the directory" : "tag " + t.name;
    stats_ = CdxTagStats{};
    stats_.name = t.name;
    levels_.clear();
    leaf_depth_ = -1;
    have_prev_ = false;
    if (tag != CdxFile::kDirectory) {
      uint8_t o = t.header.options;
      if ((o & (cdx::kOptCompact | cdx::kOptCompound)) != (cdx::kOptCompact | cdx::kOptCompound))
        Problem(where_ + ": options " + Hex(o) + " lack the compact and compound bits");
      if ((o & cdx::kOptStructural) != 0) Problem(where_ + ": options mark a tag as the directory");
      // Faults both mismatches: the bit set with an empty expression, and an expression present
      // without the bit.
      if (((o & cdx::kOptFor) != 0) != !t.header.for_expr.empty())
        Problem(where_ + ": the FOR bit disagrees with the FOR expression");
      if (t.header.key_expr.empty()) Problem(where_ + ": no key expression");
      // The stats are pushed here too, with zero counts, because CheckIndex finds tag i at tags[i
      // + 1].
      if (t.header.signature == cdx::kSigBitmap) {
        // Bitmap leaves are not decoded; only the pages are claimed.
        r_->tags.push_back(stats_);
        return Status::OK();
      }
      if (t.header.signature != cdx::kSigMachine && t.header.signature != cdx::kSigCollation)
        Problem(where_ + ": unknown signature " + Hex(t.header.signature));
    }
    std::string last_key;
    uint32_t last_rec = 0;
    RETURN_IF_ERROR(Walk(tag, t.header.root, 0, &last_key, &last_rec));
    for (size_t d = 0; d < levels_.size(); ++d) {
      const Level& l = levels_[d];
      for (size_t i = 0; i < l.offs.size(); ++i) {
        // The walk visits children in key order, so neighbours in offs must be siblings. With
        // pages 1024, 1536 and 2048 on a level, page 1536 must link to 1024 and 2048, and the
        // outer two end in kNoPage.
        uint32_t want_left = i == 0 ? kNoPage : l.offs[i - 1];
        uint32_t want_right = i + 1 == l.offs.size() ? kNoPage : l.offs[i + 1];
        if (l.lefts[i] != want_left || l.rights[i] != want_right)
          Problem(where_ + ": page " + Hex(l.offs[i]) + ": sibling links " +
                  Hex(l.lefts[i]) + "/" + Hex(l.rights[i]) + ", expected " +
                  Hex(want_left) + "/" + Hex(want_right));
      }
    }
    stats_.depth = static_cast<int>(levels_.size());
    r_->tags.push_back(stats_);
    return Status::OK();
  }

  // Checks the subtree at `off`; sets its last pair (key empty when none).
  Status Walk(int tag, uint32_t off, size_t depth, std::string* last_key, uint32_t* last_rec) {
    // Cleared first so that each early return below tells the parent there is no pair to compare.
    last_key->clear();
    // Bounds the recursion down a chain of distinct pages; a chain that comes back to a page it
    // has used is stopped by Claim.
    if (depth > 64) {
      Problem(where_ + ": tree is more than 64 levels deep");
      return Status::OK();
    }
    if (!Claim(off, owner_name_)) return Status::OK();
    Result<std::shared_ptr<const Node>> loaded = f_->LoadNode(tag, off);
    if (!loaded.ok()) {
      if (Fatal(loaded.status())) return loaded.status();
      Problem(loaded.status().message());
      return Status::OK();
    }
    // Holds the node for as long as n is in use, which spans the recursive loads of its children.
    std::shared_ptr<const Node> keep = *loaded;
    const Node& n = *keep;
    if (levels_.size() <= depth) levels_.resize(depth + 1);
    levels_[depth].offs.push_back(off);
    levels_[depth].lefts.push_back(n.left);
    levels_[depth].rights.push_back(n.right);
    const std::string at = where_ + ": page " + Hex(off);
    if (n.root() != (depth == 0)) Problem(at + (depth == 0 ? ": root lacks the root flag"
                                                           : ": the root flag on a non-root node"));
    if (n.leaf()) {
      ++stats_.leaves;
      if (leaf_depth_ < 0) leaf_depth_ = static_cast<int>(depth);
      if (leaf_depth_ != static_cast<int>(depth)) Problem(at + ": leaves at different depths");
      if (n.count() == 0 && depth != 0) Problem(at + ": empty leaf");
      if (n.count() > 0) {
        // Ten entries with bits.n of 3 and 50 key bytes use 30 + 50 = 80 bytes beyond the header,
        // so the word must be 432 less the header size.
        size_t used = cdx::kLeafHeaderSize + n.count() * static_cast<size_t>(n.bits.n) + n.key_bytes;
        if (n.free_space != kPageSize - used)
          Problem(at + ": free-space word " + std::to_string(n.free_space) + ", the entries leave " +
                  std::to_string(kPageSize - used));
      }
      for (size_t i = 0; i < n.count(); ++i) {
        if (n.recnos[i] == 0) Problem(at + ": record number 0 at entry " + std::to_string(i));
        // The previous pair carries over from leaf to leaf, so order is checked across page
        // boundaries too. Equal keys need rising record numbers: records 5 then 7 pass, 7 then 7
        // is a problem.
        if (have_prev_ && ComparePair(prev_key_, prev_rec_, n.key(i), n.recnos[i]) >= 0)
          Problem(at + ": entry " + std::to_string(i) + " (record " +
                  std::to_string(n.recnos[i]) + ") is out of order");
        prev_key_.assign(n.key(i));
        prev_rec_ = n.recnos[i];
        have_prev_ = true;
      }
      stats_.keys += n.count();
      if (n.count() > 0) {
        last_key->assign(n.key(n.count() - 1));
        *last_rec = n.recnos.back();
      }
      return Status::OK();
    }
    ++stats_.interior;
    if (n.count() == 0) {
      Problem(at + ": interior node without entries");
      return Status::OK();
    }
    std::string child_key;
    uint32_t child_rec = 0;
    for (size_t i = 0; i < n.count(); ++i) {
      RETURN_IF_ERROR(Walk(tag, n.children[i], depth + 1, &child_key, &child_rec));
      if (child_key.empty()) continue;  // reported below it
      if (ComparePair(child_key, child_rec, n.key(i), n.recnos[i]) != 0)
        Problem(at + ": entry " + std::to_string(i) + " (record " + std::to_string(n.recnos[i]) +
                ") is not the last key of its child " + Hex(n.children[i]) + " (record " +
                std::to_string(child_rec) + ")");
    }
    // Hands up this node's own last entry, not the pair its child returned, so a mismatch is
    // reported at the level where it arises and not again at each level above.
    last_key->assign(n.key(n.count() - 1));
    *last_rec = n.recnos.back();
    return Status::OK();
  }

  Status FreeList() {
    uint32_t off = f_->free_head();
    std::string page;
    while (off != 0 && off != kNoPage) {
      if (r_->free_pages > f_->file_size() / kPageSize) {
        Problem(f_->path() + ": the free-page list loops");
        return Status::OK();
      }
      if (!Claim(off, "the free list")) return Status::OK();
      Status st = f_->ReadPage(off, &page);
      if (!st.ok()) {
        if (Fatal(st)) return st;
        Problem(st.message() + " (in the free list)");
        return Status::OK();
      }
      // The first four bytes of a free page hold the offset of the next one; the rest must be
      // zero.
      if (page.find_first_not_of('\0', 4) != std::string::npos)
        Problem(f_->path() + ": free page " + Hex(off) + " is not empty");
      ++r_->free_pages;
      off = GetU32LE(page, 0);
    }
    return Status::OK();
  }

  CdxFile* f_;
  CdxCheckReport* r_;
  int tag_ = CdxCheckReport::kFile;
  std::map<uint32_t, std::string> owner_;
  std::string where_, owner_name_;
  CdxTagStats stats_;
  std::vector<Level> levels_;
  int leaf_depth_ = -1;
  std::string prev_key_;
  uint32_t prev_rec_ = 0;
  bool have_prev_ = false;
};

}  // namespace

Status CheckCdxStructure(CdxFile* file, CdxCheckReport* report) {
  *report = CdxCheckReport{};
  RETURN_IF_ERROR(file->Lock());
  Status st = Checker(file, report).Run();
  // Unlocks before looking at st, so a failed run releases the file as well. The run's own error
  // is returned ahead of an unlock error.
  Status u = file->Unlock();
  if (!st.ok()) return st;
  if (!u.ok()) return u;
  if (report->ok()) return Status::OK();
  std::string msg = report->problems[0].text;
  if (report->problems.size() > 1)
    msg += " (and " + std::to_string(report->problems.size() - 1) + " more problems)";
  return platform::Corrupt(msg);
}

}  // namespace xbase
