// The restore point of a run and `upgradeit --restore`, in memory: the
// program after its command line and lock (as `upgradeit --batch
// --no-start` runs it), then the restore. A restore gives back every local
// file byte for byte, refuses what it cannot take back, and a stop at any
// write point of it leaves every table whole and is finished by the next.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/fault_env.h"
#include "platform/mem_env.h"
#include "qckstart/layout_check.h"
#include "qckstart/restore_point.h"
#include "sample/sample_installation.h"
#include "testutil/one_call_env.h"
#include "store/workstation.h"
#include "steps/catalogue.h"
#include "ui/batch.h"
#include "upgradeit/check_restore.h"
#include "upgradeit/command_line.h"
#include "upgradeit/launcher.h"
#include "xbase/create.h"
#include "xbase/dbf/swap.h"
#include "xbase/dbf/table.h"

namespace upgradeit {
namespace {

using platform::FaultEnv;
using platform::MemEnv;
using platform::Status;

constexpr char kRoot[] = "/ws";
// Host side of c:\kelmodules: a manifest or message that names c:\kelmodules\kel.exe means kLocal
// + "/kel.exe" here, so the tests can change a file under one name and look for it under the
// other.
const std::string kLocal = std::string(kRoot) + "/c/kelmodules";
const std::string kPoints = kLocal + "/upgradeit/restore";

struct Outcome {
  // Stays -1 when the null device cannot be opened and the run is not made at all.
  int exit_code = -1;
  std::vector<ui::Failure> failures;
  bool pressed = false;
};

std::string Described(const Outcome& o) {
  std::string s = "exit " + std::to_string(o.exit_code);
  for (const ui::Failure& f : o.failures) s += "\n  " + ui::DescribeFailure(f);
  return s;
}

// A sample workstation in memory, its files durable.
sample::SampleInstallation Lay(MemEnv* mem, const char* label, uint32_t records = 3) {
  EXPECT_TRUE(mem->MakeDir(kRoot).ok());
  sample::SampleOptions o;
  o.label = label;
  o.records = records;
  auto s = sample::WriteSampleInstallation(mem, kRoot, o);
  EXPECT_TRUE(s.ok()) << s.status().ToString();
  // Each file is read and set again with its own bytes, which makes it durable. Without this a
  // later Crash() could take bytes of the sample itself, and a test could not tell that from a
  // loss by the code it tests.
  for (const std::string& f : mem->AllFiles()) {
    std::string data;
    mem->GetContents(f, &data);
    mem->SetContents(f, data);
  }
  // The ASSERT macros need a function returning void, so a failure is noted by EXPECT above and an
  // empty installation goes back to the caller.
  return s.ok() ? *s : sample::SampleInstallation{};
}

store::DriveMap Drives(const sample::SampleInstallation& s) {
  auto d = store::DriveMap::FromMappings(s.drives);
  EXPECT_TRUE(d.ok()) << d.status().ToString();
  return d.ok() ? *d : store::DriveMap();
}

// The run as the program makes it after its command line and lock, with
// the restore point the options ask for.
Outcome RunBatch(platform::Env* env, const sample::SampleInstallation& sample, std::vector<std::string> args = {}) {
  std::vector<std::string> words = {"upgradeit", "--batch", "--no-start"};
  words.insert(words.end(), args.begin(), args.end());
  // argv points into the strings of words, so words must be complete before this loop and stay
  // unchanged until the parse is done.
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  const ParsedCommandLine cl = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), /*native_drives=*/false);
  // An exit code of -1 from the parser means the program goes on; with another value it would have
  // ended at its command line, and the run below would test nothing.
  EXPECT_EQ(cl.exit_code, -1) << cl.err;
  Outcome o;
#ifdef _WIN32
  std::FILE* out = std::fopen("NUL", "w");
#else
  std::FILE* out = std::fopen("/dev/null", "w");
#endif
  if (out == nullptr) return o;
  {
    // The block ends the guard, the runtime and the screen, in that order, before the fclose
    // below: the screen was given `out` and must not outlive it.
    ui::BatchScreen screen(out);
    Runtime rt(env, Drives(sample), &screen, cl.options.on_error);
    rt.start_main_program = false;
    // No pause between steps; the sweeps below make many runs and would only wait.
    rt.step_pause = std::chrono::milliseconds(0);
    EXPECT_TRUE(steps::RegisterSteps(&rt.steps).ok());
    // The guard is made before the launcher runs and lives until after it, so it spans the whole
    // run. It can be null, as the test of `guard &&` below allows for.
    auto guard = MakeRestorePointGuard(cl.options, &rt);
    RunLauncher(&rt);
    o.failures = rt.errors.failures();
    o.pressed = screen.pressed_upgrade();
    // The order of the cases matters. A restore point that could not be made also leaves an entry
    // in the failures, so asking the guard first is what gives kExitNotRun instead of
    // kExitFailures.
    o.exit_code = guard && guard->failed()  ? kExitNotRun
                  : !screen.pressed_upgrade() ? kExitNotRun
                  : o.failures.empty()        ? kExitOk
                                              : kExitFailures;
  }
  std::fclose(out);
  return o;
}

// Builds a new Workstation for each restore, so nothing held in memory by the run or by an earlier
// restore can help it: it has just the files of `env`. Passing a FaultEnv here puts the faults
// under the restore alone.
qckstart::RestoreResult Restore(platform::Env* env, const sample::SampleInstallation& sample) {
  store::Workstation ws(env, Drives(sample));
  return qckstart::RestoreNewest(ws);
}

// Each line starts with a line break, so the result can be appended straight to a failure message.
// The tests also search this joined text for what a restore must say.
std::string Lines(const qckstart::RestoreResult& r) {
  std::string s;
  for (const std::string& l : r.lines) s += "\n  " + l;
  return s;
}

// Every file and folder of the local root but the restore points, with
// its bytes: what a restore must give back as it was.
std::map<std::string, std::string> LocalFiles(MemEnv* mem) {
  std::map<std::string, std::string> out;
  // A std::function and not a plain auto lambda, because the walk calls itself by name for each
  // folder.
  std::function<void(const std::string&)> walk = [&](const std::string& dir) {
    std::vector<std::string> names;
    EXPECT_TRUE(mem->ListDir(dir, &names).ok()) << dir;
    for (const std::string& n : names) {
      const std::string p = dir + "/" + n;
      // The run adds its restore point here and a restore leaves it in place, so counting this
      // folder would make each comparison differ.
      if (p == kPoints) continue;
      if (mem->DirExists(p)) {
        // A folder gets a key with a slash at the end and no bytes. A folder the run made and the
        // restore left behind therefore shows as new even when it is empty, and cannot be taken
        // for an empty file.
        out[p + "/"] = "";
        walk(p);
      } else {
        mem->GetContents(p, &out[p]);
      }
    }
  };
  walk(kLocal);
  return out;
}

// Compares both ways. With want {a: 1, b: 2} and got {a: 3, c: 4} the result is "a differs", "b is
// missing", "c is new"; an empty result means the same paths with the same bytes.
std::vector<std::string> Differing(const std::map<std::string, std::string>& want,
                                   const std::map<std::string, std::string>& got) {
  std::vector<std::string> out;
  for (const auto& [p, bytes] : want)
    if (!got.count(p) || got.at(p) != bytes) out.push_back(p + (got.count(p) ? " differs" : " is missing"));
  for (const auto& [p, bytes] : got)
    if (!want.count(p)) out.push_back(p + " is new");
  return out;
}

std::string PassVersion(platform::Env* env) {
  xbase::OpenOptions o;
  // Read only, so that looking at the version cannot itself change the files a test is about to
  // compare.
  o.read_only = true;
  auto t = xbase::Table::Open(env, kLocal + "/data/pass.dbf", o);
  // Errors come back in angle brackets, so they cannot equal a version label, and the failing
  // EXPECT_EQ shows the reason.
  if (!t.ok()) return "<" + t.status().ToString() + ">";
  auto v = (*t)->Get("version");
  return v.ok() ? std::string(xbase::TrimBlanks(v->text)) : "<" + v.status().ToString() + ">";
}

std::vector<std::string> Points(MemEnv* mem) {
  std::vector<std::string> names;
  if (mem->DirExists(kPoints)) {
    EXPECT_TRUE(mem->ListDir(kPoints, &names).ok());
  }
  // The folder names start with date and time, as in 20000101-000000, so sorted by name the newest
  // is last. The callers rely on this when they take back(), which also needs at least one restore
  // point to be there.
  std::sort(names.begin(), names.end());
  return names;
}

// 14.20 moves the bl settings to the workstation only where it has no
// bl_usersetup: with one, a run from below changes no shared data.
void GiveUserSetup(MemEnv* mem) {
  std::vector<xbase::FieldDesc> fields;
  for (const char* spec : {"bl_eren L", "bl_epath C(100)", "cc_email C(40)", "remailpath C(100)"})
    fields.push_back(*xbase::ParseFieldSpec(spec));
  ASSERT_TRUE(xbase::CreateTable(mem, kLocal + "/bl/data/bl_usersetup.dbf", fields).ok());
}

// The newest manifest rewritten as the first builds wrote it: no word on
// the hash, and each state with FNV-1a of its bytes.
void AsTheFirstBuildsWroteIt(MemEnv* mem, const sample::SampleInstallation& s) {
  const std::string point = kPoints + "/" + Points(mem).back();
  std::string text;
  ASSERT_TRUE(mem->GetContents(point + "/" + qckstart::kManifestName, &text));
  // The ordered kind of json keeps the keys in the order of the file, so the rewritten manifest
  // differs only in its hashes.
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
  // Makes sure the manifest really has the present form; otherwise the rewriting would prove
  // nothing about reading the earlier one.
  ASSERT_EQ(j.value("hash", ""), "fnv1a_w8");
  j.erase("hash");
  const store::Workstation ws(mem, Drives(s));
  auto fnv1a = [&](const std::string& path) {
    std::string data;
    EXPECT_TRUE(mem->GetContents(path, &data)) << path;
    uint64_t h = 1469598103934665603ull;
    // The bytes are taken as unsigned char: a signed char from 0x80 up would be widened with its
    // sign and flip the upper bits of h as well.
    for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
    // Sixteen hex digits, padded with zeros, and the closing null.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::string(hex);
  };
  auto rewrite = [&](nlohmann::ordered_json& state, const std::string& path) {
    // A file that was not there has no bytes and so no hash; its state stays as it is.
    if (!state.at("present").get<bool>()) return;
    ASSERT_TRUE(state.contains("fnv1a_w8"));
    state.erase("fnv1a_w8");
    state["fnv1a"] = fnv1a(path);
  };
  // The state before the run is hashed from the copy in the restore point, the state after it from
  // the live file. So this must be called after the run and before anything else changes those
  // files; later, the "after" hash would describe the wrong bytes.
  auto file = [&](nlohmann::ordered_json& f) {
    rewrite(f.at("before"), point + "/" + f.at("copy").get<std::string>());
    auto host = ws.HostPath(f.at("name").get<std::string>());
    ASSERT_TRUE(host.ok());
    rewrite(f.at("after"), *host);
  };
  // The manifest lists files in two places, those belonging to a table and those standing alone.
  // Both need the old hash, since the "hash" word that names the new one is gone for the whole
  // manifest.
  for (auto& t : j.at("tables"))
    for (auto& f : t.at("files")) file(f);
  for (auto& f : j.at("files")) file(f);
  mem->SetContents(point + "/" + qckstart::kManifestName, j.dump(2) + "\n");
}

TEST(RestorePointTest, ARestoreGivesBackEveryLocalFileByteForByte) {
  struct Case {
    const char* label;
    bool user_setup;
    bool first_builds_manifest = false;  // its hashes of the bytes
  } cases[] = {
      // The steps after 14.20 change local tables and make folders only.
      {"vv14.20", false},
      {"vv14.20", false, true},
      // 13.47 to 14.56 add tags where a table had no index, widen and add
      // columns of the payment tables, create pdfs, copy files where
      // missing, refill xacct; with bl_usersetup there 14.20 leaves the
      // shared data alone.
      {"vv13.46", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("from ") + c.label + (c.first_builds_manifest ? ", a manifest of the first builds" : ""));
    MemEnv mem;
    const sample::SampleInstallation s = Lay(&mem, c.label);
    // Must come before the snapshot, so that the added table counts as part of what the restore
    // has to give back.
    if (c.user_setup) GiveUserSetup(&mem);
    const auto before = LocalFiles(&mem);
    const Outcome o = RunBatch(&mem, s);
    ASSERT_EQ(o.exit_code, kExitOk) << Described(o);
    ASSERT_EQ(PassVersion(&mem), "vv14.56");
    ASSERT_EQ(Points(&mem).size(), 1u);
    if (c.first_builds_manifest) AsTheFirstBuildsWroteIt(&mem, s);
    // Shows that the run did change local files. Without it the comparison after the restore would
    // also pass for a run and a restore that both do nothing.
    EXPECT_FALSE(Differing(before, LocalFiles(&mem)).empty());

    const qckstart::RestoreResult r = Restore(&mem, s);
    EXPECT_FALSE(r.refused) << Lines(r);
    EXPECT_TRUE(r.failure.ok()) << r.failure.ToString() << Lines(r);
    const std::vector<std::string> left = Differing(before, LocalFiles(&mem));
    // left.front() is valid only for a list that is not empty. That holds here because gtest
    // evaluates the streamed message only when the expectation fails; the same goes for
    // check.problems.front() below.
    EXPECT_TRUE(left.empty()) << left.size() << " differ, the first " << left.front() << Lines(r);
    EXPECT_EQ(PassVersion(&mem), c.label);
    // It agrees with its label again, and a run from there goes up again.
    qckstart::StepRegistry registry;
    ASSERT_TRUE(steps::RegisterSteps(&registry).ok());
    const qckstart::CheckReport check = qckstart::CheckWorkstation(&mem, Drives(s), registry);
    EXPECT_EQ(check.problems.size(), 0u) << check.problems.front().path << ": " << check.problems.front().what;
    // Restored once, the next restore finds everything back.
    const qckstart::RestoreResult again = Restore(&mem, s);
    // The files now match their state before the run and not the one after it. The restore has to
    // take this as done and not as a change made since the run, which it would refuse.
    EXPECT_FALSE(again.refused) << Lines(again);
    EXPECT_NE(Lines(again).find("Everything is as it was before that run already"), std::string::npos) << Lines(again);
    const Outcome rerun = RunBatch(&mem, s);
    EXPECT_EQ(rerun.exit_code, kExitOk) << Described(rerun);
    EXPECT_EQ(PassVersion(&mem), "vv14.56");
  }
}

TEST(RestorePointTest, RefusesWhatItCannotTakeBackChangingNothing) {
  struct Case {
    const char* name;
    const char* label;
    std::vector<std::string> run;                  // options of the run
    // Null where the run itself already made what cannot be taken back; otherwise it spoils the
    // files or the restore point between run and restore.
    std::function<void(MemEnv*)> after;            // done after the run
    // Each of these must be found in the lines of the refusal, so a case with three strings checks
    // that all three reasons are named and not just the first.
    std::vector<std::string> says;
  } cases[] = {
      {"shared cash records from 1.13b and shared settings from 14.20", "1.05", {}, nullptr,
       {"s:\\kel\\cash\\cash_work (step 1.13b: append the records of c:\\kelmodules\\cash\\data\\cash_work)",
        "s:\\kel\\company (step vv14.20: drop column bl_eren, drop column bl_epath)",
        "s:\\kel\\bl\\bl_setup.* (step vv14.20: delete the files)"}},
      {"shared settings from 14.20", "vv13.46", {}, nullptr, {"s:\\kel\\company (step vv14.20"}},
      {"a local table changed since", "vv14.20", {},
       [](MemEnv* mem) {
         auto t = xbase::Table::Open(mem, kLocal + "/ub/data/ub_userset.dbf");
         ASSERT_TRUE(t.ok());
         ASSERT_TRUE((*t)->AppendBlank().ok());
         ASSERT_TRUE((*t)->Close().ok());
       },
       {"c:\\kelmodules\\ub\\data\\ub_userset changed after the run"}},
      {"a file the run replaced changed since", "vv14.20", {},
       [](MemEnv* mem) { mem->SetContents(kLocal + "/kel.exe", "another"); },
       {"c:\\kelmodules\\kel.exe changed after the run"}},
      {"a damaged copy", "vv14.20", {},
       [](MemEnv* mem) {
         std::vector<std::string> names;
         const std::string point = kPoints + "/" + Points(mem).back();
         ASSERT_TRUE(mem->ListDir(point, &names).ok());
         // The copies have a number before the file name, as in 001-pass.dbf, so the file is
         // looked up by a part of its name.
         for (const std::string& n : names)
           if (n.find("pass.dbf") != std::string::npos) mem->SetContents(point + "/" + n, "damaged");
       },
       {"the restore point's copy of c:\\kelmodules\\data\\pass.dbf", "is not as it was made"}},
      {"no restore point", "vv14.20", {"--no-restore-point"}, nullptr, {"there is no restore point in"}},
      {"a run that did not end", "vv14.20", {},
       [](MemEnv* mem) {
         // As a stop between the making and the end leaves the manifest.
         const std::string manifest = kPoints + "/" + Points(mem).back() + "/" + qckstart::kManifestName;
         std::string text;
         mem->GetContents(manifest, &text);
         auto m = qckstart::DecodeManifest(text);
         ASSERT_TRUE(m.ok()) << m.status().ToString();
         // Only this flag is turned back; the rest of the manifest is encoded again as it was
         // read, so the refusal can come from nothing else.
         m->ended = false;
         mem->SetContents(manifest, qckstart::EncodeManifest(*m));
       },
       {"the run after it did not come to its end"}},
      {"a manifest hashed in a way unknown", "vv14.20", {},
       [](MemEnv* mem) {
         const std::string manifest = kPoints + "/" + Points(mem).back() + "/" + qckstart::kManifestName;
         std::string text;
         mem->GetContents(manifest, &text);
         // Matches the text of the manifest with its exact spacing, one blank after the colon. The
         // check below stops the case if that text is not found, as replace() at npos would throw.
         const std::string from = "\"hash\": \"fnv1a_w8\"";
         ASSERT_NE(text.find(from), std::string::npos);
         text.replace(text.find(from), from.size(), "\"hash\": \"sha1\"");
         mem->SetContents(manifest, text);
       },
       {"hashed in a way this build does not know"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemEnv mem;
    const sample::SampleInstallation s = Lay(&mem, c.label);
    const Outcome o = RunBatch(&mem, s, c.run);
    ASSERT_EQ(o.exit_code, kExitOk) << Described(o);
    if (c.after) c.after(&mem);
    // Taken after the case has done its damage, so that the comparison below shows only what the
    // restore did and not what the test did.
    const auto before = LocalFiles(&mem);
    const qckstart::RestoreResult r = Restore(&mem, s);
    EXPECT_TRUE(r.refused) << Lines(r);
    for (const std::string& says : c.says) EXPECT_NE(Lines(r).find(says), std::string::npos) << says << Lines(r);
    EXPECT_EQ(Differing(before, LocalFiles(&mem)), std::vector<std::string>{});
    EXPECT_EQ(PassVersion(&mem), "vv14.56");
  }
}

// The workstation after a run from 13.46 (bl_usersetup there), and what
// it was before; the restore is stopped at one write point after another.
class RestoreSweepTest : public ::testing::TestWithParam<FaultEnv::Mode> {
 protected:
  // Runs once for both fault modes. The tests work on copies of after_, so one run serves every
  // stop point, and the two stored environments stay as they are set here.
  static void SetUpTestSuite() {
    before_ = new MemEnv;
    sample_ = Lay(before_, "vv13.46");
    GiveUserSetup(before_);
    old_ = LocalFiles(before_);
    after_ = new MemEnv;
    // The run is made on a copy, which leaves before_ in the state from which old_ was read.
    Copy(before_, after_);
    const Outcome o = RunBatch(after_, sample_);
    ASSERT_EQ(o.exit_code, kExitOk) << Described(o);
    new_ = LocalFiles(after_);
    std::string text;
    // The manifest tells the sweep which tables the run touched; these are the ones it must find
    // whole after each stop.
    ASSERT_TRUE(after_->GetContents(kPoints + "/" + Points(after_).back() + "/" + qckstart::kManifestName, &text));
    auto m = qckstart::DecodeManifest(text);
    ASSERT_TRUE(m.ok());
    manifest_ = *m;
  }
  static void TearDownTestSuite() {
    delete before_;
    delete after_;
  }

  // Files go first, set as durable contents, so a crash in the copy cannot lose what it started
  // with. AllFiles names no folders, so the walk after it makes those still missing, among them
  // the empty ones, which LocalFiles would otherwise report.
  static void Copy(MemEnv* from, MemEnv* to) {
    for (const std::string& f : from->AllFiles()) {
      std::string data;
      from->GetContents(f, &data);
      to->SetContents(f, data);
    }
    std::function<void(const std::string&)> folders = [&](const std::string& dir) {
      std::vector<std::string> names;
      ASSERT_TRUE(from->ListDir(dir, &names).ok());
      for (const std::string& n : names) {
        const std::string p = dir + "/" + n;
        if (!from->DirExists(p)) continue;
        if (!to->DirExists(p)) {
          ASSERT_TRUE(to->MakeDir(p).ok()) << p;
        }
        folders(p);
      }
    };
    if (!to->DirExists(kRoot)) {
      ASSERT_TRUE(to->MakeDir(kRoot).ok());
    }
    folders(kRoot);
  }

  // The host files of a table of the manifest, as `files` has them.
  static std::map<std::string, std::string> TableFiles(const qckstart::SavedTable& t,
                                                       const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> out;
    // The 11 is the length of "kelmodules\". For c:\kelmodules\data\pass the find gives 3, so the
    // name is cut at 14 and leaves data\pass.
    const std::string stem = platform::AsciiLower(t.name.substr(t.name.find("kelmodules\\") + 11));
    for (const auto& [p, bytes] : files) {
      // Brings a host path to the same form: /ws/c/kelmodules/data/pass.dbf becomes data\pass.dbf,
      // which equals the stem above with ".dbf" added. A table without an index or memo file
      // simply has no entry for it, so a file too many or too few makes two results unequal.
      std::string rel = platform::AsciiLower(p.substr(kLocal.size() + 1));
      std::replace(rel.begin(), rel.end(), '/', '\\');
      for (const char* ext : {".dbf", ".cdx", ".fpt"})
        if (rel == stem + ext) out[rel] = bytes;
    }
    return out;
  }

  static MemEnv* before_;
  static MemEnv* after_;
  static sample::SampleInstallation sample_;
  static std::map<std::string, std::string> old_, new_;
  static qckstart::RestoreManifest manifest_;
};

MemEnv* RestoreSweepTest::before_ = nullptr;
MemEnv* RestoreSweepTest::after_ = nullptr;
sample::SampleInstallation RestoreSweepTest::sample_;
std::map<std::string, std::string> RestoreSweepTest::old_, RestoreSweepTest::new_;
qckstart::RestoreManifest RestoreSweepTest::manifest_;

// A power loss (what was not flushed is lost) or an I/O error at the point.
TEST_P(RestoreSweepTest, AStopAtAnyWritePointLeavesEveryTableWholeAndTheNextRestoreFinishes) {
  long points = 0;
  {
    MemEnv mem;
    Copy(after_, &mem);
    FaultEnv counter(&mem);
    // Nothing fails in this mode; the restore runs through and its write points are counted, which
    // gives the range of the sweep below.
    counter.Arm(FaultEnv::Mode::kNone, -1);
    const qckstart::RestoreResult r = Restore(&counter, sample_);
    ASSERT_FALSE(r.refused) << Lines(r);
    ASSERT_TRUE(r.failure.ok()) << Lines(r);
    points = counter.points();
    ASSERT_EQ(Differing(old_, LocalFiles(&mem)), std::vector<std::string>{});
  }
  // Guards the sweep itself: with few or no points the loop would pass having tested next to
  // nothing.
  ASSERT_GT(points, 50);
  size_t tables_seen_old = 0, tables_seen_new = 0;
  const FaultEnv::Mode mode = GetParam();
  const char* how = mode == FaultEnv::Mode::kCrash ? "power loss" : "I/O error";
  for (long k = 0; k < points; ++k) {
    SCOPED_TRACE(std::string(how) + " at write point " + std::to_string(k) + " of " + std::to_string(points));
    // Each stop starts from a fresh copy of the state after the run, so the restore makes the same
    // writes up to point k and the fault is sure to be reached.
    MemEnv mem;
    Copy(after_, &mem);
    {
      FaultEnv fault(&mem);
      fault.Arm(mode, k);
      const qckstart::RestoreResult r = Restore(&fault, sample_);
      ASSERT_TRUE(fault.fired());
      // The restore must report the failure wherever it falls, also at its last write; one that is
      // swallowed would leave the user believing everything is back.
      EXPECT_FALSE(r.failure.ok()) << "a failure at point " << k << " passed unsaid" << Lines(r);
    }
    // After a power loss only flushed bytes remain. After an I/O error the process lives on, so
    // what was written before it stays and is checked as it is.
    if (mode == FaultEnv::Mode::kCrash) mem.Crash();
    // Each table, once opened (which settles a swap cut short), is the
    // run's or the restore point's, every file of it.
    const store::Workstation ws(&mem, Drives(sample_));
    for (const qckstart::SavedTable& t : manifest_.tables) {
      auto dbf = ws.HostTable(t.name);
      ASSERT_TRUE(dbf.ok());
      // Done on the plain environment, where no fault is armed, and for all tables before the
      // files are read: a swap cut short may leave a table's files half exchanged until this call
      // settles it.
      ASSERT_TRUE(xbase::RecoverSwap(&mem, *dbf).ok()) << t.name;
    }
    const auto files = LocalFiles(&mem);
    for (const qckstart::SavedTable& t : manifest_.tables) {
      const auto now = TableFiles(t, files);
      // A table can be both when its files are the same before and after the run. Such a table
      // says nothing about where the stop fell, so the two counters below leave it out.
      const bool is_old = now == TableFiles(t, old_), is_new = now == TableFiles(t, new_);
      EXPECT_TRUE(is_old || is_new) << t.name << " is neither old nor new";
      tables_seen_old += is_old && !is_new;
      tables_seen_new += is_new && !is_old;
    }
    // Nothing staged is left once the tables were opened.
    for (const std::string& p : mem.AllFiles())
      if (p.rfind(kPoints, 0) != 0) {
        // Names with ".new~" belong to staged files. One that outlives the recovery of the tables
        // would be left lying on the workstation; the restore points are not looked at here.
        EXPECT_EQ(p.find(".new~"), std::string::npos) << p;
      }
    const qckstart::RestoreResult rerun = Restore(&mem, sample_);
    EXPECT_FALSE(rerun.refused) << Lines(rerun);
    EXPECT_TRUE(rerun.failure.ok()) << Lines(rerun);
    const std::vector<std::string> left = Differing(old_, LocalFiles(&mem));
    EXPECT_TRUE(left.empty()) << left.size() << " differ after the rerun, the first " << left.front()
                              << Lines(rerun);
    EXPECT_EQ(PassVersion(&mem), "vv13.46");
  }
  // Stops fell both before and after tables were put back.
  EXPECT_GT(tables_seen_old, 0u);
  EXPECT_GT(tables_seen_new, 0u);
}

INSTANTIATE_TEST_SUITE_P(PowerLossAndIoError, RestoreSweepTest,
                         ::testing::Values(FaultEnv::Mode::kCrash, FaultEnv::Mode::kError),
                         [](const ::testing::TestParamInfo<FaultEnv::Mode>& i) {
                           // The part of the test name for each mode; gtest takes only letters,
                           // digits and underscores here, and the names must differ.
                           return i.param == FaultEnv::Mode::kCrash ? std::string("PowerLoss") : std::string("IoError");
                         });

// A restore point that cannot be made stops the run before its first
// step, whichever of its writes fails; and what was made of it goes.
TEST(RestorePointTest, ARestorePointThatCannotBeMadeStopsTheRunBeforeAnyStep) {
  MemEnv clean;
  const sample::SampleInstallation s = Lay(&clean, "vv14.20");
  // The run's first writes are the making's, all in the restore folder.
  std::vector<std::string> writes;
  {
    FaultEnv counter(&clean);
    counter.Arm(FaultEnv::Mode::kNone, -1);
    // Notes a description of each write in order, from which the test finds where the making of
    // the restore point ends and the work of the steps begins.
    counter.set_observer([&](const std::string& what) { writes.push_back(what); });
    ASSERT_EQ(RunBatch(&counter, s).exit_code, kExitOk);
  }
  // The index of the first write outside the restore folder, and so the number of writes before
  // it. If writes 0 to 7 name that folder and write 8 does not, making is 8 and the loop below
  // fails points 0 to 7 one by one.
  const long making = std::find_if(writes.begin(), writes.end(), [](const std::string& w) {
                        return w.find("/upgradeit/restore") == std::string::npos;
                      }) - writes.begin();
  ASSERT_GT(making, 5);
  for (long k = 0; k < making; ++k) {
    SCOPED_TRACE("an I/O error at point " + std::to_string(k));
    MemEnv mem;
    Lay(&mem, "vv14.20");
    const auto before = LocalFiles(&mem);
    FaultEnv fault(&mem);
    fault.Arm(FaultEnv::Mode::kError, k);
    const Outcome o = RunBatch(&fault, s);
    EXPECT_EQ(o.exit_code, kExitNotRun) << Described(o);
    ASSERT_FALSE(o.failures.empty());
    EXPECT_NE(o.failures.front().message.find("No step is run: the restore point of this run cannot be made"),
              std::string::npos)
        << Described(o);
    EXPECT_EQ(PassVersion(&mem), "vv14.20");
    EXPECT_EQ(Differing(before, LocalFiles(&mem)), std::vector<std::string>{});
    // LocalFiles leaves the restore folder out, so it is checked here: a folder still present must
    // have its manifest, since one without it is a restore point half made.
    for (const std::string& p : Points(&mem))
      EXPECT_TRUE(mem.FileExists(kPoints + "/" + p + "/" + qckstart::kManifestName)) << p << " is left half made";
  }
}

// Copied several at once, the files of a restore point give the manifest
// of one at a time; where two copies fail, the first in its order is said.
TEST(RestorePointTest, CopiesMadeSideBySideGiveTheManifestOfCopiesInLineAndTheFirstFailure) {
  auto manifest = [](MemEnv* mem) {
    std::vector<std::string> points = Points(mem);
    std::string text;
    // Reads only when there is exactly one restore point. Otherwise the text stays empty, the
    // parse below is discarded without an exception, and the result is "<no manifest>".
    if (points.size() == 1) mem->GetContents(kPoints + "/" + points[0] + "/" + qckstart::kManifestName, &text);
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::string("<no manifest>");
    // These two differ from run to run with the time, so they are taken out before the manifests
    // are compared.
    j.erase("made");
    j.erase("folder");
    return j.dump();
  };
  MemEnv in_line, side_by_side;
  const sample::SampleInstallation s = Lay(&in_line, "vv13.46", 40);
  Lay(&side_by_side, "vv13.46", 40);
  testutil::OneCallEnv threaded(&side_by_side);
  ASSERT_EQ(RunBatch(&in_line, s).exit_code, kExitOk);
  ASSERT_EQ(RunBatch(&threaded, s).exit_code, kExitOk);
  EXPECT_EQ(manifest(&side_by_side), manifest(&in_line));
  // Needed beside the comparison above, which would also hold if both runs gave "<no manifest>".
  // The text has no blank after the colon because dump() without an indent writes none.
  EXPECT_NE(manifest(&in_line).find("\"ended\":true"), std::string::npos);

  MemEnv mem;
  Lay(&mem, "vv13.46", 40);
  const auto before = LocalFiles(&mem);
  // Refuses two of the copies by the number at the start of their names. Copied side by side, 005-
  // may fail before 003-, yet the message must name 003-, so that the same trouble is reported the
  // same way each time.
  testutil::OneCallEnv failing(&mem, [](const std::string& path) {
    const std::string name = platform::BaseName(path);
    if (name.rfind("003-", 0) == 0 || name.rfind("005-", 0) == 0) return platform::IoError("cannot create " + path);
    return Status::OK();
  });
  const Outcome o = RunBatch(&failing, s);
  EXPECT_EQ(o.exit_code, kExitNotRun) << Described(o);
  ASSERT_FALSE(o.failures.empty());
  EXPECT_NE(o.failures.front().message.find("/003-"), std::string::npos) << Described(o);
  EXPECT_EQ(PassVersion(&mem), "vv13.46");
  EXPECT_EQ(Differing(before, LocalFiles(&mem)), std::vector<std::string>{});
  EXPECT_EQ(Points(&mem), std::vector<std::string>{});
}

TEST(RestorePointTest, TheNewestTwoAreKeptAndAHalfMadeOneGoes) {
  MemEnv mem;
  const sample::SampleInstallation s = Lay(&mem, "vv14.20");
  ASSERT_TRUE(mem.MakeDir(kLocal + "/upgradeit/restore").ok());
  // A folder with a copy in it but no manifest, as a making cut short leaves it. The first run has
  // to clear it away, and it must not count as one of the two that are kept.
  ASSERT_TRUE(mem.MakeDir(kPoints + "/20000101-000000").ok());
  mem.SetContents(kPoints + "/20000101-000000/001-pass.dbf", "cut short");
  std::vector<std::string> made;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    ASSERT_EQ(RunBatch(&mem, s).exit_code, kExitOk);
    const std::vector<std::string> now = Points(&mem);
    // Collects new folder names in the order the runs made them, leaving out the one laid by hand,
    // so made.back() is the restore point of the latest run.
    for (const std::string& p : now)
      if (std::find(made.begin(), made.end(), p) == made.end() && p != "20000101-000000") made.push_back(p);
    // Restoring after each run checks that the newest point is the one used, and also brings the
    // workstation back to vv14.20, so the next run has steps to do.
    const qckstart::RestoreResult r = Restore(&mem, s);
    ASSERT_FALSE(r.refused) << Lines(r);
    EXPECT_NE(Lines(r).find(made.back()), std::string::npos) << "not the newest: " << Lines(r);
    // The counts expected after the three runs are 1, 2 and 2: from the third run on, the oldest
    // has to go.
    EXPECT_EQ(now.size(), std::min<size_t>(run + 1, 2)) << now.front();
    EXPECT_EQ(std::count(now.begin(), now.end(), "20000101-000000"), 0);
  }
  // Three runs in one second or three apart: each its own folder.
  ASSERT_EQ(made.size(), 3u);
  // The last two of the three made. Points() sorts by name, so this also needs names that sort in
  // the order of making, even for runs within the same second.
  EXPECT_EQ(Points(&mem), std::vector<std::string>(made.begin() + 1, made.end()));
}

}  // namespace
}  // namespace upgradeit
