// The run time's own index files: every tag reads the same through our
// cursor and through Perl's XBase, passes the structural check, and comes
// out of our bulk writer with the same pairs in the same order (and, for
// these one-page tags, the same page bytes).
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/env.h"
#include "testutil/testutil.h"
#include "xbase/cdx/cdx_check.h"
#include "xbase/cdx/cdx_file.h"
#include "xbase/cdx/cdx_writer.h"
#include "xbase/cdx_testutil.h"
#include "xbase/dbf/dbf_format.h"

namespace xbase {
namespace {

using cdxtest::Normalize;
using cdxtest::Pairs;

std::string SampleCdx(const std::string& table) {
  for (const std::string& f : testutil::SampleFiles(table)) {
    std::string ext = platform::Extension(f);
    if (platform::EqualsIgnoreCase(ext, ".cdx")) return f;
  }
  return "";
}

std::vector<std::string> TablesWithIndex() {
  std::vector<std::string> out;
  for (const std::string& t : testutil::SampleTables())
    if (!SampleCdx(t).empty()) out.push_back(t);
  return out;
}

// The fill byte follows from the key type: character expressions (every
// function call in these samples yields text) and C fields blank, the
// rest 0x00.
char FillFor(const DbfHeader& h, const std::string& expr) {
  if (expr.find('(') != std::string::npos) return ' ';
  int f = h.FieldIndex(expr);
  if (f < 0) return ' ';
  char t = h.fields[f].type;
  return (t == 'C' || t == 'V') ? ' ' : '\0';
}

class CdxSampleTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string dbf;
    for (const std::string& f : testutil::SampleFiles(GetParam()))
      if (platform::EqualsIgnoreCase(platform::Extension(f), ".dbf")) dbf = f;
    auto h = ParseHeader(testutil::ReadFile(dbf), dbf);
    ASSERT_TRUE(h.ok()) << h.status().ToString();
    header_ = *h;
    cdx_ = SampleCdx(GetParam());
    auto f = CdxFile::Open(platform::Env::Default(), cdx_, {});
    ASSERT_TRUE(f.ok()) << f.status().ToString();
    file_ = std::move(*f);
    for (size_t i = 0; i < file_->tag_count(); ++i)
      file_->SetFill(static_cast<int>(i), FillFor(header_, file_->tag(static_cast<int>(i)).header.key_expr));
  }
  DbfHeader header_;
  std::string cdx_;
  std::unique_ptr<CdxFile> file_;
};

TEST_P(CdxSampleTest, ReadsLikePerlAndPassesCheck) {
  CdxCheckReport report;
  Status st = CheckCdxStructure(file_.get(), &report);
  EXPECT_TRUE(st.ok()) << st.ToString();
  ASSERT_GT(file_->tag_count(), 0u);
  EXPECT_EQ(report.tags.size(), file_->tag_count() + 1);
  for (size_t i = 0; i < file_->tag_count(); ++i) {
    int t = static_cast<int>(i);
    const CdxTag& tag = file_->tag(t);
    SCOPED_TRACE(tag.name);
    Pairs fwd = cdxtest::ReadPairs(file_.get(), t);
    // Deleted records keep their keys: one key per record without a FOR.
    if (tag.header.for_expr.empty()) {
      EXPECT_EQ(fwd.size(), header_.record_count);
    }
    Pairs back = cdxtest::ReadPairs(file_.get(), t, /*backwards=*/true);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(fwd, back);
  }
  cdxtest::ExpectPerlReadsAlike(file_.get());
}

TEST_P(CdxSampleTest, BulkRebuildKeepsPairsAndPageBytes) {
  testutil::TempDir dir;
  std::string out = dir.File("rebuilt.cdx");
  std::vector<Pairs> want;
  {
    auto w = CdxWriter::Create(platform::Env::Default(), out);
    ASSERT_TRUE(w.ok()) << w.status().ToString();
    for (size_t i = 0; i < file_->tag_count(); ++i) {
      const CdxTag& t = file_->tag(static_cast<int>(i));
      CdxTagDef def;
      def.name = t.name;
      def.key_expr = t.header.key_expr;
      def.for_expr = t.header.for_expr;
      def.key_length = t.header.key_length;
      def.fill = t.fill;
      def.options = t.header.options;
      def.descending = t.header.descending;
      ASSERT_TRUE((*w)->BeginTag(def).ok());
      want.push_back(cdxtest::ReadPairs(file_.get(), static_cast<int>(i)));
      for (const auto& [k, r] : want.back()) ASSERT_TRUE((*w)->Add(k, r).ok());
      ASSERT_TRUE((*w)->EndTag().ok());
    }
    Status st = (*w)->Finish();
    ASSERT_TRUE(st.ok()) << st.ToString();
  }
  auto rebuilt = CdxFile::Open(platform::Env::Default(), out, {});
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.status().ToString();
  CdxFile& r = **rebuilt;
  ASSERT_EQ(r.tag_count(), file_->tag_count());
  for (size_t i = 0; i < r.tag_count(); ++i)
    r.SetFill(static_cast<int>(i), file_->tag(static_cast<int>(i)).fill);
  CdxCheckReport report;
  Status st = CheckCdxStructure(&r, &report);
  EXPECT_TRUE(st.ok()) << st.ToString();
  EXPECT_EQ(report.unreachable_pages, 0u);
  EXPECT_EQ(r.file_size() % 512, 0u);
  EXPECT_EQ(r.counter(), 0u);
  EXPECT_EQ(r.free_head(), 0u);
  for (size_t i = 0; i < r.tag_count(); ++i) {
    int t = static_cast<int>(i);
    const CdxTag& a = file_->tag(t);
    SCOPED_TRACE(a.name);
    EXPECT_EQ(r.tag(t).name, a.name);
    EXPECT_EQ(cdxtest::ReadPairs(&r, t), want[i]);
    // The header matches but for the root pointer and the statistics some
    // run-time files keep at 16..32 (we write zeros).
    std::string ha, hb;
    ASSERT_TRUE(file_->ReadTagHeaderBytes(t, &ha).ok());
    ASSERT_TRUE(r.ReadTagHeaderBytes(t, &hb).ok());
    EXPECT_EQ(ha.substr(4, 12), hb.substr(4, 12));
    EXPECT_EQ(hb.substr(16, 17), std::string(17, '\0'));
    EXPECT_EQ(cdxtest::Hex(ha.substr(33)), cdxtest::Hex(hb.substr(33)));
    // One-leaf tags: the leaf is the run time's byte for byte.
    std::string pa, pb;
    ASSERT_TRUE(file_->ReadPage(a.header.root, &pa).ok());
    ASSERT_TRUE(r.ReadPage(r.tag(t).header.root, &pb).ok());
    if ((pa[0] & 3) == 3) {
      EXPECT_EQ(cdxtest::Hex(pa), cdxtest::Hex(pb));
    }
  }
  cdxtest::ExpectPerlReadsAlike(&r);
}

INSTANTIATE_TEST_SUITE_P(Samples, CdxSampleTest, ::testing::ValuesIn(TablesWithIndex()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace xbase
