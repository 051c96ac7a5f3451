// What upgradeit keeps and prints for the people who roll a version out to
// many workstations, run as the built program on sample installations on
// disk: the history of runs (--history), the JSON for scripts (--batch
// --json, --plan --json) and the repair of the recorded version
// (--set-version).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/fault_env.h"
#include "platform/host.h"
#include "platform/process.h"
#include "qckstart/ladder.h"
#include "sample/sample_installation.h"
#include "testutil/testutil.h"
#include "upgradeit/command_line.h"
#include "upgradeit/program.h"
#include "xbase/base/value_text.h"
#include "xbase/dbf/table.h"

namespace upgradeit {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The list is taken by value, so the program name can go in front as argv[0] without touching the
// caller's copy. native_drives is fixed at false, so these cases parse alike on any system the
// test is built for.
ParsedCommandLine Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "upgradeit");
  return ParseCommandLine(static_cast<int>(args.size()), args.data(), /*native_drives=*/false);
}

// Nothing runs here: each row is only parsed. A row with exit_code -1 is a command line the
// program would go on to carry out; any other code is the one it would end with at once.
TEST(RecordOptionsTest, WhatGoesTogetherAndWhatDoesNot) {
  struct Case {
    std::vector<const char*> args;
    int exit_code;  // -1: runs
    const char* says;
  };
  const Case cases[] = {
      {{"--batch", "--json"}, -1, ""},
      {{"--plan", "--json"}, -1, ""},
      {{"--history"}, -1, ""},
      {{"--history", "--json"}, -1, ""},
      {{"--set-version", "vv11.12"}, -1, ""},
      {{"--set-version", "1.05", "--yes"}, -1, ""},
      {{"--json"}, 64, "--json is taken only with --batch, --plan, --history or --check"},
      {{"--yes"}, 64, "--yes is taken only with --set-version"},
      {{"--batch", "--yes"}, 64, "--yes is taken only with --set-version"},
      {{"--history", "--batch"}, 64, "cannot be given together"},
      {{"--set-version", "1.05", "--plan"}, 64, "cannot be given together"},
      // Only labels of the ladder, written as pass.version holds them.
      {{"--set-version", "1.08"}, 64, "the ladder has no version \"1.08\" (its labels run from 1.05 to vv14.56"},
      {{"--set-version", "11.12"}, 64, "no version \"11.12\""},
      {{"--set-version", "VV11.12"}, 64, "no version"},
      {{"--set-version", ""}, 64, "no version \"\""},
      {{"--set-version"}, 64, "--set-version"},
  };
  for (const Case& c : cases) {
    ParsedCommandLine p = Parse(c.args);
    SCOPED_TRACE(p.err + p.out);
    EXPECT_EQ(p.exit_code, c.exit_code);
    // Both streams are searched together, so a row need not say which one holds its text. An empty
    // text is found at position 0 of any string, so for the rows that run only the exit code is
    // really tested.
    EXPECT_NE((p.out + p.err).find(c.says), std::string::npos);
  }
  EXPECT_EQ(Parse({"--set-version", "vv11.12"}).options.set_version, "vv11.12");
  const std::string help = Parse({"--help"}).out;
  for (const char* o : {"--json", "--history", "--set-version", "--yes"}) EXPECT_NE(help.find(o), std::string::npos) << o;
}

#ifndef _WIN32

// A test calls Make first: the other helpers take the drives and the local root from sample_,
// which Make fills. gtest builds a new fixture for each test, so no test sees another's
// installation; within a test, whatever one run leaves on disk is what the next one starts from.
class RecordsTest : public ::testing::Test {
 protected:
  // Builds a new sample at the given label, which is what pass.version holds when the test begins.
  // It can be called again within a test to get the same starting point back. A failed ASSERT here
  // leaves only this helper, not the test that called it.
  void Make(const std::string& label, std::vector<std::string> without = {}) {
    // The entries below dir_ go, not dir_ itself, so the paths of a second sample are the same as
    // those of the first.
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    sample::SampleOptions o;
    o.label = label;
    o.without_modules = std::move(without);
    o.executable_stand_ins = true;
    auto s = sample::WriteSampleInstallation(platform::Env::Default(), dir_.path(), o);
    ASSERT_TRUE(s.ok()) << s.status().ToString();
    sample_ = *s;
  }
  // Each mapping brings its own leading space, so the result can be put straight behind the
  // options. The quoting keeps a path with blanks in one word.
  std::string Drives() const {
    std::string d;
    for (const std::string& m : sample_.drives) d += " --drive " + testutil::ShellQuote(m);
    return d;
  }
  // Holds no redirection, so a caller can add its own behind it or put another program, such as a
  // tracer, in front.
  std::string Command(const std::string& options) const {
    return testutil::ShellQuote(testutil::BuiltProgram("upgradeit")) + " " + options + Drives();
  }
  // Standard output in *out, standard error in *err.
  int Upgradeit(const std::string& options, std::string* out, std::string* err = nullptr) {
    // Run hands back one stream, so standard error takes the way through a file. Mixing the two
    // would put the human lines into the JSON that UpgradeitJson parses.
    const std::string err_file = dir_.File("stderr.txt");
    // Standard input is /dev/null and so never a terminal: --set-version cannot ask its question
    // here and needs --yes.
    const int rc = testutil::Run(Command(options) + " </dev/null 2>" + testutil::ShellQuote(err_file), out);
    if (err != nullptr) *err = testutil::ReadFile(err_file);
    // Removed so that the only files left below dir_ are those of the sample and of the program.
    fs::remove(err_file);
    return rc;
  }
  // With exceptions off, output that is not JSON gives a discarded value instead of throwing. The
  // test is then marked as failed with the output shown, and the caller gets an empty object, on
  // which value() in Runs still works.
  Json UpgradeitJson(const std::string& options, int* rc, std::string* err = nullptr) {
    std::string out;
    *rc = Upgradeit(options, &out, err);
    const Json j = Json::parse(out, nullptr, /*allow_exceptions=*/false);
    EXPECT_TRUE(j.is_object()) << out;
    return j.is_object() ? j : Json::object();
  }
  // Reads record 1 even when it is marked deleted, because skip_deleted is off. The field is
  // padded with blanks, so "vv14.56   " comes back as "vv14.56". If the table cannot be read the
  // status text is returned, and a comparison with a label then fails with the reason in its
  // message.
  std::string PassVersion() {
    xbase::OpenOptions o;
    o.read_only = true;
    o.skip_deleted = false;
    auto pass = xbase::Table::Open(platform::Env::Default(), sample_.local_root + "/data/pass.dbf", o);
    if (!pass.ok()) return pass.status().ToString();
    if (platform::Status st = (*pass)->Go(1); !st.ok()) return st.ToString();
    return std::string(xbase::TrimBlanks((*pass)->Get("version")->text));
  }
  std::string HistoryFile() const { return sample_.local_root + "/upgradeit/history.jsonl"; }
  // The runs --history --json gives, each checked against what every run has.
  Json Runs(std::string* err = nullptr) {
    int rc = -1;
    const Json h = UpgradeitJson("--history --json", &rc, err);
    EXPECT_EQ(rc, 0);
    // With no runs recorded this is an empty array and the loop checks nothing. Only "started" is
    // required of each run, since one that was killed has null for "ended".
    for (const Json& r : h.value("runs", Json::array())) {
      EXPECT_EQ(r["tool_version"], "1.0.0");
      // The test runs on the same machine and as the same user as the program it starts, so both
      // names are asked of the platform instead of being written down.
      EXPECT_EQ(r["computer"], platform::ComputerName());
      EXPECT_EQ(r["user"], platform::UserName());
      EXPECT_TRUE(r["started"].is_string());
    }
    return h.value("runs", Json::array());
  }
  // The ladder's labels above `from` up to `to`.
  static std::vector<std::string> LabelsBetween(const std::string& from, const std::string& to) {
    std::vector<std::string> out;
    // Keeps the ladder's own order. The lower end is left out and the upper end is kept: from
    // vv14.00 to vv14.56 gives 56 labels, the first of them 14.01. Equal ends give an empty list.
    for (const qckstart::Rung& r : qckstart::Ladder::Get().rungs())
      if (qckstart::LabelBelow(from, r.label) && !qckstart::LabelBelow(to, r.label)) out.push_back(r.label);
    return out;
  }

  testutil::TempDir dir_;
  sample::SampleInstallation sample_;
};

// The same run is looked at three times: in the JSON it prints at its end, in the history's JSON
// and in the history's table. They have to agree, and commands that upgrade nothing have to leave
// the history as it was.
TEST_F(RecordsTest, BatchJsonIsTheRunsEndAndTheHistoryKeepsTheRun) {
  Make("vv14.00");
  int rc = -1;
  std::string err;
  const Json j = UpgradeitJson("--batch --json --no-start", &rc, &err);
  EXPECT_EQ(rc, 0) << err;
  // The human lines went to standard error.
  EXPECT_NE(err.find("Preparing for Version 14.01 [1/56]\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\nFailed operations: 0\n"), std::string::npos) << err;
  EXPECT_EQ(j["exit_status"], 0);
  EXPECT_EQ(j["outcome"], "upgraded");
  EXPECT_TRUE(j["error"].is_null());
  EXPECT_EQ(j["pressed_upgrade"], true);
  EXPECT_EQ(j["offer"], "listed");
  EXPECT_EQ(j["label_before"], "vv14.00");
  EXPECT_EQ(j["label_after"], "vv14.56");
  EXPECT_EQ(j["newest"], "vv14.56");
  EXPECT_EQ(j["steps_run"], 56);
  EXPECT_EQ(j["labels"].get<std::vector<std::string>>(), LabelsBetween("vv14.00", "vv14.56"));
  EXPECT_EQ(j["failures"], Json::array());
  EXPECT_EQ(j["history"]["file"], "c:\\kelmodules\\upgradeit\\history.jsonl");
  EXPECT_EQ(j["history"]["written"], true);

  const Json runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  const Json& r = runs[0];
  // The run's identifier ties the two together: the JSON names the record that the history holds
  // for it.
  EXPECT_EQ(r["run"], j["history"]["run"]);
  EXPECT_EQ(r["kind"], "upgrade");
  EXPECT_EQ(r["state"], "ended");
  EXPECT_EQ(r["front_end"], "batch");
  EXPECT_EQ(r["label_before"], "vv14.00");
  EXPECT_EQ(r["label_after"], "vv14.56");
  EXPECT_EQ(r["labels"], j["labels"]);
  EXPECT_EQ(r["exit_status"], 0);
  // The times are compared as text, which orders them only while both are written in one format
  // with the largest unit first.
  EXPECT_LE(r["started"].get<std::string>(), r["ended"].get<std::string>());

  // Nothing pressed, nothing recorded: a done workstation, a plan.
  const std::string before = testutil::ReadFile(HistoryFile());
  // The workstation is at the newest label now, so no record is begun: history.run is null, and
  // the file is compared byte for byte after this run and the plan.
  const Json again = UpgradeitJson("--batch --json", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(again["outcome"], "up-to-date");
  EXPECT_EQ(again["pressed_upgrade"], false);
  EXPECT_EQ(again["offer"], "at-newest");
  EXPECT_EQ(again["label_before"], "vv14.56");
  EXPECT_TRUE(again["history"]["run"].is_null());
  std::string out;
  EXPECT_EQ(Upgradeit("--plan", &out), 0);
  EXPECT_EQ(testutil::ReadFile(HistoryFile()), before);

  EXPECT_EQ(Upgradeit("--history", &out), 0);
  // rfind with position 0 can match only at the very start, so this tests that the output begins
  // with the heading.
  EXPECT_EQ(out.rfind("Runs recorded in c:\\kelmodules\\upgradeit\\history.jsonl (times in UTC):\n"
                      "Started              Ended                Kind         User          Before     After      "
                      "Labels  Failures  Exit\n",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find("  upgrade      " + platform::UserName()), std::string::npos) << out;
  // The end of the table's row: the label before and after, 56 labels, 0 failures and exit 0.
  EXPECT_NE(out.find("vv14.00    vv14.56        56         0     0\n"), std::string::npos) << out;
}

// The run that stops at a failure: the failure in the JSON and in the
// history, with its step, routine, line and count.
TEST_F(RecordsTest, AFailedRunSaysWhereAndTheHistorySaysTheSame) {
  Make("5.80");
  // The run starts normally and fails only at the first step that needs this table. Which step
  // that is depends on the ladder, so the test takes it from stopped_at and from pass instead of
  // naming it.
  testutil::WriteFile(sample_.local_root + "/ub/data/ub_userset.dbf", "not a table");
  int rc = -1;
  const Json j = UpgradeitJson("--batch --json --no-start", &rc);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(j["outcome"], "failed");
  EXPECT_EQ(j["exit_status"], 1);
  const std::string stopped = j["stopped_at"];
  EXPECT_EQ(j["label_after"], PassVersion());
  // The labels of a run are those it recorded. The one it stopped at is not among them, as pass
  // still holds the label before it.
  EXPECT_EQ(j["labels"].get<std::vector<std::string>>(), LabelsBetween("5.80", PassVersion()));
  ASSERT_EQ(j["failures"].size(), 1u);
  const Json& f = j["failures"][0];
  EXPECT_EQ(f["label"], stopped);
  EXPECT_FALSE(f["routine"].get<std::string>().empty());
  EXPECT_GT(f["line"].get<int>(), 0);
  EXPECT_EQ(f["number"], 5);  // not a table
  EXPECT_NE(f["message"].get<std::string>().find("ub_userset"), std::string::npos) << f;
  EXPECT_EQ(f["count"], 1);
  EXPECT_EQ(j["failed_operations"], 1);

  const Json runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  // The failures are compared as a whole, so a field kept in one place and not in the other shows
  // up here.
  EXPECT_EQ(runs[0]["failures"], j["failures"]);
  EXPECT_EQ(runs[0]["stopped_at"], stopped);
  EXPECT_EQ(runs[0]["exit_status"], 1);
  EXPECT_EQ(runs[0]["label_after"], PassVersion());
  std::string table;
  EXPECT_EQ(Upgradeit("--history", &table), 0);
  EXPECT_NE(table.find("\n    stopped at " + stopped + ", not recorded\n    Error 5 in "), std::string::npos) << table;
}

// A run that does not start leaves no history, and --json says why.
TEST_F(RecordsTest, RunsThatDoNotStartLeaveNoHistory) {
  Make("1.05");
  {
    // The test holds the lock itself, as a running copy would. It is given up at the end of this
    // block; otherwise the runs further down would end with 75 instead of 2.
    auto held = platform::InstanceLock::Acquire(sample_.local_root + "/upgradeit", "upgradeit");
    ASSERT_TRUE(held.ok()) << held.status().ToString();
    int rc = -1;
    std::string err;
    const Json j = UpgradeitJson("--batch --json", &rc, &err);
    EXPECT_EQ(rc, 75);
    EXPECT_EQ(j["outcome"], "already-running");
    EXPECT_EQ(j["exit_status"], 75);
    EXPECT_NE(j["error"].get<std::string>().find("already running"), std::string::npos);
    EXPECT_NE(err.find("already running"), std::string::npos) << err;
    const Json plan = UpgradeitJson("--plan --json", &rc);
    EXPECT_EQ(rc, 75);
    EXPECT_EQ(plan["run_going_on"], true);
    EXPECT_EQ(plan["outcome"], "already-running");
    // Fatal, because the next line reads the first element and an empty list has none.
    ASSERT_FALSE(plan["stops"].empty());
    EXPECT_EQ(plan["stops"][0]["kind"], "run-going-on");
    // --history reads while a run goes on, and --set-version waits its turn.
    std::string out;
    EXPECT_EQ(Upgradeit("--history", &out), 0);
    EXPECT_EQ(Upgradeit("--set-version 5.80 --yes", &out, &err), 75);
  }
  // Not offered: a label upgrades does not list.
  {
    xbase::OpenOptions o;
    // Opened for exclusive use, so it has to be closed again before the program is started on the
    // same table.
    o.mode = xbase::OpenMode::kExclusive;
    auto pass = xbase::Table::Open(platform::Env::Default(), sample_.local_root + "/data/pass.dbf", o);
    ASSERT_TRUE(pass.ok());
    ASSERT_TRUE((*pass)->Put("version", xbase::Value::Char("0.99")).ok());
    ASSERT_TRUE((*pass)->Close().ok());
  }
  int rc = -1;
  const Json j = UpgradeitJson("--batch --json", &rc);
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(j["outcome"], "not-offered");
  EXPECT_EQ(j["offer"], "not-listed");
  EXPECT_NE(j["why_not_offered"].get<std::string>().find("\"0.99\""), std::string::npos);
  EXPECT_EQ(j["label_before"], "0.99");
  EXPECT_EQ(UpgradeitJson("--plan --json", &rc)["stops"][0]["kind"], "not-listed");
  EXPECT_EQ(rc, 2);
  // None of the refused runs above created the file. The next line then shows that --history takes
  // a missing file as no runs and still exits 0.
  EXPECT_FALSE(fs::exists(HistoryFile()));
  EXPECT_EQ(Runs(), Json::array());

  // No installation at all.
  const std::string exe = testutil::ShellQuote(testutil::BuiltProgram("upgradeit"));
  // Called without Command, which would map the sample's drives. The folder "none" is never
  // created, so drive C is mapped to a place that does not exist.
  std::string out;
  EXPECT_EQ(testutil::Run(exe + " --batch --json --drive C=" + testutil::ShellQuote(dir_.File("none")) + " 2>/dev/null",
                          &out),
            2);
  EXPECT_EQ(Json::parse(out)["outcome"], "no-installation");
}

// The text plan and the JSON plan are printed from the same installation, and the text serves as
// the yardstick for each step and operation in the JSON.
TEST_F(RecordsTest, PlanJsonListsTheStepsAndTheirOperations) {
  Make("1.05");
  std::string text;
  ASSERT_EQ(Upgradeit("--plan", &text), 0);
  int rc = -1;
  const Json p = UpgradeitJson("--plan --json", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(p["outcome"], "would-upgrade");
  EXPECT_EQ(p["exit_status"], 0);
  EXPECT_EQ(p["ddir"], "s:\\kel\\");
  EXPECT_EQ(p["recorded"], "1.05");
  EXPECT_EQ(p["newest"], "vv14.56");
  EXPECT_EQ(p["upgrade_offered"], true);
  EXPECT_EQ(p["stops"], Json::array());
  EXPECT_EQ(p["steps_total"], 1015);
  EXPECT_EQ(p["steps_with_work"], 80);
  ASSERT_EQ(p["steps"].size(), 1015u);
  // Each step as the text plan has it, operation for operation.
  size_t with_work = 0;
  for (const Json& s : p["steps"]) {
    // The leading line break ties the match to the start of a line. The newest step, for example,
    // has to appear as "vv14.56 (vv1456): no work of its own"; a step with work ends in a colon
    // instead.
    const std::string head = "\n" + s["label"].get<std::string>() + " (" + s["step"].get<std::string>() + ")";
    const size_t at = text.find(head + (s["work"] ? ":\n" : ": no work of its own\n"));
    ASSERT_NE(at, std::string::npos) << s;
    // at is the line break before the step's heading, so the search starts one past it and finds
    // the heading's own end. line is then the start of the first operation, and the loop moves it
    // on by one text line for each operation.
    size_t line = text.find('\n', at + 1) + 1;
    for (const Json& op : s["operations"]) {
      // An operation is indented by two blanks and two more for each level: depth 0 gives 2, depth
      // 1 gives 4.
      const std::string want = std::string(2 + 2 * op["depth"].get<size_t>(), ' ') + op["text"].get<std::string>();
      EXPECT_EQ(text.substr(line, text.find('\n', line) - line), want);
      line = text.find('\n', line) + 1;
    }
    with_work += s["work"] ? 1 : 0;
    EXPECT_EQ(s["work"], !s["operations"].empty()) << s;
  }
  EXPECT_EQ(with_work, 80u);
  EXPECT_EQ(p["then"], "copy s:\\kel\\upgradeit\\newexe\\kel.exe to c:\\kelmodules\\kel.exe and start it");
  EXPECT_FALSE(fs::exists(HistoryFile()));
}

// Killed under strace at a rename part-way up the ladder: the history
// says how far the run came, and the rerun is a record of its own.
TEST_F(RecordsTest, AKilledRunIsARecordThatDidNotEnd) {
  if (!testutil::HaveProgram("strace")) GTEST_SKIP() << "strace is not installed";
  // The tracer below kills the program at its twelfth rename, so the label it reaches follows from
  // how many renames the steps above 11.00 make.
  Make("vv11.00");
  // The sanitizers' leak check cannot run under a tracer.
  const std::string cmd = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=rename,renameat,renameat2 "
                          "-e inject=rename,renameat,renameat2:signal=KILL:when=12 " +
                          Command("--batch --no-start") + " >/dev/null 2>&1";
  EXPECT_NE(testutil::Run(cmd), 0);
  const std::string reached = PassVersion();
  // The kill has to fall after at least one recorded step and before the last one. If the ladder's
  // renames change so that it no longer does, the test ends here, as the checks below would have
  // no interrupted run to look at.
  ASSERT_NE(reached, "vv11.00");
  ASSERT_NE(reached, "vv14.56");

  std::string err;
  const Json runs = Runs(&err);
  EXPECT_EQ(err, "");  // no damaged line
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["state"], "interrupted");
  EXPECT_TRUE(runs[0]["ended"].is_null());
  EXPECT_TRUE(runs[0]["exit_status"].is_null());
  EXPECT_EQ(runs[0]["label_after"], reached);
  // A killed run never gets to write its end, yet its labels are complete up to the one in pass,
  // because the history gains a line as each step is done.
  EXPECT_EQ(runs[0]["labels"].get<std::vector<std::string>>(), LabelsBetween("vv11.00", reached));
  std::string table;
  EXPECT_EQ(Upgradeit("--history", &table), 0);
  EXPECT_NE(table.find("  interrupted          upgrade "), std::string::npos) << table;
  EXPECT_NE(table.find("    did not end: killed, or the power lost; the next run goes on from " + reached + "\n"),
            std::string::npos)
      << table;

  std::string out;
  // Exit 0 and not 75: the lock that the killed run held does not keep the next one out.
  EXPECT_EQ(Upgradeit("--batch --no-start", &out), 0);
  const Json after = Runs();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]["state"], "interrupted");
  EXPECT_EQ(after[1]["state"], "ended");
  EXPECT_EQ(after[1]["label_before"], reached);
  EXPECT_EQ(after[1]["label_after"], "vv14.56");
}

// Damaged lines (a stray edit, a line torn by a power loss) are said and
// left out; the runs around them stay readable and later runs go on
// writing.
TEST_F(RecordsTest, ADamagedHistoryIsReadAroundItsDamage) {
  Make("vv14.50");
  std::string out;
  ASSERT_EQ(Upgradeit("--batch --no-start", &out), 0);
  // Three kinds of damage: a line that is not valid JSON, bytes that are not UTF-8, and a line cut
  // off without its line break. The last one matters for the next writer, whose record must not be
  // joined to the torn line.
  testutil::WriteFile(HistoryFile(), testutil::ReadFile(HistoryFile()) + "{\"run\": oops}\n\xFF\xFE\n{\"run\":\"z\",\"ev");
  // After the run pass holds vv14.56, so this is a real change and gets a record. Asking for the
  // label already held would write none.
  ASSERT_EQ(Upgradeit("--set-version vv14.50 --yes", &out), 0);
  std::string err;
  const Json runs = Runs(&err);
  EXPECT_EQ(err,
            "upgradeit: line 9 of c:\\kelmodules\\upgradeit\\history.jsonl is damaged and left out: not a JSON object\n"
            "upgradeit: line 10 of c:\\kelmodules\\upgradeit\\history.jsonl is damaged and left out: not a JSON object\n"
            "upgradeit: line 11 of c:\\kelmodules\\upgradeit\\history.jsonl is damaged and left out: not a JSON object\n");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["state"], "ended");
  EXPECT_EQ(runs[1]["kind"], "set-version");
  EXPECT_EQ(runs[1]["state"], "ended");
  int rc = -1;
  const Json h = UpgradeitJson("--history --json", &rc);
  EXPECT_EQ(h["damaged"].size(), 3u);
  EXPECT_EQ(Upgradeit("--history", &out, &err), 0);
  EXPECT_NE(out.find("set-version"), std::string::npos) << out;
}

TEST_F(RecordsTest, SetVersionShowsAsksRecordsAndKeepsARecord) {
  Make("vv11.00");
  std::string out, err;
  // Without a terminal and without --yes nothing changes.
  EXPECT_EQ(Upgradeit("--set-version vv11.12", &out, &err), 64);
  EXPECT_EQ(out, "Recorded version: vv11.00\nVersion to record: vv11.12\n");
  EXPECT_NE(err.find("nothing changed: give --yes"), std::string::npos) << err;
  EXPECT_EQ(Upgradeit("--set-version vv11.13", &out, &err), 64);  // no such label
  // Checked after both refusals: neither the missing --yes nor the unknown label touched pass or
  // began a history.
  EXPECT_EQ(PassVersion(), "vv11.00");
  EXPECT_FALSE(fs::exists(HistoryFile()));

  EXPECT_EQ(Upgradeit("--set-version vv11.12 --yes", &out, &err), 0) << err;
  EXPECT_NE(out.find("Recorded version vv11.12 in c:\\kelmodules\\data\\pass (it held vv11.00).\n"), std::string::npos)
      << out;
  EXPECT_EQ(PassVersion(), "vv11.12");
  EXPECT_EQ(Upgradeit("--set-version vv11.12 --yes", &out, &err), 0);  // held already: nothing to do, no record
  EXPECT_NE(out.find("holds vv11.12 already"), std::string::npos) << out;

  // script gives the program a terminal to ask on. Where it is not installed this part is left
  // out, and the number of records expected below changes with it.
  if (testutil::HaveProgram("script")) {
    // A person at a terminal answers.
    struct Answer {
      const char* typed;
      int exit_code;
      const char* pass;
    };
    // The order matters. The two refusals leave vv11.12 in place, an empty line counting as no;
    // the yes comes last because it changes what pass holds for whatever follows.
    for (const Answer& a : {Answer{"n", 1, "vv11.12"}, Answer{"", 1, "vv11.12"}, Answer{"y", 0, "vv11.20"}}) {
      SCOPED_TRACE(a.typed);
      // The options of script make it quiet, run the given command and return that command's exit
      // code, which would otherwise be lost. Its own log goes to /dev/null.
      const std::string cmd = "printf '" + std::string(a.typed) + "\\n' | script -qec " +
                              testutil::ShellQuote(Command("--set-version vv11.20")) + " /dev/null";
      EXPECT_EQ(testutil::Run(cmd, &out), a.exit_code) << out;
      EXPECT_NE(out.find("Record version vv11.20 in c:\\kelmodules\\data\\pass? [y/N] "), std::string::npos) << out;
      EXPECT_EQ(PassVersion(), a.pass);
    }
  }

  const Json runs = Runs();
  // Only changes are recorded: the one made with --yes and, with a terminal, the one answered with
  // y. The refused, declined and needless calls leave nothing.
  ASSERT_EQ(runs.size(), testutil::HaveProgram("script") ? 2u : 1u);
  EXPECT_EQ(runs[0]["kind"], "set-version");
  EXPECT_EQ(runs[0]["state"], "ended");
  EXPECT_EQ(runs[0]["front_end"], "command line");
  EXPECT_EQ(runs[0]["label_before"], "vv11.00");
  EXPECT_EQ(runs[0]["label_asked"], "vv11.12");
  EXPECT_EQ(runs[0]["label_after"], "vv11.12");
  EXPECT_EQ(runs[0]["labels"], Json::array());
  EXPECT_EQ(runs[0]["exit_status"], 0);

  // The next run goes on from the label recorded: its step is done.
  const std::vector<qckstart::Rung>& rungs = qckstart::Ladder::Get().rungs();
  const std::string recorded = PassVersion();
  const size_t at = qckstart::Ladder::Get().FirstAbove(recorded);
  // FirstAbove gives the index of the next step to run, so the recorded label sits at at - 1. With
  // at being 0 that subtraction would wrap around, hence the fatal check.
  ASSERT_GT(at, 0u);
  EXPECT_EQ(Upgradeit("--batch --no-start", &out), 0);
  EXPECT_NE(out.find("Current Version: " + recorded + "\n"), std::string::npos) << out;
  // The closing " [" makes the label match as a whole; without it a label would also match a
  // longer one that begins with it, as 1.13 begins 1.13b.
  EXPECT_EQ(out.find("Preparing for Version " + rungs[at - 1].shown + " ["), std::string::npos) << out;
  // The first step announced anywhere in the output is the one after the recorded label, and it
  // counts as number 1 of the run.
  EXPECT_EQ(out.find("Preparing for Version "), out.find("Preparing for Version " + rungs[at].shown + " [1/")) << out;
}

// The history on a file system that fails it: the run goes on to its end
// as if nothing happened, and says so once on standard error.
TEST_F(RecordsTest, AFailedHistoryWriteNeitherStopsNorFailsTheRun) {
  struct Case {
    const char* what;
    size_t nth;  // the nth point on the history file (from 0)
  };
  // The history's points: made (0), made durable (1), the start line (2)
  // and its flush (3), then a line a step.
  for (const Case& c : {Case{"creating it", 0}, Case{"the start line", 2}, Case{"a step line", 4}}) {
    SCOPED_TRACE(c.what);
    Make("vv14.00");
    std::vector<std::string> words = {"upgradeit", "--batch", "--json", "--no-start"};
    for (const std::string& d : sample_.drives) words.insert(words.end(), {"--drive", d});
    std::vector<const char*> argv;
    // argv points into the strings of words, so words must not change from here on. Both runs use
    // the same argv, as Make rebuilds the sample in the same place.
    for (const std::string& w : words) argv.push_back(w.c_str());
    // Where the history's points fall, counted in a run that fails nowhere
    // on a copy of the same workstation.
    platform::FaultEnv env(platform::Env::Default());
    std::vector<long> points;
    // The environment counts points over all files. Keeping the count at each one that names the
    // history turns "the third on the history", index 2, into its number within the whole run.
    env.set_observer([&](const std::string& what) {
      if (what.find("history.jsonl") != std::string::npos) points.push_back(env.points());
    });
    ProgramHooks hooks;
    hooks.env = &env;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out != nullptr && err != nullptr);
    ASSERT_EQ(RunUpgradeit(static_cast<int>(argv.size()), argv.data(), out, err, hooks), 0);
    std::fclose(out);
    std::fclose(err);
    // Keeps the index below in range, should the history be touched fewer times than the case
    // expects.
    ASSERT_GT(points.size(), c.nth);
    const long at = points[c.nth];

    // The number found holds only for a run that does the same things in the same order, so the
    // workstation is put back to where the first run began.
    Make("vv14.00");
    env.set_observer(nullptr);
    env.Arm(platform::FaultEnv::Mode::kError, at);
    out = std::tmpfile();
    err = std::tmpfile();
    EXPECT_EQ(RunUpgradeit(static_cast<int>(argv.size()), argv.data(), out, err, hooks), 0);
    // Without this a fault that was never reached would let the case pass as an ordinary good run.
    EXPECT_TRUE(env.fired());
    // Reads from the start, since the program left the position at the end of what it wrote, and
    // closes the file, so each stream can be taken only once.
    auto text = [](std::FILE* f) {
      std::string s;
      std::rewind(f);
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
      std::fclose(f);
      return s;
    };
    const std::string said = text(err);
    const Json j = Json::parse(text(out));
    const std::string complaint = "upgradeit: the history of runs is not kept for this run (cannot write "
                                  "c:\\kelmodules\\upgradeit\\history.jsonl: simulated I/O error";
    EXPECT_NE(said.find(complaint), std::string::npos) << said;
    // The first and the last place it is found are the same, so the complaint is there exactly
    // once, although every later step would have had a line to write too.
    EXPECT_EQ(said.find(complaint), said.rfind(complaint)) << said;
    EXPECT_NE(said.find("\nFailed operations: 0\n"), std::string::npos) << said;
    EXPECT_EQ(j["outcome"], "upgraded");
    EXPECT_EQ(j["failures"], Json::array());
    EXPECT_EQ(j["history"]["written"], false);
    EXPECT_NE(j["history"]["error"].get<std::string>().find("simulated I/O error"), std::string::npos);
    EXPECT_EQ(PassVersion(), "vv14.56");
  }
}

#endif

}  // namespace
}  // namespace upgradeit
