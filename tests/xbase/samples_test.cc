// The tables in tests/data/samples were written by the desktop run time
// itself: every one must open and every value of every record must read,
// and agree with what an independent reader sees in the same bytes.
#include <gtest/gtest.h>

#include <algorithm>

#include "normalized.h"
#include "platform/env.h"
#include "testutil/testutil.h"
#include "xbase/dbf/table.h"

namespace xbase {
namespace {

class SampleTest : public ::testing::TestWithParam<std::string> {};

std::string SamplePath(const std::string& table) {
  for (const std::string& f : testutil::SampleFiles(table)) {
    std::string ext = platform::Extension(f);
    if (platform::EqualsIgnoreCase(ext, ".dbf")) return f;
  }
  return "";
}

TEST_P(SampleTest, OpensAndEveryValueReads) {
  OpenOptions o;
  o.read_only = true;
  auto t = Table::Open(platform::Env::Default(), SamplePath(GetParam()), o);
  ASSERT_TRUE(t.ok()) << t.status().ToString();
  std::string error;
  nlohmann::json rows = NormalizedRows(t->get(), &error);
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_EQ(rows.size(), (*t)->record_count());
}

TEST_P(SampleTest, AgreesWithAnIndependentReader) {
  SKIP_ON_WINDOWS("python3-dbfread runs on the Linux host");
  if (!testutil::HavePythonModule("dbfread")) GTEST_SKIP() << "python3-dbfread is not installed";
  std::string path = SamplePath(GetParam());
  OpenOptions o;
  o.read_only = true;
  auto t = Table::Open(platform::Env::Default(), path, o);
  ASSERT_TRUE(t.ok()) << t.status().ToString();
  std::string error;
  nlohmann::json ours = NormalizedRows(t->get(), &error);
  ASSERT_TRUE(error.empty()) << error;

  std::string out;
  int rc = testutil::Run(testutil::Python() + " " + testutil::ShellQuote(std::string(UPG_TESTS_SOURCE_DIR) +
                                                                           "/tools/read_table.py") +
                             " dbfread " + testutil::ShellQuote(path),
                         &out);
  ASSERT_EQ(rc, 0) << out;
  nlohmann::json theirs = nlohmann::json::parse(out);
  // That reader lists live records first and deleted ones after.
  auto live_first = [](nlohmann::json rows) {
    std::stable_partition(rows.begin(), rows.end(), [](const nlohmann::json& r) { return !r["_deleted"].get<bool>(); });
    return rows;
  };
  ours = live_first(ours);
  ASSERT_EQ(ours.size(), theirs.size());
  const DbfHeader& h = (*t)->header();
  for (size_t r = 0; r < ours.size(); ++r) {
    for (const FieldDesc& f : h.fields) {
      if (f.is_system()) continue;
      const auto& a = ours[r][f.name];
      const auto& b = theirs[r][f.name];
      if (a.is_null() && f.nullable()) continue;  // that reader does not know null flags
      if (f.type == 'T' && b.is_null() && !a.is_null()) continue;  // nor time-only values
      if (a.is_number() && b.is_number()) {
        EXPECT_DOUBLE_EQ(a.get<double>(), b.get<double>()) << GetParam() << " record " << r + 1 << " " << f.name;
      } else {
        EXPECT_EQ(a, b) << GetParam() << " record " << r + 1 << " " << f.name;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleTest, ::testing::ValuesIn(testutil::SampleTables()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace xbase
