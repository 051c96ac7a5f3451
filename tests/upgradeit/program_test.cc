// The program upgradeit from its command line to its exit code, run as the
// built program on sample installations on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/process.h"
#include "sample/sample_installation.h"
#include "testutil/testutil.h"
#include "upgradeit/command_line.h"
#include "xbase/base/value_text.h"
#include "xbase/dbf/table.h"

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
      {{"--check", "--json"}, -1, ""},
      {{"--restore"}, -1, ""},
      {{"--batch", "--no-restore-point"}, -1, ""},
      {{"--no-restore-point"}, -1, ""},
      {{"--check", "--batch"}, 64, "--check is given alone"},
      {{"--restore", "--plan"}, 64, "--restore is given alone"},
      {{"--check", "--restore"}, 64, "--check is given alone"},
      {{"--json"}, 64, "--json is taken only with --batch, --plan, --history or --check"},
      {{"--plan", "--no-restore-point"}, 64, "--no-restore-point is taken only by a run"},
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
  // Windows' help lists only what Windows takes.
  ParsedCommandLine help = Parse({"--help"}, /*native=*/true);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--batch"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("--drive"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("--current-drive"), std::string::npos) << help.out;
  EXPECT_NE(Parse({"--help"}).out.find("--current-drive"), std::string::npos);
}

#ifndef _WIN32

class ProgramTest : public ::testing::Test {
 protected:
  void Make(sample::SampleOptions o = {}) {
    o.executable_stand_ins = true;
    auto s = sample::WriteSampleInstallation(platform::Env::Default(), dir_.path(), o);
    ASSERT_TRUE(s.ok()) << s.status().ToString();
    sample_ = *s;
  }
  // The command line of a run on the sample, without redirections.
  std::string Command(const std::string& options) {
    std::string cmd = testutil::ShellQuote(testutil::BuiltProgram("upgradeit")) + " " + options;
    for (const std::string& d : sample_.drives) cmd += " --drive " + testutil::ShellQuote(d);
    return cmd;
  }
  int Upgradeit(const std::string& options, std::string* out) {
    return testutil::Run(Command(options) + " 2>&1", out);
  }
  // pass.version of record 1, as stored (blanks and all).
  std::string RecordedVersion() {
    xbase::OpenOptions o;
    o.read_only = true;
    o.skip_deleted = false;
    auto pass = xbase::Table::Open(platform::Env::Default(), sample_.local_root + "/data/pass.dbf", o);
    if (!pass.ok()) return pass.status().ToString();
    if (platform::Status st = (*pass)->Go(1); !st.ok()) return st.ToString();
    return (*pass)->Get("version")->text;
  }
  std::string PassVersion() { return std::string(xbase::TrimBlanks(RecordedVersion())); }
  std::string LockFile() const { return sample_.local_root + "/upgradeit/upgradeit.lock"; }
  // Every file below the sample and its bytes.
  std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      if (!e.is_regular_file()) continue;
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
  sample::SampleInstallation sample_;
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

// A run that stops part-way leaves a label upgrades does not list; the
// next run goes on from it, and a workstation with nothing left to do is
// done (exit 0), not refused (exit 2).
TEST_F(ProgramTest, ARunStoppedPartWayGoesOnNextTimeAndADoneWorkstationExitsZero) {
  sample::SampleOptions o;
  o.label = "5.80";
  Make(o);
  const std::string userset = sample_.local_root + "/ub/data/ub_userset.dbf";
  const std::string good = testutil::ReadFile(userset);
  testutil::WriteFile(userset, "not a table");
  std::string out;
  EXPECT_EQ(Upgradeit("--batch --on-error stop --no-start", &out), 1) << out;
  EXPECT_NE(out.find("is not recorded and runs again next time"), std::string::npos) << out;
  const std::string stopped = PassVersion();
  EXPECT_NE(stopped, "5.80");
  EXPECT_NE(stopped, "vv14.56");

  testutil::WriteFile(userset, good);
  EXPECT_EQ(Upgradeit("--batch --on-error stop --no-start", &out), 0) << out;
  EXPECT_NE(out.find("Current Version: " + stopped + "\n"), std::string::npos) << out;
  EXPECT_EQ(PassVersion(), "vv14.56");

  EXPECT_EQ(Upgradeit("--batch", &out), 0) << out;
  EXPECT_NE(out.find("already at version vv14.56"), std::string::npos) << out;
  EXPECT_EQ(out.find("Preparing for Version"), std::string::npos) << out;
  EXPECT_EQ(Upgradeit("--plan", &out), 0) << out;
  EXPECT_NE(out.find("already at version vv14.56"), std::string::npos) << out;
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

TEST_F(ProgramTest, WhileARealRunGoesOnASecondCopyAndThePlanSaySo) {
  Make();
  // The run prints its first line once it holds the lock; from then on it
  // is not read until the checks are done, and its output (some 90 KB) does
  // not fit in the pipe (64 KB), so it cannot have ended before them.
  std::FILE* run = testutil::OpenPipe(Command("--batch --no-start") + " 2>&1");
  ASSERT_NE(run, nullptr);
  char line[512];
  ASSERT_NE(std::fgets(line, sizeof line, run), nullptr);
  EXPECT_STREQ(line, "Loading Directory Database\n");
  std::string out;
  EXPECT_EQ(Upgradeit("--batch --no-start", &out), 75) << out;
  EXPECT_NE(out.find("already running"), std::string::npos) << out;
  EXPECT_EQ(Upgradeit("--plan", &out), 75) << out;
  EXPECT_EQ(out.rfind("A run is going on on this workstation: ", 0), 0u) << out;
  EXPECT_NE(out.find("\nShared data directory: s:\\kel\\\n"), std::string::npos) << out;

  std::string rest;
  while (std::fgets(line, sizeof line, run) != nullptr) rest += line;
  EXPECT_EQ(testutil::ClosePipe(run), 0) << rest;
  EXPECT_NE(rest.find("\nFailed operations: 0\n"), std::string::npos) << rest;
  EXPECT_EQ(RecordedVersion(), "vv14.56   ");
  EXPECT_FALSE(fs::exists(LockFile()));
  EXPECT_EQ(Upgradeit("--plan", &out), 0) << out;  // nothing left to do, nothing going on
  EXPECT_NE(out.find("already at version vv14.56"), std::string::npos) << out;
  EXPECT_EQ(out.find("A run is going on"), std::string::npos) << out;
}

// Output that cannot be written costs the lines, never the run, and is
// said on standard error when that still takes it.
TEST_F(ProgramTest, AClosedOrFullStandardOutputNeitherKillsNorStopsTheRunAndIsSaid) {
  if (!testutil::HaveProgram("bash")) GTEST_SKIP() << "bash is not installed";
  // A pipe whose reader has closed before the run begins.
  int gone[2];
  ASSERT_EQ(::pipe(gone), 0);
  ::close(gone[0]);
  const std::string head = " 2>&1 | head -n 1; exit ${PIPESTATUS[0]}";
  const std::string said = "upgradeit: [0-9]+ lines of the run's output could not be written \\(";
  const std::string rest = "\\); the run went on, and upgradeit --history shows it";
  struct Case {
    std::vector<std::string> without_modules;
    std::string options;
    std::string output;  // what follows the command
    int exit_code;
    std::string last_line;  // of what it printed, as a pattern ("": nothing printed)
  };
  const Case cases[] = {
      {{}, "", head, 0, "Loading Directory Database"},
      {{"gl"}, "", head, 1, "Loading Directory Database"},  // the failures still count
      {{}, "", " >&" + std::to_string(gone[1]) + " 2>&1", 0, ""},
      {{}, "", " >&- 2>&-", 0, ""},  // not even open
      {{}, "", " 2>&1 >&" + std::to_string(gone[1]), 0, said + "Broken pipe" + rest},
      {{}, "", " 2>&1 >/dev/full", 0, said + "No space left on device" + rest},
      {{"gl"}, "", " 2>&1 >/dev/full", 1, said + "No space left on device" + rest},
      // The lines go to standard error there, and the JSON is what is lost.
      {{},
       " --json",
       " 2>&1 >/dev/full",
       0,
       "upgradeit: the JSON of the run could not be written \\(No space left on device" + rest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + c.output);
    sample::SampleOptions o;
    o.without_modules = c.without_modules;
    Make(o);
    std::string out;
    EXPECT_EQ(testutil::Run("bash -c " + testutil::ShellQuote(Command("--batch --on-error continue --no-start" +
                                                                      c.options) +
                                                              c.output),
                            &out),
              c.exit_code)
        << out;
    const size_t eol = out.size() < 2 ? std::string::npos : out.rfind('\n', out.size() - 2);
    const std::string last = eol == std::string::npos ? out : out.substr(eol + 1);
    EXPECT_TRUE(c.last_line.empty() ? out.empty() : std::regex_match(last, std::regex(c.last_line + "\n"))) << out;
    if (c.options == " --json") {
      EXPECT_NE(out.find("\nFailed operations: 0\n"), std::string::npos) << out;
    }
    EXPECT_EQ(RecordedVersion(), "vv14.56   ");  // the whole ladder
    EXPECT_FALSE(fs::exists(LockFile()));
  }
  ::close(gone[1]);
}

// Output that cannot be written is said; a command whose output is all it
// does fails, one whose status is its answer keeps it.
TEST_F(ProgramTest, OutputThatCannotBeWrittenIsSaidAndFailsAPlanOrHistory) {
  Make();
  const std::pair<const char*, int> commands[] = {{"--plan", 2},  {"--plan --json", 2},  {"--history", 2},
                                                  {"--history --json", 2}, {"--check", 0}, {"--check --json", 0}};
  for (const auto& [command, exit] : commands) {
    std::string out;
    EXPECT_EQ(testutil::Run(Command(command) + " 2>&1 >/dev/full", &out), exit) << command;
    EXPECT_EQ(out, "upgradeit: cannot write to standard output (No space left on device)\n") << command;
    EXPECT_EQ(testutil::Run(Command(command) + " >/dev/null", &out), 0) << command;
  }
}

TEST_F(ProgramTest, NoInstallationIsSaidSoBeforeAnyLock) {
  // Drive C holds no kelmodules at all, or one without its directory table.
  testutil::TempDir empty;
  fs::create_directories(dir_.File("c/kelmodules/upgradeit"));
  for (const std::string& c : {empty.path(), dir_.File("c")}) {
    SCOPED_TRACE(c);
    std::string exe = testutil::ShellQuote(testutil::BuiltProgram("upgradeit"));
    for (const char* mode : {"--batch", "--plan", ""}) {  // "": the desktop front-end
      std::string out;
      EXPECT_EQ(testutil::Run(exe + " " + mode + " --drive " + testutil::ShellQuote("C=" + c) + " 2>&1", &out), 2)
          << mode;
      EXPECT_EQ(out, "upgradeit: no workstation installation under C:\\kelmodules (no data\\ddirpath.dbf)\n")
          << mode;
    }
  }
  EXPECT_TRUE(fs::is_empty(empty.path()));
  EXPECT_TRUE(fs::is_empty(dir_.File("c/kelmodules/upgradeit")));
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
  EXPECT_FALSE(fs::exists(LockFile()));
}

// --check on the sample at a label, which has what the steps up to it
// leave; then with a copied file gone and with pass unreadable.
TEST_F(ProgramTest, CheckSaysWhatDiffersAndChangesNothing) {
  sample::SampleOptions o;
  o.label = "vv14.20";
  Make(o);
  const auto before = Files();
  std::string out;
  EXPECT_EQ(Upgradeit("--check", &out), 0) << out;
  EXPECT_NE(out.find("\nRecorded version: vv14.20\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" against what the steps up to vv14.20 leave.\nNo differences.\n"), std::string::npos) << out;
  EXPECT_EQ(Changed(before, Files()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(LockFile()));

  fs::remove(sample_.local_root + "/graphics/mlogo.bmp");
  EXPECT_EQ(Upgradeit("--check", &out), 1) << out;
  EXPECT_NE(out.find("\nc:\\kelmodules\\graphics\\mlogo.bmp: the file is missing (step vv12.56)\n1 difference.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(Upgradeit("--check --json", &out), 1) << out;
  nlohmann::json j = nlohmann::json::parse(out, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(j.is_object()) << out;
  EXPECT_EQ(j["recorded_version"], "vv14.20");
  EXPECT_EQ(j["ok"], false);
  ASSERT_EQ(j["differences"].size(), 1u) << out;
  EXPECT_EQ(j["differences"][0]["path"], "c:\\kelmodules\\graphics\\mlogo.bmp");
  EXPECT_GT(j["checked"]["tables"].get<int>(), 20);

  // A run going on changes what the check reads.
  auto held = platform::InstanceLock::Acquire(sample_.local_root + "/upgradeit", "upgradeit");
  ASSERT_TRUE(held.ok()) << held.status().ToString();
  EXPECT_EQ(Upgradeit("--check", &out), 75) << out;
  EXPECT_EQ(out.rfind("A run is going on on this workstation: ", 0), 0u) << out;
  held->Release();

  testutil::WriteFile(sample_.local_root + "/data/pass.dbf", "not a table");
  EXPECT_EQ(Upgradeit("--check", &out), 2) << out;
  EXPECT_NE(out.find("The workstation cannot be checked"), std::string::npos) << out;
}

// A run keeps its restore point; --restore puts it back, byte for byte,
// or refuses when the run changed shared data.
TEST_F(ProgramTest, RestoreTakesBackARunThatChangedOnlyThisWorkstation) {
  // The restore points, and the history, which keeps the run it took back.
  auto without_points = [&] {
    std::map<std::string, std::string> files = Files();
    std::erase_if(files, [](const auto& f) {
      return f.first.find("/upgradeit/restore/") != std::string::npos || f.first.ends_with("/upgradeit/history.jsonl");
    });
    return files;
  };
  sample::SampleOptions o;
  o.label = "vv14.20";
  Make(o);
  const auto before = without_points();
  std::string out;
  EXPECT_EQ(Upgradeit("--batch --no-start", &out), 0) << out;
  EXPECT_NE(out.find("\nRestore point made: 2 tables and 1 file ("), std::string::npos) << out;
  EXPECT_EQ(PassVersion(), "vv14.56");
  {
    auto held = platform::InstanceLock::Acquire(sample_.local_root + "/upgradeit", "upgradeit");
    ASSERT_TRUE(held.ok()) << held.status().ToString();
    EXPECT_EQ(Upgradeit("--restore", &out), 75) << out;
  }
  EXPECT_EQ(Upgradeit("--restore", &out), 0) << out;
  EXPECT_NE(out.find("\nPut back 2 tables and 1 file; version vv14.20 is recorded again.\n"), std::string::npos)
      << out;
  EXPECT_EQ(Changed(before, without_points()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(LockFile()));

  // Without a restore point the run leaves no folder for one.
  EXPECT_EQ(Upgradeit("--batch --no-start --no-restore-point", &out), 0) << out;
  EXPECT_EQ(out.find("Restore point"), std::string::npos) << out;
  EXPECT_EQ(std::distance(fs::directory_iterator(sample_.local_root + "/upgradeit/restore"), {}), 1);

  for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
  Make();  // at 1.05: 1.13b appends to the shared cash table
  EXPECT_EQ(Upgradeit("--batch --no-start", &out), 0) << out;
  const auto run = Files();
  EXPECT_EQ(Upgradeit("--restore", &out), 2) << out;
  EXPECT_NE(out.find("Nothing is restored: the run changed data in the shared data directory"), std::string::npos)
      << out;
  EXPECT_NE(out.find("s:\\kel\\cash\\cash_work (step 1.13b: "), std::string::npos) << out;
  EXPECT_EQ(Changed(run, Files()), std::vector<std::string>{});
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
  // Every label above 1.05, each with the frame's messages in order, and
  // its first line with its place in the run.
  size_t at = 0, steps = 0;
  for (;;) {
    size_t p = out.find("Preparing for Version ", at);
    if (p == std::string::npos) break;
    size_t eol = out.find('\n', p);
    const std::string place = " [" + std::to_string(steps + 1) + "/1015]";
    const size_t place_at = eol - std::min(eol, place.size());
    EXPECT_EQ(out.substr(place_at, eol - place_at), place);
    const std::string shown = out.substr(p + 22, place_at - p - 22);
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
  EXPECT_TRUE(std::regex_search(out, std::regex("\nSteps run: 1015 \\(with work of their own: [0-9]+\\) in "
                                                "([0-9]+\\.[0-9] s|[0-9]+ min [0-9]+ s)\n")))
      << out.substr(out.rfind("Steps run:"));
  EXPECT_EQ(testutil::ReadFile(sample_.local_root + "/kel.exe"), sample::StandInProgram("new"));
  EXPECT_EQ(RecordedVersion(), "vv14.56   ");
  EXPECT_FALSE(fs::exists(LockFile()));
  EXPECT_EQ(out.find(" took "), std::string::npos);  // only with --timings
  EXPECT_NE(testutil::AwaitLine(sample_.local_root + "/kel.started").find("kel.exe (new) started"), std::string::npos);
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
  sample::SampleOptions o;
  o.label = "vv11.11";
  Make(o);
  std::string out;
  ASSERT_EQ(Upgradeit("--batch --no-start", &out), 0) << out;
  const std::string off = Dump("ub/data/ub_off"), pay = Dump("ub/data/ub_pay");
  ASSERT_NE(off.find("PA_DT="), std::string::npos) << off;
  size_t done = 0;
  for (int rename = 1;; ++rename) {
    SCOPED_TRACE("killed at rename " + std::to_string(rename));
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    Make(o);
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
