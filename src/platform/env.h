// Env: the seam between the tool and the operating system's files.
//
// Everything that touches a file goes through an Env, so that tests can run
// on a memory file system and inject an I/O error or a crash at any write,
// flush or rename (see mem_env.h and fault_env.h).
//
// Paths are host paths (UTF-8). Share modes follow the desktop model: a file
// opened kExclusive keeps every other opener out, and cannot be opened while
// anybody else has it open; kShared opens coexist. On Windows this is the
// share mode of the open call; on POSIX an flock() on the descriptor.
//
// Thread safety: an Env may be used from one thread at a time; File objects
// likewise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace platform {

enum class Share { kShared, kExclusive };
enum class Access { kRead, kReadWrite };

class File {
 public:
  virtual ~File() = default;
  // Reads up to n bytes at offset; *got < n only at end of file.
  virtual Status ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) = 0;
  virtual Status WriteAt(uint64_t offset, const void* buf, size_t n) = 0;
  virtual Status Size(uint64_t* size) = 0;
  virtual Status Truncate(uint64_t size) = 0;
  // Makes written data durable.
  virtual Status Sync() = 0;
  // Exclusive byte-range lock, not waiting: kLocked when another opener
  // holds an overlapping range. Ranges may lie beyond the end of the file.
  virtual Status Lock(uint64_t offset, uint64_t length) = 0;
  virtual Status Unlock(uint64_t offset, uint64_t length) = 0;
  virtual const std::string& path() const = 0;

  // Reads exactly n bytes or fails with kCorrupt naming the file.
  Status ReadExactly(uint64_t offset, void* buf, size_t n);
};

class Env {
 public:
  virtual ~Env() = default;

  // The operating system's file system.
  static Env* Default();

  // Opens an existing file. Fails with kNotFound when it does not exist and
  // with kInUse when the share mode conflicts with another opener.
  virtual Status OpenFile(const std::string& path, Access access, Share share,
                          std::unique_ptr<File>* out) = 0;
  // Creates a file (truncating an existing one), opened read-write and
  // exclusively.
  virtual Status CreateFile(const std::string& path, std::unique_ptr<File>* out) = 0;

  virtual bool FileExists(const std::string& path) = 0;
  virtual bool DirExists(const std::string& path) = 0;
  // Names (not paths) of the entries of a folder, files and folders alike.
  virtual Status ListDir(const std::string& dir, std::vector<std::string>* names) = 0;
  // Makes one folder; its parent must exist.
  virtual Status MakeDir(const std::string& path) = 0;
  // Removes one empty folder. An Env that cannot says kUnsupported.
  virtual Status RemoveDir(const std::string& path);
  virtual Status RemoveFile(const std::string& path) = 0;
  // Renames atomically, replacing `to` if it exists. Fails with kInUse when
  // the operating system refuses because another program holds `to` open.
  virtual Status RenameFile(const std::string& from, const std::string& to) = 0;
  // Makes the folder's entries (creations, renames, removals) durable.
  virtual Status SyncDir(const std::string& dir) = 0;
  // Whether two threads may each work on a file of their own at once. An
  // Env that keeps shared state unguarded (in memory, counting faults)
  // says no, and its callers stay on one thread.
  virtual bool ConcurrentFiles() const { return false; }
  // Bytes this program may still write on the disk that holds `path` (a
  // file or a folder), quotas counted. kUnsupported where it cannot be told.
  virtual Result<uint64_t> FreeSpace(const std::string& path);
};

// Path helpers for host paths ('/' separated, '\\' accepted on Windows).
std::string DirName(const std::string& path);
std::string BaseName(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);
// Extension with its dot, as written ("ub_pay.DBF" -> ".DBF"); "" if none.
std::string Extension(const std::string& path);
std::string StripExtension(const std::string& path);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// Names in upper or lower case, ASCII letters only (a table's own text
// goes through its code page instead).
std::string AsciiUpper(std::string_view s);
std::string AsciiLower(std::string_view s);
char AsciiUpper(char c);
char AsciiLower(char c);

// Installations are copied from Windows, where names ignore case: returns
// `path` if it exists, else the entry of its folder whose name matches
// ignoring case, else NotFound. Only the last component is looked up.
Result<std::string> FindIgnoringCase(Env* env, const std::string& path);

// Reads a whole (small) file.
Status ReadFileToString(Env* env, const std::string& path, std::string* data);
// Copies `from` from its start to its end into `to` at the same offsets,
// `chunk` bytes at a time; syncs nothing.
Status CopyContents(File* from, File* to, size_t chunk = 64 * 1024);
// Writes a whole file through a temporary sibling, synced, then renamed into
// place, so a failure never leaves a half-written target.
Status WriteFileAtomically(Env* env, const std::string& path, const std::string& data);

}  // namespace platform
