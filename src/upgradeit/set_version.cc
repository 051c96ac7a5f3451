#include "upgradeit/set_version.h"

#include <vector>

#include "store/control_tables.h"
#include "store/workstation.h"
#include "upgradeit/command_line.h"
#include "upgradeit/history.h"
#include "upgradeit/printed.h"
#include "xbase/session.h"

namespace upgradeit {

using platform::Status;

namespace {

bool Yes(const std::string& answer) {
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

}  // namespace

int RunSetVersion(platform::Env* env, const store::DriveMap& drives, const std::string& label, bool yes,
                  const Asker& ask, std::FILE* out, std::FILE* err) {
  store::Workstation ws(env, drives);
  xbase::Session session(env);
  const std::string pass = store::ControlTablePath(ws, store::ControlTable::kPass);
  auto refuse = [&](const std::string& why, int exit) {
    session.CloseAll().IgnoreError();
    Print(err, "upgradeit: " + why + "\n");
    return exit;
  };
  Status st = store::OpenControlTable(&session, ws, store::ControlTable::kPass);
  if (!st.ok()) return refuse(st.message(), kExitNotRun);
  st = store::CheckVersionRecord(session, ws);
  if (!st.ok()) {
    const bool none = st.code() == platform::ErrorCode::kEndOfFile;
    return refuse("no version can be recorded: " + store::UnusableVersionRecord(pass, none), kExitNotRun);
  }
  auto stored = store::ReadTrimmedField(session, "pass", "version");
  if (!stored.ok()) return refuse(stored.status().message(), kExitNotRun);

  Print(out, "Recorded version: " + *stored + "\nVersion to record: " + label + "\n");
  if (*stored == label) {
    session.CloseAll().IgnoreError();
    Print(out, pass + " holds " + label + " already; nothing is changed.\n");
    return kExitOk;
  }
  if (!yes) {
    std::optional<std::string> answer = ask ? ask("Record version " + label + " in " + pass + "? [y/N] ")
                                            : std::nullopt;
    if (!answer) return refuse("nothing changed: give --yes to record the version without being asked", kExitUsage);
    if (!Yes(*answer)) return refuse("nothing changed", kExitFailures);
  }

  HistoryWriter history(env, ws.HostPath(ws.Local(kHistoryFile)), ws.Local(kHistoryFile), [err](const std::string& why) {
    Print(err, "upgradeit: the history of runs is not kept for this change (" + why + ")\n");
  });
  RunStart start;
  start.kind = kKindSetVersion;
  start.front_end = "command line";
  start.label_before = *stored;
  start.label_asked = label;
  history.Start(start);
  // As the stamp of a step records its label, durable before it is said.
  st = store::StampLabel(&session, label);
  if (st.ok()) st = session.current()->Flush();
  Status closed = session.CloseAll();
  if (st.ok()) st = closed;
  RunEnd end;
  end.label_after = st.ok() ? label : *stored;
  end.exit_status = st.ok() ? kExitOk : kExitFailures;
  if (!st.ok()) {
    qckstart::Failure f;
    f.number = st.number();
    f.message = st.message();
    f.routine = "SetVersion";
    f.line = __LINE__;
    end.failures.push_back(f);
  }
  history.End(end);
  if (!st.ok()) {
    Print(err, "upgradeit: " + st.message() + "\n");
    return kExitFailures;
  }
  Print(out, "Recorded version " + label + " in " + pass + " (it held " + *stored + ").\n");
  return kExitOk;
}

}  // namespace upgradeit
