#include "upgradeit/check_restore.h"

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "qckstart/layout_check.h"
#include "upgradeit/command_line.h"
#include "upgradeit/printed.h"

namespace upgradeit {

namespace {

std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string CheckText(const qckstart::CheckReport& r, const std::string& going_on) {
  std::string text = going_on;
  if (r.workstation_unreadable) {
    for (const qckstart::CheckProblem& p : r.problems) text += "Cannot read " + p.path + ": " + p.what + "\n";
    return text + "The workstation cannot be checked: its control tables cannot be read.\n";
  }
  text += "Shared data directory: " + r.ddir + "\n";
  text += "Recorded version: " + r.label + "\n";
  text += "Checked " + Count(r.tables, "table", "tables") + ", " + Count(r.files, "file", "files") + " and " +
          Count(r.folders, "folder", "folders") + " against what the steps up to " + r.label + " leave.\n";
  for (const qckstart::CheckProblem& p : r.problems) text += p.path + ": " + p.what + "\n";
  const size_t differences = r.differences();
  const size_t unreadable = r.problems.size() - differences;
  text += differences == 0 ? std::string("No differences.\n") : Count(differences, "difference", "differences") + ".\n";
  if (unreadable > 0)
    text += "The check is not complete: " + Count(unreadable, "part", "parts") + " could not be read.\n";
  return text;
}

std::string CheckJson(const qckstart::CheckReport& r, const std::string& going_on) {
  nlohmann::ordered_json j;
  if (!going_on.empty()) j["run_going_on"] = going_on.substr(0, going_on.size() - 1);
  j["ddir"] = r.ddir;
  j["recorded_version"] = r.label;
  j["checked"] = {{"tables", r.tables}, {"files", r.files}, {"folders", r.folders}};
  nlohmann::ordered_json differences = nlohmann::ordered_json::array();
  nlohmann::ordered_json unreadable = nlohmann::ordered_json::array();
  for (const qckstart::CheckProblem& p : r.problems)
    (p.unreadable ? unreadable : differences).push_back({{"path", p.path}, {"what", p.what}});
  j["differences"] = differences;
  j["unreadable"] = unreadable;
  j["ok"] = !r.unreadable() && r.differences() == 0;
  // Names and messages are the tables' bytes; what is not UTF-8 is shown
  // replaced rather than ending the program.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

int RunCheck(platform::Env* env, const store::DriveMap& drives, const qckstart::StepRegistry& steps,
             const platform::Result<std::string>& lock_host, bool json, std::FILE* out, std::FILE* err) {
  // A run going on changes what is read: looked for on both sides of the
  // reading, as --plan does.
  auto run_going_on = [&]() -> platform::Status {
    return lock_host.ok() ? platform::InstanceLock::Probe(*lock_host, "upgradeit") : platform::Status::OK();
  };
  platform::Status before = run_going_on();
  const qckstart::CheckReport report = qckstart::CheckWorkstation(env, drives, steps);
  platform::Status running = before.ok() ? run_going_on() : before;
  std::string going_on;
  if (running.code() == platform::ErrorCode::kInUse)
    going_on = "A run is going on on this workstation: " + running.message() + "; what follows may change under it.\n";
  PrintOrSay(out, err, json ? CheckJson(report, going_on) : CheckText(report, going_on));
  if (!going_on.empty()) return kExitAlreadyRunning;
  if (report.unreadable()) return kExitNotRun;
  return report.differences() == 0 ? kExitOk : kExitFailures;
}

std::unique_ptr<qckstart::RestorePointGuard> MakeRestorePointGuard(const Options& o, Runtime* rt) {
  if (o.no_restore_point) return nullptr;
  auto guard = std::make_unique<qckstart::RestorePointGuard>(&rt->ws, &rt->steps);
  rt->run_guard = guard.get();
  return guard;
}

int RunRestore(platform::Env* env, const store::DriveMap& drives, std::FILE* out, std::FILE* err) {
  store::Workstation ws(env, drives);
  // Shared names in the manifest are as the run wrote them; the local
  // ones need no ddir.
  const qckstart::RestoreResult r = qckstart::RestoreNewest(ws);
  std::string text;
  for (const std::string& l : r.lines) text += l + "\n";
  PrintOrSay(out, err, text);
  if (r.refused) return kExitNotRun;
  return r.failure.ok() ? kExitOk : kExitFailures;
}

}  // namespace upgradeit
