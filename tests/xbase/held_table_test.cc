// A table that another program of the suite has open: every operation that
// needs it exclusively is refused with a clear error, and a structure
// change whose swap another program gets in the way of stops before
// anything is swapped. The other program is a process of its own
// (tests/helpers/lockholder).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/env_wrapper.h"
#include "testutil/holder.h"
#include "testutil/testutil.h"
#include "xbase/create.h"
#include "xbase/dbf/table.h"
#include "xbase/restructure.h"

namespace xbase {
namespace {

using platform::Access;
using platform::Env;
using platform::ErrorCode;
using platform::File;
using platform::Share;

// Every file of a folder with its bytes.
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out[e.path().filename().string()] = testutil::ReadFile(e.path().string());
  return out;
}

// The real file system, with a hook run once, after a rewrite journal was
// made, just before the first exclusive open of a table file or the first
// rename, whichever comes first: the moment the rewrite has let go of the
// table and is about to swap. A program of the suite that opens the table
// right then is what the swap must cope with.
class GapEnv final : public platform::EnvWrapper {
 public:
  GapEnv(Env* base, std::function<void()> hook) : EnvWrapper(base), hook_(std::move(hook)) {}

  Status OpenFile(const std::string& path, Access access, Share share, std::unique_ptr<File>* out) override {
    if (share == Share::kExclusive && !path.empty() && path.back() != '~') RunHook();
    return target()->OpenFile(path, access, share, out);
  }
  Status CreateFile(const std::string& path, std::unique_ptr<File>* out) override {
    if (path.size() > 9 && path.compare(path.size() - 9, 9, ".journal~") == 0) journal_made_ = true;
    return target()->CreateFile(path, out);
  }
  Status RenameFile(const std::string& from, const std::string& to) override {
    RunHook();
    return target()->RenameFile(from, to);
  }

 private:
  void RunHook() {
    if (!journal_made_ || !hook_) return;
    auto hook = std::move(hook_);
    hook_ = nullptr;
    hook();
  }

  std::function<void()> hook_;
  bool journal_made_ = false;
};

class HeldTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("pay.dbf");
    ASSERT_TRUE(CreateTable(Env::Default(), path_, {*ParseFieldSpec("acct C(8)"), *ParseFieldSpec("note M")}).ok());
    auto t = Open(Env::Default(), OpenMode::kExclusive);
    ASSERT_TRUE(t.ok()) << t.status().ToString();
    for (const char* acct : {"A100", "B200", "C300"}) {
      ASSERT_TRUE((*t)->AppendBlank().ok());
      ASSERT_TRUE((*t)->Put("acct", Value::Char(acct)).ok());
      ASSERT_TRUE((*t)->Put("note", Value::Char(std::string("memo of ") + acct)).ok());
    }
    ASSERT_TRUE((*t)->Close().ok());
    before_ = Files(dir_.path());
  }
  Result<std::unique_ptr<Table>> Open(Env* env, OpenMode mode) {
    OpenOptions o;
    o.mode = mode;
    return Table::Open(env, path_, o);
  }
  std::string Release() { return scratch_.File("release"); }

  testutil::TempDir dir_, scratch_;  // the table's folder holds nothing else
  std::string path_;
  std::map<std::string, std::string> before_;
};

TEST_F(HeldTableTest, SharedUseByAnotherProgramKeepsEveryExclusiveOperationOut) {
  {
    testutil::Holder other(path_, "shared", Release());
    ASSERT_TRUE(other.ready()) << other.first_line();
    auto exclusive = Open(Env::Default(), OpenMode::kExclusive);
    EXPECT_EQ(exclusive.status().code(), ErrorCode::kInUse) << exclusive.status().ToString();
    EXPECT_NE(exclusive.status().message().find("pay.dbf"), std::string::npos) << exclusive.status().message();
    Status created = CreateTable(Env::Default(), path_, {*ParseFieldSpec("x C(1)")});
    EXPECT_EQ(created.code(), ErrorCode::kInUse) << created.ToString();

    // Opened shared beside the other program, the table cannot be changed
    // in structure: that needs it alone.
    auto shared = Open(Env::Default(), OpenMode::kShared);
    ASSERT_TRUE(shared.ok()) << shared.status().ToString();
    struct Op {
      const char* what;
      std::function<Status(std::unique_ptr<Table>*)> run;
    };
    const Op ops[] = {
        {"add a column", [](std::unique_ptr<Table>* t) { return AlterTable(t, {ColumnChange::Add(*ParseFieldSpec("amt N(9,2)"))}); }},
        {"pack", [](std::unique_ptr<Table>* t) { return PackTable(t); }},
        {"zap", [](std::unique_ptr<Table>* t) { return ZapTable(t); }},
    };
    for (const Op& op : ops) {
      Status st = op.run(&shared.value());
      EXPECT_EQ(st.code(), ErrorCode::kInUse) << op.what << ": " << st.ToString();
      EXPECT_NE(st.message().find("exclusively"), std::string::npos) << op.what << ": " << st.message();
    }
  }
  EXPECT_EQ(Files(dir_.path()), before_) << "nothing written while refused";
}

// The other program opens one file of the table in the moment between the
// rewrite letting go of the table and the swap: the swap's check finds it
// and the change stops before the commit point, leaving every file as it
// was and nothing staged behind.
TEST_F(HeldTableTest, AStructureChangeStopsBeforeTheSwapWhenAnotherProgramGetsInTheWay) {
  struct Case {
    const char* what;
    ColumnChange change;
    const char* held;  // the file the other program opens
  };
  const Case cases[] = {
      {"a new column, the table held", ColumnChange::Add(*ParseFieldSpec("amt N(9,2)")), "pay.dbf"},
      {"the memo column dropped, the memo file held", ColumnChange::Drop("note"), "pay.fpt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<testutil::Holder> other;
    GapEnv env(Env::Default(), [&] { other = std::make_unique<testutil::Holder>(dir_.File(c.held), "file", Release()); });
    auto t = Open(&env, OpenMode::kExclusive);
    ASSERT_TRUE(t.ok()) << t.status().ToString();
    Status st = AlterTable(&t.value(), {c.change});
    ASSERT_TRUE(other) << "the change never reached its swap";
    ASSERT_TRUE(other->ready()) << other->first_line();
    EXPECT_EQ(st.code(), ErrorCode::kInUse) << st.ToString();
    EXPECT_NE(st.message().find(c.held), std::string::npos) << st.message();
    EXPECT_NE(st.message().find("another program has it open"), std::string::npos) << st.message();
    t = Status();
    other.reset();
    EXPECT_EQ(Files(dir_.path()), before_) << "files changed or left behind";
  }
  auto t = Open(Env::Default(), OpenMode::kExclusive);
  ASSERT_TRUE(t.ok()) << t.status().ToString();
  EXPECT_EQ((*t)->header().fields.size(), 2u);
}

}  // namespace
}  // namespace xbase
