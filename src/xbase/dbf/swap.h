// Crash-safe replacement of a table's files as one group.
//
// A rewrite (pack, structure change, reindex) writes each new file beside
// its target under the staged name "<target>.new~" and syncs it, while it
// holds the table exclusively. Then:
//   Reserve  creates the journal "<table base>.journal~" and holds it
//            exclusively, so that from now on an opener of the table waits
//            for us instead of tidying up our staged files; the caller then
//            closes its handles on the table;
//   Commit   checks that every target can be taken exclusively right now
//            (a file another program holds open fails the change before
//            anything is swapped), writes and syncs the journal listing the
//            renames and removals with a checksum (the commit point), renames
//            each staged file over its target, removes the files the new
//            table no longer has, and removes the journal. A lone file
//            with nothing to remove is renamed without a journal: the
//            rename is its commit point.
// RecoverSwap, run when a table is opened, finishes a committed journal
// (redoing the renames, which is idempotent) or, without a valid journal,
// deletes staged files of a rewrite that never committed (none are left
// when a lone file's rename was done). After a crash at
// any moment the next open sees the whole old table or the whole new one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/status.h"

namespace xbase {

struct SwapPlan {
  struct Install {
    std::string staged;  // full path of the new file
    std::string target;  // full path it replaces (or creates)
  };
  std::vector<Install> installs;
  std::vector<std::string> removals;  // full paths to delete, if present
};

// "<target>.new~": where a rewrite writes the new version of target.
std::string StagedPath(const std::string& target);
// The target a staged path stands for; any other path as it is.
std::string UnstagedPath(const std::string& path);

class SwapCommit {
 public:
  static platform::Result<SwapCommit> Reserve(platform::Env* env, const std::string& table_path);
  SwapCommit(SwapCommit&&) = default;
  SwapCommit& operator=(SwapCommit&&) = default;
  ~SwapCommit();

  // Every staged file must exist. On failure before the commit point the
  // staged files are removed and the old table stays as it was.
  platform::Status Commit(const SwapPlan& plan);
  // Gives up: removes the staged files and the journal.
  void Abandon(const SwapPlan& plan);

 private:
  SwapCommit() = default;
  platform::Env* env_ = nullptr;
  std::string table_path_;
  std::string journal_;
  std::unique_ptr<platform::File> file_;
};

platform::Status RecoverSwap(platform::Env* env, const std::string& table_path);

// Told whenever RecoverSwap finishes (true) or rolls back (false) a rewrite
// an earlier process left unfinished, so that a program can say so: the
// person at it would otherwise never learn that a table changed on open.
// One per process, set by its main before any table is opened; none by
// default.
using RecoveryObserver = std::function<void(const std::string& table, bool finished)>;
void SetRecoveryObserver(RecoveryObserver observer);
// "<table>: a change an earlier run left unfinished was finished" (or
// "... was rolled back"): the line the programs print.
std::string DescribeRecovery(const std::string& table, bool finished);

// Deletes the staged files of the table at table_path ("<base>.*.new~")
// other than `keep`, for a caller that holds the table, or that creates it
// where no .dbf is and holds `keep` open exclusively.
// Returns how many it removed.
size_t RemoveStagedFiles(platform::Env* env, const std::string& table_path, const std::string& keep = "");

}  // namespace xbase
