// Paths of the installation: the tool names every file the way Windows does
// ("c:\kelmodules\ub\data\ub_pay", ddir + "company", "\kelmodules\upgradeit\")
// and this unit turns such a name into a host path for platform::Env.
//
// On Windows the names are the native ones (DriveMap::Native()). Elsewhere
// each drive letter, and each network share that ddir may name, is mapped
// to a host folder ("C=/srv/ws/c"), and a path without a drive lies on the
// current drive. Installations are copied from Windows, where names ignore
// case, so every component that does not exist in the case given is looked
// up ignoring case; a component that does not exist at all keeps the case
// the tool gives it, so new files get the tool's names.
//
// Names are checked before they reach the host: a component that Windows
// could not store (":", "*", a device name like "nul", a trailing dot) is
// refused, and ".." never climbs above the root of its drive or share, as on
// Windows. Errors name the path as the tool wrote it.
//
// Thread safety: a DriveMap is a value; a PathResolver uses its Env, so the
// Env's rule (one thread at a time) applies.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/status.h"

namespace store {

// The local root, as the tool writes it.
inline constexpr std::string_view kLocalRoot = "c:\\kelmodules\\";

// A local path: the local root followed by `relative` ("ub\\data\\ub_pay").
std::string Local(std::string_view relative);
// The same place without a drive ("\\kelmodules\\" + relative): it lies on
// the current drive, which need not be C.
std::string LocalWithoutDrive(std::string_view relative);
// A shared path: `ddir` followed directly by `relative`. Nothing is inserted
// or corrected: a ddir without its trailing backslash yields a wrong path,
// exactly as installations in the field have it.
std::string Shared(std::string_view ddir, std::string_view relative);
// The file that stands for a table: a name without extension means its
// .dbf ("data\\pass" -> "data\\pass.dbf"); a name with one is kept.
std::string TableFile(std::string_view table);

// A parsed Windows path: its root (a drive, the current drive, or a network
// share) and its components, with "." dropped and ".." applied.
struct WinPath {
  enum class Root { kDrive, kCurrentDrive, kShare };
  Root root = Root::kCurrentDrive;
  char drive = 0;      // 'A'..'Z' for kDrive
  std::string share;   // "\\\\server\\share" for kShare, lower case
  std::vector<std::string> parts;
  bool climbed = false;  // a ".." component was applied

  // Fails with kInvalidArgument, naming `path`, on an empty or relative
  // path, a drive-relative one ("c:data"), a device or incomplete network
  // path, or a component that Windows could not store.
  static platform::Result<WinPath> Parse(std::string_view path);
  // The normalized Windows form ("C:\\kelmodules\\ub").
  std::string ToString() const;
};

// True when `name` is one component Windows could store: not empty, not
// "." or "..", none of < > : " / \ | ? * or control characters, no trailing
// blank or dot, not a device name (con, nul, com1, ...). With
// allow_star, '*' is accepted (a file-name pattern).
bool IsValidComponent(std::string_view name, bool allow_star = false);

class DriveMap {
 public:
  // Mapped mode with nothing mapped yet; the current drive is C.
  DriveMap() = default;
  // The host's own Windows paths: resolving only checks and normalizes.
  static DriveMap Native();
  // A mapped DriveMap from mappings as Add() takes them; passes Check().
  static platform::Result<DriveMap> FromMappings(const std::vector<std::string>& mappings,
                                                 char current_drive = 'C');

  // "C=/host/folder" maps a drive; "\\\\server\\share=/host/folder" maps a
  // network share. The host folder must be absolute. Mapping the same drive
  // or share twice is refused.
  platform::Status Add(std::string_view mapping);
  platform::Status SetCurrentDrive(char drive);
  // C and the current drive must be mapped (nothing to check when native).
  platform::Status Check() const;

  bool native() const { return native_; }
  char current_drive() const { return current_; }
  // The host folder of a parsed path's root, or kNotFound naming the drive
  // or share (and `path`, the name the tool used).
  platform::Result<std::string> HostRoot(const WinPath& p, std::string_view path) const;

 private:
  bool native_ = false;
  char current_ = 'C';
  std::map<char, std::string> drives_;
  std::map<std::string, std::string> shares_;
};

// Where a Windows path lies on the host, level by level.
struct Resolution {
  WinPath path;
  // levels[i] is the host path of the first i components (levels[0] is the
  // root's folder); levels.back() is the whole path.
  std::vector<std::string> levels;
  // How many leading components exist (in some case) on the host.
  size_t existing = 0;

  const std::string& host() const { return levels.back(); }
  bool exists() const { return existing == path.parts.size(); }
};

class PathResolver {
 public:
  // REQUIRES: env outlives the resolver.
  PathResolver(platform::Env* env, DriveMap drives) : env_(env), drives_(std::move(drives)) {}

  // The host path of a Windows path, whether or not it exists.
  platform::Result<std::string> Resolve(std::string_view path) const;
  platform::Result<Resolution> ResolveLevels(std::string_view path) const;

  platform::Env* env() const { return env_; }
  const DriveMap& drives() const { return drives_; }

 private:
  platform::Env* env_;
  DriveMap drives_;
};

}  // namespace store
