// The program upgradeit from its command line to its exit code, run as the
// built program on sample installations on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "platform/process.h"
#include "store/sample_installation.h"
#include "testutil/testutil.h"
#include "upgradeit/command_line.h"
#include "xbase/convert.h"
#include "xbase/table.h"

namespace upgradeit {
namespace {

namespace fs = std::filesystem;

ParsedCommandLine Parse(std::vector<const char*> args, bool native = false) {
  args.insert(args.begin(), "upgradeit");
  return ParseCommandLine(static_cast<int>(args.size()), args.data(), native);
}

TEST(CommandLineTest, OptionsAndTheirMistakes) {
  struct Case {
    std::vector<const char*> args;
    int exit_code;  // -1: runs
    const char* says;
  };
  const Case cases[] = {
      {{"--batch", "--drive", "C=/ws/c"}, -1, ""},
      {{"--plan", "--drive", "C=/ws/c", "--drive", "S=/ws/s", "--current-drive", "s"}, -1, ""},
      {{"--batch", "--on-error", "stop", "--no-start"}, -1, ""},
      {{"--batch", "--timings"}, -1, ""},
      {{"--plan", "--timings"}, 64, "--timings is taken only with --batch"},
      {{"--help"}, 0, "--on-error"},
      {{"--version"}, 0, "upgradeit 1.0.0"},
      {{"--batch", "--plan"}, 64, "cannot be given together"},
      {{"--on-error", "maybe"}, 64, "maybe"},
      {{"--current-drive", "cd"}, 64, "one drive letter"},
      {{"--frobnicate"}, 64, "frobnicate"},
      {{"stray"}, 64, "stray"},
  };
  for (const Case& c : cases) {
    ParsedCommandLine p = Parse(c.args);
    SCOPED_TRACE(p.err + p.out);
    EXPECT_EQ(p.exit_code, c.exit_code);
    EXPECT_NE((p.out + p.err).find(c.says), std::string::npos);
  }
  ParsedCommandLine stop = Parse({"--on-error", "stop", "--current-drive", "d"});
  EXPECT_EQ(stop.options.on_error, qckstart::OnError::kStop);
  // Nobody answers a failure in a batch run: it stops unless told to go on.
  EXPECT_EQ(Parse({"--batch"}).options.on_error, qckstart::OnError::kStop);
  EXPECT_EQ(Parse({"--batch", "--on-error", "continue"}).options.on_error, qckstart::OnError::kContinue);
  EXPECT_EQ(Parse({}).options.on_error, qckstart::OnError::kContinue);
  EXPECT_EQ(stop.options.current_drive, 'D');
  // With the system's own drives there is nothing to map.
  EXPECT_EQ(Parse({"--batch", "--drive", "C=/ws/c"}, /*native=*/true).exit_code, 64);
  EXPECT_EQ(Parse({"--batch"}, /*native=*/true).exit_code, -1);
}

#ifndef _WIN32

class ProgramTest : public ::testing::Test {
 protected:
  void Make(store::SampleOptions o = {}) {
    o.executable_stand_ins = true;
    auto s = store::WriteSampleInstallation(platform::Env::Default(), dir_.path(), o);
    ASSERT_TRUE(s.ok()) << s.status().ToString();
    sample_ = *s;
  }
  int Upgradeit(const std::string& options, std::string* out) {
    std::string cmd = testutil::ShellQuote(testutil::BuiltProgram("upgradeit")) + " " + options;
    for (const std::string& d : sample_.drives) cmd += " --drive " + testutil::ShellQuote(d);
    return testutil::Run(cmd + " 2>&1", out);
  }
  // Every file below the sample and its bytes, the instance lock aside.
  std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      if (!e.is_regular_file() || e.path().filename() == "upgradeit.lock") continue;
      out[e.path().string()] = testutil::ReadFile(e.path().string());
    }
    return out;
  }
  // The files that differ between two snapshots.
  static std::vector<std::string> Changed(const std::map<std::string, std::string>& a,
                                          const std::map<std::string, std::string>& b) {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : a)
      if (!b.count(path) || b.at(path) != bytes) out.push_back(path);
    for (const auto& [path, bytes] : b)
      if (!a.count(path)) out.push_back(path);
    return out;
  }
  // A label that upgrades does not list.
  void RecordUnlistedLabel() {
    xbase::OpenOptions o;
    o.mode = xbase::OpenMode::kExclusive;
    auto pass = xbase::Table::Open(platform::Env::Default(), sample_.local_root + "/data/pass.dbf", o);
    ASSERT_TRUE(pass.ok());
    ASSERT_TRUE((*pass)->Put("version", xbase::Value::Char("0.99")).ok());
    ASSERT_TRUE((*pass)->Close().ok());
  }

  // Upgrades offers Upgrade for `label` too.
  void Offer(const std::string& label) {
    xbase::OpenOptions o;
    o.mode = xbase::OpenMode::kExclusive;
    auto upgrades = xbase::Table::Open(platform::Env::Default(), sample_.shared_root + "/upgrades.dbf", o);
    ASSERT_TRUE(upgrades.ok()) << upgrades.status().ToString();
    ASSERT_TRUE((*upgrades)->AppendBlank().ok());
    ASSERT_TRUE((*upgrades)->Put("prevvers", xbase::Value::Char(label)).ok());
    ASSERT_TRUE((*upgrades)->Put("version", xbase::Value::Char("vv14.56")).ok());
    ASSERT_TRUE((*upgrades)->Close().ok());
  }
  std::string PassVersion() {
    xbase::OpenOptions o;
    o.read_only = true;
    auto pass = xbase::Table::Open(platform::Env::Default(), sample_.local_root + "/data/pass.dbf", o);
    return pass.ok() ? std::string(xbase::TrimBlanks((*pass)->Get("version")->text)) : pass.status().ToString();
  }
  // A table as dbftool dumps it, deleted records and all.
  std::string Dump(const std::string& local) {
    std::string out;
    EXPECT_EQ(testutil::Run(testutil::Command({testutil::BuiltProgram("dbftool"), "dump", "--deleted",
                                               sample_.local_root + "/" + local}) +
                                " 2>&1",
                            &out),
              0)
        << out;
    return out;
  }

  testutil::TempDir dir_;
  store::SampleInstallation sample_;
};

TEST_F(ProgramTest, BatchWithoutAnOfferedUpgradeExitsTwoAndWritesNothing) {
  Make();
  RecordUnlistedLabel();
  const auto before = Files();
  std::string out;
  EXPECT_EQ(Upgradeit("--batch", &out), 2) << out;
  EXPECT_NE(out.find("Loading Directory Database\nLoading Pass Database\nLoading Company Database\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(Changed(before, Files()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(sample_.local_root + "/kel.started"));
}

TEST_F(ProgramTest, ASecondInstanceIsRefusedWhileOneRuns) {
  Make();
  auto held = platform::InstanceLock::Acquire(sample_.local_root + "/upgradeit", "upgradeit");
  ASSERT_TRUE(held.ok()) << held.status().ToString();
  std::string out;
  EXPECT_EQ(Upgradeit("--batch", &out), 75) << out;
  EXPECT_NE(out.find("already running"), std::string::npos) << out;
  held->Release();
  EXPECT_NE(Upgradeit("--batch --no-start", &out), 75) << out;  // free again: it runs
  EXPECT_EQ(out.find("already running"), std::string::npos) << out;
}

TEST_F(ProgramTest, PlanPrintsTheRunAndChangesNothing) {
  Make();
  const auto before = Files();
  std::string out;
  EXPECT_EQ(Upgradeit("--plan", &out), 0) << out;
  EXPECT_EQ(out.rfind("Shared data directory: s:\\kel\\\nRecorded version: 1.05\nNewest version: vv14.56\n", 0), 0u)
      << out;
  EXPECT_NE(out.find("\nvv14.56 (vv1456): no work of its own\n"), std::string::npos);
  EXPECT_EQ(Changed(before, Files()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(sample_.local_root + "/upgradeit/upgradeit.lock"));
}

TEST_F(ProgramTest, DrivesMustBeMappedAndValid) {
  Make();
  std::string out;
  std::string exe = testutil::ShellQuote(testutil::BuiltProgram("upgradeit"));
  EXPECT_EQ(testutil::Run(exe + " --batch 2>&1", &out), 64);
  EXPECT_NE(out.find("drive C: must be mapped"), std::string::npos) << out;
  EXPECT_EQ(testutil::Run(exe + " --batch --drive C=relative 2>&1", &out), 64);
  EXPECT_EQ(testutil::Run(exe + " --drive " + testutil::ShellQuote(sample_.drives[0]) + " 2>&1", &out), 64);
  EXPECT_NE(out.find("--batch or --plan"), std::string::npos) << out;  // no window here
}

TEST_F(ProgramTest, BatchRunsTheWholeLadderAndStartsTheMainProgram) {
  Make();
  std::string out;
  EXPECT_EQ(Upgradeit("--batch", &out), 0) << out;
  // Every label above 1.05, each with the frame's messages in order.
  size_t at = 0, steps = 0;
  for (;;) {
    size_t p = out.find("Preparing for Version ", at);
    if (p == std::string::npos) break;
    size_t eol = out.find('\n', p);
    const std::string shown = out.substr(p + 22, eol - p - 22);
    const std::string upgrading = "\nUpgrading to Version " + shown + ".  Please Wait.\n";
    EXPECT_EQ(out.compare(eol, upgrading.size(), upgrading), 0) << shown;
    // The stamp ends the step; steps 11.12 and 13.62 show their progress before it.
    EXPECT_LT(out.find("Loading Pass Database\n", eol), out.find("Preparing for Version ", eol)) << shown;
    at = eol;
    ++steps;
  }
  EXPECT_EQ(steps, 1015u);
  EXPECT_NE(out.find("Copying Executable File.  Please Wait.\nUpgrades Complete.  Restarting Program.\n"),
            std::string::npos);
  EXPECT_NE(out.find("Failed operations: 0"), std::string::npos);
  EXPECT_EQ(testutil::ReadFile(sample_.local_root + "/kel.exe"), store::StandInProgram("new"));
  xbase::OpenOptions o;
  o.read_only = true;
  auto pass = xbase::Table::Open(platform::Env::Default(), sample_.local_root + "/data/pass.dbf", o);
  ASSERT_TRUE(pass.ok());
  EXPECT_EQ((*pass)->Get("version")->text, "vv14.56   ");
  EXPECT_EQ(out.find(" took "), std::string::npos);  // only with --timings
  const std::string mark = sample_.local_root + "/kel.started";
  for (int i = 0; i < 200 && !fs::exists(mark); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(testutil::ReadFile(mark).find("kel.exe (new) started"), std::string::npos);
}

TEST_F(ProgramTest, TimingsNameEachStepWithWorkOnce) {
  Make();
  std::string out;
  EXPECT_EQ(Upgradeit("--batch --timings --no-start", &out), 0) << out;
  size_t notes = 0;
  std::set<std::string> steps;
  for (size_t at = out.find("\nStep "); at != std::string::npos; at = out.find("\nStep ", at + 1)) {
    const size_t eol = out.find('\n', at + 1);
    const std::string line = out.substr(at + 1, eol - at - 1);
    const size_t took = line.find(" took ");
    EXPECT_NE(took, std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 2), " s") << line;
    steps.insert(line.substr(0, took));
    ++notes;
  }
  EXPECT_EQ(notes, 80u);
  EXPECT_EQ(steps.size(), 80u);  // each step once
  EXPECT_NE(out.find("\nStep 11.12 took "), std::string::npos);
}

// 1.75 with the rewrite of ub_pay failing: a batch run stops there, and
// ub_off, whose change comes next, is not touched.
TEST_F(ProgramTest, BatchStopsAtTheFirstFailureAndChangesNothingAfterIt) {
  Make();
  fs::create_directory(sample_.local_root + "/ub/data/ub_pay.dbf.new~");
  const std::string off = Dump("ub/data/ub_off");
  std::string out;
  EXPECT_EQ(Upgradeit("--batch --no-start", &out), 1) << out;
  EXPECT_NE(out.find("Stopped at a failure: version 1.75 is not recorded"), std::string::npos) << out;
  EXPECT_NE(out.find("Failed operations: 1\n"), std::string::npos) << out;
  EXPECT_EQ(PassVersion(), "1.74");
  EXPECT_EQ(Dump("ub/data/ub_off"), off);
}

// A run killed inside 11.12 at each of the renames that put its files in
// place, then run again: it finds pa_dt added where it was, lists that as
// done, fails nowhere and leaves the tables as a run never killed.
TEST_F(ProgramTest, ARunKilledInsideAStepRunsItAgainWithoutFailing) {
  if (!testutil::HaveProgram("strace")) GTEST_SKIP() << "strace is not installed";
  store::SampleOptions o;
  o.label = "vv11.11";
  Make(o);
  Offer("vv11.11");
  std::string out;
  ASSERT_EQ(Upgradeit("--batch --no-start", &out), 0) << out;
  const std::string off = Dump("ub/data/ub_off"), pay = Dump("ub/data/ub_pay");
  ASSERT_NE(off.find("PA_DT="), std::string::npos) << off;
  size_t done = 0;
  for (int rename = 1;; ++rename) {
    SCOPED_TRACE("killed at rename " + std::to_string(rename));
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    Make(o);
    Offer("vv11.11");
    // The sanitizers' leak check cannot run under a tracer.
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=rename,renameat,renameat2 "
                      "-e inject=rename,renameat,renameat2:signal=KILL:when=" +
                      std::to_string(rename) + " " + testutil::ShellQuote(testutil::BuiltProgram("upgradeit")) +
                      " --batch --no-start";
    for (const std::string& d : sample_.drives) cmd += " --drive " + testutil::ShellQuote(d);
    EXPECT_NE(testutil::Run(cmd + " 2>&1", &out), 0) << out;
    if (PassVersion() != "vv11.11") break;  // past 11.12
    EXPECT_EQ(Upgradeit("--batch --no-start", &out), 0) << out;
    EXPECT_NE(out.find("Failed operations: 0\n"), std::string::npos) << out;
    if (out.find("(step vv11.12): add column PA_DT on c:\\kelmodules\\ub\\data\\ub_off") != std::string::npos) {
      ++done;
      EXPECT_NE(out.find("\nAlready done before an interruption: "), std::string::npos) << out;
    }
    EXPECT_EQ(Dump("ub/data/ub_off"), off);
    EXPECT_EQ(Dump("ub/data/ub_pay"), pay);
  }
  EXPECT_GT(done, 0u);
}

#endif

}  // namespace
}  // namespace upgradeit
