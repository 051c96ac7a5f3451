#include "store/paths.h"

#include <algorithm>
#include <cctype>

namespace store {

using platform::InvalidArgument;
using platform::NotFound;
using platform::Result;
using platform::Status;

namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

// A mapping's host folder. On a Windows host (the tests map drives to
// temporary folders there too) also "D:\\ws" and "\\\\server\\share".
bool IsHostSep(char c) {
#ifdef _WIN32
  return IsSep(c);
#else
  return c == '/';
#endif
}
bool IsAbsoluteHostFolder(const std::string& f) {
  if (!f.empty() && f[0] == '/') return true;
#ifdef _WIN32
  if (f.size() >= 3 && std::isalpha(static_cast<unsigned char>(f[0])) && f[1] == ':' && IsSep(f[2])) return true;
  if (f.size() >= 3 && IsSep(f[0]) && IsSep(f[1])) return true;
#endif
  return false;
}

std::string Quoted(std::string_view path) { return "\"" + std::string(path) + "\""; }

bool IsDeviceName(std::string_view name) {
  // Windows takes these for devices whatever the extension ("nul.dbf").
  std::string base = platform::AsciiLower(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
  return base.size() == 4 && (base.rfind("com", 0) == 0 || base.rfind("lpt", 0) == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// Splits at separators, dropping empty pieces (Windows reads "a\\\\b" as "a\\b").
std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSep(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !IsSep(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string HostJoin(const std::string& dir, const std::string& name, char sep) {
  if (!dir.empty() && IsSep(dir.back())) return dir + name;
  return dir + sep + name;
}

}  // namespace

std::string Local(std::string_view relative) {
  return std::string(kLocalRoot) + std::string(relative);
}

std::string LocalWithoutDrive(std::string_view relative) {
  return std::string(kLocalRoot.substr(2)) + std::string(relative);
}

std::string Shared(std::string_view ddir, std::string_view relative) {
  return std::string(ddir) + std::string(relative);
}

std::string TableFile(std::string_view table) {
  size_t slash = table.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? table : table.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) return std::string(table);
  return std::string(table) + ".dbf";
}

bool IsValidComponent(std::string_view name, bool allow_star) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
    if (c == '*' && allow_star) continue;
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) return false;
  }
  if (name.back() == ' ' || name.back() == '.') return false;  // Windows drops them
  return !IsDeviceName(name);
}

Result<WinPath> WinPath::Parse(std::string_view path) {
  auto bad = [&](const std::string& why) {
    return InvalidArgument("invalid path " + Quoted(path) + ": " + why);
  };
  if (path.empty()) return InvalidArgument("empty path");
  if (path.find('\0') != std::string_view::npos) return bad("it contains a NUL character");

  WinPath p;
  std::string_view rest;
  if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1])) {
    std::vector<std::string_view> pieces = Split(path);
    if (pieces.size() < 2) return bad("a network path needs a server and a share");
    for (int i = 0; i < 2; ++i) {
      if (!IsValidComponent(pieces[i]))
        return bad("\"" + std::string(pieces[i]) + "\" cannot name a server or share");
    }
    p.root = Root::kShare;
    p.share = "\\\\" + platform::AsciiLower(pieces[0]) + "\\" + platform::AsciiLower(pieces[1]);
    // The rest begins after the share's name.
    size_t at = static_cast<size_t>(pieces[1].data() - path.data()) + pieces[1].size();
    rest = path.substr(at);
  } else if (path.size() >= 2 && path[1] == ':' &&
             std::isalpha(static_cast<unsigned char>(path[0]))) {
    if (path.size() == 2 || !IsSep(path[2]))
      return bad("a path relative to a drive's current folder is not supported");
    p.root = Root::kDrive;
    p.drive = platform::AsciiUpper(path[0]);
    rest = path.substr(2);
  } else if (IsSep(path[0])) {
    p.root = Root::kCurrentDrive;
    rest = path;
  } else {
    return bad("it does not start at a drive, a share or the root of the current drive");
  }

  for (std::string_view piece : Split(rest)) {
    if (piece == ".") continue;
    if (piece == "..") {
      p.climbed = true;
      if (!p.parts.empty()) p.parts.pop_back();  // stays at the root, as on Windows
      continue;
    }
    if (!IsValidComponent(piece))
      return bad("\"" + std::string(piece) + "\" is not a valid file or folder name");
    p.parts.emplace_back(piece);
  }
  return p;
}

std::string WinPath::ToString() const {
  std::string out;
  switch (root) {
    case Root::kDrive:
      out = std::string(1, drive) + ":\\";
      break;
    case Root::kCurrentDrive:
      out = "\\";
      break;
    case Root::kShare:
      out = share + "\\";
      break;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '\\';
    out += parts[i];
  }
  return out;
}

DriveMap DriveMap::Native() {
  DriveMap m;
  m.native_ = true;
  return m;
}

Result<DriveMap> DriveMap::FromMappings(const std::vector<std::string>& mappings,
                                        char current_drive) {
  DriveMap m;
  for (const std::string& s : mappings) RETURN_IF_ERROR(m.Add(s));
  RETURN_IF_ERROR(m.SetCurrentDrive(current_drive));
  RETURN_IF_ERROR(m.Check());
  return m;
}

Status DriveMap::Add(std::string_view mapping) {
  size_t eq = mapping.find('=');
  auto bad = [&](const std::string& why) {
    return InvalidArgument("invalid drive mapping " + Quoted(mapping) + ": " + why);
  };
  if (native_) return bad("Windows paths are used as they are on this system");
  if (eq == std::string_view::npos) return bad("expected DRIVE=FOLDER, e.g. C=/srv/ws/c");
  std::string_view key = mapping.substr(0, eq);
  std::string folder(mapping.substr(eq + 1));
  if (!IsAbsoluteHostFolder(folder)) return bad("the folder must be an absolute path");
  if (folder.find('\0') != std::string::npos) return bad("the folder contains a NUL character");
  while (folder.size() > 1 && IsHostSep(folder.back()) && folder[folder.size() - 2] != ':') folder.pop_back();

  if (key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0]))) {
    char d = platform::AsciiUpper(key[0]);
    if (!drives_.emplace(d, folder).second)
      return bad(std::string("drive ") + d + ": is mapped twice");
    return Status::OK();
  }
  if (key.size() > 2 && IsSep(key[0]) && IsSep(key[1])) {
    Result<WinPath> p = WinPath::Parse(key);
    if (!p.ok() || p->root != WinPath::Root::kShare || !p->parts.empty())
      return bad("expected a drive letter or \\\\server\\share before '='");
    if (!shares_.emplace(p->share, folder).second) return bad(p->share + " is mapped twice");
    return Status::OK();
  }
  return bad("expected a drive letter or \\\\server\\share before '='");
}

Status DriveMap::SetCurrentDrive(char drive) {
  if (!std::isalpha(static_cast<unsigned char>(drive)))
    return InvalidArgument(std::string("invalid current drive \"") + drive + "\"");
  current_ = platform::AsciiUpper(drive);
  return Status::OK();
}

Status DriveMap::Check() const {
  if (native_) return Status::OK();
  if (!drives_.count('C')) return InvalidArgument("drive C: must be mapped to a folder (C=FOLDER)");
  if (!drives_.count(current_))
    return InvalidArgument(std::string("the current drive ") + current_ +
                           ": is not mapped to a folder");
  return Status::OK();
}

Result<std::string> DriveMap::HostRoot(const WinPath& p, std::string_view path) const {
  if (native_) {
    if (p.root == WinPath::Root::kDrive) return std::string(1, p.drive) + ":\\";
    if (p.root == WinPath::Root::kShare) return p.share + "\\";
    return std::string("\\");
  }
  if (p.root == WinPath::Root::kShare) {
    auto it = shares_.find(p.share);
    if (it == shares_.end())
      return NotFound("network share " + p.share + " is not mapped to a folder (path " +
                      std::string(path) + ")");
    return it->second;
  }
  char d = p.root == WinPath::Root::kDrive ? p.drive : current_;
  auto it = drives_.find(d);
  if (it == drives_.end())
    return NotFound(std::string("drive ") + d + ": is not mapped to a folder (path " +
                    std::string(path) + ")");
  return it->second;
}

Result<std::string> PathResolver::Resolve(std::string_view path) const {
  ASSIGN_OR_RETURN(Resolution r, ResolveLevels(path));
  return r.host();
}

Result<Resolution> PathResolver::ResolveLevels(std::string_view path) const {
  Resolution r;
  ASSIGN_OR_RETURN(r.path, WinPath::Parse(path));
  ASSIGN_OR_RETURN(std::string root, drives_.HostRoot(r.path, path));
  const char sep = drives_.native() ? '\\' : '/';
  const std::vector<std::string>& parts = r.path.parts;
  auto exists = [&](const std::string& p) { return env_->FileExists(p) || env_->DirExists(p); };

  // The common case: every component exists in the case given.
  r.levels.push_back(root);
  for (const std::string& part : parts) r.levels.push_back(HostJoin(r.levels.back(), part, sep));
  if (parts.empty() || exists(r.levels.back())) {
    r.existing = parts.size();
    return r;
  }

  r.levels.resize(1);
  bool found = true;
  for (const std::string& part : parts) {
    std::string next = HostJoin(r.levels.back(), part, sep);
    if (found && !exists(next)) {
      found = false;
      // Windows itself ignores case; only a mapped folder needs the search.
      std::vector<std::string> names;
      if (!drives_.native() && env_->ListDir(r.levels.back(), &names).ok()) {
        std::sort(names.begin(), names.end());  // the same pick every time
        for (const std::string& n : names) {
          if (platform::EqualsIgnoreCase(n, part)) {
            next = HostJoin(r.levels.back(), n, sep);
            found = true;
            break;
          }
        }
      }
    }
    if (found) ++r.existing;
    r.levels.push_back(std::move(next));
  }
  return r;
}

}  // namespace store
