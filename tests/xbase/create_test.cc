// Creating tables: a table created with its tags is the one create and
// then AddTag per tag leave, byte for byte; a create cut short anywhere,
// by a power loss or an I/O error, leaves no table or the whole new one,
// and a create again (over it or where there is none) finishes cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/fault_env.h"
#include "platform/mem_env.h"
#include "testutil/fault_sweep.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/create.h"
#include "xbase/dbf/table.h"

namespace xbase {
namespace {

using platform::ErrorCode;
using platform::FaultEnv;
using platform::MemEnv;

constexpr char kDir[] = "/w";
constexpr char kTable[] = "/w/beg";

std::vector<FieldDesc> Fields(const std::vector<const char*>& specs) {
  std::vector<FieldDesc> out;
  for (const char* s : specs) out.push_back(*ParseFieldSpec(s));
  return out;
}

const std::vector<FieldDesc>& WorkFields() {
  static const std::vector<FieldDesc> f = Fields({"status C(1)", "glnumber C(15)", "dbamount N(12,2)",
                                                  "print L", "control T", "user C(15)", "date D"});
  return f;
}

std::vector<TagDefinition> Tags(const std::vector<std::string>& names) {
  std::vector<TagDefinition> out;
  for (const std::string& n : names) out.push_back({n, n, "", false, false});
  return out;
}

// Every file of the folder by name, with the day a .dbf was made blanked:
// two creates are compared whatever day each ran on.
std::map<std::string, std::string> Files(MemEnv* env) {
  std::map<std::string, std::string> out;
  for (const std::string& p : env->AllFiles()) {
    std::string data;
    env->GetContents(p, &data);
    if (platform::EqualsIgnoreCase(platform::Extension(p), ".dbf") && data.size() > 4) data.replace(1, 3, "YMD");
    out[platform::BaseName(p)] = data;
  }
  return out;
}

std::vector<std::string> Names(MemEnv* env) {
  std::vector<std::string> out;
  for (const auto& [name, data] : Files(env)) out.push_back(name);
  return out;
}

std::vector<std::string> Leftovers(MemEnv* env) {
  std::vector<std::string> out;
  for (const std::string& n : Names(env))
    if (n.back() == '~') out.push_back(n);
  return out;
}

// What a create and then AddTag for each tag leave.
void CreateThenAddTags(platform::Env* env, const std::vector<FieldDesc>& fields,
                       const std::vector<TagDefinition>& tags, const CreateOptions& options) {
  ASSERT_TRUE(CreateTable(env, kTable, fields, options).ok());
  OpenOptions o;
  o.mode = OpenMode::kExclusive;
  auto t = Table::Open(env, kTable, o);
  ASSERT_TRUE(t.ok()) << t.status().ToString();
  for (const TagDefinition& tag : tags) {
    Status st = AddTag(&*t, tag);
    ASSERT_TRUE(st.ok()) << tag.name << ": " << st.ToString();
  }
  ASSERT_TRUE((*t)->Close().ok());
}

// The table is there with these tags, in order, each agreeing with the
// records.
void ExpectWhole(platform::Env* env, const std::vector<std::string>& tags) {
  auto t = Table::Open(env, kTable);
  ASSERT_TRUE(t.ok()) << t.status().ToString();
  std::vector<std::string> names;
  if ((*t)->index())
    for (const TagInfo& i : (*t)->index()->tags()) names.push_back(platform::AsciiLower(i.name));
  EXPECT_EQ(names, tags);
  CheckReport report;
  ASSERT_TRUE(CheckIndex(t->get(), &report).ok());
  EXPECT_TRUE(report.ok());
}

TEST(CreateWithTagsTest, WritesWhatCreateThenAddTagWrite) {
  TagDefinition unique_desc{"glnum_u", "glnumber", "", true, true};
  TagDefinition with_for{"printed", "user + dtos(date)", "print", false, false};
  const struct Case {
    const char* what;
    std::vector<FieldDesc> fields;
    std::vector<TagDefinition> tags;
    bool blank_record;
  } cases[] = {
      {"four tags, no records", WorkFields(), Tags({"glnumber", "control", "user", "date"}), false},
      {"one blank record", WorkFields(), Tags({"date", "glnumber", "control"}), true},
      {"unique, descending, FOR", WorkFields(), {unique_desc, with_for, Tags({"user"})[0]}, true},
      {"a name given twice: the later tag, last", WorkFields(), Tags({"user", "date", "user"}), false},
      {"memo fields", Fields({"code C(4)", "note M", "amt N(8,2)"}), Tags({"code", "amt"}), true},
      {"no tags", WorkFields(), {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CreateOptions o;
    o.blank_record = c.blank_record;
    MemEnv one_by_one, at_once;
    for (MemEnv* e : {&one_by_one, &at_once}) {
      e->set_windows_rules(true);  // nothing renamed or removed while open
      ASSERT_TRUE(e->MakeDir(kDir).ok());
    }
    CreateThenAddTags(&one_by_one, c.fields, c.tags, o);
    Status st = CreateTableWithTags(&at_once, kTable, c.fields, c.tags, o);
    ASSERT_TRUE(st.ok()) << st.ToString();
    EXPECT_EQ(Files(&at_once), Files(&one_by_one));
  }
}

TEST(CreateWithTagsTest, ABadTagFailsTheCreateBeforeAnythingIsWritten) {
  MemEnv env;
  ASSERT_TRUE(env.MakeDir(kDir).ok());
  std::vector<TagDefinition> tags = Tags({"glnumber"});
  tags.push_back({"bad", "nosuchfield", "", false, false});
  Status st = CreateTableWithTags(&env, kTable, WorkFields(), tags);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("BAD"), std::string::npos) << st.ToString();
  tags = Tags({"glnumber", "a name too long"});
  EXPECT_FALSE(CreateTableWithTags(&env, kTable, WorkFields(), tags).ok());
  EXPECT_TRUE(Names(&env).empty());
}

TEST(CreateWithTagsTest, ASecondCreateAtTheSameTimeIsRefused) {
  MemEnv env;
  ASSERT_TRUE(env.MakeDir(kDir).ok());
  std::unique_ptr<platform::File> held;  // the staged .dbf of a create at work
  ASSERT_TRUE(env.CreateFile(std::string(kTable) + ".dbf.new~", &held).ok());
  ASSERT_TRUE(held->WriteAt(0, "half", 4).ok());
  Status st = CreateTableWithTags(&env, kTable, WorkFields(), Tags({"user"}));
  EXPECT_EQ(st.code(), ErrorCode::kInUse) << st.ToString();
  held.reset();
  std::string data;
  ASSERT_TRUE(env.GetContents(std::string(kTable) + ".dbf.new~", &data));
  EXPECT_EQ(data, "half");
}

// The cut create, then what a step guarded by the .dbf does: create again
// only where there is no .dbf.
class CutCreateTest : public ::testing::TestWithParam<testutil::Cut> {};

// A fresh disk for a cut create, under the rules of Windows: the folder
// and `files`.
std::unique_ptr<testutil::FaultMem> CutDisk(const std::map<std::string, std::string>& files = {}) {
  auto disk = std::make_unique<testutil::FaultMem>();
  disk->mem.set_windows_rules(true);
  EXPECT_TRUE(disk->mem.MakeDir(kDir).ok());
  for (const auto& [f, data] : files) disk->mem.SetContents(f, data);
  return disk;
}

TEST_P(CutCreateTest, LeavesNoTableOrTheWholeOneAndTheGuardedRerunFinishes) {
  const std::vector<TagDefinition> tags = Tags({"glnumber", "control", "user", "date"});
  const std::vector<std::string> names = {"glnumber", "control", "user", "date"};
  std::unique_ptr<testutil::FaultMem> rig;
  Status created;
  std::map<std::string, std::string> clean;
  bool saw_none = false, saw_whole = false;
  testutil::FaultSweep{
      .build =
          [&](testutil::FaultDisk* made) {
            rig = CutDisk();
            *made = rig->disk();
          },
      .act = [&] { created = CreateTableWithTags(&rig->fault, kTable, WorkFields(), tags); },
      .check =
          [&](const testutil::FaultPoint& at) {
            if (at.cut == testutil::Cut::kIoError) {
              EXPECT_EQ(Leftovers(&rig->mem), std::vector<std::string>{});  // the create tidies up after itself
            }
            if (rig->mem.FileExists(std::string(kTable) + ".dbf")) {
              saw_whole = true;
              EXPECT_EQ(Leftovers(&rig->mem), std::vector<std::string>{});  // the guard never opens the table
              ExpectWhole(&rig->mem, names);
            } else {
              saw_none = true;
              Status st = CreateTableWithTags(&rig->mem, kTable, WorkFields(), tags);
              ASSERT_TRUE(st.ok()) << st.ToString();
              EXPECT_EQ(Leftovers(&rig->mem), std::vector<std::string>{});
              ExpectWhole(&rig->mem, names);
            }
            EXPECT_EQ(Files(&rig->mem), clean);
          },
      .clean =
          [&](long points) {
            ASSERT_TRUE(created.ok()) << created.ToString();
            clean = Files(&rig->mem);
            ASSERT_GT(points, 6);
          },
  }.Run({GetParam()});
  EXPECT_TRUE(saw_none && saw_whole);
}

// Over a table with an index and records, as a step that creates its table
// again each time it runs: the create again succeeds wherever the one
// before was cut, and leaves the new table alone.
TEST_P(CutCreateTest, OverAnExistingTableTheCreateAgainFinishes) {
  MemEnv old;
  ASSERT_TRUE(old.MakeDir(kDir).ok());
  CreateThenAddTags(&old, WorkFields(), Tags({"date", "glnumber"}), CreateOptions{});
  {
    auto t = Table::Open(&old, kTable);
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE((*t)->AppendBlank().ok());
    ASSERT_TRUE((*t)->Put("glnumber", Value::Char("01-100")).ok());
    ASSERT_TRUE((*t)->Close().ok());
  }
  std::map<std::string, std::string> before;
  for (const std::string& f : old.AllFiles()) old.GetContents(f, &before[f]);
  const struct Case {
    const char* what;
    std::vector<std::string> tags;
  } cases[] = {{"without tags", {}}, {"with other tags", {"user", "control"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<TagDefinition> tags = Tags(c.tags);
    std::unique_ptr<testutil::FaultMem> rig;
    Status created;
    std::map<std::string, std::string> clean;
    testutil::FaultSweep{
        .build =
            [&](testutil::FaultDisk* made) {
              rig = CutDisk(before);
              *made = rig->disk();
            },
        .act = [&] { created = CreateTableWithTags(&rig->fault, kTable, WorkFields(), tags); },
        .check =
            [&](const testutil::FaultPoint&) {
              Status st = CreateTableWithTags(&rig->mem, kTable, WorkFields(), tags);
              ASSERT_TRUE(st.ok()) << st.ToString();
              EXPECT_EQ(Leftovers(&rig->mem), std::vector<std::string>{});
              ExpectWhole(&rig->mem, c.tags);
              EXPECT_EQ(Files(&rig->mem), clean);
            },
        .clean =
            [&](long) {
              ASSERT_TRUE(created.ok()) << created.ToString();
              clean = Files(&rig->mem);
            },
    }.Run({GetParam()});
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CutCreateTest, ::testing::Values(testutil::Cut::kPowerCut, testutil::Cut::kIoError),
                         [](const ::testing::TestParamInfo<testutil::Cut>& i) {
                           return i.param == testutil::Cut::kPowerCut ? std::string("PowerLoss")
                                                                      : std::string("IoError");
                         });

}  // namespace
}  // namespace xbase
