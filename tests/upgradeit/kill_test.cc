// The kill test in memory: the run of `upgradeit --batch --no-start` is
// stopped at one file-system operation after another (a power loss, after
// which what was not flushed is lost; or one I/O error), rerun to its end
// as the program would be, and compared with a run nobody stopped, table
// by table and record by record (testutil/installation_diff.h).
//
// The points are counted in the uninterrupted run from 1.05. Most of the
// chosen ones lie in three stretches: 1.05 to 5.80, the first range of step
// bodies, which adds, drops and widens columns, drops and adds tags,
// creates and empties tables, copies files, appends the local cash records
// to the shared table (1.13b), runs the fix-up loops of 4.30, 4.36 and
// 5.02 and renames columns (5.06); 11.11 to 11.12, the fix-up that runs
// again over a column a repeat finds there; and 11.66, which creates
// a table and its tags unless the table is there. A power loss is tried at
// every point of 1.13b, at every 128th point of the stretches and at the
// first, middle and last point of each of their steps with work, and
// thinly over the rest of the ladder; an I/O error at a coarser set. The
// points are dealt out to shards, so that CTest runs them side by side.
// Every point costs a whole run of the ladder; `make kill-test` kills the
// real program on a larger installation.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/fault_env.h"
#include "platform/mem_env.h"
#include "qckstart/ladder.h"
#include "sample/sample_installation.h"
#include "steps/catalogue.h"
#include "testutil/installation_diff.h"
#include "testutil/one_call_env.h"
#include "ui/batch.h"
#include "upgradeit/command_line.h"
#include "upgradeit/launcher.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/dbf/table.h"

namespace upgradeit {
namespace {

using platform::FaultEnv;
using platform::MemEnv;
using platform::Status;

constexpr char kRoot[] = "/ws";
constexpr int kCrashShards = 8;
constexpr int kErrorShards = 2;
constexpr int kThreadedShards = 4;
constexpr long kCrashEvery = 128;  // in the stretches
constexpr long kElsewhere = 1000;  // over the rest of the run
constexpr long kErrorEvery = 192;  // in the stretches
constexpr size_t kErrorIn113b = 16;
// The Windows build runs the same code on the same memory file system,
// several times slower under Wine: a quarter of the points there.
#ifdef _WIN32
constexpr size_t kThin = 4;
#else
constexpr size_t kThin = 1;
#endif

// What one run of the program gave.
struct Outcome {
  int exit_code = -1;
  std::vector<ui::Failure> failures;
};

std::string Described(const Outcome& o) {
  std::string s = "exit " + std::to_string(o.exit_code);
  size_t shown = 0;
  for (const ui::Failure& f : o.failures) {
    if (++shown > 6) {
      s += "\n      and " + std::to_string(o.failures.size() - 6) + " more failures";
      break;
    }
    s += "\n      " + ui::DescribeFailure(f);
  }
  return s;
}

// Copies every folder and file below `dir` of one memory file system into
// another, durable there (as an installation on disk is before a run).
void CopyTree(MemEnv* from, MemEnv* to, const std::string& dir) {
  std::vector<std::string> names;
  ASSERT_TRUE(from->ListDir(dir, &names).ok()) << dir;
  for (const std::string& n : names) {
    const std::string p = platform::JoinPath(dir, n);
    if (from->DirExists(p)) {
      if (!to->DirExists(p)) {
        ASSERT_TRUE(to->MakeDir(p).ok()) << p;
      }
      CopyTree(from, to, p);
    } else {
      std::string data;
      ASSERT_TRUE(from->GetContents(p, &data)) << p;
      to->SetContents(p, data);
    }
  }
}

// The labels of the stretches' steps with work, each with its stretch.
std::map<std::string, int> StretchLabels() {
  std::map<std::string, int> names = {{"vv1112", 1}, {"vv1166", 2}};
  for (const steps::Entry& e : steps::Steps105To580()) names[e.step] = 0;
  std::map<std::string, int> out;
  for (const qckstart::Rung& r : qckstart::Ladder::Get().rungs())
    if (names.count(r.step)) out[r.label] = names[r.step];
  return out;
}

// The program after its command line and its lock, as `upgradeit --batch
// --no-start` with `args` runs it: the launcher with the batch front-end.
// `running` points at the run's error handler while it runs (the label of
// the running step).
Outcome RunProgram(platform::Env* env, const sample::SampleInstallation& sample,
                   const std::vector<std::string>& args = {}, const qckstart::ErrorHandler** running = nullptr) {
  std::vector<std::string> words = {"upgradeit", "--batch", "--no-start"};
  words.insert(words.end(), args.begin(), args.end());
  for (const std::string& d : sample.drives) words.insert(words.end(), {"--drive", d});
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  const ParsedCommandLine cl = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), /*native_drives=*/false);
  EXPECT_EQ(cl.exit_code, -1) << cl.err;
  auto drives = store::DriveMap::FromMappings(cl.options.drives, cl.options.current_drive);
  EXPECT_TRUE(drives.ok()) << drives.status().ToString();

  Outcome o;
  // What --batch prints goes nowhere: the failures are read from the handler.
#ifdef _WIN32
  std::FILE* out = std::fopen("NUL", "w");
#else
  std::FILE* out = std::fopen("/dev/null", "w");
#endif
  EXPECT_NE(out, nullptr);
  if (out == nullptr || !drives.ok()) return o;
  {
    ui::BatchScreen screen(out);
    Runtime rt(env, *drives, &screen, cl.options.on_error);
    rt.start_main_program = !cl.options.no_start;
    rt.start_program = [](const std::string&, const std::string&) { return Status::OK(); };
    rt.step_pause = std::chrono::milliseconds(0);
    EXPECT_TRUE(steps::RegisterSteps(&rt.steps).ok());
    if (running != nullptr) *running = &rt.errors;
    RunLauncher(&rt);
    if (running != nullptr) *running = nullptr;
    o.failures = rt.errors.failures();
    o.exit_code = !screen.pressed_upgrade() ? kExitNotRun : o.failures.empty() ? kExitOk : kExitFailures;
  }
  std::fclose(out);
  return o;
}

std::string PassVersion(platform::Env* env, const sample::SampleInstallation& sample) {
  xbase::OpenOptions o;
  o.read_only = true;
  auto t = xbase::Table::Open(env, sample.local_root + "/data/pass.dbf", o);
  if (!t.ok()) return "<" + t.status().ToString() + ">";
  auto v = (*t)->Get("version");
  if (!v.ok()) return "<" + v.status().ToString() + ">";
  std::string s = v->text;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

const testutil::DiffOptions& Options() {
  // The tool's own lock and run journal, should it keep one, in its folder.
  static const testutil::DiffOptions o = {{"c/kelmodules/upgradeit/*.lock", "c/kelmodules/upgradeit/*journal*"}, 5};
  return o;
}

// A point of the uninterrupted run: the step it belongs to ("" outside
// the steps) and what it does.
struct Point {
  std::string label;
  std::string what;
};

// Per test process: the sample at 1.05, the run nobody stopped with its
// points, and the points chosen.
class Bench {
 public:
  static const Bench& Get() {
    static const Bench* b = new Bench();
    return *b;
  }

  const sample::SampleInstallation& sample() const { return sample_; }
  MemEnv* reference() const { return &reference_; }
  const std::vector<Point>& points() const { return points_; }
  const std::vector<long>& crash_points() const { return crash_; }
  const std::vector<long>& error_points() const { return error_; }
  const std::string& last_label() const { return last_label_; }

  // A fresh copy of the sample.
  void Lay(MemEnv* disk) const {
    ASSERT_TRUE(disk->MakeDir(kRoot).ok());
    CopyTree(&pristine_, disk, kRoot);
  }

  std::string Where(long n) const {
    const Point& p = points_.at(static_cast<size_t>(n));
    return "point " + std::to_string(n) + " (" + (p.label.empty() ? "outside the steps" : p.label) + ": " + p.what +
           ")";
  }

 private:
  Bench() {
    EXPECT_TRUE(pristine_.MakeDir(kRoot).ok());
    sample::SampleOptions so;
    so.records = 9;
    auto s = sample::WriteSampleInstallation(&pristine_, kRoot, so);
    EXPECT_TRUE(s.ok()) << s.status().ToString();
    if (s.ok()) sample_ = *s;
    for (const std::string& f : pristine_.AllFiles()) {  // made durable, as on a disk before the run
      std::string data;
      pristine_.GetContents(f, &data);
      pristine_.SetContents(f, data);
    }

    Lay(&reference_);
    FaultEnv counter(&reference_);
    counter.Arm(FaultEnv::Mode::kNone, -1);
    const qckstart::ErrorHandler* running = nullptr;
    counter.set_observer([&](const std::string& what) {
      points_.push_back({running != nullptr ? running->step_label() : "", what});
    });
    const Outcome o = RunProgram(&counter, sample_, {}, &running);
    EXPECT_EQ(o.exit_code, kExitOk) << Described(o);
    last_label_ = qckstart::Ladder::Get().rungs().back().label;
    EXPECT_EQ(PassVersion(&reference_, sample_), last_label_);
    const std::vector<std::string> problems = testutil::CheckInstallation(&reference_, kRoot, Options());
    EXPECT_TRUE(problems.empty()) << problems.front();
    Choose();
  }

  void Choose() {
    const std::map<std::string, int> with_work = StretchLabels();
    // The points of each step of the stretches; a stretch runs from the
    // first point of its first step to the last of its last (the bare
    // steps between included).
    std::map<std::string, std::vector<long>> of;
    std::map<int, std::pair<long, long>> stretches;
    for (long n = 0; n < static_cast<long>(points_.size()); ++n) {
      auto w = with_work.find(points_[static_cast<size_t>(n)].label);
      if (w == with_work.end()) continue;
      of[w->first].push_back(n);
      auto [it, fresh] = stretches.try_emplace(w->second, n, n);
      it->second.second = n;
    }
    EXPECT_EQ(of.size(), with_work.size()) << "a step of the stretches wrote nothing";
    EXPECT_EQ(stretches.size(), 3u);
    EXPECT_GT(of["1.13b"].size(), 0u);
    std::set<long> crash(of["1.13b"].begin(), of["1.13b"].end());
    std::set<long> error;
    for (const auto& [which, bounds] : stretches) {
      const auto [first, last] = bounds;
      for (long n = first; n <= last; n += kCrashEvery) crash.insert(n);
      for (long n = first; n <= last; n += kErrorEvery) error.insert(n);
    }
    for (const auto& [label, ns] : of) crash.insert({ns.front(), ns[ns.size() / 2], ns.back()});
    for (size_t k = 0; k < of["1.13b"].size(); k += kErrorIn113b) error.insert(of["1.13b"][k]);
    const long total = static_cast<long>(points_.size());
    for (long n = kElsewhere / 2; n < total; n += kElsewhere) crash.insert(n);
    for (long n = kElsewhere; n < total; n += 2 * kElsewhere) error.insert(n);
    for (long n = total - 3; n < total; ++n) crash.insert(n);  // the copy of kel.exe
    crash_.assign(crash.begin(), crash.end());
    error_.assign(error.begin(), error.end());
    std::printf("%zu points in the run; power losses at %zu of them, I/O errors at %zu\n", points_.size(),
                crash_.size(), error_.size());
  }

  mutable MemEnv pristine_;
  sample::SampleInstallation sample_;
  mutable MemEnv reference_;
  std::vector<Point> points_;
  std::vector<long> crash_, error_;
  std::string last_label_;
};

// The differences of the installation on `disk` from the reference, and
// of a rerun that failed, as lines; none when they agree.
std::vector<std::string> Converged(MemEnv* disk, const Outcome& rerun) {
  const Bench& b = Bench::Get();
  std::vector<std::string> out;
  if (rerun.exit_code != kExitOk) out.push_back("the rerun: " + Described(rerun));
  const std::string version = PassVersion(disk, b.sample());
  if (version != b.last_label()) out.push_back("pass.version is " + version + " after the rerun");
  for (std::string& d : testutil::DiffInstallations(b.reference(), kRoot, disk, kRoot, Options()))
    out.push_back(std::move(d));
  return out;
}

std::string Lines(const std::vector<std::string>& v, size_t limit = 12) {
  std::string s;
  for (size_t i = 0; i < v.size() && i < limit; ++i) s += "\n    " + v[i];
  if (v.size() > limit) s += "\n    and " + std::to_string(v.size() - limit) + " more";
  return s;
}

// Arms the fault at point n, noting what the run does there: the same as
// in the uninterrupted run, or the points would not be the ones counted.
void Arm(FaultEnv* fault, FaultEnv::Mode mode, long n, std::string* seen) {
  fault->Arm(mode, n);
  fault->set_observer([fault, n, seen](const std::string& what) {
    if (fault->points() == n) *seen = what;
  });
}

class PowerLossTest : public ::testing::TestWithParam<int> {};

// The machine stops at the point: what was flushed stays, the rest is
// lost. The rerun (the program started again) ends like the run nobody
// stopped and reports no failure.
TEST_P(PowerLossTest, RerunEndsLikeAnUninterruptedRun) {
  const Bench& b = Bench::Get();
  const std::vector<long>& chosen = b.crash_points();
  size_t tried = 0;
  for (size_t k = static_cast<size_t>(GetParam()); k < chosen.size(); k += kCrashShards * kThin) {
    const long n = chosen[k];
    MemEnv disk;
    b.Lay(&disk);
    FaultEnv fault(&disk);
    std::string seen;
    Arm(&fault, FaultEnv::Mode::kCrash, n, &seen);
    // Stopping or going on after the crash writes the same: nothing.
    // Stopping is quicker.
    RunProgram(&fault, b.sample(), {"--on-error", "stop"});
    ASSERT_TRUE(fault.fired() && seen == b.points()[n].what)
        << b.Where(n) << " is not where the run went (\"" << seen << "\"): the run is not the one counted";
    disk.Crash();
    const Outcome rerun = RunProgram(&disk, b.sample());
    const std::vector<std::string> found = Converged(&disk, rerun);
    EXPECT_TRUE(found.empty()) << "power loss at " << b.Where(n) << ":" << Lines(found);
    ++tried;
  }
  EXPECT_GT(tried, 0u);
}

INSTANTIATE_TEST_SUITE_P(Shards, PowerLossTest, ::testing::Range(0, kCrashShards));

// The same with the run's threads at work (rewrites beside each other, the
// restore point's copies four at a time), its files in memory one call at
// a time. Which write comes at a point then varies from run to run; each
// cut is still one moment of a run, and the rerun must end like the run
// nobody stopped.
class ThreadedPowerLossTest : public ::testing::TestWithParam<int> {};

TEST_P(ThreadedPowerLossTest, ACutAnywhereThenARerunEndsLikeAnUninterruptedRun) {
  const Bench& b = Bench::Get();
  const std::vector<long>& chosen = b.crash_points();
  size_t tried = 0;
  constexpr size_t kEvery = kThreadedShards * 8 * kThin;
  for (size_t k = static_cast<size_t>(GetParam()) * 8 * kThin; k < chosen.size(); k += kEvery) {
    const long n = chosen[k];
    MemEnv disk;
    b.Lay(&disk);
    FaultEnv fault(&disk);
    fault.Arm(FaultEnv::Mode::kCrash, n);
    {
      testutil::OneCallEnv threaded(&fault);
      RunProgram(&threaded, b.sample(), {"--on-error", "stop"});
    }
    if (!fault.fired()) continue;  // this run wrote less than the one counted
    disk.Crash();
    const Outcome rerun = RunProgram(&disk, b.sample());
    const std::vector<std::string> found = Converged(&disk, rerun);
    EXPECT_TRUE(found.empty()) << "power loss at point " << n << " of a run on threads:" << Lines(found);
    ++tried;
  }
  EXPECT_GT(tried, 0u);
}

INSTANTIATE_TEST_SUITE_P(Shards, ThreadedPowerLossTest, ::testing::Range(0, kThreadedShards));

class IoErrorTest : public ::testing::TestWithParam<int> {};

// One operation fails and the next ones work. Stopping at the failure, the
// run records no label for its step and a rerun ends like the run nobody
// stopped. Going on (--on-error continue), the run goes to its end, says
// what failed, and leaves every table whole: nothing staged is left and
// every tag agrees with its records.
TEST_P(IoErrorTest, StopThenRerunConvergesOrGoOnLeavesTablesWhole) {
  const Bench& b = Bench::Get();
  const std::vector<long>& chosen = b.error_points();
  size_t tried = 0;
  for (size_t k = static_cast<size_t>(GetParam()); k < chosen.size(); k += kErrorShards * kThin) {
    const long n = chosen[k];
    auto said_it = [](const Outcome& o) {
      return std::any_of(o.failures.begin(), o.failures.end(), [](const ui::Failure& f) {
        return f.message.find("simulated I/O error") != std::string::npos;
      });
    };
    {
      MemEnv disk;
      b.Lay(&disk);
      FaultEnv fault(&disk);
      std::string seen;
      Arm(&fault, FaultEnv::Mode::kError, n, &seen);
      const Outcome first = RunProgram(&fault, b.sample(), {"--on-error", "stop"});
      ASSERT_TRUE(fault.fired() && seen == b.points()[n].what)
          << b.Where(n) << " is not where the run went (\"" << seen << "\")";
      EXPECT_TRUE(first.exit_code == kExitFailures && said_it(first))
          << "stopping, an I/O error at " << b.Where(n) << " is not reported: " << Described(first);
      const Outcome rerun = RunProgram(&disk, b.sample());
      const std::vector<std::string> found = Converged(&disk, rerun);
      EXPECT_TRUE(found.empty()) << "stopped at an I/O error at " << b.Where(n) << ", then rerun:" << Lines(found);
    }
    {
      MemEnv disk;
      b.Lay(&disk);
      FaultEnv fault(&disk);
      std::string seen;
      Arm(&fault, FaultEnv::Mode::kError, n, &seen);
      const Outcome first = RunProgram(&fault, b.sample(), {"--on-error", "continue"});
      ASSERT_EQ(seen, b.points()[n].what) << b.Where(n) << " is not where the run went";
      EXPECT_TRUE(first.exit_code == kExitFailures && said_it(first))
          << "going on, an I/O error at " << b.Where(n) << " is not reported: " << Described(first);
      std::vector<std::string> found = testutil::CheckInstallation(&disk, kRoot, Options());
      const std::string version = PassVersion(&disk, b.sample());
      if (version != b.last_label()) found.push_back("pass.version is " + version);
      EXPECT_TRUE(found.empty()) << "going on after an I/O error at " << b.Where(n) << ":" << Lines(found);
    }
    ++tried;
  }
  EXPECT_GT(tried, 0u);
}

INSTANTIATE_TEST_SUITE_P(Shards, IoErrorTest, ::testing::Range(0, kErrorShards));

// The comparison itself: two runs nobody stopped agree, and it finds what a
// kill can leave: a record appended twice, a value or memo text changed, a
// deleted mark, a tag more, a key the records do not give, a staged file.
TEST(InstallationDiffTest, FindsEachKindOfDifference) {
  const Bench& b = Bench::Get();
  struct Case {
    const char* what;
    std::function<void(MemEnv*)> change;
    const char* says;
  };
  auto table = [&b](MemEnv* disk, const char* rel, bool shared_root = false) {
    xbase::OpenOptions o;
    o.mode = xbase::OpenMode::kExclusive;
    o.skip_deleted = false;
    auto t = xbase::Table::Open(disk, (shared_root ? b.sample().shared_root : b.sample().local_root) + "/" + rel, o);
    EXPECT_TRUE(t.ok()) << rel << ": " << t.status().ToString();
    return t.ok() ? std::move(t).value() : nullptr;
  };
  const Case cases[] = {
      {"nothing: a second run nobody stopped",
       [&](MemEnv* d) {
         MemEnv fresh;  // the sample again, run
         b.Lay(&fresh);
         const Outcome o = RunProgram(&fresh, b.sample());
         ASSERT_EQ(o.exit_code, kExitOk) << Described(o);
         for (const std::string& f : d->AllFiles()) ASSERT_TRUE(d->RemoveFile(f).ok());
         CopyTree(&fresh, d, kRoot);  // its files only; a folder it lacks stays, and shows
       },
       nullptr},
      {"a record twice",
       [&](MemEnv* d) {
         auto t = table(d, "data/pass.dbf");
         ASSERT_TRUE(t->Go(1).ok());
         const std::string rec = t->record();
         ASSERT_TRUE(t->AppendRecord(rec).ok());
         ASSERT_TRUE(t->Close().ok());
       },
       "c/kelmodules/data/pass.dbf: 2 records where 1 expected"},
      {"a value",
       [&](MemEnv* d) {
         auto t = table(d, "ub/data/ub_pay.dbf");
         ASSERT_TRUE(t->Go(2).ok());
         ASSERT_TRUE(t->Put("pa_acct", xbase::Value::Char("ZZZ")).ok());
         ASSERT_TRUE(t->Close().ok());
       },
       "c/kelmodules/ub/data/ub_pay.dbf: record 2: PA_ACCT \"ZZZ"},
      {"a deleted mark",
       [&](MemEnv* d) {
         auto t = table(d, "ub/data/ub_pay.dbf");
         ASSERT_TRUE(t->Go(3).ok());
         ASSERT_TRUE(t->Delete().ok());
         ASSERT_TRUE(t->Close().ok());
       },
       "c/kelmodules/ub/data/ub_pay.dbf: record 3: deleted mark set where clear expected"},
      {"a memo text",
       [&](MemEnv* d) {
         auto t = table(d, "cash/cash_work.dbf", true);
         ASSERT_TRUE(t->Go(1).ok());
         ASSERT_TRUE(t->Put("comments", xbase::Value::Char("another text")).ok());
         ASSERT_TRUE(t->Close().ok());
       },
       "s/kel/cash/cash_work.dbf: record 1: COMMENTS (memo) \"another text\" where"},
      {"a key the records do not give",
       [&](MemEnv* d) {
         // The record's bytes changed behind the index's back.
         uint64_t at = 0;
         {
           auto t = table(d, "cash/cash_work.dbf", true);
           const xbase::FieldDesc& f = t->header().fields[static_cast<size_t>(t->FieldIndex("receipt_no"))];
           at = t->header().DataOffset(1) + f.offset;
         }
         const std::string path = b.sample().shared_root + "/cash/cash_work.dbf";
         std::string bytes;
         ASSERT_TRUE(d->GetContents(path, &bytes));
         bytes[at] = 'Z';
         d->SetContents(path, bytes);
       },
       "s/kel/cash/cash_work.dbf: tag RECEIPT_NO: "},
      {"a tag",
       [&](MemEnv* d) {
         auto t = table(d, "ub/data/ub_pay.dbf");
         ASSERT_TRUE(xbase::AddTag(&t, {"extra", "pa_acct", "", false, false}).ok());
         ASSERT_TRUE(t->Close().ok());
       },
       "c/kelmodules/ub/data/ub_pay.dbf: tags ["},
      {"a staged file",
       [&](MemEnv* d) { d->SetContents(b.sample().local_root + "/ub/data/ub_pay.dbf.new~", "x"); },
       "c/kelmodules/ub/data/ub_pay.dbf.new~: left behind"},
      {"a copied file", [&](MemEnv* d) { d->SetContents(b.sample().local_root + "/kel.exe", "old"); },
       "c/kelmodules/kel.exe: 3 bytes where"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemEnv disk;
    ASSERT_TRUE(disk.MakeDir(kRoot).ok());
    CopyTree(b.reference(), &disk, kRoot);
    c.change(&disk);
    const std::vector<std::string> found = testutil::DiffInstallations(b.reference(), kRoot, &disk, kRoot, Options());
    if (c.says == nullptr) {
      EXPECT_TRUE(found.empty()) << Lines(found);
      continue;
    }
    EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                            [&](const std::string& l) { return l.find(c.says) != std::string::npos; }))
        << "wanted \"" << c.says << "\" in" << Lines(found);
  }
}

}  // namespace
}  // namespace upgradeit
