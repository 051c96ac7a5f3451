/*
 * Replaces a group of a table's files with staged copies so that an interrupted change can be
 * finished or rolled back later. Reserve creates an empty journal, and Commit checks the plan,
 * writes it there with a checksum, applies it and deletes the journal. RecoverSwap judges a
 * leftover journal by its content: a plan that decodes is applied again, anything else has its
 * staged files removed. Both paths share Apply, which skips steps already done. The order of
 * writes and syncs in Commit is what makes this work.
 */
#include "xbase/dbf/swap.h"

#include <cstdint>
#include <memory>
#include <sstream>
#include <utility>

#include "xbase/base/bytes.h"

namespace xbase {

using platform::Access;
using platform::Env;
using platform::ErrorCode;
using platform::File;
using platform::Share;
using platform::Status;

namespace {

const char kStagedSuffix[] = ".new~";
// Decode rejects a journal that starts with any other line, so after a change to this text a
// committed journal written before it would count as uncommitted.
const char kMagic[] = "table-swap 1";

// The extension is dropped, so orders.dbf uses orders.journal~, and tables differing only in
// extension share one journal.
std::string JournalPath(const std::string& table_path) {
  return platform::StripExtension(table_path) + ".journal~";
}

// Journal lines name files by their base name: the table's folder may be
// reached by another path next time (a mapped drive, another case).
std::string Encode(const SwapPlan& plan) {
  std::ostringstream body;
  body << kMagic << "\n";
  for (const auto& i : plan.installs)
    body << "install\t" << platform::BaseName(i.staged) << "\t" << platform::BaseName(i.target) << "\n";
  for (const auto& r : plan.removals) body << "remove\t" << platform::BaseName(r) << "\n";
  std::string b = body.str();
  // The checksum covers every line before it, so a journal cut short or partly written does not
  // pass for a commit.
  return b + "end\t" + std::to_string(Fnv1a(b)) + "\n";
}

// Fills the plan while it reads, so the plan's content counts only when the result is true.
bool Decode(const std::string& text, const std::string& dir, SwapPlan* plan) {
  // Searched from the back, because a file name in the body may itself end in "end" just before a
  // tab.
  size_t end = text.rfind("end\t");
  if (end == std::string::npos) return false;
  std::string body = text.substr(0, end);
  std::string sum = text.substr(end + 4);
  while (!sum.empty() && (sum.back() == '\n' || sum.back() == '\r')) sum.pop_back();
  if (sum != std::to_string(Fnv1a(body))) return false;
  std::istringstream in(body);
  std::string line;
  if (!std::getline(in, line) || line != kMagic) return false;
  while (std::getline(in, line)) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Runs one step past the last character so that the final part, which no tab follows, is also
    // pushed.
    for (size_t i = 0; i <= line.size(); ++i) {
      if (i == line.size() || line[i] == '\t') {
        parts.push_back(line.substr(start, i - start));
        start = i + 1;
      }
    }
    if (parts.size() == 3 && parts[0] == "install") {
      plan->installs.push_back({platform::JoinPath(dir, parts[1]), platform::JoinPath(dir, parts[2])});
    } else if (parts.size() == 2 && parts[0] == "remove") {
      plan->removals.push_back(platform::JoinPath(dir, parts[1]));
    } else {
      return false;
    }
  }
  return true;
}

RecoveryObserver& Observer() {
  static RecoveryObserver observer;
  return observer;
}

void Notify(const std::string& table, bool finished) {
  if (Observer()) Observer()(table, finished);
}

// May be run again after an interruption: a staged file that no longer exists is taken as already
// renamed, and a missing removal as already done. The directory sync must succeed before a caller
// deletes the journal, or a power loss could undo renames with no record left to repeat them.
Status Apply(Env* env, const SwapPlan& plan, const std::string& dir) {
  for (const auto& i : plan.installs) {
    if (env->FileExists(i.staged)) RETURN_IF_ERROR(env->RenameFile(i.staged, i.target));
  }
  for (const auto& r : plan.removals) {
    if (env->FileExists(r)) RETURN_IF_ERROR(env->RemoveFile(r));
  }
  return env->SyncDir(dir);
}

}  // namespace

void SetRecoveryObserver(RecoveryObserver observer) { Observer() = std::move(observer); }

std::string DescribeRecovery(const std::string& table, bool finished) {
  return table + ": a change an earlier run left unfinished was " + (finished ? "finished" : "rolled back");
}

size_t RemoveStagedFiles(Env* env, const std::string& table_path, const std::string& keep) {
  std::string dir = platform::DirName(table_path);
  std::string base = platform::BaseName(platform::StripExtension(table_path));
  std::vector<std::string> names;
  if (!env->ListDir(dir.empty() ? "." : dir, &names).ok()) return 0;
  size_t removed = 0;
  const size_t suffix = sizeof(kStagedSuffix) - 1;
  for (const std::string& n : names) {
    // Also keeps the subtraction below from wrapping. With base "orders" a name needs at least 12
    // characters, so "orders.new~" is left alone and "orders.cdx.new~" goes on to the next tests.
    if (n.size() <= base.size() + suffix) continue;
    if (n.compare(n.size() - suffix, suffix, kStagedSuffix) != 0) continue;
    // The dot is part of the comparison, so staged files of orders2 are not taken for those of
    // orders.
    if (!platform::EqualsIgnoreCase(n.substr(0, base.size() + 1), base + ".")) continue;
    if (!keep.empty() && platform::EqualsIgnoreCase(platform::BaseName(keep), n)) continue;
    if (env->RemoveFile(platform::JoinPath(dir, n)).ok()) ++removed;
  }
  return removed;
}

std::string StagedPath(const std::string& target) { return target + kStagedSuffix; }

std::string UnstagedPath(const std::string& path) {
  const std::string_view suffix = kStagedSuffix;
  if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
    return path.substr(0, path.size() - suffix.size());
  return path;
}

platform::Result<SwapCommit> SwapCommit::Reserve(Env* env, const std::string& table_path) {
  SwapCommit c;
  c.env_ = env;
  c.table_path_ = table_path;
  c.journal_ = JournalPath(table_path);
  if (env->FileExists(c.journal_))
    return platform::InUse(table_path + " has an unfinished rewrite; open it once to finish it");
  // The journal stays empty until Commit writes the plan, so a crash while files are being staged
  // leads to a rollback.
  RETURN_IF_ERROR(env->CreateFile(c.journal_, &c.file_));
  return c;
}

SwapCommit::~SwapCommit() {
  // Neither committed nor abandoned: leave no empty journal behind.
  if (file_) {
    // Closed before the removal, since a platform may refuse to delete a file that is still open.
    file_.reset();
    env_->RemoveFile(journal_).IgnoreError();
  }
}

// For use before the commit point only. Once Commit has reported a rewrite as committed but not
// finished, the journal still needs the staged files that this would delete.
void SwapCommit::Abandon(const SwapPlan& plan) {
  for (const auto& i : plan.installs) {
    if (env_->FileExists(i.staged)) env_->RemoveFile(i.staged).IgnoreError();
  }
  if (file_) {
    file_.reset();
    env_->RemoveFile(journal_).IgnoreError();
  }
}

Status SwapCommit::Commit(const SwapPlan& plan) {
  // The open journal handle doubles as the state: it is released on success and on failure alike,
  // so one reservation allows one attempt.
  if (!file_) return Status::Error(ErrorCode::kInternal, "swap committed twice");
  std::string dir = platform::DirName(table_path_);
  auto fail = [&](Status st) {
    Abandon(plan);
    return st;
  };
  // Checked here because Apply would take a missing staged file for one already installed and pass
  // over it silently.
  for (const auto& i : plan.installs) {
    if (!env_->FileExists(i.staged))
      return fail(Status::Error(ErrorCode::kInternal, "staged file missing: " + i.staged));
  }
  // Nobody else may hold a file we are about to replace.
  auto probe = [&](const std::string& target) -> Status {
    if (!env_->FileExists(target)) return Status::OK();
    // The handle closes when the probe returns, so it does not stand in the way of the rename or
    // removal to come.
    std::unique_ptr<File> f;
    Status st = env_->OpenFile(target, Access::kReadWrite, Share::kExclusive, &f);
    if (!st.ok() && st.code() == ErrorCode::kInUse)
      return platform::InUse("cannot replace " + target + ": another program has it open");
    return st;
  };
  for (const auto& i : plan.installs) {
    Status st = probe(i.target);
    if (!st.ok()) return fail(st);
  }
  // Removals are probed before any file changes too, so a refusal leaves the old set complete.
  for (const auto& r : plan.removals) {
    Status st = probe(r);
    if (!st.ok()) return fail(st);
  }
  if (plan.installs.size() == 1 && plan.removals.empty()) {
    // One file alone needs no journal: its rename is the commit point, and
    // on either side of it the old table or the new one is whole. The empty
    // journal left by a crash after the rename rolls nothing back.
    const SwapPlan::Install& only = plan.installs.front();
    Status st = env_->RenameFile(only.staged, only.target);
    if (!st.ok()) return fail(st.WithContext("cannot replace " + only.target));
    file_.reset();
    RETURN_IF_ERROR(env_->RemoveFile(journal_));
    return env_->SyncDir(dir);
  }
  std::string text = Encode(plan);
  // The journal's content and its directory entry must both be on disk before the first rename.
  // Otherwise a crash could leave some files replaced and no valid plan to finish the rest.
  Status st = file_->WriteAt(0, text.data(), text.size());
  if (st.ok()) st = file_->Sync();
  if (st.ok()) st = env_->SyncDir(dir);
  if (!st.ok()) return fail(st.WithContext("cannot commit the rewrite of " + table_path_));
  // Committed: a failure from here leaves the journal for the next open.
  st = Apply(env_, plan, dir);
  if (!st.ok()) {
    // Releasing the handle here keeps the destructor from deleting the journal that recovery
    // depends on.
    file_.reset();
    return st.WithContext("the rewrite of " + table_path_ +
                          " is committed but not finished; it completes when the table is next opened");
  }
  file_.reset();
  RETURN_IF_ERROR(env_->RemoveFile(journal_));
  return env_->SyncDir(dir);
}

Status RecoverSwap(Env* env, const std::string& table_path) {
  std::string journal = JournalPath(table_path);
  if (!env->FileExists(journal)) {
    // A rewrite stages its files while it holds the table exclusively;
    // while anybody has the table open its staged files are not strays.
    std::unique_ptr<File> probe;
    // With no table file, or with the table open elsewhere, nothing is swept.
    if (env->FileExists(table_path) &&
        env->OpenFile(table_path, Access::kRead, Share::kExclusive, &probe).ok()) {
      probe.reset();
      if (RemoveStagedFiles(env, table_path) > 0) Notify(table_path, false);
    }
    return Status::OK();
  }
  std::unique_ptr<File> jf;
  Status st = env->OpenFile(journal, Access::kReadWrite, Share::kExclusive, &jf);
  if (!st.ok()) {
    if (st.code() == ErrorCode::kInUse)
      return platform::InUse(table_path + " is being rewritten by another program");
    if (st.code() == ErrorCode::kNotFound) return Status::OK();  // just finished
    return st;
  }
  uint64_t size = 0;
  RETURN_IF_ERROR(jf->Size(&size));
  std::string text(size, '\0');
  RETURN_IF_ERROR(jf->ReadExactly(0, text.data(), text.size()));
  SwapPlan plan;
  std::string dir = platform::DirName(table_path);
  // An empty journal fails to decode and so counts as not committed.
  const bool committed = Decode(text, dir, &plan);
  if (committed) {
    // A failure returns with the journal still in place, so the next call tries again.
    RETURN_IF_ERROR(Apply(env, plan, dir).WithContext("cannot finish the rewrite of " + table_path));
  }
  // Without a commit: the journal never became durable, or it stood for a
  // lone file whose rename had already happened; only staged files are
  // rolled back.
  const bool rolled_back = !committed && RemoveStagedFiles(env, table_path) > 0;
  jf.reset();
  // Removed last, so an interruption before this point only makes the next recovery repeat steps
  // that Apply or the sweep can skip.
  RETURN_IF_ERROR(env->RemoveFile(journal));
  RETURN_IF_ERROR(env->SyncDir(dir));
  // Stays silent when an uncommitted journal had no staged files beside it, since no table file
  // was changed by this call.
  if (committed || rolled_back) Notify(table_path, committed);
  return Status::OK();
}

}  // namespace xbase
