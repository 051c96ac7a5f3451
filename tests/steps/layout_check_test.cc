// The check of a workstation against what the steps up to its label leave
// (`upgradeit --check`): it finds nothing on a workstation a whole run made
// from any label, nor on the sample at the labels it is made for, and names
// each change made to one by hand.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/fault_env.h"
#include "qckstart/layout_check.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/create.h"
#include "xbase/restructure.h"

namespace steps_test {
namespace {

qckstart::CheckReport Check(Harness& h) {
  return qckstart::CheckWorkstation(h.env(), h.ws().resolver().drives(), h.steps());
}

std::string Problems(const qckstart::CheckReport& r) {
  std::string s;
  for (const qckstart::CheckProblem& p : r.problems)
    s += "\n  " + p.path + ": " + p.what + (p.unreadable ? " (unreadable)" : "");
  return s;
}

// The table of `name` held exclusively, for a change by hand.
std::unique_ptr<xbase::Table> Exclusive(Harness& h, const std::string& name) {
  xbase::OpenOptions o;
  o.mode = xbase::OpenMode::kExclusive;
  auto t = xbase::Table::Open(h.env(), h.HostTable(name), o);
  EXPECT_TRUE(t.ok()) << name << ": " << t.status().ToString();
  return t.ok() ? std::move(t).value() : nullptr;
}

void Alter(Harness& h, const std::string& name, const xbase::ColumnChange& change) {
  auto t = Exclusive(h, name);
  ASSERT_NE(t, nullptr);
  platform::Status st = xbase::AlterTable(&t, {change});
  ASSERT_TRUE(st.ok()) << st.ToString();
  ASSERT_TRUE(t->Close().ok());
}

xbase::FieldDesc Field(const std::string& spec) {
  auto f = xbase::ParseFieldSpec(spec);
  EXPECT_TRUE(f.ok()) << spec;
  return f.ok() ? *f : xbase::FieldDesc{};
}

TEST(LayoutCheckTest, AWorkstationAWholeRunMadeAgreesWhereverItStarted) {
  for (const char* label : {"1.05", "9.99", "vv13.46"}) {
    SCOPED_TRACE(std::string("from ") + label);
    Harness h(At(label, 12));
    h.Run();
    ASSERT_TRUE(h.failures().empty()) << h.DescribeFailures();
    const qckstart::CheckReport r = Check(h);
    EXPECT_EQ(r.label, "vv14.56");
    EXPECT_TRUE(r.problems.empty()) << Problems(r);
    // Every module and control table the catalogue lists, the shared ones
    // included; every copied file and made folder.
    EXPECT_EQ(r.tables, 29u);
    EXPECT_EQ(r.files, 20u);
    EXPECT_EQ(r.folders, 7u);
  }
}

// The sample at a label has what the steps up to it leave, so the check
// learns nothing new there: it and the step bodies agree label by label.
TEST(LayoutCheckTest, TheSampleAgreesAtEachLabelItIsMadeFor) {
  for (const char* label : {"1.05", "1.07", "1.13b", "2.07", "3.99", "5.06", "9.30", "vv11.66", "vv12.76",
                            "vv13.62", "vv14.20", "vv14.56"}) {
    Harness h(At(label, 4));
    const qckstart::CheckReport r = Check(h);
    EXPECT_EQ(r.label, label);
    EXPECT_TRUE(r.problems.empty()) << "at " << label << ":" << Problems(r);
  }
}

TEST(LayoutCheckTest, NamesEachChangeMadeByHand) {
  Harness h(At("vv13.46", 12));
  h.Run();
  ASSERT_TRUE(h.failures().empty()) << h.DescribeFailures();
  // A column dropped, a width changed, a dropped column back, a tag lost,
  // a record whose key its tag does not hold, a copied file and a made
  // folder gone, a deleted shared table back.
  Alter(h, h.Local("ap\\data\\ap_items"), xbase::ColumnChange::Drop("budcomm"));
  Alter(h, h.Local("ub\\data\\ub_pay"), xbase::ColumnChange::Alter("pa_webref", Field("pa_webref C(15)")));
  Alter(h, h.Local("data\\pass"), xbase::ColumnChange::Add(Field("tax L")));
  {
    auto t = Exclusive(h, h.Local("ub\\data\\xacct"));
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(xbase::DropAllTags(&t).ok());
    xbase::TagDefinition name;
    name.name = "ac_name";
    name.key_expr = "upper(ac_name)";
    ASSERT_TRUE(xbase::AddTag(&t, name).ok());
    ASSERT_TRUE(t->Close().ok());
  }
  {
    // Record 1 of the settings renamed in the file alone.
    const std::string host = h.HostTable(h.Local("gl\\data\\gl_reports"));
    std::string bytes;
    ASSERT_TRUE(platform::ReadFileToString(h.env(), host, &bytes).ok());
    auto t = h.Open(h.Local("gl\\data\\gl_reports"));
    ASSERT_NE(t, nullptr);
    ASSERT_GE(t->record_count(), 1u);
    const size_t at = t->header().header_length + t->header().fields[0].offset;
    t.reset();
    bytes.replace(at, 2, "ZZ");
    h.WriteFile(h.Local("gl\\data\\gl_reports.dbf"), bytes);
  }
  h.RemoveFile(h.Local("graphics\\mlogo.bmp"));
  ASSERT_TRUE(h.env()->RemoveDir(h.Host(h.Local("wo\\data"))).ok());
  ASSERT_TRUE(xbase::CreateTable(h.env(), h.Host(h.Shared("bl\\bl_setup.dbf")), {Field("cc_email C(40)")}).ok());

  const qckstart::CheckReport r = Check(h);
  const std::vector<std::pair<std::string, std::string>> want = {
      {h.Local("ap\\data\\ap_items"), "column budcomm C(50) is missing (step vv13.80)"},
      {h.Local("data\\pass"), "column tax is there, though step vv12.66 drops it"},
      {h.Local("gl\\data\\gl_reports"), "index tag fundtypeno disagrees with the records: "},
      {h.Local("ub\\data\\ub_pay"), "column pa_webref is C(15), the steps leave it C(20) (step vv14.08)"},
      {h.Local("ub\\data\\xacct"), "index tag ac_last on upper(ac_last) is missing (step vv13.62)"},
      {h.Local("graphics\\mlogo.bmp"), "the file is missing (step vv12.56)"},
      {h.Shared("bl\\bl_setup.dbf"), "the file is there, though step vv14.20 deletes " + h.Shared("bl\\bl_setup.*")},
      {h.Local("wo\\data"), "the folder is missing (step vv14.36)"},
  };
  EXPECT_EQ(r.problems.size(), want.size()) << Problems(r);
  for (const auto& [path, what] : want) {
    bool found = false;
    for (const qckstart::CheckProblem& p : r.problems)
      found |= platform::EqualsIgnoreCase(p.path, path) && p.what.rfind(what, 0) == 0 && !p.unreadable;
    EXPECT_TRUE(found) << path << ": " << what << "\nfound:" << Problems(r);
  }
  EXPECT_FALSE(r.unreadable());
}

// Nothing is written, and nothing is opened exclusively or for writing:
// no write point is reached, and a table another program holds open for
// writing is checked all the same.
TEST(LayoutCheckTest, ChangesNothingAndKeepsNobodyOut) {
  platform::MemEnv mem;
  platform::FaultEnv fault(&mem);
  Install o = At("vv14.56", 4);
  o.env = &fault;
  Harness h(o);
  std::unique_ptr<platform::File> held;
  ASSERT_TRUE(mem.OpenFile(h.HostTable(h.Local("ub\\data\\ub_pay")), platform::Access::kReadWrite,
                           platform::Share::kShared, &held)
                  .ok());
  fault.Arm(platform::FaultEnv::Mode::kError, 0);
  const qckstart::CheckReport r = Check(h);
  EXPECT_TRUE(r.problems.empty()) << Problems(r);
  EXPECT_EQ(fault.points(), 0);
  EXPECT_GT(r.tables, 20u);
}

TEST(LayoutCheckTest, ControlTablesOrATableThatCannotBeReadSaySo) {
  struct Case {
    const char* file;
    bool whole;  // the control tables: nothing else is looked at
  } cases[] = {{"data\\pass.dbf", true}, {"data\\ddirpath.dbf", true}, {"ub\\data\\ub_off.dbf", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Harness h(At("vv14.56", 4));
    h.WriteFile(h.Local(c.file), "not a table");
    const qckstart::CheckReport r = Check(h);
    EXPECT_EQ(r.workstation_unreadable, c.whole);
    ASSERT_FALSE(r.problems.empty());
    if (c.whole) {
      EXPECT_TRUE(r.unreadable());
    } else {
      // A file that is no table is a difference: the workstation is read.
      EXPECT_EQ(r.differences(), 1u) << Problems(r);
      EXPECT_NE(r.problems[0].what.find("cannot be opened"), std::string::npos) << Problems(r);
    }
  }
}

}  // namespace
}  // namespace steps_test
