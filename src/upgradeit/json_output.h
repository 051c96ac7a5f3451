// The JSON that upgradeit prints for scripts: the end of a --batch run
// (--batch --json), the plan of a run (--plan --json), and the failures
// both they and the history list. The README's section "JSON output" is
// the schema; a member is added, never renamed or dropped.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/status.h"
#include "qckstart/offer.h"
#include "qckstart/plan.h"
#include "qckstart/screen.h"

namespace upgradeit {

// A list of failures: label, routine, line, number, message, count,
// per_record.
void WriteFailuresJson(platform::JsonWriter* w, const std::vector<qckstart::Failure>& failures);

// The word scripts read for an offer ("listed", "resume", ...).
const char* OfferWord(qckstart::OfferKind kind);

// How a --batch run ended, or what a plan foresees, in one word each
// (README, "JSON output").
inline constexpr const char* kOutcomeUpgraded = "upgraded";
inline constexpr const char* kOutcomeFailed = "failed";
inline constexpr const char* kOutcomeUpToDate = "up-to-date";
inline constexpr const char* kOutcomeNotOffered = "not-offered";
inline constexpr const char* kOutcomeNoInstallation = "no-installation";
inline constexpr const char* kOutcomeAlreadyRunning = "already-running";
inline constexpr const char* kOutcomeCannotLock = "cannot-lock";
inline constexpr const char* kOutcomeInternal = "internal-fault";
inline constexpr const char* kOutcomeWouldUpgrade = "would-upgrade";  // --plan only

// What a --batch run did, or why it did not start.
struct BatchResult {
  int exit_status = 0;
  std::string outcome;
  std::string error;  // why the run did not start; "" when it did
  bool pressed_upgrade = false;
  std::optional<qckstart::Offer> offer;  // what Init decided, when it ran
  std::string label_before;
  std::string label_after;
  std::vector<std::string> labels;  // recorded by this run, in order
  std::optional<qckstart::RunReport> report;  // when Upgrade was pressed
  std::vector<qckstart::Failure> failures;    // all of the run's
  // The history of runs: where, this run's id, and why it was not written.
  std::string history_file;
  std::string run_id;
  std::string history_error;
};
std::string BatchResultJson(const BatchResult& r);

// Whether a run was going on while the plan was read (--plan looks).
struct RunProbe {
  bool going_on = false;
  bool cannot_tell = false;  // the look itself failed
  std::string message;       // who holds the lock, or why the look failed
};
std::string PlanJson(const qckstart::Plan& plan, const RunProbe& running, int exit_status);

// A --json command that ends before its work: the exit status and why.
std::string RefusalJson(int exit_status, const std::string& outcome, const std::string& error);

}  // namespace upgradeit
