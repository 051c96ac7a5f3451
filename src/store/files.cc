/*
 * Carries out the upgrade's file work on Windows-style paths. Each operation first has the
 * resolver turn its paths into host paths, then works through the resolver's Env, and most
 * failures pass through Reword, which puts the Windows names back into the message. Copying goes
 * through a temporary file and a rename, while deleting lists one folder and filters the names
 * with MatchesPattern. No state is kept between calls apart from the resolver, so what exists on
 * disk is looked up afresh each time.
 */
#include "store/files.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace store {

using platform::Access;
using platform::ErrorCode;
using platform::InvalidArgument;
using platform::NotFound;
using platform::Result;
using platform::Share;
using platform::Status;

namespace {

// Bytes read from each file per round in CopyWouldChange, which holds two buffers of this size.
constexpr size_t kCompareChunk = 64 * 1024;
// Added after the whole target name, so pass.dbf is written as pass.dbf.copy~ and a pattern such
// as *.dbf does not match an unfinished copy.
constexpr const char* kCopySuffix = ".copy~";

// Env messages name host paths; the user knows the Windows ones.
Status Reword(const Status& st, const std::string& what,
              std::vector<std::pair<std::string, std::string>> names) {
  std::string m = st.message();
  // Longest first, so a folder's name does not clip a file's inside it.
  std::sort(names.begin(), names.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [host, shown] : names) {
    // An empty host name would be found at every position, and an equal pair has nothing to
    // replace.
    if (host.empty() || host == shown) continue;
    // The search goes on after the inserted text, so a shown name that itself contains the host
    // name is not replaced again.
    for (size_t at = m.find(host); at != std::string::npos; at = m.find(host, at + shown.size()))
      m.replace(at, host.size(), shown);
  }
  // The Env may already have said what failed, and of which file.
  if (m.starts_with(what + ": ")) return Status::Error(st.code(), m);
  return Status::Error(st.code(), what + ": " + m);
}

// The Windows name of a path's first n components.
std::string ShownPrefix(const WinPath& p, size_t n) {
  // n may be 0, which leaves the root alone, but must not exceed the number of parts, since resize
  // would then add empty ones.
  WinPath q = p;
  q.parts.resize(n);
  return q.ToString();
}

// The last component of a host path (components hold no separator).
std::string HostName(const std::string& host) {
  size_t i = host.find_last_of("/\\");
  return i == std::string::npos ? host : host.substr(i + 1);
}

// Keeps everything up to the last separator, so the result lies in the same folder: /a/b.dbf with
// b.dbf.copy~ gives /a/b.dbf.copy~. CopyFile needs this so that its rename stays inside one
// directory.
std::string HostSibling(const std::string& host, const std::string& name) {
  size_t i = host.find_last_of("/\\");
  return i == std::string::npos ? name : host.substr(0, i + 1) + name;
}

std::string ShownJoin(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  return out + std::string(name);
}

}  // namespace

// Walks both strings once and goes back only to the last star, which is enough because an earlier
// star never needs to take more once a later one is reached. With bl*.dbf and bl.x.dbf the star
// first takes nothing and the dot matches, then x fails against d; the star is widened to "." and
// then to ".x", after which .dbf matches to the end. A question mark is an ordinary character
// here.
bool MatchesPattern(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && platform::AsciiLower(pattern[p]) == platform::AsciiLower(name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;  // let the last star take one more character
      n = ++resume;
    } else {
      // No star has been seen that could take the odd character, so no other alignment is left to
      // try.
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars may stand for nothing, but any other pattern character left over means the name
  // was too short.
  return p == pattern.size();
}

Result<bool> Files::FileExists(std::string_view path) const {
  ASSIGN_OR_RETURN(std::string host, resolver_.Resolve(path));
  return resolver_.env()->FileExists(host);
}

Result<bool> Files::DirExists(std::string_view path) const {
  ASSIGN_OR_RETURN(std::string host, resolver_.Resolve(path));
  return resolver_.env()->DirExists(host);
}

Result<bool> Files::TableExists(std::string_view table) const {
  return FileExists(TableFile(table));
}

// levels[i] is the host path of the first i components, with levels[0] the root, and existing
// counts the components already there. For three components of which one exists, the loop makes
// levels[2] and then levels[3], parent before child. When all exist it makes nothing.
Status Files::MakeFolder(std::string_view path) const {
  platform::Env* env = resolver_.env();
  const std::string what = "cannot make folder " + std::string(path);
  Result<Resolution> resolved = resolver_.ResolveLevels(path);
  if (!resolved.ok()) return Reword(resolved.status(), what, {});
  const Resolution& r = *resolved;
  const size_t n = r.path.parts.size();

  if (!env->DirExists(r.levels[0]))
    return NotFound(what + ": " + ShownPrefix(r.path, 0) + " does not exist");
  // The deepest level that exists must be a folder for anything to go in it.
  if (r.existing > 0 && !env->DirExists(r.levels[r.existing]))
    return Status::Error(ErrorCode::kAlreadyExists,
                         what + ": " + ShownPrefix(r.path, r.existing) + " is a file");
  for (size_t i = r.existing; i < n; ++i) {
    const std::string& host = r.levels[i + 1];
    Status st = env->MakeDir(host);
    // The folder may have appeared since the levels were resolved. That counts as success,
    // provided it is a folder and not a file.
    if (!st.ok() && !(st.code() == ErrorCode::kAlreadyExists && env->DirExists(host)))
      return Reword(st, what, {{host, ShownPrefix(r.path, i + 1)}});
  }
  return Status::OK();
}

// All checks come before the first write. From CreateFile until the rename succeeds, each failure
// also tries to remove the temporary file, and the old target is not touched before the rename.
Status Files::CopyFile(std::string_view from, std::string_view to) const {
  platform::Env* env = resolver_.env();
  const std::string what = "cannot copy " + std::string(from) + " to " + std::string(to);
  Result<Resolution> src_r = resolver_.ResolveLevels(from);
  if (!src_r.ok()) return Reword(src_r.status(), what, {});
  Result<Resolution> dst_r = resolver_.ResolveLevels(to);
  if (!dst_r.ok()) return Reword(dst_r.status(), what, {});
  const Resolution& src = *src_r;
  const Resolution& dst = *dst_r;

  if (!env->FileExists(src.host())) {
    if (env->DirExists(src.host())) return InvalidArgument(what + ": the source is a folder");
    return NotFound(what + ": the source file does not exist");
  }
  const size_t n = dst.path.parts.size();
  // Must come before the uses of n - 1 below, which would wrap around for an unsigned 0.
  if (n == 0) return InvalidArgument(what + ": the target names no file");
  const std::string& folder = dst.levels[n - 1];
  // All components but the last must exist: for a target of three components, existing has to be
  // at least 2.
  if (dst.existing < n - 1 || !env->DirExists(folder))
    return NotFound(what + ": the folder " + ShownPrefix(dst.path, n - 1) + " does not exist");
  const std::string& target = dst.host();
  if (env->DirExists(target))
    return Status::Error(ErrorCode::kAlreadyExists, what + ": the target is a folder");

  const std::string tmp = HostSibling(target, HostName(target) + kCopySuffix);
  const std::vector<std::pair<std::string, std::string>> names = {
      {src.host(), std::string(from)},
      {target, std::string(to)},
      {folder, ShownPrefix(dst.path, n - 1)},
      {tmp, ShownJoin(ShownPrefix(dst.path, n - 1), HostName(target) + kCopySuffix)}};

  // Find out before writing anything whether another program holds the
  // target. On Windows the rename below would refuse anyway; elsewhere this
  // is the only place that sees the other program's share lock.
  if (env->FileExists(target)) {
    // Closed at the end of this block. An exclusive handle kept longer would stand in the way of
    // the rename, or of reading the source when both paths name the same file.
    std::unique_ptr<platform::File> probe;
    Status st = env->OpenFile(target, Access::kRead, Share::kExclusive, &probe);
    if (st.code() == ErrorCode::kInUse)
      return platform::InUse(what + ": the target is in use by another program");
    if (!st.ok()) return Reword(st, what, names);
  }

  std::unique_ptr<platform::File> in;
  Status st = env->OpenFile(src.host(), Access::kRead, Share::kShared, &in);
  if (st.code() == ErrorCode::kInUse)
    return platform::InUse(what + ": the source is held exclusively by another program");
  if (!st.ok()) return Reword(st, what, names);

  std::unique_ptr<platform::File> out;
  st = env->CreateFile(tmp, &out);
  if (!st.ok()) return Reword(st, what, names);

  // Both files are closed first, because Windows does not normally remove a file that is open. An
  // error from the removal is dropped so that the caller sees the original cause.
  auto fail = [&](const Status& cause) {
    out.reset();
    in.reset();
    env->RemoveFile(tmp).IgnoreError();
    return Reword(cause, what, names);
  };
  st = platform::CopyContents(in.get(), out.get());
  if (!st.ok()) return fail(st);
  // The contents must reach the disk before the rename; otherwise a crash could leave the target's
  // name on a file that is only partly written.
  st = out->Sync();
  if (!st.ok()) return fail(st);
  // Closed before the rename, which Windows can refuse while a handle to the file is open.
  out.reset();
  in.reset();
  st = env->RenameFile(tmp, target);
  if (!st.ok()) {
    // Another program can open the target between the probe and this point, so the same in-use
    // message is given here too.
    if (st.code() == ErrorCode::kInUse) {
      env->RemoveFile(tmp).IgnoreError();
      return platform::InUse(what + ": the target is in use by another program");
    }
    return fail(st);
  }
  // Makes the rename itself durable. The target is already replaced by now, so a failure is
  // reported but nothing is undone.
  st = env->SyncDir(folder);
  if (!st.ok()) return Reword(st, what + " (the copy is in place but may not be durable)", names);
  return Status::OK();
}

Status Files::CopyFileIfMissing(std::string_view from, std::string_view to, bool* copied) const {
  // Cleared first, so every early return leaves it false.
  if (copied) *copied = false;
  Result<bool> exists = FileExists(to);
  if (!exists.ok())
    return Reword(exists.status(), "cannot copy " + std::string(from) + " to " + std::string(to),
                  {});
  // The source is not looked at in this case, so a missing source is no error while the target
  // exists. A folder in the target's place does not count as a file and is left for CopyFile to
  // refuse.
  if (*exists) return Status::OK();
  RETURN_IF_ERROR(CopyFile(from, to));
  if (copied) *copied = true;
  return Status::OK();
}

Result<bool> Files::CopyWouldChange(std::string_view from, std::string_view to) const {
  platform::Env* env = resolver_.env();
  const std::string what = "cannot compare " + std::string(from) + " with " + std::string(to);
  Result<std::string> src = resolver_.Resolve(from);
  if (!src.ok()) return Reword(src.status(), what, {});
  Result<std::string> dst = resolver_.Resolve(to);
  if (!dst.ok()) return Reword(dst.status(), what, {});
  // A missing source is answered with "no change", although CopyFile would fail on it.
  if (!env->FileExists(*src)) return false;
  if (!env->FileExists(*dst)) return true;
  std::unique_ptr<platform::File> a, b;
  Status st = env->OpenFile(*src, Access::kRead, Share::kShared, &a);
  if (st.ok()) st = env->OpenFile(*dst, Access::kRead, Share::kShared, &b);
  if (!st.ok()) return Reword(st, what, {{*src, std::string(from)}, {*dst, std::string(to)}});
  uint64_t na = 0, nb = 0;
  st = a->Size(&na);
  if (st.ok()) st = b->Size(&nb);
  if (!st.ok()) return Reword(st, what, {});
  // Different sizes settle the answer without reading any contents.
  if (na != nb) return true;
  std::vector<char> ba(kCompareChunk), bb(kCompareChunk);
  // Compares chunk by chunk and stops at the first difference. Equal files of 150,000 bytes take
  // three rounds: 65,536, 65,536 and 18,928 bytes.
  for (uint64_t offset = 0; offset < na;) {
    size_t ga = 0, gb = 0;
    st = a->ReadAt(offset, ba.data(), ba.size(), &ga);
    if (st.ok()) st = b->ReadAt(offset, bb.data(), bb.size(), &gb);
    if (!st.ok()) return Reword(st, what, {});
    if (ga != gb) return true;
    // Both files ended before the size measured above, as when they shrink meanwhile. Without the
    // break the offset would stand still and the loop would not end.
    if (ga == 0) break;
    if (std::memcmp(ba.data(), bb.data(), ga) != 0) return true;
    offset += ga;
  }
  return false;
}

Status Files::DeleteMatching(std::string_view pattern, int* deleted) const {
  if (deleted) *deleted = 0;
  size_t cut = pattern.find_last_of("\\/");
  if (cut == std::string_view::npos)
    return InvalidArgument("cannot delete " + std::string(pattern) +
                           ": the pattern names no folder");
  return DeleteMatchingIn(pattern.substr(0, cut + 1), pattern.substr(cut + 1), deleted);
}

Status Files::DeleteMatchingIn(std::string_view folder, std::string_view name_pattern,
                               int* deleted) const {
  if (deleted) *deleted = 0;
  const std::string what = "cannot delete " + ShownJoin(folder, name_pattern);
  if (folder.find_first_of("*?") != std::string_view::npos)
    return InvalidArgument(what + ": a wildcard may stand only in the file name");
  // A separator, a drive or ".." in the name would reach another folder.
  if (!IsValidComponent(name_pattern, /*allow_star=*/true))
    return InvalidArgument(what + ": \"" + std::string(name_pattern) +
                           "\" is not a file name pattern");

  platform::Env* env = resolver_.env();
  Result<Resolution> r = resolver_.ResolveLevels(folder);
  if (!r.ok()) return Reword(r.status(), what, {});
  if (r->path.climbed) return InvalidArgument(what + ": \"..\" may not appear in a pattern");
  const std::string& host = r->host();
  if (!r->exists() || !env->DirExists(host))
    return NotFound(what + ": the folder " + std::string(folder) + " does not exist");

  std::vector<std::string> names;
  Status st = env->ListDir(host, &names);
  if (!st.ok()) return Reword(st, what, {{host, std::string(folder)}});
  // Gives a fixed order whatever order the listing came in, so the failure reported as the first
  // is the same from run to run.
  std::sort(names.begin(), names.end());
  // A table's .dbf goes before its index and memo files, and they stay if
  // it does: a cut or refused delete never leaves a table that cannot open.
  auto is_table = [](const std::string& n) { return platform::EqualsIgnoreCase(platform::Extension(n), ".dbf"); };
  // Being stable, the partition keeps the sorted order within the tables and within the other
  // files.
  std::stable_partition(names.begin(), names.end(), is_table);
  std::vector<std::string> kept_tables;  // base names whose .dbf stayed
  const char sep = resolver_.drives().native() ? '\\' : '/';
  Status first;
  for (const std::string& n : names) {
    if (!MatchesPattern(name_pattern, n)) continue;
    std::string file = host;
    // A root path may already end in a separator, and a second one is not wanted.
    if (file.empty() || (file.back() != '/' && file.back() != '\\')) file += sep;
    file += n;
    if (!env->FileExists(file)) continue;  // folders are never deleted
    const std::string base = platform::StripExtension(n);
    // If pass.dbf could not be removed, pass.cdx and PASS.fpt are skipped. This relies on the
    // tables coming first in names, and it covers only tables that matched the pattern themselves.
    if (!is_table(n) && std::any_of(kept_tables.begin(), kept_tables.end(), [&](const std::string& k) {
          return platform::EqualsIgnoreCase(k, base);
        }))
      continue;
    st = env->RemoveFile(file);
    if (st.ok()) {
      if (deleted) ++*deleted;
    } else {
      // Noted before the test below, so that a table refused after an earlier failure still
      // protects its companion files.
      if (is_table(n)) kept_tables.push_back(base);
      if (!first.ok()) continue;
      std::string shown = ShownJoin(folder, n);
      first = Reword(st, "cannot delete " + shown, {{file, shown}});
    }
  }
  // Still OK when nothing matched or every removal succeeded. On an error, *deleted nevertheless
  // counts the files that did go.
  return first;
}

}  // namespace store
