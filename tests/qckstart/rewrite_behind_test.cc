// The rewrite of a table the body turns away from runs beside what comes
// next: the same files in the end, the swaps in the body's order, and each
// failure reported where the body made the change, as in line.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/env_wrapper.h"
#include "platform/mem_env.h"
#include "qckstart/engine_ops.h"
#include "testutil/testutil.h"
#include "xbase/dbf/dbf_format.h"
#include "workbench.h"

namespace qckstart {
namespace {

using platform::ErrorCode;
using platform::Status;
using namespace qckstart::types;

// Notes what is put in place by a rename, and fails the creation of the
// file named, a given number of times. With `threads` it lets its files be
// worked on from two threads, as the system's Env does.
class WatchingEnv final : public platform::EnvWrapper {
 public:
  WatchingEnv(platform::Env* target, bool threads) : EnvWrapper(target), threads_(threads) {}
  bool ConcurrentFiles() const override { return threads_; }

  void FailCreating(const std::string& base_name, int times, bool no_room = false) {
    std::lock_guard<std::mutex> lock(mu_);
    failing_ = base_name;
    times_ = times;
    no_room_ = no_room;
  }
  Status CreateFile(const std::string& path, std::unique_ptr<platform::File>* out) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (times_ > 0 && platform::EqualsIgnoreCase(platform::BaseName(path), failing_)) {
        --times_;
        if (no_room_) return Status::NoRoom("cannot create " + path + ": no room left on the disk");
        return Status::Error(ErrorCode::kIoError, "cannot create " + path + ": the disk said no");
      }
    }
    return EnvWrapper::CreateFile(path, out);
  }
  Status RenameFile(const std::string& from, const std::string& to) override {
    Status st = EnvWrapper::RenameFile(from, to);
    std::lock_guard<std::mutex> lock(mu_);
    if (st.ok()) installed_.push_back(platform::BaseName(to));
    return st;
  }
  void Forget() {
    std::lock_guard<std::mutex> lock(mu_);
    installed_.clear();
  }
  // The tables' .dbf files put in place, in order.
  std::vector<std::string> TablesInstalled() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const std::string& n : installed_)
      if (n == "ub_pay.dbf" || n == "ub_off.dbf") out.push_back(n);
    return out;
  }

 private:
  const bool threads_;
  std::mutex mu_;
  std::string failing_;
  int times_ = 0;
  bool no_room_ = false;
  std::vector<std::string> installed_;
};

// A workstation on the system's file system or in memory.
struct Rig {
  explicit Rig(bool threads, OnError policy = OnError::kContinue)
      : env(threads ? platform::Env::Default() : static_cast<platform::Env*>(&mem), threads) {
    if (!threads) {
      EXPECT_TRUE(mem.MakeDir("/ws").ok());
    }
    b = std::make_unique<Workbench>(sample::SampleOptions{}, policy, &env, threads ? dir.path() : "/ws");
    b->OpenLikeInit();
    EXPECT_TRUE(b->session->CloseAll().ok());
    env.Forget();
    ops = std::make_unique<EngineOps>(b->session.get(), b->ws.get(), &b->errors, &b->screen);
  }
  std::string pay() const { return b->ws->Local("ub\\data\\ub_pay"); }
  std::string off() const { return b->ws->Local("ub\\data\\ub_off"); }
  bool Has(const std::string& table, const std::string& field) {
    for (const std::string& f : b->FieldNames(table))
      if (platform::EqualsIgnoreCase(f, field)) {
        return true;
      }
    return false;
  }
  std::vector<int> FailedLines() const {
    std::vector<int> out;
    for (const ui::Failure& f : b->errors.failures()) out.push_back(f.line);
    return out;
  }

  testutil::TempDir dir;
  platform::MemEnv mem;
  WatchingEnv env;
  std::unique_ptr<Workbench> b;
  std::unique_ptr<EngineOps> ops;
};

TEST(RewriteBehindTest, GivesTheFilesOfARewriteInLineAndSwapsInTheBodysOrder) {
  std::string bytes[2];
  for (bool threads : {true, false}) {
    SCOPED_TRACE(threads ? "on a thread" : "in line");
    Rig r(threads);
    StepOps& s = *r.ops;
    s.add_column(r.pay(), "pa_a", L);
    s.add_column(r.pay(), "pa_c", N(4, 1));
    s.add_column(r.off(), "pa_a", L);  // ub_pay goes behind
    EXPECT_EQ(r.b->session->AliasOf(r.b->session->current_area()), "ub_off");
    EXPECT_EQ(r.b->session->current()->mode(), xbase::OpenMode::kExclusive);
    s.add_column(r.pay(), "pa_b", C(3));  // ub_off goes behind, once ub_pay is in place
    s.close_all();
    r.ops->Finish();
    EXPECT_EQ(r.ops->rewrites(), 3u);
    EXPECT_TRUE(r.b->errors.failures().empty());
    EXPECT_EQ(r.env.TablesInstalled(), (std::vector<std::string>{"ub_pay.dbf", "ub_off.dbf", "ub_pay.dbf"}));
    ASSERT_TRUE(r.b->session->CloseAll().ok());
    EXPECT_TRUE(r.Has(r.pay(), "pa_a") && r.Has(r.pay(), "pa_b") && r.Has(r.off(), "pa_a"));
    auto host = r.b->ws->HostTable(r.pay());
    ASSERT_TRUE(host.ok());
    std::string data;
    std::unique_ptr<platform::File> f;
    ASSERT_TRUE(r.env.OpenFile(xbase::WithDbfExtension(*host), platform::Access::kRead, platform::Share::kShared, &f).ok());
    uint64_t size = 0;
    ASSERT_TRUE(f->Size(&size).ok());
    data.resize(size);
    ASSERT_TRUE(f->ReadExactly(0, data.data(), data.size()).ok());
    bytes[threads ? 0 : 1] = data;
  }
  EXPECT_EQ(bytes[0], bytes[1]);
}

// Each case: how often the creation of a staged table fails, and what the
// body is left with. The rewrite of ub_pay runs behind the add to ub_off.
TEST(RewriteBehindTest, AFailureIsReportedAtTheLinesOfItsChangesAndTheOtherTableStillChanges) {
  enum class Said { kNothing, kAtThePaysFirstChange, kAtEachPayChange, kAtTheOffChange };
  struct Case {
    const char* name;
    const char* failing;  // the staged file whose creation fails
    int times;
    bool no_room;
    bool pay_changed, off_changed;
    Said said;
  };
  const Case cases[] = {
      // As in line: where the one rewrite of both changes fails and each
      // alone then succeeds, the failure is still said, once.
      {"behind, once", "ub_pay.dbf.new~", 1, false, true, true, Said::kAtThePaysFirstChange},
      {"behind, always", "ub_pay.dbf.new~", 99, false, false, true, Said::kAtEachPayChange},
      {"beside, always", "ub_off.dbf.new~", 99, false, true, false, Said::kAtTheOffChange},
      // No room may be what the other rewrite took: made again in line,
      // and said only where it fails then.
      {"behind, no room once", "ub_pay.dbf.new~", 1, true, true, true, Said::kNothing},
      {"behind, no room twice", "ub_pay.dbf.new~", 2, true, true, true, Said::kAtThePaysFirstChange},
      {"beside, no room once", "ub_off.dbf.new~", 1, true, true, true, Said::kNothing},
      {"beside, no room always", "ub_off.dbf.new~", 99, true, true, false, Said::kAtTheOffChange},
  };
  for (const Case& c : cases) {
    for (bool threads : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (threads ? ", on a thread" : ", in line"));
      Rig r(threads);
      StepOps& s = *r.ops;
      s.add_column(r.pay(), "pa_a", L);
      const int pay_line = __LINE__ - 1;
      s.add_column(r.pay(), "pa_b", L);
      r.env.FailCreating(c.failing, c.times, c.no_room);
      s.add_column(r.off(), "pa_a", L);
      const int off_line = __LINE__ - 1;
      r.ops->Finish();
      r.env.FailCreating("", 0);
      std::vector<int> lines;
      if (c.said == Said::kAtThePaysFirstChange) lines = {pay_line};
      if (c.said == Said::kAtEachPayChange) lines = {pay_line, pay_line + 2};
      if (c.said == Said::kAtTheOffChange) lines = {off_line};
      EXPECT_EQ(r.FailedLines(), lines);
      for (const ui::Failure& f : r.b->errors.failures()) EXPECT_EQ(f.number, static_cast<int>(ErrorCode::kIoError));
      ASSERT_TRUE(r.b->session->CloseAll().ok());
      EXPECT_EQ(r.Has(r.pay(), "pa_a") && r.Has(r.pay(), "pa_b"), c.pay_changed);
      EXPECT_EQ(r.Has(r.pay(), "pa_a") || r.Has(r.pay(), "pa_b"), c.pay_changed);
      EXPECT_EQ(r.Has(r.off(), "pa_a"), c.off_changed);
      // Nothing staged is left behind.
      std::vector<std::string> names;
      auto host = r.b->ws->HostTable(r.pay());
      ASSERT_TRUE(host.ok());
      ASSERT_TRUE(r.env.ListDir(platform::DirName(*host), &names).ok());
      for (const std::string& n : names) EXPECT_EQ(n.find('~'), std::string::npos) << n;
    }
  }
}

// 1.75's shape with --on-error stop: the rewrite of ub_pay fails, and the
// run stops before ub_off, rewritten beside it, is put in place.
TEST(RewriteBehindTest, AFailureBehindThatStopsTheRunLeavesTheNextTableAsItWas) {
  for (bool threads : {true, false}) {
    SCOPED_TRACE(threads ? "on a thread" : "in line");
    Rig r(threads, OnError::kStop);
    r.b->errors.BeginRun();
    const std::vector<std::string> before = r.b->FieldNames(r.off());
    StepOps& s = *r.ops;
    r.env.FailCreating("ub_pay.dbf.new~", 99);
    s.add_column(r.pay(), "pa_astatus", C(1));
    s.add_column(r.off(), "pa_astatus", C(1));
    s.add_column(r.off(), "pa_other", C(1));
    r.ops->Finish();
    EXPECT_TRUE(r.b->errors.stopping());
    ASSERT_TRUE(r.b->session->CloseAll().ok());
    EXPECT_EQ(r.b->errors.failures().size(), 1u);
    EXPECT_EQ(r.b->FieldNames(r.off()), before);
    EXPECT_EQ(r.env.TablesInstalled(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace qckstart
