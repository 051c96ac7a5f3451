/*
 * Holds the parts of Env and File that need no operating system call of their own: fallback
 * answers for optional operations, path and name helpers, and whole-file operations. The
 * whole-file functions work only through the virtual Env and File calls, so they behave alike on
 * disk and on a test file system. Errors come back as a Status, and the first failure ends the
 * operation. The path helpers only handle text and never look at the disk, except
 * FindIgnoringCase, which lists a folder.
 */
#include "platform/env.h"

#include <algorithm>

namespace platform {

Status Env::RemoveDir(const std::string& path) { return Unsupported("cannot remove the folder " + path + " here"); }

Result<uint64_t> Env::FreeSpace(const std::string& path) {
  return Unsupported("the free space of the disk of " + path + " cannot be told here");
}

// Turns a short read, which ReadAt counts as success, into an error. With offset 100, n 32 and 10
// bytes got, the message says the file ends at byte 110 and data was expected up to 132.
Status File::ReadExactly(uint64_t offset, void* buf, size_t n) {
  size_t got = 0;
  RETURN_IF_ERROR(ReadAt(offset, buf, n, &got));
  if (got != n)
    return Corrupt(path() + ": file ends at byte " + std::to_string(offset + got) +
                   ", expected data up to byte " + std::to_string(offset + n));
  return Status::OK();
}

namespace {
bool IsSep(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}
}  // namespace

// Here i stops just past the last separator: "a/b" gives "a", "/x" keeps its root "/", and a bare
// "x" gives "".
std::string DirName(const std::string& path) {
  size_t i = path.size();
  while (i > 0 && !IsSep(path[i - 1])) --i;
  if (i == 0) return "";
  if (i == 1) return path.substr(0, 1);
  return path.substr(0, i - 1);
}

std::string BaseName(const std::string& path) {
  size_t i = path.size();
  while (i > 0 && !IsSep(path[i - 1])) --i;
  return path.substr(i);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (IsSep(dir.back())) return dir + name;
  return dir + "/" + name;
}

std::string Extension(const std::string& path) {
  std::string base = BaseName(path);
  size_t dot = base.rfind('.');
  // A leading dot belongs to the name, so ".profile" has no extension, while "a.tar.gz" gives
  // ".gz".
  if (dot == std::string::npos || dot == 0) return "";
  return base.substr(dot);
}

std::string StripExtension(const std::string& path) {
  std::string ext = Extension(path);
  return path.substr(0, path.size() - ext.size());
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

Result<std::string> FindIgnoringCase(Env* env, const std::string& path) {
  if (env->FileExists(path) || env->DirExists(path)) return path;
  std::string dir = DirName(path);
  std::string base = BaseName(path);
  std::vector<std::string> names;
  Status st = env->ListDir(dir.empty() ? "." : dir, &names);
  // A folder that cannot be listed is reported as a missing file too, whatever the cause.
  if (!st.ok()) return NotFound("file does not exist: " + path);
  std::sort(names.begin(), names.end());  // deterministic when several match
  for (const std::string& n : names) {
    if (EqualsIgnoreCase(n, base)) return dir.empty() ? n : JoinPath(dir, n);
  }
  return NotFound("file does not exist: " + path);
}

Status ReadFileToString(Env* env, const std::string& path, std::string* data) {
  std::unique_ptr<File> f;
  RETURN_IF_ERROR(env->OpenFile(path, Access::kRead, Share::kShared, &f));
  uint64_t size = 0;
  RETURN_IF_ERROR(f->Size(&size));
  data->assign(size, '\0');
  return f->ReadExactly(0, data->data(), data->size());
}

Status CopyContents(File* from, File* to, size_t chunk) {
  std::vector<char> buf(chunk);
  uint64_t offset = 0;
  for (;;) {
    size_t got = 0;
    RETURN_IF_ERROR(from->ReadAt(offset, buf.data(), buf.size(), &got));
    // Needed when the size is a multiple of the chunk: the last full read does not show the end,
    // and the next one gets 0 bytes.
    if (got == 0) break;
    RETURN_IF_ERROR(to->WriteAt(offset, buf.data(), got));
    offset += got;
    if (got < buf.size()) break;
  }
  return Status::OK();
}

Status WriteFileAtomically(Env* env, const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp~";
  {
    std::unique_ptr<File> f;
    RETURN_IF_ERROR(env->CreateFile(tmp, &f));
    Status st = f->WriteAt(0, data.data(), data.size());
    if (st.ok()) st = f->Sync();
    if (!st.ok()) {
      // The file is closed before its removal, as some systems refuse to delete an open file.
      f.reset();
      env->RemoveFile(tmp).IgnoreError();
      return st;
    }
  }
  Status st = env->RenameFile(tmp, path);
  if (!st.ok()) {
    env->RemoveFile(tmp).IgnoreError();
    return st;
  }
  // Makes the rename itself durable. A failure here is returned although the new contents are
  // already in place.
  return env->SyncDir(DirName(path));
}

}  // namespace platform
