// StructureOps: bodies run on a sample at 1.05 make their structure
// changes and none of their data fix-ups; an emptied table keeps its
// records only when the step appends to it; without tags no tag is asked
// for; and the sample fills what the ladder makes, its failures reported.
#include "sample/structure_ops.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/mem_env.h"
#include "sample/sample_installation.h"
#include "store/workstation.h"
#include "ui/scripted.h"
#include "xbase/dbf/table.h"

namespace sample {
namespace {

using qckstart::In;
using qckstart::Mode;
using qckstart::StepOps;
using namespace qckstart::types;

// The sample's part, as a test sees it.
class FakeData final : public SampleData {
 public:
  platform::Status FillTable(xbase::Table* t) override {
    // Noted before the failure check, so a call that is made to fail is still listed.
    filled_tables.push_back(t->base_name());
    if (!fail.ok()) return fail;
    // Only a table with a column named a gets a record; others are accepted and left as they are.
    if (t->header().FieldIndex("a") < 0) return platform::Status::OK();
    RETURN_IF_ERROR(t->AppendBlank());
    return t->Put("a", xbase::Value::Char("mine"));
  }
  bool GivesColumn(const std::string& host, std::string_view column) const override {
    // Says yes to coname alone, so a test can add a second column to the same table and see that
    // it isn't filled.
    return host.find("ddirpath") != std::string::npos && column == "coname";
  }
  platform::Status FillColumn(xbase::Table* t, std::string_view column) override {
    filled_columns.push_back(std::string(column));
    // Fills record 1 only, the one the test reads back.
    RETURN_IF_ERROR(t->Go(1));
    return t->Put(std::string(column), xbase::Value::Char("TOWN"));
  }

  // A test sets this before Run to make FillTable fail; as long as it is OK, tables are filled
  // normally.
  platform::Status fail;
  std::vector<std::string> filled_tables;
  std::vector<std::string> filled_columns;
};

// Each test gets a fresh sample in memory. Run performs a body on it through StructureOps, and
// Open then reads the resulting files apart from the session, so the checks look at what was
// written and not at the session's state.
class StructureOpsTest : public ::testing::Test {
 protected:
  StructureOpsTest() {
    EXPECT_TRUE(mem_.MakeDir("/ws").ok());
    auto s = WriteSampleInstallation(&mem_, "/ws", {});
    EXPECT_TRUE(s.ok()) << s.status().ToString();
    ws_ = std::make_unique<store::Workstation>(&mem_, *store::DriveMap::FromMappings(s->drives));
    ws_->set_ddir(s->ddir);
    session_.set_exclusive_default(false);
  }

  // Runs `body` as a step of the sample's ladder.
  void Run(const std::function<void(StepOps&)>& body, bool tags = true) {
    StructureOps ops(&session_, ws_.get(), &errors_, &screen_, &data_, tags);
    body(ops);
    // Comes after the body because some work depends on all of it: whether an emptied table keeps
    // its records turns on an append that may follow much later.
    ops.Finish();
    // Closes the session's tables before a test reads their files through Open.
    ASSERT_TRUE(session_.CloseAll().ok());
  }

  std::unique_ptr<xbase::Table> Open(const std::string& relative) {
    xbase::OpenOptions o;
    o.read_only = true;
    // Deleted records are kept in view, so the sample's deleted record 3 can be visited like the
    // others.
    o.skip_deleted = false;
    auto t = xbase::Table::Open(&mem_, *ws_->HostTable(ws_->Local(relative)), o);
    EXPECT_TRUE(t.ok()) << relative << ": " << t.status().ToString();
    return t.ok() ? std::move(t).value() : nullptr;
  }
  std::string Local(const std::string& relative) const { return ws_->Local(relative); }
  const std::vector<ui::Failure>& failures() const { return errors_.failures(); }

  // Members are built in this order: the session takes the address of mem_ and the error handler
  // that of screen_, so both must be declared ahead of their users.
  platform::MemEnv mem_;
  std::unique_ptr<store::Workstation> ws_;
  xbase::Session session_{&mem_};
  ui::ScriptedScreen screen_;
  qckstart::ErrorHandler errors_{&screen_, qckstart::OnError::kContinue};
  FakeData data_;
};

TEST_F(StructureOpsTest, TheStructureChangesAreMadeAndTheDataFixUpsAreNot) {
  int runs = 0;
  Run([&](StepOps& s) {
    s.add_column(s.local("ub\\data\\ub_pay"), "pa_cycle", N(2));
    s.rename_column(s.local("ub\\data\\ub_pay"), "pa_desc11", "pa_desc11x");
    s.close_all();
    s.use(s.local("ub\\data\\ub_pay"), Mode::kShared, In::kFreeArea);
    s.scan([&] {
      ++runs;
      // Inside the scan no data is offered: values are null and seeks find nothing, though the
      // table has three records.
      EXPECT_TRUE(s.value("pa_acct").is_null());
      EXPECT_FALSE(s.seek(xbase::Value::Char("00000001"), "ub_pay"));
      // Neither this nor the append may reach the file; the checks below find three records, with
      // pa_cycle blank in each.
      s.replace("pa_cycle", xbase::Value::Number(5));
      s.append_blank();
    });
    // The scan ends as a real one would, at end of file, so a body that tests for it afterwards
    // goes the usual way.
    EXPECT_TRUE(s.eof());
    EXPECT_TRUE(s.succeeded());
  });
  EXPECT_TRUE(failures().empty()) << ui::DescribeFailure(failures().front());
  EXPECT_EQ(runs, 1);  // once, so that what the body does to structure is seen
  auto t = Open("ub\\data\\ub_pay");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->record_count(), 3u);
  EXPECT_GE(t->header().FieldIndex("pa_desc11x"), 0);
  EXPECT_LT(t->header().FieldIndex("pa_desc11"), 0);
  for (uint32_t r = 1; r <= 3; ++r) {
    ASSERT_TRUE(t->Go(r).ok());
    EXPECT_TRUE(t->Get("pa_cycle")->blank) << r;
    EXPECT_EQ(t->Get("pa_desc11x")->text.substr(0, 4), "PA_D") << r;  // the value moved with its column
  }
}

TEST_F(StructureOpsTest, AnEmptiedTableKeepsItsRecordsOnlyWhenTheStepAppendsToIt) {
  Run([](StepOps& s) {
    // Nothing appends to this table later, so it ends with 0 records.
    s.empty_table(s.local("ar\\data\\ar_items"));
    s.use(s.local("ub\\data\\xacct"), Mode::kExclusive, In::kFreeArea);
    s.empty_table(s.local("ub\\data\\xacct"));
    // Rebuilt from the accounts, record by record: a data fix-up.
    s.use(s.shared("ub\\ub_account"), Mode::kSharedReadOnly, In::kFreeArea);
    s.scan([&s] {
      // The append goes to xacct, not to the scanned table. It adds no record but marks xacct as
      // rebuilt by the step, so its own three stay.
      s.select("xacct");
      s.append_blank();
    });
    // The tag goes to the current work area, so xacct is selected again after the scan of the
    // accounts.
    s.select("xacct");
    s.add_tag("ac_name", "upper(ac_name)");
  });
  EXPECT_TRUE(failures().empty()) << ui::DescribeFailure(failures().front());
  EXPECT_EQ(Open("ar\\data\\ar_items")->record_count(), 0u);
  auto xacct = Open("ub\\data\\xacct");
  ASSERT_NE(xacct, nullptr);
  // Still the original three: an append really carried out would have made it four, and an
  // emptying without one, none.
  EXPECT_EQ(xacct->record_count(), 3u);
  ASSERT_NE(xacct->index(), nullptr);
  EXPECT_EQ(xacct->index()->tags().size(), 1u);
}

TEST_F(StructureOpsTest, WithoutTagsNoTagIsMadeDroppedOrOrderedBy) {
  Run(
      [](StepOps& s) {
        s.use(s.local("ub\\data\\ub_pay"), Mode::kExclusive);
        s.add_tag("keycycle", "pa_acct + str(pa_suffix)");
        // Orders by a tag that was never made; without tags this must pass without a failure.
        s.set_order("keycycle");
        s.use(s.local("cash\\data\\cash_work"), Mode::kExclusive);
        s.drop_all_tags();
        // The table itself is still made, only its tag list is ignored.
        s.create_table(s.local("gl\\data\\gl_budwork"), {{"glnumber", C(15)}}, {{"glnumber", "glnumber"}});
      },
      /*tags=*/false);
  EXPECT_TRUE(failures().empty()) << ui::DescribeFailure(failures().front());
  EXPECT_EQ(Open("ub\\data\\ub_pay")->index(), nullptr);
  EXPECT_EQ(Open("gl\\data\\gl_budwork")->index(), nullptr);
  auto cash = Open("cash\\data\\cash_work");
  ASSERT_NE(cash->index(), nullptr);
  // All three tags of the sample remain, so drop_all_tags left the index alone.
  EXPECT_EQ(cash->index()->tags().size(), 3u);
}

TEST_F(StructureOpsTest, TheSampleFillsTheTablesAndColumnsTheLadderMakes) {
  Run([](StepOps& s) {
    s.create_table(s.local("gl\\data\\newwork"), {{"a", C(5)}, {"b", N(3)}});
    // GivesColumn says no to multipath, so it is added but never reaches FillColumn.
    s.add_column(s.local("data\\ddirpath"), "multipath", C(40));
    s.add_column(s.local("data\\ddirpath"), "coname", C(20));
    s.change_column(s.local("data\\ddirpath"), "ddirpath", C(75));
  });
  EXPECT_TRUE(failures().empty()) << ui::DescribeFailure(failures().front());
  EXPECT_EQ(data_.filled_tables, std::vector<std::string>{"newwork"});  // as soon as it is made
  EXPECT_EQ(data_.filled_columns, std::vector<std::string>{"coname"});
  auto made = Open("gl\\data\\newwork");
  ASSERT_EQ(made->record_count(), 1u);
  ASSERT_TRUE(made->Go(1).ok());
  // Padded to the column's width: "mine" in a C(5) reads back with one blank.
  EXPECT_EQ(made->Get("a")->text, "mine ");
  auto ddir = Open("data\\ddirpath");
  ASSERT_TRUE(ddir->Go(1).ok());
  EXPECT_EQ(ddir->Get("coname")->text.substr(0, 4), "TOWN");
  EXPECT_EQ(ddir->header().fields[ddir->header().FieldIndex("ddirpath")].length, 75);
}

TEST_F(StructureOpsTest, AFailureOfTheSampleIsReportedAtTheBodysLine) {
  data_.fail = platform::Status::Error(platform::ErrorCode::kIoError, "disk full");
  int line = 0;
  // The assignment and the call must stay on one source line, since __LINE__ is compared with the
  // line the failure reports; wrapping the statement could make them differ.
  Run([&line](StepOps& s) { line = __LINE__, s.create_table(s.local("gl\\data\\newwork"), {{"a", C(5)}}); });
  ASSERT_EQ(failures().size(), 1u);
  // The message must hold both what was being done and the cause that FillTable returned.
  EXPECT_NE(failures()[0].message.find("sample records of"), std::string::npos) << failures()[0].message;
  EXPECT_NE(failures()[0].message.find("disk full"), std::string::npos) << failures()[0].message;
  EXPECT_EQ(failures()[0].line, line);
}

}  // namespace
}  // namespace sample
