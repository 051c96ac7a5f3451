// CdxFile: seeking and walking, keys added and removed in place (read
// back by Perl's XBase), two programs sharing one file, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <set>

#include "platform/env.h"
#include "platform/mem_env.h"
#include "testutil/testutil.h"
#include "xbase/base/bytes.h"
#include "xbase/cdx/cdx_check.h"
#include "xbase/cdx/cdx_file.h"
#include "xbase/cdx/cdx_writer.h"
#include "xbase/cdx_testutil.h"

namespace xbase {
namespace {

using cdxtest::CharKey;
using cdxtest::NumberKey;
using cdxtest::Pair;
using cdxtest::Pairs;
using platform::ErrorCode;

struct Shape {
  std::string name;
  int key_length;
  char fill;
};

// A file with the given tags, each holding `pairs` (sorted here).
void MakeFile(platform::Env* env, const std::string& path, const std::vector<Shape>& shapes,
              std::vector<Pairs> pairs = {}) {
  auto w = CdxWriter::Create(env, path);
  ASSERT_TRUE(w.ok()) << w.status().ToString();
  pairs.resize(shapes.size());
  for (size_t i = 0; i < shapes.size(); ++i) {
    CdxTagDef d;
    d.name = shapes[i].name;
    d.key_expr = shapes[i].name;
    d.key_length = shapes[i].key_length;
    d.fill = shapes[i].fill;
    ASSERT_TRUE((*w)->BeginTag(d).ok());
    std::sort(pairs[i].begin(), pairs[i].end());
    for (const auto& [k, r] : pairs[i]) ASSERT_TRUE((*w)->Add(k, r).ok());
    ASSERT_TRUE((*w)->EndTag().ok());
  }
  ASSERT_TRUE((*w)->Finish().ok());
}

std::unique_ptr<CdxFile> Open(platform::Env* env, const std::string& path,
                              const std::vector<Shape>& shapes, CdxOpenOptions o = {}) {
  auto f = CdxFile::Open(env, path, o);
  EXPECT_TRUE(f.ok()) << f.status().ToString();
  if (!f.ok()) return nullptr;
  for (size_t i = 0; i < shapes.size(); ++i) (*f)->SetFill(static_cast<int>(i), shapes[i].fill);
  return std::move(*f);
}

void ExpectSound(CdxFile* f, CdxCheckReport* report = nullptr) {
  CdxCheckReport local;
  if (!report) report = &local;
  Status st = CheckCdxStructure(f, report);
  EXPECT_TRUE(st.ok()) << st.ToString();
}

// ---------------------------------------------------------------- seeking

class CdxSeekTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Many duplicates and shared prefixes so that leaves and interior
    // nodes split inside runs of equal keys.
    for (uint32_t r = 1; r <= 6000; ++r) {
      std::string k = "K" + std::to_string(r % 1500 * 3);
      pairs_.push_back({CharKey(k, 12), r});
    }
    MakeFile(&env_, "/s.cdx", {{"S", 12, ' '}}, {pairs_});
    std::sort(pairs_.begin(), pairs_.end());
    file_ = Open(&env_, "/s.cdx", {{"S", 12, ' '}});
    cur_ = file_->NewCursor(0);
  }
  // The pair a linear scan finds for a lower bound.
  size_t LowerBound(const std::string& key, uint32_t rec) {
    return std::lower_bound(pairs_.begin(), pairs_.end(), Pair{key, rec}) - pairs_.begin();
  }
  platform::MemEnv env_;
  Pairs pairs_;
  std::unique_ptr<CdxFile> file_;
  std::unique_ptr<CdxCursor> cur_;
};

TEST_F(CdxSeekTest, FindExactAndPartialAgreeWithAScan) {
  struct Case {
    std::string key;
    bool partial;
  } cases[] = {
      {"K0", false},   {"K0", true},    {"K3", true},     {"K30", false}, {"K4", false},
      {"K4", true},    {"K4497", false}, {"K4497", true}, {"K", true},     {"", true},
      {"A", false},    {"Z", true},     {"K999", false},   {"K2999", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + (c.partial ? " (partial)" : ""));
    std::string probe = c.partial ? c.key : CharKey(c.key, 12);
    std::string low = probe;
    low.resize(12, c.partial ? '\0' : ' ');
    size_t i = LowerBound(low, 0);
    bool want = i < pairs_.size() &&
                (c.partial ? pairs_[i].first.compare(0, probe.size(), probe) == 0
                           : pairs_[i].first == probe);
    Result<bool> found = cur_->Find(c.key, c.partial);
    ASSERT_TRUE(found.ok()) << found.status().ToString();
    EXPECT_EQ(*found, want);
    if (i < pairs_.size()) {
      ASSERT_TRUE(cur_->on_key());
      EXPECT_EQ(Pair(std::string(cur_->key()), cur_->recno()), pairs_[i]);
    } else {
      EXPECT_TRUE(cur_->after_last());
    }
  }
}

TEST_F(CdxSeekTest, SeekByPairThenStep) {
  std::mt19937 rng(3);
  for (int n = 0; n < 300; ++n) {
    const Pair& p = pairs_[rng() % pairs_.size()];
    uint32_t rec = p.second + (n % 2);  // exact pairs and pairs between
    size_t i = LowerBound(p.first, rec);
    ASSERT_EQ(*cur_->Seek(p.first, rec), i < pairs_.size());
    if (i >= pairs_.size()) continue;
    EXPECT_EQ(cur_->recno(), pairs_[i].second);
    if (i + 1 < pairs_.size()) {
      ASSERT_TRUE(*cur_->Next());
      EXPECT_EQ(cur_->recno(), pairs_[i + 1].second);
      ASSERT_TRUE(*cur_->Prev());
    }
    if (i > 0) {
      ASSERT_TRUE(*cur_->Prev());
      EXPECT_EQ(cur_->recno(), pairs_[i - 1].second);
    }
  }
}

// Seeks one after another land near each other (a lookup per record of a
// table in key order): every pair, every place between pairs and every
// partial key, going up and then down, finds what a scan finds, inside
// runs of equal keys that span leaves too.
TEST_F(CdxSeekTest, SeeksInKeyOrderAgreeWithAScan) {
  std::vector<size_t> order(pairs_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "up" : "down");
    for (size_t i : order) {
      const Pair& p = pairs_[i];
      for (uint32_t rec : {p.second, p.second + 1, 0u}) {
        const size_t want = LowerBound(p.first, rec);
        Result<bool> on = cur_->Seek(p.first, rec);
        ASSERT_TRUE(on.ok()) << on.status().ToString();
        ASSERT_EQ(*on, want < pairs_.size()) << p.first << " " << rec;
        if (want < pairs_.size()) {
          ASSERT_EQ(Pair(std::string(cur_->key()), cur_->recno()), pairs_[want]);
        }
      }
      const std::string partial = p.first.substr(0, 3);
      std::string low = partial;
      low.resize(12, '\0');
      const size_t want = LowerBound(low, 0);
      ASSERT_TRUE(*cur_->Find(partial, /*partial=*/true));
      ASSERT_EQ(Pair(std::string(cur_->key()), cur_->recno()), pairs_[want]) << partial;
    }
    std::reverse(order.begin(), order.end());
  }
}

// A seek after a change to the leaf the cursor stands on sees the change.
TEST(CdxSeekAfterChangeTest, ASeekAfterAnInsertOrRemoveSeesIt) {
  platform::MemEnv env;
  Pairs pairs;
  for (uint32_t r = 1; r <= 400; ++r) pairs.push_back({CharKey("K" + std::to_string(1000 + r * 2), 8), r});
  MakeFile(&env, "/c.cdx", {{"C", 8, ' '}}, {pairs});
  auto f = Open(&env, "/c.cdx", {{"C", 8, ' '}}, {.writable = true});
  ASSERT_NE(f, nullptr);
  auto cur = f->NewCursor(0);
  const std::string before = CharKey("K1200", 8), added = CharKey("K1201", 8), after = CharKey("K1202", 8);
  ASSERT_TRUE(*cur->Find(before, false));
  ASSERT_TRUE(f->Insert(0, added, 999).ok());
  ASSERT_TRUE(*cur->Find(added, false)) << "the pair added between two of the cursor's leaf";
  EXPECT_EQ(cur->recno(), 999u);
  ASSERT_TRUE(f->Remove(0, after, 101).ok());
  ASSERT_FALSE(*cur->Find(after, false)) << "the pair removed";
  EXPECT_EQ(std::string(cur->key()), CharKey("K1204", 8));
}

// Browsing up and down crosses the same leaf boundaries again and again;
// that must never be taken for a chain that loops.
TEST_F(CdxSeekTest, WalksBackAndForthAcrossLeavesAsOftenAsAsked) {
  const size_t span = pairs_.size() / 2;
  ASSERT_TRUE(*cur_->First());
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (size_t i = 1; i <= span; ++i) {
      Result<bool> on = cur_->Next();
      ASSERT_TRUE(on.ok()) << on.status().ToString();
      ASSERT_TRUE(*on);
      ASSERT_EQ(cur_->recno(), pairs_[i].second);
    }
    for (size_t i = span; i-- > 0;) {
      Result<bool> on = cur_->Prev();
      ASSERT_TRUE(on.ok()) << on.status().ToString();
      ASSERT_TRUE(*on);
      ASSERT_EQ(cur_->recno(), pairs_[i].second);
    }
  }
}

// A tree whose pages take more memory than the index may hold: every seek
// still lands on its pair, in any order and again, and the pages held stay
// within the budget (emptying the cache whole once it was full made such a
// tree read nearly every page again).
TEST(CdxCacheTest, ATreeLargerThanTheCacheAnswersEverySeekWithinTheBudget) {
  constexpr int kKeyLength = 120;
  std::mt19937 rng(11);
  Pairs pairs;
  std::set<std::string> seen;
  while (pairs.size() < 90000) {
    std::string k;
    for (int i = 0; i < kKeyLength; ++i) k += static_cast<char>('A' + rng() % 26);
    if (seen.insert(k).second) pairs.push_back({k, static_cast<uint32_t>(pairs.size() + 1)});
  }
  platform::MemEnv env;
  MakeFile(&env, "/big.cdx", {{"B", kKeyLength, ' '}}, {pairs});
  auto file = Open(&env, "/big.cdx", {{"B", kKeyLength, ' '}});
  ASSERT_NE(file, nullptr);
  auto cur = file->NewCursor(0);
  for (size_t pass = 0, n = pairs.size(); pass < 2; ++pass, n = 20000) {
    std::shuffle(pairs.begin(), pairs.end(), rng);
    for (size_t i = 0; i < n; ++i) {
      const auto& [key, recno] = pairs[i];
      Result<bool> found = cur->Find(key, /*partial=*/false);
      ASSERT_TRUE(found.ok()) << found.status().ToString();
      ASSERT_TRUE(*found) << key;
      ASSERT_EQ(cur->recno(), recno) << key;
      ASSERT_LE(file->cached_bytes(), CdxFile::kCacheBytes);
    }
  }
  EXPECT_GT(file->cached_bytes(), CdxFile::kCacheBytes / 2) << "the cache is used to its budget";
}

TEST_F(CdxSeekTest, EndsAreSticky) {
  ASSERT_TRUE(*cur_->Last());
  EXPECT_EQ(cur_->recno(), pairs_.back().second);
  EXPECT_FALSE(*cur_->Next());
  EXPECT_TRUE(cur_->after_last());
  EXPECT_FALSE(*cur_->Next());
  ASSERT_TRUE(*cur_->Prev());  // from after the last: the last
  EXPECT_EQ(cur_->recno(), pairs_.back().second);
  ASSERT_TRUE(*cur_->First());
  EXPECT_FALSE(*cur_->Prev());
  EXPECT_FALSE(cur_->on_key());
  EXPECT_FALSE(*cur_->Prev());
  ASSERT_TRUE(*cur_->Next());  // from before the first: the first
  EXPECT_EQ(cur_->recno(), pairs_.front().second);
  EXPECT_EQ(cur_->Seek(std::string(13, 'K')).status().code(), ErrorCode::kInvalidArgument);
}

// ---------------------------------------------------------------- in place

std::string RandomName(std::mt19937& rng) {
  static const char* first[] = {"ADAMS", "BAKER", "BAKERSFIELD", "CLARK", "DAVIS", "EVANS"};
  std::string s = first[rng() % 6];
  s += " ";
  int len = static_cast<int>(rng() % 12);
  for (int i = 0; i < len; ++i) s.push_back(static_cast<char>('A' + rng() % 3));
  return s;
}

// A key of tag `tag` of the in-place files: names with long shared
// prefixes and runs of equal keys, amounts, dates; `range` keeps about as
// many equal numbers whatever the count of keys.
std::string InPlaceKey(int tag, uint32_t range, std::mt19937& rng) {
  if (tag == 0) return CharKey(RandomName(rng), 50);
  if (tag == 1)
    return NumberKey(static_cast<double>(static_cast<int>(rng() % (range + 1)) - static_cast<int>(range / 2)) / 8);
  return NumberKey(2440000 + rng() % range);
}

// One key kind grown in place, in a file with the other two.
struct GrowCase {
  const char* name;
  int tag;
  // Enough keys for `depth` levels, each kind of split (leaf, interior,
  // root, beside a right sibling) more than once, and on emptying a tree
  // leaves and interior nodes freed at every level.
  uint32_t keys;
  int depth;
  uint32_t refill;  // fewer pages than the emptied tree gave back
};

// 50-byte keys: 8 entries an interior node; 8-byte keys: 31.
const GrowCase kGrowCases[] = {
    {"Name", 0, 5000, 4, 1000},
    {"Amount", 1, 8000, 3, 2500},
    {"Due", 2, 8000, 3, 2500},
};

void PrintTo(const GrowCase& c, std::ostream* os) { *os << c.name; }

class CdxInPlaceGrowTest : public ::testing::TestWithParam<GrowCase> {};

// A tag grown to several levels by single inserts in random order, shrunk
// by removals here and there and then of a run of keys, emptied and
// refilled, while the file's other two tags hold
// a few hundred keys whose pages lie between its own: after each phase
// the check passes and we and Perl read exactly the expected pairs of all
// three.
TEST_P(CdxInPlaceGrowTest, GrowsShrinksEmptiesAndRefills) {
  const GrowCase& c = GetParam();
  constexpr uint32_t kOtherKeys = 300;
  const int stats = c.tag + 1;  // the report lists the directory first
  testutil::TempDir dir;
  std::string path = dir.File("grow.cdx");
  std::vector<Shape> shapes = {{"NAME", 50, ' '}, {"AMOUNT", 8, '\0'}, {"DUE", 8, '\0'}};
  MakeFile(platform::Env::Default(), path, shapes);
  auto f = Open(platform::Env::Default(), path, shapes, {.writable = true});
  ASSERT_TRUE(f);
  std::mt19937 rng(11);
  std::vector<std::set<Pair>> want(3);
  std::vector<uint32_t> recs(c.keys);
  for (uint32_t i = 0; i < c.keys; ++i) recs[i] = i + 1;
  std::shuffle(recs.begin(), recs.end(), rng);
  for (uint32_t r : recs) {
    for (int t = 0; t < 3; ++t) {
      if (t != c.tag && r > kOtherKeys) continue;
      Pair p{InPlaceKey(t, t == c.tag ? c.keys : kOtherKeys, rng), r};
      Status st = f->Insert(t, p.first, p.second);
      ASSERT_TRUE(st.ok()) << st.ToString();
      want[t].insert(p);
    }
  }
  EXPECT_EQ(f->Insert(c.tag, want[c.tag].begin()->first, want[c.tag].begin()->second).code(),
            ErrorCode::kAlreadyExists);
  auto verify = [&](const char* phase) {
    SCOPED_TRACE(phase);
    CdxCheckReport report;
    ExpectSound(f.get(), &report);
    for (int t = 0; t < 3; ++t)
      EXPECT_EQ(cdxtest::ReadPairs(f.get(), t), Pairs(want[t].begin(), want[t].end()));
    // Reopen so that Perl and a fresh handle see what is on disk.
    f.reset();
    f = Open(platform::Env::Default(), path, shapes, {.writable = true});
    cdxtest::ExpectPerlReadsAlike(f.get());
    return report;
  };
  CdxCheckReport grown = verify("grown");
  EXPECT_GE(grown.tags[stats].depth, c.depth);
  EXPECT_EQ(grown.free_pages, 0u);
  EXPECT_EQ(grown.unreachable_pages, 0u);

  for (int t = 0; t < 3; ++t) {
    std::vector<Pair> all(want[t].begin(), want[t].end());
    std::shuffle(all.begin(), all.end(), rng);
    for (size_t i = 0; i < all.size() * 2 / 3; ++i) {
      Status st = f->Remove(t, all[i].first, all[i].second);
      ASSERT_TRUE(st.ok()) << st.ToString();
      want[t].erase(all[i]);
    }
    EXPECT_EQ(f->Remove(t, all[0].first, all[0].second).code(), ErrorCode::kNotFound);
  }
  CdxCheckReport shrunk = verify("shrunk");
  EXPECT_EQ(shrunk.unreachable_pages, 0u);

  // A run of keys from the middle: the leaves and interior nodes that held
  // only those go, and their neighbours link past them.
  {
    auto from = std::next(want[c.tag].begin(), static_cast<long>(want[c.tag].size() / 4));
    auto to = std::next(from, static_cast<long>(want[c.tag].size() / 2));
    for (auto it = from; it != to; ++it) ASSERT_TRUE(f->Remove(c.tag, it->first, it->second).ok());
    want[c.tag].erase(from, to);
  }
  CdxCheckReport cut = verify("cut in the middle");
  EXPECT_GT(cut.free_pages, 0u);
  EXPECT_EQ(cut.unreachable_pages, 0u);

  // Emptied, the tag is one empty root leaf again; refilled, it takes its
  // pages from the free list before the file grows.
  for (const Pair& p : want[c.tag]) ASSERT_TRUE(f->Remove(c.tag, p.first, p.second).ok());
  want[c.tag].clear();
  CdxCheckReport emptied = verify("emptied");
  EXPECT_GT(emptied.free_pages, 0u);
  EXPECT_EQ(emptied.tags[stats].depth, 1);
  EXPECT_EQ(emptied.tags[stats].keys, 0u);
  uint64_t size = f->file_size();
  for (uint32_t r = 1; r <= c.refill; ++r) {
    Pair p{InPlaceKey(c.tag, c.refill, rng), r};
    ASSERT_TRUE(f->Insert(c.tag, p.first, p.second).ok());
    want[c.tag].insert(p);
  }
  verify("refilled");
  EXPECT_EQ(f->file_size(), size);
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, CdxInPlaceGrowTest, ::testing::ValuesIn(kGrowCases),
                         [](const ::testing::TestParamInfo<GrowCase>& i) { return std::string(i.param.name); });

// Keys that arrive in ascending order (new records of a counter field)
// leave pages nearly as full as a bulk build does.
TEST(CdxInPlaceTest, AppendsPackPagesTightly) {
  platform::MemEnv env;
  std::vector<Shape> shapes = {{"ID", 4, '\0'}};
  MakeFile(&env, "/a.cdx", shapes);
  auto f = Open(&env, "/a.cdx", shapes, {.writable = true});
  Pairs all;
  for (int32_t i = 1; i <= 30000; ++i) {
    all.push_back({cdxtest::IntegerKey(i), static_cast<uint32_t>(i)});
    ASSERT_TRUE(f->Insert(0, all.back().first, all.back().second).ok());
  }
  CdxCheckReport in_place;
  ExpectSound(f.get(), &in_place);
  MakeFile(&env, "/b.cdx", shapes, {all});
  auto bulk = Open(&env, "/b.cdx", shapes);
  CdxCheckReport built;
  ExpectSound(bulk.get(), &built);
  EXPECT_LE(in_place.tags[1].leaves, built.tags[1].leaves + built.tags[1].leaves / 20);
}

// A full disk: inserts that need the file to grow fail, and each failure
// leaves the tree sound and holding exactly the pairs whose inserts
// succeeded, on disk as in the handle. Long keys make a deep tree, so
// that the refused split is now a leaf's alone, now one that climbs to
// the root; the disk is as full as each room in pages leaves it. Once
// there is room, the refused pairs go in.
TEST(CdxFullDiskTest, ARefusedSplitChangesNothing) {
  std::vector<Shape> shapes = {{"NAME", 120, ' '}};
  int refused_climbing = 0;
  for (uint32_t room = 0; room < 12; ++room) {
    SCOPED_TRACE("room for " + std::to_string(room) + " pages");
    platform::MemEnv env;
    MakeFile(&env, "/f.cdx", shapes);
    auto f = Open(&env, "/f.cdx", shapes, {.writable = true});
    ASSERT_TRUE(f);
    std::mt19937 rng(room + 1);
    std::set<Pair> want;
    for (uint32_t r = 1; r <= 300; ++r) {
      Pair p{CharKey(RandomName(rng) + std::to_string(rng() % 1000), 120), r};
      ASSERT_TRUE(f->Insert(0, p.first, p.second).ok());
      want.insert(p);
    }
    env.set_capacity(env.used_bytes() + room * 512);
    std::vector<Pair> refused;
    for (uint32_t r = 301; refused.size() < 3 && r < 2000; ++r) {
      Pair p{CharKey(RandomName(rng) + std::to_string(rng() % 1000), 120), r};
      CdxCheckReport before;
      ExpectSound(f.get(), &before);
      // Only inserts: a split takes the pages it uses and no more.
      EXPECT_EQ(before.free_pages, 0u);
      Status st = f->Insert(0, p.first, p.second);
      if (st.ok()) {
        want.insert(p);
        continue;
      }
      ASSERT_TRUE(st.no_room()) << st.ToString();
      refused.push_back(p);
      if (before.tags[1].depth >= 3) ++refused_climbing;
      CdxCheckReport after;
      ExpectSound(f.get(), &after);
      EXPECT_EQ(after.unreachable_pages, 0u);
      EXPECT_EQ(cdxtest::ReadPairs(f.get(), 0), Pairs(want.begin(), want.end()));
      platform::MemEnv disk;
      std::string bytes;
      ASSERT_TRUE(env.GetContents("/f.cdx", &bytes));
      disk.SetContents("/f.cdx", bytes);
      auto fresh = Open(&disk, "/f.cdx", shapes);
      ASSERT_TRUE(fresh);
      ExpectSound(fresh.get());
      EXPECT_EQ(cdxtest::ReadPairs(fresh.get(), 0), Pairs(want.begin(), want.end()));
    }
    ASSERT_FALSE(refused.empty());
    env.set_capacity(std::nullopt);
    for (const Pair& p : refused) {
      ASSERT_TRUE(f->Insert(0, p.first, p.second).ok());
      want.insert(p);
    }
    ExpectSound(f.get());
    EXPECT_EQ(cdxtest::ReadPairs(f.get(), 0), Pairs(want.begin(), want.end()));
  }
  EXPECT_GT(refused_climbing, 0);
}

// ---------------------------------------------------------------- sharing

class CdxSharedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Pairs p;
    for (uint32_t r = 1; r <= 400; ++r) p.push_back({CharKey("B" + std::to_string(r * 10), 10), r});
    MakeFile(&env_, "/sh.cdx", shapes_, {p});
    CdxOpenOptions o{.writable = true, .shared = true, .lock_wait_ms = 0};
    a_ = Open(&env_, "/sh.cdx", shapes_, o);
    b_ = Open(&env_, "/sh.cdx", shapes_, o);
    ASSERT_TRUE(a_ && b_);
  }
  uint32_t DiskCounter() {
    std::string d;
    env_.GetContents("/sh.cdx", &d);
    return GetU32BE(d, 8);
  }
  platform::MemEnv env_;
  std::vector<Shape> shapes_ = {{"T", 10, ' '}};
  std::unique_ptr<CdxFile> a_, b_;
};

TEST_F(CdxSharedTest, ChangesBumpTheCounterAndReachOtherHandles) {
  auto cb = b_->NewCursor(0);
  ASSERT_TRUE(*cb->First());
  EXPECT_EQ(cb->recno(), 1u);  // "B10"
  ASSERT_TRUE(a_->Insert(0, CharKey("A", 10), 900).ok());
  EXPECT_EQ(DiskCounter(), 1u);
  ASSERT_TRUE(a_->Lock().ok());
  ASSERT_TRUE(a_->Insert(0, CharKey("B101", 10), 901).ok());
  ASSERT_TRUE(a_->Remove(0, CharKey("B100", 10), 10).ok());
  ASSERT_TRUE(a_->Unlock().ok());
  EXPECT_EQ(DiskCounter(), 2u);
  // b's cursor keeps its place; the new first key is seen from the top.
  ASSERT_TRUE(*cb->Next());
  EXPECT_EQ(cb->key(), CharKey("B1000", 10));  // B100 is gone, B1000 < B101
  ASSERT_TRUE(*cb->First());
  EXPECT_EQ(cb->recno(), 900u);
  // A read-only opener notices the counter too.
  auto c = Open(&env_, "/sh.cdx", shapes_, {.shared = true});
  ASSERT_TRUE(c);
  ASSERT_TRUE(b_->Insert(0, CharKey("0", 10), 902).ok());
  auto cc = c->NewCursor(0);
  ASSERT_TRUE(*cc->First());
  EXPECT_EQ(cc->recno(), 902u);
  ExpectSound(b_.get());
}

TEST_F(CdxSharedTest, CursorOnARemovedPairMovesOn) {
  auto cb = b_->NewCursor(0);
  ASSERT_TRUE(*cb->Find("B20", false));
  ASSERT_EQ(cb->recno(), 2u);
  ASSERT_TRUE(a_->Remove(0, CharKey("B20", 10), 2).ok());
  ASSERT_TRUE(*cb->Next());
  EXPECT_EQ(cb->key(), CharKey("B200", 10));
  ASSERT_TRUE(*cb->Find("B30", false));
  ASSERT_TRUE(a_->Remove(0, CharKey("B30", 10), 3).ok());
  ASSERT_TRUE(*cb->Prev());
  EXPECT_EQ(cb->key(), CharKey("B2990", 10));
}

class HandClock final : public Clock {
 public:
  uint64_t NowMicros() override { return now; }
  uint64_t now = 1000000;
};

// A reader with a view looks at the counter once per view; a seek that
// meets a page freed meanwhile looks and runs again instead of failing.
TEST_F(CdxSharedTest, AReaderWithAViewLooksOncePerViewAndAgainAfterAFailure) {
  HandClock clock;
  ReadView view(&clock);
  auto r = Open(&env_, "/sh.cdx", shapes_, {.shared = true, .view = &view});
  ASSERT_TRUE(r);
  const Pairs all = cdxtest::ReadPairs(a_.get(), 0);
  ASSERT_EQ(all.size(), 400u);
  auto c = r->NewCursor(0);
  ASSERT_TRUE(*c->First());  // the root and the first leaf are held now
  ASSERT_EQ(c->key(), all[0].first);

  // Keys 100 to 299 go: the leaves that held only those are freed.
  for (size_t i = 100; i < 300; ++i) ASSERT_TRUE(a_->Remove(0, all[i].first, all[i].second).ok());
  Result<bool> found = c->Find(all[200].first, false);
  ASSERT_TRUE(found.ok()) << found.status().ToString();
  EXPECT_FALSE(*found);
  EXPECT_EQ(c->key(), all[300].first);

  // The look after the failure began a new view, which lasts the bound:
  // the pages held meanwhile answer.
  ASSERT_TRUE(*c->First());
  ASSERT_TRUE(a_->Remove(0, all[0].first, all[0].second).ok());
  ASSERT_TRUE(*c->First());
  EXPECT_EQ(c->key(), all[0].first);
  clock.now += ReadView::kBoundMicros;
  ASSERT_TRUE(*c->First());
  EXPECT_EQ(c->key(), all[1].first);
  ExpectSound(r.get());
}

TEST_F(CdxSharedTest, LockKeepsOthersOut) {
  ASSERT_TRUE(a_->Lock().ok());
  EXPECT_EQ(b_->Insert(0, CharKey("C", 10), 999).code(), ErrorCode::kLocked);
  EXPECT_EQ(b_->NewCursor(0)->First().status().code(), ErrorCode::kLocked);
  ASSERT_TRUE(a_->Unlock().ok());
  EXPECT_TRUE(b_->Insert(0, CharKey("C", 10), 999).ok());
  EXPECT_EQ(a_->Unlock().code(), ErrorCode::kInternal);
}

// ---------------------------------------------------------------- damage

struct Damage {
  const char* what;
  void (*apply)(std::string* file, uint32_t root, uint32_t header);
};

// Offsets of the sample tag's root (an interior node) and header.
void Corrupt(std::string* f, size_t at, const std::string& bytes) { f->replace(at, bytes.size(), bytes); }
std::string LE(uint32_t v) {
  std::string s(4, '\0');
  PutU32LE(s.data(), v);
  return s;
}
std::string BE(uint32_t v) {
  std::string s(4, '\0');
  PutU32BE(s.data(), v);
  return s;
}

const Damage kDamages[] = {
    {"root beyond the end", [](std::string* f, uint32_t, uint32_t h) { Corrupt(f, h, LE(0x100000)); }},
    {"root off a page boundary", [](std::string* f, uint32_t r, uint32_t h) { Corrupt(f, h, LE(r + 3)); }},
    {"root inside the bag header", [](std::string* f, uint32_t, uint32_t h) { Corrupt(f, h, LE(512)); }},
    {"key length 0", [](std::string* f, uint32_t, uint32_t h) { Corrupt(f, h + 12, std::string(2, '\0')); }},
    {"key length 300", [](std::string* f, uint32_t, uint32_t h) { Corrupt(f, h + 12, "\x2C\x01"); }},
    {"expression past the pool", [](std::string* f, uint32_t, uint32_t h) { Corrupt(f, h + 510, "\x01\x02"); }},
    {"interior count too big", [](std::string* f, uint32_t r, uint32_t) { Corrupt(f, r + 2, "\x40\x00"); }},
    {"interior node empty", [](std::string* f, uint32_t r, uint32_t) { Corrupt(f, r + 2, std::string(2, '\0')); }},
    {"child is its parent", [](std::string* f, uint32_t r, uint32_t) { Corrupt(f, r + 12 + 20 + 4, BE(r)); }},
    {"child off the file", [](std::string* f, uint32_t r, uint32_t) { Corrupt(f, r + 12 + 20 + 4, BE(0xFFFFF000)); }},
    {"directory names the bag header",
     [](std::string* f, uint32_t, uint32_t) { Corrupt(f, 0x400 + 24, std::string("\x00\x00\x60", 3)); }},
    {"bag key length 0", [](std::string* f, uint32_t, uint32_t) { Corrupt(f, 12, std::string(2, '\0')); }},
    {"file cut short", [](std::string* f, uint32_t, uint32_t) { f->resize(f->size() - 700); }},
    {"file shorter than a header", [](std::string* f, uint32_t, uint32_t) { f->resize(600); }},
};

// A leaf-level damage: found by walking to the first leaf.
struct LeafDamage {
  const char* what;
  void (*apply)(std::string* file, uint32_t leaf, uint32_t next);
};

const LeafDamage kLeafDamages[] = {
    {"leaf count too big", [](std::string* f, uint32_t l, uint32_t) { Corrupt(f, l + 2, "\xFF\x00"); }},
    {"bit widths do not add up", [](std::string* f, uint32_t l, uint32_t) { Corrupt(f, l + 20, "\x11"); }},
    {"masks disagree", [](std::string* f, uint32_t l, uint32_t) { Corrupt(f, l + 14, LE(0xFF)); }},
    {"zero entry width", [](std::string* f, uint32_t l, uint32_t) { Corrupt(f, l + 23, std::string(1, '\0')); }},
    {"first entry shares bytes", [](std::string* f, uint32_t l, uint32_t) { (*f)[l + 25] |= '\x40'; }},
    {"counts exceed the key", [](std::string* f, uint32_t l, uint32_t) { (*f)[l + 26] = '\xFF'; }},
    {"right link to itself", [](std::string* f, uint32_t l, uint32_t) { Corrupt(f, l + 8, LE(l)); }},
    {"right link off the file", [](std::string* f, uint32_t l, uint32_t) { Corrupt(f, l + 8, LE(0x7FFFFE00)); }},
    {"neighbour does not link back", [](std::string* f, uint32_t, uint32_t n) { Corrupt(f, n + 4, LE(0xFFFFFFFF)); }},
    {"two leaves in a loop",
     [](std::string* f, uint32_t l, uint32_t n) {
       Corrupt(f, n + 8, LE(l));
       Corrupt(f, l + 4, LE(n));
     }},
};

class CdxDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Pairs p;
    for (uint32_t r = 1; r <= 2000; ++r) p.push_back({CharKey("KEY" + std::to_string(r), 20), r});
    MakeFile(&env_, "/good.cdx", shapes_, {p});
    env_.GetContents("/good.cdx", &good_);
    auto f = Open(&env_, "/good.cdx", shapes_);
    root_ = f->tag(0).header.root;
    header_ = f->tag(0).header_offset;
    auto node = f->LoadNode(0, root_);
    ASSERT_FALSE((*node)->leaf());
    // The first leaf and its right neighbour.
    uint32_t off = root_;
    while (true) {
      auto n = f->LoadNode(0, off);
      if ((*n)->leaf()) {
        leaf_ = off;
        next_ = (*n)->right;
        break;
      }
      off = (*n)->children[0];
    }
  }

  // Opening, walking both ways, seeking and checking a damaged file all
  // end, and at least one of them reports kCorrupt naming the file.
  void ExpectCorruptionReported(const std::string& bytes) {
    env_.SetContents("/bad.cdx", bytes);
    auto f = CdxFile::Open(&env_, "/bad.cdx", {.writable = true});
    if (!f.ok()) {
      EXPECT_EQ(f.status().code(), ErrorCode::kCorrupt) << f.status().ToString();
      EXPECT_NE(f.status().message().find("/bad.cdx"), std::string::npos) << f.status().ToString();
      return;
    }
    std::vector<Status> seen;
    for (size_t t = 0; t < (*f)->tag_count(); ++t) {
      (*f)->SetFill(static_cast<int>(t), ' ');
      auto c = (*f)->NewCursor(static_cast<int>(t));
      Result<bool> on = c->First();
      for (int i = 0; on.ok() && *on && i < 100000; ++i) on = c->Next();
      seen.push_back(on.status());
      on = c->Last();
      for (int i = 0; on.ok() && *on && i < 100000; ++i) on = c->Prev();
      seen.push_back(on.status());
      seen.push_back(c->Find("KEY1500", false).status());
      seen.push_back((*f)->Insert(static_cast<int>(t), CharKey("KEY0", 20), 5000));
    }
    CdxCheckReport report;
    seen.push_back(CheckCdxStructure(f->get(), &report));
    bool reported = false;
    for (const Status& st : seen) {
      if (st.ok()) continue;
      EXPECT_EQ(st.code(), ErrorCode::kCorrupt) << st.ToString();
      EXPECT_NE(st.message().find("/bad.cdx"), std::string::npos) << st.ToString();
      reported = true;
    }
    EXPECT_TRUE(reported);
  }

  platform::MemEnv env_;
  std::vector<Shape> shapes_ = {{"K", 20, ' '}};
  std::string good_;
  uint32_t root_ = 0, header_ = 0, leaf_ = 0, next_ = 0;
};

TEST_F(CdxDamageTest, EachDamageIsReported) {
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.what);
    std::string bytes = good_;
    d.apply(&bytes, root_, header_);
    ExpectCorruptionReported(bytes);
  }
  for (const LeafDamage& d : kLeafDamages) {
    SCOPED_TRACE(d.what);
    std::string bytes = good_;
    d.apply(&bytes, leaf_, next_);
    ExpectCorruptionReported(bytes);
  }
}

// Random damage never crashes, hangs or trips the sanitizers.
TEST_F(CdxDamageTest, RandomBytesEndCleanly) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good_;
    int flips = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    env_.SetContents("/bad.cdx", bytes);
    auto f = CdxFile::Open(&env_, "/bad.cdx", {});
    if (!f.ok()) continue;
    for (size_t t = 0; t < (*f)->tag_count(); ++t) {
      auto c = (*f)->NewCursor(static_cast<int>(t));
      Result<bool> on = c->First();
      for (int i = 0; on.ok() && *on && i < 100000; ++i) on = c->Next();
      EXPECT_TRUE(on.ok() || on.status().code() == ErrorCode::kCorrupt) << on.status().ToString();
    }
    CdxCheckReport report;
    Status st = CheckCdxStructure(f->get(), &report);
    EXPECT_TRUE(st.ok() || st.code() == ErrorCode::kCorrupt) << st.ToString();
  }
}

// The order of pairs against the plain one: bytes as unsigned, a prefix
// first, then the record; keys differing in one byte or in several of a
// word or of the tail, high bytes, and equal keys.
TEST(ComparePairTest, OrdersAsBytesThenRecords) {
  auto reference = [](std::string_view a, uint32_t ra, std::string_view b, uint32_t rb) {
    const int c = a.compare(b);
    if (c != 0) return c < 0 ? -1 : 1;
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
  };
  std::mt19937 rng(17);
  const char alphabet[] = {'\0', ' ', 'A', 'a', '\x7f', '\x80', '\xff'};
  for (int n = 0; n < 20000; ++n) {
    std::string a(rng() % 30, ' ');
    for (char& c : a) c = alphabet[rng() % sizeof alphabet];
    std::string b = a;
    switch (rng() % 5) {
      case 0: if (!b.empty()) b[rng() % b.size()] = alphabet[rng() % sizeof alphabet]; break;
      case 1: b.resize(rng() % (b.size() + 1)); break;
      case 2: b += alphabet[rng() % sizeof alphabet]; break;
      case 3:  // several bytes of a word differ
        for (char& c : b) c = alphabet[rng() % sizeof alphabet];
        break;
      default: break;  // equal keys: the records decide
    }
    const uint32_t ra = rng() % 3, rb = rng() % 3;
    ASSERT_EQ(cdx::ComparePair(a, ra, b, rb), reference(a, ra, b, rb)) << n;
    ASSERT_EQ(cdx::ComparePair(b, rb, a, ra), reference(b, rb, a, ra)) << n;
  }
}

}  // namespace
}  // namespace xbase
