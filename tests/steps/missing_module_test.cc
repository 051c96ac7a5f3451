// A workstation without the general-ledger module (no gl folder, no gl
// tables): the run goes to its end, each operation on a gl table fails and
// is reported, and every other table ends as on a workstation that has the
// module.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "expected_tables.h"
#include "harness.h"

namespace steps_test {
namespace {

// Fields, tags and every record as text, of every table but gl's.
std::map<std::string, std::vector<std::string>> Everything(const Harness& h) {
  std::map<std::string, std::vector<std::string>> out;
  for (const Left& l : ExpectedTables()) {
    const std::string key = l.table;
    if (key.rfind("gl\\", 0) == 0) continue;
    const std::string t = TableName(h, key);
    std::vector<std::string>& v = out[key];
    for (const std::string& f : h.Fields(t)) {
      v.push_back(f);
      for (const xbase::Value& value : h.Column(t, Name(f))) v.push_back(Text(value));
    }
    for (const std::string& tag : h.Tags(t)) v.push_back(tag);
    for (bool d : h.DeletedMarks(t)) v.push_back(d ? "*" : " ");
  }
  return out;
}

TEST(MissingModuleTest, AWorkstationWithoutGlCompletesTheRunAndReportsEachFailedOperation) {
  Install with;
  with.sample.records = 12;
  Harness whole(with);
  whole.Run();
  ASSERT_TRUE(whole.failures().empty()) << whole.DescribeFailures();

  Install without = with;
  without.sample.without_modules = {"gl"};
  Harness h(without);
  ASSERT_FALSE(h.FolderExists(h.Local("gl")));
  h.Run();
  EXPECT_EQ(h.PassVersion(), "vv14.56");
  // Per step: 1.10, 3.08, 3.68, 11.77 each change a gl table; 3.96, 3.98
  // and 11.66 cannot create theirs with its tags, 3.99 cannot create
  // glbudwork, 4.00 cannot open it for its six tags; 13.95 finds no
  // gl_reports and does nothing. The six tags of one line are one failure,
  // counted six times.
  std::map<std::string, int> per_step;
  for (const ui::Failure& f : h.failures()) {
    per_step[f.label] += static_cast<int>(f.count);
    if (f.number != static_cast<int>(platform::ErrorCode::kNoTable)) {
      EXPECT_NE(f.message.find("gl\\data"), std::string::npos) << ui::DescribeFailure(f);
    }
  }
  EXPECT_EQ(per_step, (std::map<std::string, int>{{"1.10", 1},
                                                  {"3.08", 1},
                                                  {"3.68", 1},
                                                  {"3.96", 1},
                                                  {"3.98", 1},
                                                  {"3.99", 1},
                                                  {"4.00", 7},
                                                  {"vv11.66", 1},
                                                  {"vv11.77", 1}}))
      << h.DescribeFailures();
  EXPECT_EQ(h.screen().run_ends().back().failures.size(), h.failures().size());
  // The tool makes no module folder it does not own.
  EXPECT_FALSE(h.FolderExists(h.Local("gl")));
  // Everything else as on the workstation that has the module.
  EXPECT_EQ(Everything(h), Everything(whole));
  EXPECT_EQ(h.ReadFile(h.Local("kel.exe")), h.ReadFile(h.Shared("upgradeit\\newexe\\kel.exe")));
}

}  // namespace
}  // namespace steps_test
