// The bulk writer: exact bytes where the layout is known, big multi-level
// tags of every key type read back by us and by Perl's XBase, tag copies,
// and the writer's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "platform/mem_env.h"
#include "testutil/fault_sweep.h"
#include "testutil/testutil.h"
#include "xbase/cdx/cdx_check.h"
#include "xbase/cdx/cdx_file.h"
#include "xbase/cdx/cdx_writer.h"
#include "xbase/cdx_testutil.h"

namespace xbase {
namespace {

using cdxtest::CharKey;
using cdxtest::Hex;
using cdxtest::NumberKey;
using cdxtest::Pairs;

// The order that matters is key bytes first, then record number, which is what std::sort gives on
// these pairs; CdxWriter::Add refuses a pair that does not come after the one before it.
struct TagData {
  CdxTagDef def;
  Pairs pairs;  // any order; sorted before writing
};

// Takes the tags by value, so the sort here leaves the caller's pairs as they were; tests that
// compare against them sort their own copy again. The first failing call ends the build, and
// Finish is then not reached.
Status Build(platform::Env* env, const std::string& path, std::vector<TagData> tags) {
  ASSIGN_OR_RETURN(auto w, CdxWriter::Create(env, path));
  for (TagData& t : tags) {
    std::sort(t.pairs.begin(), t.pairs.end());
    RETURN_IF_ERROR(w->BeginTag(t.def));
    for (const auto& [k, r] : t.pairs) RETURN_IF_ERROR(w->Add(k, r));
    RETURN_IF_ERROR(w->EndTag());
  }
  return w->Finish();
}

// An empty expr makes the tag's name its key expression. The fill is the pad byte the leaves leave
// off the end of a key: a blank for character keys, zero for numeric ones.
CdxTagDef Def(std::string name, int key_length, char fill, std::string expr = "") {
  CdxTagDef d;
  d.name = std::move(name);
  d.key_expr = expr.empty() ? d.name : expr;
  d.key_length = key_length;
  d.fill = fill;
  return d;
}

// The caller supplies the fills, in the order the tags were written, not in name order. A failed
// open is recorded and gives null, so callers assert on the pointer before using it.
std::unique_ptr<CdxFile> OpenWithFills(platform::Env* env, const std::string& path,
                                       const std::vector<char>& fills) {
  auto f = CdxFile::Open(env, path, {});
  EXPECT_TRUE(f.ok()) << f.status().ToString();
  if (!f.ok()) return nullptr;
  for (size_t i = 0; i < fills.size() && i < (*f)->tag_count(); ++i)
    (*f)->SetFill(static_cast<int>(i), fills[i]);
  return std::move(*f);
}

std::string Page(const std::string& file, size_t off) { return file.substr(off, 512); }

// The worked example of a three-record table with a character tag NAME
// (C(8): ALPHA, ALPS, BETA) and a numeric tag AMT (12.5, -3, 1000): the
// run time lays the file out as bag, directory, NAME header and leaf, AMT
// header and leaf, and every byte of those pages is known.
TEST(CdxWriterTest, SmallFileMatchesKnownBytes) {
  platform::MemEnv env;
  std::vector<TagData> tags = {
      {Def("NAME", 8, ' ', "name"),
       {{CharKey("ALPHA", 8), 1}, {CharKey("ALPS", 8), 2}, {CharKey("BETA", 8), 3}}},
      {Def("AMT", 8, '\0', "amt"),
       {{NumberKey(12.5), 1}, {NumberKey(-3), 2}, {NumberKey(1000), 3}}}};
  ASSERT_TRUE(Build(&env, "/t.cdx", tags).ok());
  std::string f;
  ASSERT_TRUE(env.GetContents("/t.cdx", &f));
  // Nine pages of 512: bag header 0x000, directory leaf 0x400, NAME header 0x600, NAME leaf 0xA00,
  // AMT header 0xC00, AMT leaf 0x1000. Headers take two pages, nodes one.
  ASSERT_EQ(f.size(), 0x1200u);

  std::string bag = f.substr(0, 1024);
  // Little-endian: the root at 0x400, then key length 10, the width of a tag name in the
  // directory, and the option byte 0xE0.
  EXPECT_EQ(Hex(bag.substr(0, 16)), "000400000000000000000000" "0a00e001");
  EXPECT_EQ(bag.substr(16, 486), std::string(486, '\0'));
  EXPECT_EQ(Hex(bag.substr(502, 10)), "00000100010000000100");
  EXPECT_EQ(bag.substr(512), std::string(512, '\0'));

  std::string dir = Page(f, 0x400);
  // The directory is a leaf whose record numbers are header offsets. Its three-byte entries hold
  // 16 bits of record, then 4 of duplicate and 4 of trailing count. 00 0c 70 is offset 0xC00,
  // nothing shared, 7 fill bytes (AMT in 10); 00 06 60 is 0x600 with 6 (NAME). Free space is 512 -
  // 24 - 6 - 7 = 475, or 0x1DB.
  EXPECT_EQ(Hex(dir.substr(0, 30)),
            "03000200ffffffffffffffff" "db01ffff00000f0f10040403" "000c70000660");
  EXPECT_EQ(dir.substr(30, 475), std::string(475, '\0'));
  EXPECT_EQ(dir.substr(505), "NAMEAMT");

  std::string name = Page(f, 0xA00);
  // The second entry, 02 00 43, is record 2 sharing 3 bytes with the key before and dropping 4
  // blanks: ALPS after ALPHA stores just the S. Key text grows down from the page's end, so the
  // first key stands last.
  EXPECT_EQ(Hex(name.substr(0, 33)),
            "03000300ffffffffffffffff" "d501ffff00000f0f10040403" "010030020043030040");
  EXPECT_EQ(name.substr(502), "BETASALPHA");
  EXPECT_EQ(name.substr(33, 469), std::string(469, '\0'));

  std::string amt = Page(f, 0x1000);
  // Sorted, the records run 2, 1, 3 for -3, 12.5 and 1000. The last entry, 03 00 51, shares the
  // byte c0 with 12.5 and drops 5 zero bytes, leaving 8f40 to store.
  EXPECT_EQ(Hex(amt.substr(24, 9)), "020000010060030051");
  EXPECT_EQ(Hex(amt.substr(500)), "8f40c0293ff7ffffffffffff");

  std::string hdr = f.substr(0x600, 1024);
  EXPECT_EQ(Hex(hdr.substr(0, 16)), "000a0000000000000000000008006001");
  // Five 16-bit numbers: direction, start and length of the FOR text, start and length of the key
  // text. "name" with its NUL is 5 bytes, so the FOR text starts at 5; empty, it still takes 1
  // byte for its NUL.
  EXPECT_EQ(Hex(hdr.substr(502, 10)), "00000500010000000500");
  EXPECT_EQ(hdr.substr(512, 6), std::string("name\0\0", 6));
}

TEST(CdxWriterTest, HeaderCarriesOptionsForAndDirection) {
  platform::MemEnv env;
  CdxTagDef d = Def("PK", 4, '\0', "id");
  // The structural bit and 0x10 are asked for here but must not reach the file, while the FOR bit,
  // not asked for, has to follow from for_expr.
  d.options = cdx::kOptCandidate | cdx::kOptUnique | cdx::kOptStructural | 0x10;
  d.for_expr = ".NOT.DELETED()";
  d.descending = true;
  ASSERT_TRUE(Build(&env, "/t.cdx", {{d, {{cdxtest::IntegerKey(1), 1}}}}).ok());
  auto f = OpenWithFills(&env, "/t.cdx", {'\0'});
  ASSERT_TRUE(f);
  const cdx::TagHeader& h = f->tag(0).header;
  EXPECT_EQ(h.options, 0x6D);  // compact, compound, FOR, candidate, unique; nothing else
  EXPECT_TRUE(h.descending);
  EXPECT_EQ(h.key_expr, "id");
  EXPECT_EQ(h.for_expr, ".NOT.DELETED()");
  std::string raw;
  ASSERT_TRUE(f->ReadTagHeaderBytes(0, &raw).ok());
  // Descending is 1; "id" and its NUL take 3 bytes, so the FOR text starts at 3 and runs 14 + 1 =
  // 15 bytes (0x0f).
  EXPECT_EQ(Hex(raw.substr(502, 10)), "01000300" "0f000000" "0300");
}

TEST(CdxWriterTest, UniqueKeepsFirstRecordOfEachKey) {
  platform::MemEnv env;
  CdxTagDef d = Def("U", 4, ' ');
  d.options = cdx::kOptUnique;
  // After Build's sort the key AAAA comes with records 1, 3, 7, so the one kept is the lowest
  // record, not the first one listed here. The dropped pairs are no error: Add returns OK for
  // them.
  ASSERT_TRUE(Build(&env, "/t.cdx", {{d, {{"AAAA", 3}, {"AAAA", 1}, {"BBBB", 2}, {"AAAA", 7}}}}).ok());
  auto f = OpenWithFills(&env, "/t.cdx", {' '});
  ASSERT_TRUE(f);
  EXPECT_EQ(cdxtest::ReadPairs(f.get(), 0), (Pairs{{"AAAA", 1}, {"BBBB", 2}}));
}

TEST(CdxWriterTest, EmptyTagIsOneEmptyRootLeaf) {
  testutil::TempDir dir;
  std::string path = dir.File("e.cdx");
  ASSERT_TRUE(Build(platform::Env::Default(), path, {{Def("E", 10, ' '), {}}}).ok());
  auto f = OpenWithFills(platform::Env::Default(), path, {' '});
  ASSERT_TRUE(f);
  auto c = f->NewCursor(0);
  EXPECT_FALSE(*c->First());
  EXPECT_FALSE(*c->Last());
  std::string page;
  ASSERT_TRUE(f->ReadPage(f->tag(0).header.root, &page).ok());
  // No keys, no siblings, and the whole page after the 24-byte node header free: 0x1E8 is 488.
  EXPECT_EQ(Hex(page.substr(0, 24)), "03000000ffffffffffffffff" "e801ffff00000f0f10040403");
  CdxCheckReport report;
  EXPECT_TRUE(CheckCdxStructure(f.get(), &report).ok());
  cdxtest::ExpectPerlReadsAlike(f.get());
}

// Big tags of every key type, several levels deep: the check passes, both
// walking directions and Perl agree with the input, leaves and interior
// nodes are packed full, and entry widths follow the largest record.
TEST(CdxWriterTest, DeepTagsOfEveryTypeReadBack) {
  testutil::TempDir dir;
  std::string path = dir.File("big.cdx");
  std::mt19937 rng(7);
  const uint32_t n = 20000;
  // Shuffled record numbers keep record order unrelated to key order, so a leaf mixes small and
  // large records.
  std::vector<uint32_t> recs(n);
  for (uint32_t i = 0; i < n; ++i) recs[i] = i + 1;
  std::shuffle(recs.begin(), recs.end(), rng);
  TagData chr{Def("NAME", 60, ' ', "UPPER(name)"), {}};
  TagData num{Def("AMOUNT", 8, '\0', "amount"), {}};
  TagData date{Def("DUE", 8, '\0', "due"), {}};
  TagData big{Def("BIGREC", 4, '\0', "id"), {}};
  for (uint32_t i = 0; i < n; ++i) {
    // Shared prefixes, trailing blanks and duplicates all occur.
    chr.pairs.push_back({CharKey("CUSTOMER " + std::to_string(i % 7000), 60), recs[i]});
    // Quarter steps from -2250 to 2749.75, so negative numbers, zero and fractions must all sort
    // rightly as bytes.
    num.pairs.push_back({NumberKey((static_cast<double>(i) - 9000) / 4), recs[i]});
    date.pairs.push_back({NumberKey(2451545 + i % 3000), recs[i]});
    // Records reach 20000 * 997 = 19940000, which takes 25 bits, so these short keys still need
    // wide entries.
    big.pairs.push_back({cdxtest::IntegerKey(static_cast<int32_t>(i)), recs[i] * 997});
  }
  std::vector<TagData> tags = {chr, num, date, big};
  ASSERT_TRUE(Build(platform::Env::Default(), path, tags).ok());
  auto f = OpenWithFills(platform::Env::Default(), path, {' ', '\0', '\0', '\0'});
  ASSERT_TRUE(f);
  CdxCheckReport report;
  Status st = CheckCdxStructure(f.get(), &report);
  ASSERT_TRUE(st.ok()) << st.ToString();
  EXPECT_EQ(report.unreachable_pages, 0u);
  // The report counts one ahead of the tags vector: tags[0], NAME, is entry 1.
  EXPECT_GE(report.tags[1].depth, 3);  // the character tag
  for (size_t t = 0; t < tags.size(); ++t) {
    SCOPED_TRACE(tags[t].def.name);
    std::sort(tags[t].pairs.begin(), tags[t].pairs.end());
    EXPECT_EQ(cdxtest::ReadPairs(f.get(), static_cast<int>(t)), tags[t].pairs);
    Pairs back = cdxtest::ReadPairs(f.get(), static_cast<int>(t), /*backwards=*/true);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, tags[t].pairs);
  }
  cdxtest::ExpectPerlReadsAlike(f.get());

  // Perl decodes the numeric keys to the numbers we meant.
  if (cdxtest::HavePerlXBase()) {
    std::string out;
    ASSERT_EQ(testutil::Run("index_dump --type=num " + testutil::ShellQuote(path) + " AMOUNT", &out), 0);
    std::istringstream in(out);
    double v;
    uint32_t r, count = 0;
    // Below the smallest key, -2250, so the first row passes the order check.
    double prev = -1e9;
    while (in >> v >> r) {
      EXPECT_GE(v, prev);
      prev = v;
      ++count;
    }
    EXPECT_EQ(count, n);
    EXPECT_DOUBLE_EQ(prev, (n - 1 - 9000) / 4.0);
  }

  // Packed full: no leaf but the last could have taken the first key of
  // its right neighbour; no interior node but the last of its level has
  // room.
  for (size_t t = 0; t < tags.size(); ++t) {
    auto c = f->NewCursor(static_cast<int>(t));
    ASSERT_TRUE(*c->First());
    uint32_t off = f->tag(static_cast<int>(t)).header.root;
    // Page offsets of one level, left to right. Joining the children of its nodes in order gives
    // the next level down, until the leaves are reached; looking at level[0] is enough to tell,
    // the tree being equally deep throughout.
    std::vector<uint32_t> level = {off};
    while (true) {
      auto node = f->LoadNode(static_cast<int>(t), level[0]);
      ASSERT_TRUE(node.ok());
      if ((*node)->leaf()) break;
      std::vector<uint32_t> next;
      for (size_t i = 0; i < level.size(); ++i) {
        auto in = f->LoadNode(static_cast<int>(t), level[i]);
        ASSERT_TRUE(in.ok());
        if (i + 1 < level.size()) {
          EXPECT_EQ((*in)->count(), cdx::InteriorCapacity(tags[t].def.key_length));
        }
        next.insert(next.end(), (*in)->children.begin(), (*in)->children.end());
      }
      level = next;
    }
    for (size_t i = 0; i + 1 < level.size(); ++i) {
      auto a = f->LoadNode(static_cast<int>(t), level[i]);
      auto b = f->LoadNode(static_cast<int>(t), level[i + 1]);
      // Works on a copy of the node: the right neighbour's first pair is appended to it, and the
      // result must need more than one 512-byte page.
      cdx::Node grown = **a;
      grown.Append((*b)->key(0), (*b)->recnos[0]);
      EXPECT_GT(cdx::LeafBytes(grown, 0, grown.count(), tags[t].def.fill), 512u);
      // The narrowest entry whose record field holds the largest record
      // and at least 12 bits.
      uint32_t max_rec = *std::max_element((*a)->recnos.begin(), (*a)->recnos.end());
      const cdx::LeafBits& bits = (*a)->bits;
      int need = std::max(12, cdx::BitLength(max_rec));
      EXPECT_GE(bits.rn, need);
      // One byte less would leave too few record bits. With 6-bit counts, for example, three bytes
      // leave 24 - 12 = 12 bits, too few for record 20000, which needs 15, so the entry takes
      // four.
      EXPECT_LT(8 * (bits.n - 1) - bits.db - bits.tb, need);
    }
  }
}

// Large record numbers need wider entries (4, 5 and 6 bytes here; with 6
// the counts take the bits the 32-bit record field cannot); every width
// reads back, through Perl too.
TEST(CdxWriterTest, WideRecordNumbers) {
  testutil::TempDir dir;
  std::string path = dir.File("w.cdx");
  TagData flag{Def("FLAG", 1, '\0'), {}}, code{Def("CODE", 20, ' '), {}}, text{Def("TEXT", 100, ' '), {}};
  for (uint32_t r : {1u, 16383u, 16384u, 1u << 20, (1u << 22) + 5, (1u << 27) - 1}) {
    flag.pairs.push_back({"T", r});
    code.pairs.push_back({CharKey("C" + std::to_string(r % 5), 20), r});
    text.pairs.push_back({CharKey("NAME " + std::to_string(r % 7), 100), r});
  }
  ASSERT_TRUE(Build(platform::Env::Default(), path, {flag, code, text}).ok());
  auto f = OpenWithFills(platform::Env::Default(), path, {'\0', ' ', ' '});
  ASSERT_TRUE(f);
  // The largest record, 2^27 - 1, needs 27 bits. Key length 1 has 1-bit counts: three bytes leave
  // 22, four leave 30. Length 20 has 5-bit counts: four leave 22, five leave 30. Length 100 has
  // 7-bit counts: five leave 26, so six are taken, and with the record field held at 32 the other
  // 16 bits go 8 and 8 to the counts.
  struct Want {
    int n, rn, db, tb;
  } want[] = {{4, 30, 1, 1}, {5, 30, 5, 5}, {6, 32, 8, 8}};
  TagData* tags[] = {&flag, &code, &text};
  for (int t = 0; t < 3; ++t) {
    std::sort(tags[t]->pairs.begin(), tags[t]->pairs.end());
    EXPECT_EQ(cdxtest::ReadPairs(f.get(), t), tags[t]->pairs);
    // Six pairs fit one page, so the root is itself the leaf whose widths are checked.
    auto root = f->LoadNode(t, f->tag(t).header.root);
    ASSERT_TRUE(root.ok());
    EXPECT_EQ((*root)->bits.n, want[t].n);
    EXPECT_EQ((*root)->bits.rn, want[t].rn);
    EXPECT_EQ((*root)->bits.db, want[t].db);
    EXPECT_EQ((*root)->bits.tb, want[t].tb);
  }
  cdxtest::ExpectPerlReadsAlike(f.get());
}

TEST(CdxWriterTest, CopyTagRelocatesPagesAndKeepsBytes) {
  testutil::TempDir dir;
  std::string src = dir.File("src.cdx"), dst = dir.File("dst.cdx");
  TagData a{Def("A", 30, ' '), {}}, b{Def("B", 4, '\0'), {}};
  for (uint32_t i = 1; i <= 5000; ++i) {
    // 7919 shares no factor with 5000, so the products modulo 5000 are all different: 5000
    // distinct keys in scattered order.
    a.pairs.push_back({CharKey("K" + std::to_string(i * 7919 % 5000), 30), i});
    b.pairs.push_back({cdxtest::IntegerKey(static_cast<int32_t>(i)), i});
  }
  ASSERT_TRUE(Build(platform::Env::Default(), src, {a, b}).ok());
  auto from = OpenWithFills(platform::Env::Default(), src, {' ', '\0'});
  ASSERT_TRUE(from);
  {
    auto w = CdxWriter::Create(platform::Env::Default(), dst);
    ASSERT_TRUE(w.ok());
    // A fresh tag first, so that every copied page moves.
    ASSERT_TRUE((*w)->BeginTag(Def("C", 4, '\0')).ok());
    ASSERT_TRUE((*w)->Add(cdxtest::IntegerKey(1), 1).ok());
    ASSERT_TRUE((*w)->EndTag().ok());
    // Copied in the reverse of their order in the source: the new file's tags are C, B, A, and the
    // fills and indices used below follow that.
    ASSERT_TRUE((*w)->CopyTag(from.get(), 1).ok());
    ASSERT_TRUE((*w)->CopyTag(from.get(), 0).ok());
    // A refused copy must leave the writer usable: Finish still succeeds and the file holds three
    // tags.
    EXPECT_EQ((*w)->CopyTag(from.get(), 0).code(), platform::ErrorCode::kAlreadyExists);
    ASSERT_TRUE((*w)->Finish().ok());
  }
  auto to = OpenWithFills(platform::Env::Default(), dst, {'\0', '\0', ' '});
  ASSERT_TRUE(to);
  ASSERT_EQ(to->tag_count(), 3u);
  EXPECT_EQ(to->tag(1).name, "B");
  EXPECT_EQ(to->tag(2).name, "A");
  CdxCheckReport report;
  Status st = CheckCdxStructure(to.get(), &report);
  ASSERT_TRUE(st.ok()) << st.ToString();
  EXPECT_EQ(report.unreachable_pages, 0u);
  EXPECT_EQ(cdxtest::ReadPairs(to.get(), 2), cdxtest::ReadPairs(from.get(), 0));
  EXPECT_EQ(cdxtest::ReadPairs(to.get(), 1), cdxtest::ReadPairs(from.get(), 1));
  // Leaf bytes past the node header are the source's.
  auto ca = from->NewCursor(0);
  auto cb = to->NewCursor(2);
  ASSERT_TRUE(*ca->First());
  ASSERT_TRUE(*cb->First());
  std::string pa, pb;
  ASSERT_TRUE(from->ReadPage(from->tag(0).header.root, &pa).ok());
  ASSERT_TRUE(to->ReadPage(to->tag(2).header.root, &pb).ok());
  EXPECT_NE(from->tag(0).header.root, to->tag(2).header.root);
  // The first four bytes are the node's attributes and key count, which moving the page does not
  // alter.
  EXPECT_EQ(pa.substr(0, 4), pb.substr(0, 4));
  std::string ha, hb;
  ASSERT_TRUE(from->ReadTagHeaderBytes(0, &ha).ok());
  ASSERT_TRUE(to->ReadTagHeaderBytes(2, &hb).ok());
  // The first four bytes of a tag header hold the root's offset, which moved with the pages; the
  // rest must be identical.
  EXPECT_EQ(ha.substr(4), hb.substr(4));
  cdxtest::ExpectPerlReadsAlike(to.get());
}

TEST(CdxWriterTest, RefusesBadInput) {
  platform::MemEnv env;
  auto w = CdxWriter::Create(&env, "/t.cdx");
  ASSERT_TRUE(w.ok());
  CdxWriter& wr = **w;
  // Names go up to 10 characters and keys up to 240 bytes. The last case fails by one byte: 511
  // characters and a NUL fill the 512-byte pool, leaving no room for the NUL of the empty FOR
  // text.
  struct Case {
    const char* what;
    CdxTagDef def;
  } bad_defs[] = {
      {"empty name", Def("", 4, ' ', "x")},
      {"long name", Def("ELEVENCHARS", 4, ' ', "x")},
      {"bad character", Def("A-B", 4, ' ', "x")},
      {"digit first", Def("1A", 4, ' ', "x")},
      {"key length 0", Def("A", 0, ' ', "x")},
      {"key length 241", Def("A", 241, ' ', "x")},
      {"pool overflow", Def("A", 4, ' ', std::string(511, 'x'))},
  };
  // One writer takes all the refusals, so none of them may leave a tag half begun; the valid
  // BeginTag that follows would fail otherwise.
  for (const Case& c : bad_defs)
    EXPECT_EQ(wr.BeginTag(c.def).code(), platform::ErrorCode::kInvalidArgument) << c.what;
  ASSERT_TRUE(wr.BeginTag(Def("a_1", 4, ' ')).ok());
  EXPECT_EQ(wr.Add("ABC", 1).code(), platform::ErrorCode::kInvalidArgument);  // short key
  EXPECT_EQ(wr.Add("ABCD", 0).code(), platform::ErrorCode::kInvalidArgument);
  // Accepted after two refusals, and it is the pair the next two are measured against: a rejected
  // Add must not count as the last pair.
  ASSERT_TRUE(wr.Add("ABCD", 2).ok());
  EXPECT_EQ(wr.Add("ABCD", 2).code(), platform::ErrorCode::kInvalidArgument);  // repeated pair
  EXPECT_EQ(wr.Add("ABCC", 9).code(), platform::ErrorCode::kInvalidArgument);  // descending
  // While a tag is open, neither another tag nor Finish is allowed; EndTag has to come first.
  EXPECT_EQ(wr.BeginTag(Def("B", 4, ' ')).code(), platform::ErrorCode::kInvalidArgument);
  EXPECT_EQ(wr.Finish().code(), platform::ErrorCode::kInvalidArgument);
  ASSERT_TRUE(wr.EndTag().ok());
  // Names are compared without regard to case: a_1 was stored as A_1, as the reopened file shows.
  EXPECT_EQ(wr.BeginTag(Def("A_1", 4, ' ')).code(), platform::ErrorCode::kAlreadyExists);
  ASSERT_TRUE(wr.Finish().ok());
  EXPECT_FALSE(wr.BeginTag(Def("C", 4, ' ')).ok());
  auto f = OpenWithFills(&env, "/t.cdx", {' '});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->tag(0).name, "A_1");
}

// An I/O failure at any write, sync or create surfaces as a Status.
TEST(CdxWriterTest, EveryFaultIsReported) {
  platform::MemEnv mem;
  platform::FaultEnv env(&mem);
  std::vector<TagData> tags = {{Def("A", 10, ' '), {}}};
  // Enough pairs for many separate writes, so that faults strike throughout the build. As text,
  // "10" sorts before "2"; Build puts the keys in order on each run.
  for (uint32_t i = 1; i <= 40000; ++i) tags[0].pairs.push_back({CharKey(std::to_string(i), 10), i});
  Status built;
  testutil::FaultSweep{
      .build = [&](testutil::FaultDisk* disk) { *disk = {&mem, &env}; },  // each build writes the file anew
      .act = [&] { built = Build(&env, "/t.cdx", tags); },
      .check = [&](const testutil::FaultPoint&) { EXPECT_FALSE(built.ok()); },
      .clean =
          [&](long points) {
            // Without a fault the same build must succeed, or the failures seen by check would
            // prove nothing.
            ASSERT_TRUE(built.ok()) << built.ToString();
            ASSERT_GT(points, 10);
          },
  }.Run({testutil::Cut::kIoError});
}

}  // namespace
}  // namespace xbase
