// The file operations of the upgrade steps: existence tests, making
// folders, copying support files and deleting by pattern, on Windows-style
// paths resolved through a PathResolver (see paths.h).
//
// Every operation goes through the resolver's Env and reports failure as a
// Status whose message names the paths as the tool wrote them. Nothing here
// asks before replacing: the upgrade run has the overwrite prompt off.
//
// Thread safety: as the Env it uses (one thread at a time).
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"
#include "store/paths.h"

namespace store {

class Files {
 public:
  explicit Files(PathResolver resolver) : resolver_(std::move(resolver)) {}

  const PathResolver& resolver() const { return resolver_; }

  // Existence tests. A path that cannot be resolved (an unmapped drive, a
  // name Windows could not store) is an error, not a "no".
  platform::Result<bool> FileExists(std::string_view path) const;
  platform::Result<bool> DirExists(std::string_view path) const;
  // A table exists when its .dbf does (see TableFile).
  platform::Result<bool> TableExists(std::string_view table) const;

  // Makes the folder and any missing parent; OK when it exists already.
  // Never makes the root of a drive or share.
  platform::Status MakeFolder(std::string_view path) const;

  // Copies a file byte for byte over the target, replacing it. The copy is
  // written to a temporary file beside the target, made durable and renamed
  // into place, so the target is either the old file or the whole new one.
  // Fails with kInUse, leaving everything as it was, when another program
  // holds the target (or holds the source exclusively).
  // REQUIRES: the target's folder exists.
  platform::Status CopyFile(std::string_view from, std::string_view to) const;
  // As CopyFile when the target does not exist; an existing target stays.
  // *copied (optional) tells which happened.
  platform::Status CopyFileIfMissing(std::string_view from, std::string_view to,
                                     bool* copied = nullptr) const;

  // Whether copying `from` over `to` would change `to`: `from` exists and
  // `to` is missing or holds other bytes. Reads both; writes nothing.
  platform::Result<bool> CopyWouldChange(std::string_view from, std::string_view to) const;

  // Deletes every file of one folder whose name matches the pattern's last
  // component, ignoring case; '*' stands for any run of characters and is
  // the only wildcard ("c:\\kelmodules\\bl\\bl_setup.*"). The folder part
  // may hold no wildcard and no "..", so only the named folder is touched;
  // subfolders are never deleted. No match is not an error. Every matching
  // file is tried; the first failure is returned. *deleted (optional) counts
  // the files removed.
  platform::Status DeleteMatching(std::string_view pattern, int* deleted = nullptr) const;
  // The same with the folder and the name pattern apart; the name pattern
  // may hold no separator, drive or "..".
  platform::Status DeleteMatchingIn(std::string_view folder, std::string_view name_pattern,
                                    int* deleted = nullptr) const;

 private:
  PathResolver resolver_;
};

// '*'-only wildcard match of a whole name, ignoring ASCII case.
bool MatchesPattern(std::string_view pattern, std::string_view name);

}  // namespace store
