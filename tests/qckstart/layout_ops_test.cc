// LayoutOps: what step bodies leave, recorded without touching anything,
// with the guards answering from what the steps before did and, for the
// rest, from where the recording starts.
#include "qckstart/layout_ops.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "platform/mem_env.h"

namespace qckstart {
namespace {

using namespace qckstart::types;

// A start with one local table, one shared table and one file.
class Start final : public LayoutStart {
 public:
  std::optional<Table> TableAt(std::string_view table) override {
    const std::string name = platform::AsciiLower(table);
    if (name == "c:\\kelmodules\\ub\\data\\pay") return Table{{{"desc11", C(10)}, {"acct", C(8)}}, {{"acct", "acct"}}};
    if (name == "s:\\kel\\company") return Table{{{"bl_eren", L}}, {}};
    return std::nullopt;
  }
  bool FileAt(std::string_view path) override {
    const std::string name = platform::AsciiLower(path);
    return name == "c:\\kelmodules\\ub\\data\\pay.dbf" || name == "s:\\kel\\company.dbf" ||
           name == "c:\\kelmodules\\old.txt";
  }
  bool FolderAt(std::string_view) override { return false; }
};

class LayoutOpsTest : public ::testing::Test {
 protected:
  LayoutOpsTest() : ws_(&mem_, *store::DriveMap::FromMappings({"C=/c", "S=/s"})), ops_(&ws_, &start_) {
    ws_.set_ddir("s:\\kel\\");
  }
  const LaidTable& T(const std::string& name) { return ops_.layout().tables.at(ops_.Key(store::TableFile(name))); }

  platform::MemEnv mem_;
  store::Workstation ws_;
  Start start_;
  LayoutOps ops_;
};

TEST_F(LayoutOpsTest, GuardsAnswerFromWhatTheStepsBeforeLeftThenFromTheStart) {
  StepOps& s = ops_;  // the operations' defaults are the interface's
  const std::string pay = s.local("ub\\data\\pay");
  const std::string made = s.local("ub\\data\\made");
  ops_.BeginStep("1.00");
  EXPECT_TRUE(s.find_field(pay, "ACCT"));    // from the start, ignoring case
  EXPECT_FALSE(s.find_field(pay, "cycle"));
  EXPECT_TRUE(s.table_exists(pay));
  EXPECT_FALSE(s.file_exists(made + ".dbf"));
  s.add_column_if_missing(pay, "cycle", N(2));
  s.drop_column_if_present(pay, "none");  // not there: nothing recorded
  s.rename_column(pay, "desc11", "desc11x");
  s.add_column(pay, "desc11", C(12));
  s.drop_column(pay, "acct");
  s.create_table(made, {{"a", C(3)}}, {{"a", "a"}});
  s.copy_file_if_missing(s.shared("x.txt"), s.local("old.txt"));  // there: nothing recorded
  s.copy_file_if_missing(s.shared("x.txt"), s.local("new.txt"));
  ops_.BeginStep("1.01");
  EXPECT_TRUE(s.find_field(pay, "cycle"));
  EXPECT_FALSE(s.find_field(pay, "acct"));
  EXPECT_TRUE(s.file_exists(made + ".dbf"));
  EXPECT_TRUE(s.file_exists(s.local("new.txt")));
  s.delete_files(s.local("*.txt"));
  EXPECT_FALSE(s.file_exists(s.local("new.txt")));
  EXPECT_FALSE(s.file_exists(s.local("old.txt")));  // gone by the pattern, though only the start had it

  const LaidTable& t = T(pay);
  std::map<std::string, std::string> columns;
  for (const LaidColumn& c : t.columns)
    columns[c.name] = c.type.ToString() + (c.by_step ? " by " + c.step : " from the start");
  EXPECT_EQ(columns, (std::map<std::string, std::string>{
                         {"cycle", "N(2) by 1.00"}, {"desc11x", "C(10) by 1.00"}, {"desc11", "C(12) by 1.00"}}));
  EXPECT_EQ(t.dropped, (std::map<std::string, std::string>{{"acct", "1.00"}}));
  ASSERT_EQ(t.tags.size(), 1u);
  EXPECT_FALSE(t.tags[0].by_step);
  EXPECT_EQ(T(made).tags.at(0).key_expression, "a");
  EXPECT_FALSE(ops_.layout().files.count(ops_.Key(s.local("old.txt"))));
  EXPECT_FALSE(ops_.layout().files.at(ops_.Key(s.local("new.txt"))).present);
  EXPECT_TRUE(ops_.layout().shared_changes.empty());
}

TEST_F(LayoutOpsTest, ChangesFollowTheWorkAreasAndSharedOnesAreListed) {
  StepOps& s = ops_;  // the operations' defaults are the interface's
  const std::string pay = s.local("ub\\data\\pay");
  const std::string company = s.shared("company");
  ops_.BeginStep("2.00");
  s.use(company, Mode::kSharedReadOnly, In::kFreeArea);
  s.use(pay, Mode::kShared, In::kFreeArea, "p");
  s.scan([&] { s.replace("p.acct", s.value("company.bl_eren")); });
  s.select("company");
  EXPECT_FALSE(T(company).changed);
  s.append_from(s.local_without_drive("ub\\data\\pay"));  // the same table, named without its drive
  s.drop_column_if_present(company, "bl_eren");
  s.make_folder(s.local("new\\data"));
  EXPECT_TRUE(T(pay).changed);
  EXPECT_EQ(T(pay).changed_by, std::vector<std::string>{"2.00"});
  EXPECT_TRUE(T(company).shared);
  ASSERT_EQ(ops_.layout().shared_changes.size(), 2u);
  EXPECT_EQ(ops_.layout().shared_changes[0].what, "append the records of \\kelmodules\\ub\\data\\pay");
  EXPECT_EQ(ops_.layout().shared_changes[1].what, "drop column bl_eren");
  EXPECT_EQ(ops_.layout().tables.size(), 2u);
  EXPECT_TRUE(ops_.layout().folders.count(ops_.Key(s.local("new\\data"))));
}

}  // namespace
}  // namespace qckstart
