/*
 * Saves the local files an upgrade run may change and puts them back later. MakeRestorePoint
 * copies them before the steps and writes a JSON manifest last, so a folder without one is an
 * unfinished making. RecordRunEnd adds the state each file has after the run, and Restorer
 * compares the disk with both states to tell what to put back from what is back already or was
 * changed since. The pass table, which holds the recorded version, must stay the last table of the
 * manifest, as the restore finds it by that place.
 */
#include "qckstart/restore_point.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/local_time.h"
#include "platform/thread_task.h"
#include "qckstart/ladder.h"
#include "qckstart/layout_check.h"
#include "qckstart/offer.h"
#include "store/control_tables.h"
#include "store/files.h"
#include "xbase/dbf/swap.h"
#include "xbase/session.h"

namespace qckstart {

using platform::Access;
using platform::Env;
using platform::ErrorCode;
using platform::Result;
using platform::Share;
using platform::Status;
using Json = nlohmann::ordered_json;

namespace {

// The most bytes one read takes, 1 MiB. Each running job of RunFileJobs has a buffer of up to this
// size.
constexpr size_t kChunk = 1 << 20;
constexpr uint64_t kFnvOffset = 1469598103934665603ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// FNV-1a over the bytes (restore points of older builds), or over
// little-endian 8-byte words with the last bytes one by one: as sure a
// sign of a change, and eight times faster on the big tables.
class Hasher {
 public:
  explicit Hasher(HashKind kind) : kind_(kind) {}
  // Takes the data in pieces of any length. In word mode up to 7 bytes that fill no word wait in
  // pending_ for the next call, so the hash does not depend on where the reads split the file: 5
  // bytes and then 10 give one word of 5 + 3 and 7 held bytes, the same as 15 at once.
  void Add(const char* p, size_t n) {
    if (kind_ == HashKind::kBytes) {
      Bytes(reinterpret_cast<const unsigned char*>(p), n);
      return;
    }
    // Completes a word begun by an earlier call; with nothing held, whole words are taken straight
    // from p.
    while (n > 0 && held_ > 0 && held_ < 8) {
      pending_[held_++] = static_cast<unsigned char>(*p++);
      --n;
    }
    if (held_ == 8) {
      Word(pending_);
      held_ = 0;
    }
    for (; n >= 8; p += 8, n -= 8) Word(reinterpret_cast<const unsigned char*>(p));
    // Fewer than 8 bytes are left, and if there are any, pending_ is empty here, so held_ is below
    // 8 whenever Add returns.
    for (; n > 0; --n) pending_[held_++] = static_cast<unsigned char>(*p++);
  }
  // Mixes in the held bytes one at a time, not as a padded word. In byte mode none are ever held
  // and the hash is returned as it stands.
  uint64_t Final() {
    Bytes(pending_, held_);
    held_ = 0;
    return h_;
  }

 private:
  void Bytes(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      h_ ^= p[i];
      h_ *= kFnvPrime;
    }
  }
  void Word(const unsigned char* p) {
    uint64_t w = 0;
    // Goes from the last byte down, so p[0] ends up lowest whatever the byte order of the machine,
    // and p needs no alignment.
    for (int i = 7; i >= 0; --i) w = w << 8 | p[i];
    h_ ^= w;
    h_ *= kFnvPrime;
  }

  HashKind kind_;
  uint64_t h_ = kFnvOffset;
  unsigned char pending_[8] = {};
  size_t held_ = 0;
};

// The size and hash of a host file, or not present.
Result<FileState> StateOf(Env* env, const std::string& host, HashKind kind) {
  FileState s;
  // A missing file is a state of its own and no error, so that Look can match a file that was not
  // there before or after the run.
  if (!env->FileExists(host)) return s;
  std::unique_ptr<platform::File> f;
  RETURN_IF_ERROR(env->OpenFile(host, Access::kRead, Share::kShared, &f));
  RETURN_IF_ERROR(f->Size(&s.size));
  s.present = true;
  Hasher hash(kind);
  std::string buf(static_cast<size_t>(std::min<uint64_t>(s.size, kChunk)), '\0');
  for (uint64_t at = 0; at < s.size;) {
    size_t got = 0;
    RETURN_IF_ERROR(f->ReadAt(at, buf.data(), buf.size(), &got));
    // Without this, a file cut shorter while it is read would keep the loop going for ever, as
    // `at` could not reach the size noted.
    if (got == 0) return platform::Corrupt(host + " ended before its size while it was read");
    hash.Add(buf.data(), got);
    at += got;
  }
  s.hash = hash.Final();
  return s;
}

// Copies `from` into a new file `to`, synced; *state is what was copied.
Status CopyHashed(Env* env, const std::string& from, const std::string& to, HashKind kind, FileState* state) {
  std::unique_ptr<platform::File> in, out;
  RETURN_IF_ERROR(env->OpenFile(from, Access::kRead, Share::kShared, &in));
  RETURN_IF_ERROR(env->CreateFile(to, &out));
  uint64_t size = 0;
  RETURN_IF_ERROR(in->Size(&size));
  FileState s;
  s.present = true;
  Hasher hash(kind);
  // The loop ends on a read of 0 bytes and not at `size`, so the buffer has at least one byte even
  // for an empty file.
  std::string buf(static_cast<size_t>(std::clamp<uint64_t>(size, 1, kChunk)), '\0');
  for (;;) {
    size_t got = 0;
    RETURN_IF_ERROR(in->ReadAt(s.size, buf.data(), buf.size(), &got));
    if (got == 0) break;
    RETURN_IF_ERROR(out->WriteAt(s.size, buf.data(), got));
    // Size and hash are taken from the very bytes written, so *state describes the copy even if
    // the source changes meanwhile.
    hash.Add(buf.data(), got);
    s.size += got;
  }
  // The copy is synced before a caller can name it in a manifest or swap it in; *state is set only
  // after that.
  RETURN_IF_ERROR(out->Sync());
  s.hash = hash.Final();
  *state = s;
  return Status::OK();
}

std::string Hex(uint64_t v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s(16, '0');
  // Fills the digits from the right and keeps leading zeros, as FromHex demands all 16: 255 gives
  // 00000000000000ff.
  for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = kDigits[v & 15];
  return s;
}

Result<uint64_t> FromHex(const std::string& s) {
  // Sixteen digits of four bits fill the 64 bits exactly, so the shift below loses nothing. Only
  // the lower-case digits Hex writes are accepted.
  if (s.size() != 16) return platform::Corrupt("a hash of 16 hexadecimal digits is expected, not \"" + s + "\"");
  uint64_t v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return platform::Corrupt("\"" + s + "\" is no hash");
    v = v << 4 | static_cast<uint64_t>(d);
  }
  return v;
}

// The hash is stored under the name of its kind, so a value of the other kind is not found under
// the key looked up, instead of being compared wrongly.
const char* HashKey(HashKind kind) { return kind == HashKind::kBytes ? "fnv1a" : "fnv1a_w8"; }

Json StateJson(const FileState& s, HashKind kind) {
  if (!s.present) return Json{{"present", false}};
  return Json{{"present", true}, {"size", s.size}, {HashKey(kind), Hex(s.hash)}};
}

// A missing key or a wrong type throws a Json exception here and in FileFrom. Both must be called
// inside the try of DecodeManifest, which turns it into a Corrupt status.
Result<FileState> StateFrom(const Json& j, HashKind kind) {
  FileState s;
  s.present = j.at("present").get<bool>();
  if (!s.present) return s;
  s.size = j.at("size").get<uint64_t>();
  ASSIGN_OR_RETURN(s.hash, FromHex(j.at(HashKey(kind)).get<std::string>()));
  return s;
}

Json FileJson(const SavedFile& f, bool ended, HashKind kind) {
  Json j{{"name", f.name}, {"as_found", f.as_found}, {"copy", f.copy}, {"before", StateJson(f.before, kind)}};
  // Until the run has ended there is no state after it, so the key is left out; FileFrom asks for
  // it under the same condition.
  if (ended) j["after"] = StateJson(f.after, kind);
  return j;
}

Result<SavedFile> FileFrom(const Json& j, bool ended, HashKind kind) {
  SavedFile f;
  f.name = j.at("name").get<std::string>();
  f.as_found = j.at("as_found").get<std::string>();
  f.copy = j.at("copy").get<std::string>();
  ASSIGN_OR_RETURN(f.before, StateFrom(j.at("before"), kind));
  if (ended) {
    ASSIGN_OR_RETURN(f.after, StateFrom(j.at("after"), kind));
  }
  return f;
}

std::string Stamp(const char* format) {
  const std::tm tm = platform::LocalTimeNow();
  // strftime leaves the buffer undefined when the text does not fit. The two formats used here
  // need 16 and 20 bytes with the ending zero; a longer one may need more room.
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

std::string Lower(std::string_view s) { return platform::AsciiLower(s); }

std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "003-ub_pay" from the 3rd name "c:\kelmodules\ub\data\ub_pay".
std::string Numbered(size_t n, const std::string& name) {
  // Three digits keep a listing in order up to 999; larger numbers are written whole. In a name
  // without a backslash, npos + 1 is 0 and the whole name is used.
  std::string number = std::to_string(n);
  if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
  return number + "-" + Lower(name.substr(name.find_last_of('\\') + 1));
}

// "c:\kelmodules\ub\data\ub_pay" from "c:\kelmodules\ub\data\ub_pay.dbf".
std::string WithoutDbf(std::string name) {
  if (name.size() > 4 && platform::EqualsIgnoreCase(name.substr(name.size() - 4), ".dbf")) name.resize(name.size() - 4);
  return name;
}

// Removes a folder with every file and folder in it; what cannot be
// removed is said by the first failure.
Status RemoveTree(Env* env, const std::string& host) {
  std::vector<std::string> names;
  RETURN_IF_ERROR(env->ListDir(host, &names));
  Status first;
  for (const std::string& n : names) {
    const std::string p = platform::JoinPath(host, n);
    Status st = env->DirExists(p) ? RemoveTree(env, p) : env->RemoveFile(p);
    // Goes on after a failure so that as much as possible is removed. The folder itself then
    // stays, since it still has something in it.
    if (!st.ok() && first.ok()) first = st;
  }
  RETURN_IF_ERROR(first);
  return env->RemoveDir(host);
}

// Each folder of `path` from the first that is missing down, as the tool
// names them.
Result<std::vector<std::string>> MissingFolders(const store::Workstation& ws, std::string_view path) {
  ASSIGN_OR_RETURN(store::Resolution r, ws.resolver().ResolveLevels(path));
  std::vector<std::string> out;
  // Parts before r.existing are there already. For c:\kel\a\b with only c:\kel there, this gives
  // c:\kel\a and then c:\kel\a\b, the outer folder first.
  for (size_t i = r.existing; i < r.path.parts.size(); ++i) {
    store::WinPath p = r.path;
    p.parts.resize(i + 1);
    out.push_back(p.ToString());
  }
  return out;
}

// The restore point's folders below upgradeit\restore, by name (which is
// the time they were made).
Result<std::vector<std::string>> Points(const store::Workstation& ws, std::string* host) {
  // *host is set before the folder is looked for, so callers can join names to it. Without a
  // restore folder the list is empty, which is no error.
  ASSIGN_OR_RETURN(*host, ws.HostPath(ws.Local(kRestoreFolder)));
  std::vector<std::string> names;
  if (!ws.env()->DirExists(*host)) return names;
  RETURN_IF_ERROR(ws.env()->ListDir(*host, &names));
  std::erase_if(names, [&](const std::string& n) { return !ws.env()->DirExists(platform::JoinPath(*host, n)); });
  // The time stamp has fixed widths from year to second, so the order by text is the order by
  // time, and a name with a number added comes after the plain one.
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps `made` and the newest complete restore point before it; removes
// the rest. Says what it could not remove.
std::string Prune(const store::Workstation& ws, const std::string& made) {
  std::string root;
  auto names = Points(ws, &root);
  // Trouble with older points is handed back as text and not as a failure: the new point is
  // complete by now, and the run need not stop for it.
  if (!names.ok()) return names.status().message();
  bool kept_other = false;
  std::string why;
  for (auto it = names->rbegin(); it != names->rend(); ++it) {
    const std::string host = platform::JoinPath(root, *it);
    // Passed over before the look for a manifest, so that `made` does not use up the one place
    // kept for an older point.
    if (*it == made) continue;
    // A folder without a manifest is never kept, however new it is, since nothing could be
    // restored from it.
    const bool complete = ws.env()->FileExists(platform::JoinPath(host, kManifestName));
    if (complete && !kept_other) {
      kept_other = true;
      continue;
    }
    Status st = RemoveTree(ws.env(), host);
    if (!st.ok() && why.empty()) why = st.message();
  }
  return why;
}

Status WriteManifest(const store::Workstation& ws, const RestoreManifest& m) {
  // The write is atomic because the second one, after the run, replaces the only record of what
  // was saved.
  ASSIGN_OR_RETURN(std::string host, ws.HostPath(m.folder + "\\" + kManifestName));
  return platform::WriteFileAtomically(ws.env(), host, EncodeManifest(m));
}

// One file into the restore point: its state, and its copy when it is there.
// Files are copied and hashed several at once where the Env allows: the
// big tables then share the time. The first failure in their order is the
// one said.
using FileJobs = std::vector<std::function<Status()>>;
Status RunFileJobs(Env* env, const FileJobs& jobs) {
  constexpr size_t kAtOnce = 4;
  std::vector<std::future<Status>> done(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    // Waiting for the job four places back bounds the number running at once to four: job i = 4
    // starts only when job 0 has ended, job 5 when job 1 has.
    if (i >= kAtOnce) done[i - kAtOnce].wait();
    done[i] = platform::StartOnThread(env->ConcurrentFiles(), jobs[i]);
    // The result of a job run in line is wrapped in a ready future, so the wait above and the
    // collecting below treat both kinds alike.
    if (!done[i].valid()) {  // no thread: in line
      Status st = jobs[i]();
      std::promise<Status> p;
      p.set_value(st);
      done[i] = p.get_future();
      if (!st.ok()) break;  // in line, nothing after it is begun
    }
  }
  Status first;
  // Every job begun is waited for, even after a failure, because the jobs write through pointers
  // into the caller's manifest and must not outlive it. Jobs never begun have no valid future and
  // are passed over.
  for (std::future<Status>& f : done) {
    if (!f.valid()) continue;
    Status st = f.get();
    if (first.ok() && !st.ok()) first = st;
  }
  return first;
}

// The copy of f, where it is there, as a job of RunFileJobs.
Status Save(const store::Workstation& ws, const std::string& folder_host, const std::string& copy_name,
            HashKind kind, SavedFile* f, FileJobs* jobs) {
  // Only looks the file up and queues the copying; f->before is filled when RunFileJobs runs the
  // job. A file that is not there gets no job and stays recorded as not present, with no copy
  // name.
  ASSIGN_OR_RETURN(std::string host, ws.HostPath(f->name));
  if (!ws.env()->FileExists(host)) return Status::OK();
  // The name on the host is kept beside the tool's own name, so that Restorer::Host can bring a
  // deleted file back under the same spelling.
  f->as_found = platform::BaseName(host);
  f->copy = copy_name;
  // The job keeps the pointer f, so the vector that holds *f must not grow or be moved until the
  // jobs have run.
  jobs->push_back([env = ws.env(), host, to = platform::JoinPath(folder_host, copy_name), kind, f] {
    return CopyHashed(env, host, to, kind, &f->before).WithContext("cannot copy " + f->name);
  });
  return Status::OK();
}

}  // namespace

std::string EncodeManifest(const RestoreManifest& m) {
  Json j;
  // DecodeManifest compares this text exactly, so changing it makes every restore point already on
  // a disk unreadable.
  j["kind"] = "upgradeit restore point 1";
  j["folder"] = m.folder;
  j["made"] = m.made;
  j["label_before"] = m.label_before;
  j["labels"] = m.labels;
  if (m.hash == HashKind::kWords) j["hash"] = HashKey(m.hash);
  Json tables = Json::array();
  for (const SavedTable& t : m.tables) {
    Json files = Json::array();
    for (const SavedFile& f : t.files) files.push_back(FileJson(f, m.ended, m.hash));
    tables.push_back({{"name", t.name}, {"files", files}});
  }
  j["tables"] = tables;
  Json files = Json::array();
  for (const SavedFile& f : m.files) files.push_back(FileJson(f, m.ended, m.hash));
  j["files"] = files;
  j["folders"] = m.folders;
  Json shared = Json::array();
  for (const SharedChange& c : m.shared) shared.push_back({{"step", c.step}, {"name", c.name}, {"what", c.what}});
  j["shared_changes"] = shared;
  j["ended"] = m.ended;
  // These two come from RecordRunEnd and so appear under the same condition as the `after` of each
  // file.
  if (m.ended) {
    j["label_after"] = m.label_after;
    j["begun"] = m.begun;
  }
  return j.dump(2) + "\n";
}

Result<RestoreManifest> DecodeManifest(const std::string& text) {
  // Bad syntax comes back as a discarded value, as exceptions are turned off for the parse.
  // Missing keys and wrong types still throw, from at() and get(), and are caught below.
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return platform::Corrupt("the manifest is not JSON");
  RestoreManifest m;
  try {
    if (j.at("kind").get<std::string>() != "upgradeit restore point 1")
      return platform::Corrupt("the manifest is of another kind");
    m.folder = j.at("folder").get<std::string>();
    m.made = j.at("made").get<std::string>();
    m.label_before = j.at("label_before").get<std::string>();
    m.labels = j.at("labels").get<std::vector<std::string>>();
    // `ended` and the hash kind must be known before the first file is read, since they decide
    // which keys FileFrom looks for.
    m.ended = j.at("ended").get<bool>();
    // Without a word on it, the hash is that of the first builds.
    m.hash = HashKind::kBytes;
    if (j.contains("hash")) {
      // An unknown hash is refused here and not taken for kBytes, whose values could never match
      // it.
      if (j.at("hash").get<std::string>() != HashKey(HashKind::kWords))
        return platform::Corrupt("the manifest's files are hashed in a way this build does not know");
      m.hash = HashKind::kWords;
    }
    for (const Json& t : j.at("tables")) {
      SavedTable table;
      table.name = t.at("name").get<std::string>();
      for (const Json& f : t.at("files")) {
        ASSIGN_OR_RETURN(SavedFile file, FileFrom(f, m.ended, m.hash));
        table.files.push_back(std::move(file));
      }
      m.tables.push_back(std::move(table));
    }
    for (const Json& f : j.at("files")) {
      ASSIGN_OR_RETURN(SavedFile file, FileFrom(f, m.ended, m.hash));
      m.files.push_back(std::move(file));
    }
    m.folders = j.at("folders").get<std::vector<std::string>>();
    for (const Json& c : j.at("shared_changes"))
      m.shared.push_back({c.at("step").get<std::string>(), c.at("name").get<std::string>(),
                          c.at("what").get<std::string>()});
    if (m.ended) {
      m.label_after = j.at("label_after").get<std::string>();
      m.begun = j.at("begun").get<std::vector<std::string>>();
    }
  } catch (const Json::exception& e) {
    return platform::Corrupt(std::string("the manifest lacks what it must say: ") + e.what());
  }
  return m;
}

// Lists what the steps may touch, copies it, writes the manifest and only then prunes older
// points. With no step above `stored` it returns OK and leaves *out untouched, which BeforeSteps
// tells by the empty folder name. A failure to prune does not fail the call; its text goes to
// *unpruned, which is empty when all went well.
Status MakeRestorePoint(const store::Workstation& ws, const StepRegistry& steps, std::string_view stored,
                        RestoreManifest* out, std::string* unpruned) {
  const Ladder& ladder = Ladder::Get();
  const size_t first = ladder.FirstAbove(stored);
  if (first == ladder.size()) return Status::OK();
  RestoreManifest m;
  m.label_before = std::string(TrimBlanks(stored));
  for (size_t i = first; i < ladder.size(); ++i) m.labels.push_back(ladder[i].label);
  const Layout layout = LayoutOfRun(ws, steps, stored);
  m.shared = layout.shared_changes;

  // Every local table a step changes, `pass` last; every local file a step
  // writes or deletes, and kel.exe.
  std::set<std::string> seen;
  const std::string pass = store::ControlTablePath(ws, store::ControlTable::kPass);
  // The key of pass is taken before the loop over the layout, so that the loop does not add it in
  // the middle; add_table(pass) then puts it at the end.
  seen.insert(LayoutKey(ws, store::TableFile(pass)));
  auto add_table = [&](const std::string& name) {
    SavedTable t;
    t.name = WithoutDbf(name);
    // All three names are listed even where a table has no index or memo file. The missing one is
    // recorded as not present, and a restore then removes it if the run created it.
    for (const char* ext : {".dbf", ".cdx", ".fpt"}) t.files.push_back({t.name + ext, "", "", {}, {}});
    m.tables.push_back(std::move(t));
  };
  // Shared tables are not copied, as a restore of one workstation cannot take them back. Their
  // changes are kept in m.shared, from which RefuseShared decides.
  for (const auto& [key, t] : layout.tables)
    if (t.changed && !t.shared && seen.insert(key).second) add_table(t.name);
  add_table(pass);
  auto add_file = [&](const std::string& name) {
    // A file that one step writes and another deletes, or that two patterns match, is listed once.
    if (seen.insert(LayoutKey(ws, name)).second) m.files.push_back({name, "", "", {}, {}});
  };
  for (const auto& [key, f] : layout.files)
    if (!f.shared) add_file(f.name);
  // Deletions are patterns, so they are matched against the disk now, while the files are still
  // there. The pattern c:\kel\*.tmp is cut into the folder c:\kel and *.tmp; a folder that does
  // not exist has nothing to lose and is skipped.
  for (const LaidDeletion& d : layout.deletions) {
    if (d.shared) continue;
    const size_t cut = d.pattern.find_last_of('\\');
    const std::string folder = d.pattern.substr(0, cut);
    ASSIGN_OR_RETURN(std::string host, ws.HostPath(folder));
    std::vector<std::string> names;
    if (!ws.env()->DirExists(host)) continue;
    RETURN_IF_ERROR(ws.env()->ListDir(host, &names));
    // Sorted so that the numbers in the names of the copies do not depend on the order in which
    // the host lists files.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names)
      if (store::MatchesPattern(d.pattern.substr(cut + 1), n) && !ws.env()->DirExists(platform::JoinPath(host, n)))
        add_file(folder + "\\" + n);
  }
  add_file(ws.Local(kMainProgram));
  std::set<std::string> folders;
  for (const auto& [key, f] : layout.folders) {
    if (f.shared) continue;
    // Asked before the run, since afterwards a folder the run made could not be told from an old
    // one. Two new folders may share a missing parent, which the key set records once.
    ASSIGN_OR_RETURN(std::vector<std::string> missing, MissingFolders(ws, f.name));
    for (const std::string& d : missing)
      if (folders.insert(LayoutKey(ws, d)).second) m.folders.push_back(d);
  }

  // The folder, named after the time; a second in the same second gets a
  // number.
  const std::string base = ws.Local(std::string(kRestoreFolder) + "\\" + Stamp("%Y%m%d-%H%M%S"));
  std::string folder = base;
  for (int n = 2;; ++n) {
    auto there = ws.files().DirExists(folder);
    if (!there.ok()) return there.status();
    if (!*there) break;
    folder = base + "-" + std::to_string(n);
  }
  m.folder = folder;
  m.made = Stamp("%Y-%m-%d %H:%M:%S");
  RETURN_IF_ERROR(ws.files().MakeFolder(folder));
  ASSIGN_OR_RETURN(std::string folder_host, ws.HostPath(folder));
  // Any failure on the way comes back through this one result, so the half-made folder is cleaned
  // up in one place.
  auto made = [&]() -> Status {
    size_t n = 0;
    FileJobs jobs;
    for (SavedTable& t : m.tables) {
      // A rewrite an earlier run left unfinished is finished first, so that
      // the copy is of a whole table.
      ASSIGN_OR_RETURN(std::string dbf, ws.HostTable(t.name));
      // The journal alone is reason enough, as a swap cut short may have left it beside a .dbf
      // that is missing. Recovery runs before Save looks for the files and before any copying job
      // starts.
      if (ws.env()->FileExists(dbf) || ws.env()->FileExists(platform::StripExtension(dbf) + ".journal~"))
        RETURN_IF_ERROR(xbase::RecoverSwap(ws.env(), dbf));
      // "003-ub_pay.dbf" with "003-ub_pay.cdx": a table a person can open.
      const std::string stem = Numbered(++n, t.name);
      for (SavedFile& f : t.files)
        RETURN_IF_ERROR(Save(ws, folder_host, stem + Lower(platform::Extension(f.name)), m.hash, &f, &jobs));
    }
    // n goes on from the tables, so no two numbers are the same and files with equal names from
    // different folders do not collide.
    for (SavedFile& f : m.files) RETURN_IF_ERROR(Save(ws, folder_host, Numbered(++n, f.name), m.hash, &f, &jobs));
    RETURN_IF_ERROR(RunFileJobs(ws.env(), jobs));
    // The manifest comes after the copies and their folder entries are synced, because its
    // presence is taken to mean that every copy it names is complete.
    RETURN_IF_ERROR(ws.env()->SyncDir(folder_host));
    return WriteManifest(ws, m);
  };
  Status st = made();
  if (!st.ok()) {
    // The failure of the making is the one reported. Whatever cannot be removed has no manifest,
    // so NewestRestorePoint passes over it and a later Prune tries again.
    RemoveTree(ws.env(), folder_host).IgnoreError();
    return st;
  }
  // Older points go only once the new one has its manifest, so a failed making costs none of them.
  const std::string why = Prune(ws, platform::BaseName(folder_host));
  if (unpruned != nullptr) *unpruned = why;
  *out = std::move(m);
  return Status::OK();
}

Status RecordRunEnd(const store::Workstation& ws, const RunReport& report, RestoreManifest* m) {
  const std::string pass = store::ControlTablePath(ws, store::ControlTable::kPass);
  // Without the label reached nothing tells which steps began.
  Result<std::string> label = RecordOneText(ws, pass, "version");
  if (!label.ok()) return label.status().WithContext("cannot tell the version the run reached");
  m->label_after = *label;
  m->begun.clear();
  // A step has begun if its label is not above the version reached, or if the run stopped in it,
  // when it may have changed data without recording its label. With labels A, B and C, version A
  // reached and a stop at B, begun holds A and B.
  for (const std::string& l : m->labels)
    if (!LabelBelow(m->label_after, l) || (report.stopped && l == report.stopped_at)) m->begun.push_back(l);
  FileJobs jobs;
  auto state = [&](SavedFile* f) -> Status {
    ASSIGN_OR_RETURN(std::string host, ws.HostPath(f->name));
    // The job writes through f into *m, whose vectors must stay as they are until RunFileJobs
    // returns. A file the run deleted gives a state that is not present, not a failure.
    jobs.push_back([env = ws.env(), host, kind = m->hash, f]() -> Status {
      ASSIGN_OR_RETURN(f->after, StateOf(env, host, kind));
      return Status::OK();
    });
    return Status::OK();
  };
  for (SavedTable& t : m->tables)
    for (SavedFile& f : t.files) RETURN_IF_ERROR(state(&f));
  for (SavedFile& f : m->files) RETURN_IF_ERROR(state(&f));
  RETURN_IF_ERROR(RunFileJobs(ws.env(), jobs));
  // Set only when every state is in. If the write then fails, the manifest on the disk still says
  // the run has not ended, and a restore refuses it.
  m->ended = true;
  return WriteManifest(ws, *m);
}

Result<RestoreManifest> NewestRestorePoint(const store::Workstation& ws) {
  std::string root;
  ASSIGN_OR_RETURN(std::vector<std::string> names, Points(ws, &root));
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    const std::string manifest = platform::JoinPath(platform::JoinPath(root, *it), kManifestName);
    if (!ws.env()->FileExists(manifest)) continue;  // a making that was stopped
    std::string text;
    // A newest manifest that cannot be read is an error; falling back to an older point would take
    // back more than the last run.
    RETURN_IF_ERROR(platform::ReadFileToString(ws.env(), manifest, &text));
    ASSIGN_OR_RETURN(RestoreManifest m, DecodeManifest(text));
    return m;
  }
  return platform::NotFound("there is no restore point in " + ws.Local(kRestoreFolder));
}

namespace {

// One restore, from its checks to its last put-back.
class Restorer {
 public:
  Restorer(const store::Workstation* ws, RestoreManifest m, RestoreResult* r) : ws_(ws), m_(std::move(m)), r_(r) {}

  // Nothing is put back until all checks have passed. A failure after that sets only r_->failure,
  // not refused, and a second restore can finish the work: what is back already equals its
  // `before` and is left out.
  void Run() {
    Line("Restore point " + m_.folder + ", made " + m_.made + " before the run from version " + m_.label_before +
         ".");
    // Without the states after the run, a file the run changed could not be told from one changed
    // since.
    if (!m_.ended)
      return Refuse("the run after it did not come to its end, so nothing says what it left: run the upgrade "
                    "again until it ends, then restore");
    if (!RefuseShared()) return;
    if (!Look()) return;
    // Folders and label are asked about too, because a restore cut short may have put every file
    // back and not come to these last two.
    if (todo_tables_.empty() && todo_files_.empty() && Folders().empty() && !LabelDiffers()) {
      Line("Everything is as it was before that run already (version " + m_.label_before + ").");
      return;
    }
    Status st = PutBack();
    if (!st.ok()) {
      r_->failure = st;
      Line("Not everything is back: " + st.message() + ". Run upgradeit --restore again to finish.");
      return;
    }
    Line("Put back " + Count(tables_done_, "table", "tables") + " and " + Count(files_done_, "file", "files") +
         "; version " + m_.label_before + " is recorded again.");
  }

 private:
  void Line(std::string s) { r_->lines.push_back(std::move(s)); }
  void Refuse(const std::string& why) {
    r_->refused = true;
    Line("Nothing is restored: " + why + ".");
  }
  Result<std::string> Host(const SavedFile& f) {
    ASSIGN_OR_RETURN(std::string host, ws_->HostPath(f.name));
    // A file that is gone now comes back under the name it had.
    if (!ws_->env()->FileExists(host) && !f.as_found.empty())
      host = platform::JoinPath(platform::DirName(host), f.as_found);
    return host;
  }
  // f.copy is empty for a file that was not there before, so callers must look at before.present
  // first.
  Result<std::string> CopyHost(const SavedFile& f) { return ws_->HostPath(m_.folder + "\\" + f.copy); }

  // Shared data changed by a step of the run: restoring this workstation
  // alone would leave the others with it.
  bool RefuseShared() {
    // "s:\kel\company (step vv14.20: drop column bl_eren, drop column bl_epath)"
    std::vector<std::pair<std::string, std::string>> where;  // name and step, in order
    std::map<std::pair<std::string, std::string>, std::string> whats;
    for (const SharedChange& c : m_.shared) {
      // Steps that never began changed nothing, so their shared changes do not stand in the way.
      if (std::find(m_.begun.begin(), m_.begun.end(), c.step) == m_.begun.end()) continue;
      std::string& w = whats[{c.name, c.step}];
      if (w.empty()) where.push_back({c.name, c.step});
      if (w.find(c.what) == std::string::npos) w += (w.empty() ? "" : ", ") + c.what;
    }
    if (where.empty()) return true;
    std::string list;
    for (const auto& k : where)
      list += (list.empty() ? "" : "; ") + k.first + " (step " + k.second + ": " + whats[k] + ")";
    Refuse("the run changed data in the shared data directory that other workstations use, which a restore of "
           "this workstation cannot take back: " + list);
    return false;
  }

  // Where each table and file stands: as the run left it (to be put
  // back), as the restore point holds it (put back already), or changed
  // since (refused).
  bool Look() {
    for (const SavedTable& t : m_.tables) {
      auto dbf = ws_->HostTable(t.name);
      if (!dbf.ok()) return Failed(dbf.status());
      // A rewrite cut short, a restore's among them, is settled first.
      if (ws_->env()->FileExists(*dbf) || ws_->env()->FileExists(platform::StripExtension(*dbf) + ".journal~")) {
        Status st = xbase::RecoverSwap(ws_->env(), *dbf);
        if (!st.ok()) return Failed(st);
      }
      // A table is judged as a whole. If the run changed both .dbf and .cdx, and now the .dbf
      // equals `before` but the .cdx equals `after`, neither flag holds and the restore is
      // refused. The swap in PutTableBack, which installs the files together, keeps a restore from
      // leaving such a mix.
      bool left = true, back = true;
      for (const SavedFile& f : t.files) {
        auto now = Now(f);
        if (!now.ok()) return Failed(now.status());
        left = left && *now == f.after;
        back = back && *now == f.before;
      }
      // Asked before `left`: for a table the run did not change, both states are equal and both
      // flags true, and there is nothing to do.
      if (back) continue;
      if (!left) {
        Refuse(t.name + " changed after the run (it is neither as the run left it nor as the restore point holds it)");
        return false;
      }
      todo_tables_.push_back(&t);
    }
    for (const SavedFile& f : m_.files) {
      auto now = Now(f);
      if (!now.ok()) return Failed(now.status());
      if (*now == f.before) continue;
      if (*now != f.after) {
        Refuse(f.name + " changed after the run (it is neither as the run left it nor as the restore point holds it)");
        return false;
      }
      todo_files_.push_back(&f);
    }
    // The copies must be what they were made as.
    auto sound = [&](const SavedFile& f) -> bool {
      // For such a file, putting back means removing it, so there is no copy to check.
      if (!f.before.present) return true;
      auto copy = CopyHost(f);
      if (!copy.ok()) return Failed(copy.status());
      auto s = StateOf(ws_->env(), *copy, m_.hash);
      if (!s.ok()) return Failed(s.status());
      if (*s == f.before) return true;
      Refuse("the restore point's copy of " + f.name + " (" + f.copy + ") is not as it was made");
      return false;
    };
    // Each copy that will be needed is hashed before the first one is put back, so a damaged copy
    // is found while the run's result is still in place.
    for (const SavedTable* t : todo_tables_)
      for (const SavedFile& f : t->files)
        if (!sound(f)) return false;
    for (const SavedFile* f : todo_files_)
      if (!sound(*f)) return false;
    return true;
  }
  Result<FileState> Now(const SavedFile& f) {
    ASSIGN_OR_RETURN(std::string host, Host(f));
    return StateOf(ws_->env(), host, m_.hash);
  }
  // Returns false so that a check can end in one statement. Unlike Refuse it also keeps the
  // status, as here something could not be read and not merely forbids a restore.
  bool Failed(const Status& st) {
    r_->refused = true;
    r_->failure = st;
    Line("Nothing is restored: " + st.message() + ".");
    return false;
  }

  // The folders the run made that are there still, deepest first.
  std::vector<std::string> Folders() {
    std::vector<std::string> out;
    for (const std::string& d : m_.folders) {
      auto there = ws_->files().DirExists(d);
      if (there.ok() && *there) out.push_back(d);
    }
    // A folder's path is longer than its parent's, so the order by length removes c:\kel\a\b
    // before c:\kel\a, which must be empty by then.
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return out;
  }

  // A label that cannot be read counts as different, so the restore goes on to put pass right and
  // does not report that all is as it was.
  bool LabelDiffers() {
    auto label = RecordOneText(*ws_, store::ControlTablePath(*ws_, store::ControlTable::kPass), "version");
    return !label.ok() || *label != m_.label_before;
  }

  // Puts back tables, then single files, then pass, then the folders. pass waits for the data
  // because it says which version the data has: cut short before it, a restore leaves the newer
  // version recorded and not the old one over data only partly back.
  Status PutBack() {
    const SavedTable* pass = nullptr;
    for (const SavedTable* t : todo_tables_) {
      if (t == &m_.tables.back()) {
        pass = t;
        continue;
      }
      RETURN_IF_ERROR(PutTableBack(*t));
    }
    for (const SavedFile* f : todo_files_) RETURN_IF_ERROR(PutFileBack(*f));
    if (pass != nullptr) RETURN_IF_ERROR(PutTableBack(*pass));
    for (const std::string& d : Folders()) {
      ASSIGN_OR_RETURN(std::string host, ws_->HostPath(d));
      std::vector<std::string> names;
      RETURN_IF_ERROR(ws_->env()->ListDir(host, &names));
      // The files of the manifest are back or removed by now, so whatever remains is not the
      // restore's to delete. A kept folder keeps its parents too, since each of them still lists
      // it.
      if (!names.empty()) {
        Line("Kept the folder " + d + ", which the run made: something else is in it now.");
        continue;
      }
      RETURN_IF_ERROR(ws_->env()->RemoveDir(host).WithContext("cannot remove the folder the run made"));
      RETURN_IF_ERROR(ws_->env()->SyncDir(platform::DirName(host)));
    }
    if (LabelDiffers()) {
      // The copy of pass holds it; should pass hold another all the same,
      // the label is written as a run writes it.
      xbase::Session session(ws_->env());
      session.set_exclusive_default(false);
      Status st = store::OpenControlTable(&session, *ws_, store::ControlTable::kPass);
      if (st.ok()) st = store::StampLabel(&session, m_.label_before);
      // The session is closed before st is looked at, so that happens after a failed stamp as
      // well; the error of the stamp is then the one returned.
      Status closed = session.CloseAll();
      RETURN_IF_ERROR(st);
      RETURN_IF_ERROR(closed);
    }
    return Status::OK();
  }

  // Through the journal swap: the files are staged beside their targets
  // while the table is held, then swapped in as one.
  Status PutTableBack(const SavedTable& t) {
    ASSIGN_OR_RETURN(std::string dbf, ws_->HostTable(t.name));
    std::unique_ptr<platform::File> hold;
    // The exclusive open fails while another program has the table open, and keeps others out
    // while the copies are staged. A table deleted since the run has no file to hold.
    if (ws_->env()->FileExists(dbf)) {
      Status st = ws_->env()->OpenFile(dbf, Access::kRead, Share::kExclusive, &hold);
      if (st.code() == ErrorCode::kInUse)
        return platform::InUse(t.name + " is open in another program; close the suite's programs first");
      RETURN_IF_ERROR(st);
    }
    xbase::SwapPlan plan;
    for (const SavedFile& f : t.files) {
      ASSIGN_OR_RETURN(std::string host, Host(f));
      if (!f.before.present) {
        // A file the run added to the table goes out in the same swap that brings the others back.
        if (ws_->env()->FileExists(host)) plan.removals.push_back(host);
        continue;
      }
      ASSIGN_OR_RETURN(std::string copy, CopyHost(f));
      // Entered in the plan before the copying, so that the clean-up below also removes a staged
      // file that was cut off halfway.
      plan.installs.push_back({xbase::StagedPath(host), host});
      FileState s;
      Status st = CopyHashed(ws_->env(), copy, plan.installs.back().staged, m_.hash, &s);
      // Look has checked this copy already, but what counts is the bytes staged now, so their hash
      // is compared again.
      if (st.ok() && s != f.before) st = platform::Corrupt("the copy of " + f.name + " changed while it was read");
      if (!st.ok()) {
        for (const auto& i : plan.installs) ws_->env()->RemoveFile(i.staged).IgnoreError();
        return st.WithContext("cannot put back " + t.name);
      }
    }
    if (!ws_->env()->DirExists(platform::DirName(dbf)))
      return platform::NotFound("cannot put back " + t.name + ": its folder is gone");
    auto commit = xbase::SwapCommit::Reserve(ws_->env(), dbf);
    if (!commit.ok()) return commit.status().WithContext("cannot put back " + t.name);
    // The tool's own exclusive handle must be closed before the swap replaces the file it is open
    // on. By now every file is staged and checked.
    hold.reset();
    RETURN_IF_ERROR(commit->Commit(plan).WithContext("cannot put back " + t.name));
    ++tables_done_;
    return Status::OK();
  }

  // A single file needs no journal: its copy is written beside it, compared with `before` and
  // renamed over it, so the target itself is never half written.
  Status PutFileBack(const SavedFile& f) {
    ASSIGN_OR_RETURN(std::string host, Host(f));
    if (!f.before.present) {
      if (ws_->env()->FileExists(host)) {
        RETURN_IF_ERROR(ws_->env()->RemoveFile(host).WithContext("cannot remove " + f.name + ", which the run made"));
        RETURN_IF_ERROR(ws_->env()->SyncDir(platform::DirName(host)));
      }
      // Counted also if the file has gone in the meantime, as that too is the state before the
      // run.
      ++files_done_;
      return Status::OK();
    }
    const size_t cut = f.name.find_last_of('\\');
    // The folder may have gone with its files, and the temporary file needs it to be there.
    RETURN_IF_ERROR(ws_->files().MakeFolder(f.name.substr(0, cut)));
    ASSIGN_OR_RETURN(std::string copy, CopyHost(f));
    // In the folder of the target, so that the rename does not have to cross to another file
    // system.
    const std::string temp = host + ".restore~";
    FileState s;
    Status st = CopyHashed(ws_->env(), copy, temp, m_.hash, &s);
    if (st.ok() && s != f.before) st = platform::Corrupt("the copy of " + f.name + " changed while it was read");
    if (st.ok()) st = ws_->env()->RenameFile(temp, host);
    if (!st.ok()) {
      ws_->env()->RemoveFile(temp).IgnoreError();
      return st.WithContext("cannot put back " + f.name);
    }
    RETURN_IF_ERROR(ws_->env()->SyncDir(platform::DirName(host)));
    ++files_done_;
    return Status::OK();
  }

  const store::Workstation* ws_;
  // const, so the pointers in the two lists below stay valid for the life of the Restorer.
  const RestoreManifest m_;
  RestoreResult* r_;
  std::vector<const SavedTable*> todo_tables_;
  std::vector<const SavedFile*> todo_files_;
  size_t tables_done_ = 0;
  size_t files_done_ = 0;
};

}  // namespace

RestoreResult RestoreNewest(const store::Workstation& ws) {
  RestoreResult r;
  // Having no restore point, or one that cannot be read, is reported as a refusal, with the reason
  // kept in r.failure.
  Result<RestoreManifest> m = NewestRestorePoint(ws);
  if (!m.ok()) {
    r.refused = true;
    r.failure = m.status();
    r.lines.push_back("Nothing is restored: " + m.status().message() + ".");
    return r;
  }
  Restorer(&ws, std::move(m).value(), &r).Run();
  return r;
}

// An error from here must keep the steps from running, since they would change data of which there
// is no copy. m_ is kept for AfterSteps, which has to be called on the same guard.
Status RestorePointGuard::BeforeSteps(const std::string& stored, std::string* note) {
  std::string unpruned;
  Status st = MakeRestorePoint(*ws_, *steps_, stored, &m_, &unpruned);
  if (!st.ok()) {
    failed_ = true;
    return Status::Error(st.code(), "No step is run: the restore point of this run cannot be made (" + st.message() +
                                        "). Make room on the drive and run again, or run with --no-restore-point.");
  }
  // Nothing was made because no step lies above the stored version; *note is left as it was.
  if (m_.folder.empty()) return Status::OK();
  // The note gives the total rounded up to whole KB: 1 byte shows as 1 KB, 1025 bytes as 2 KB.
  uint64_t bytes = 0;
  size_t files = 0;
  for (const SavedTable& t : m_.tables)
    for (const SavedFile& f : t.files) bytes += f.before.size;
  for (const SavedFile& f : m_.files) {
    bytes += f.before.size;
    // Adds 1 or 0, so files that were not there, and so have no copy, are not counted.
    files += f.before.present;
  }
  *note = "Restore point made: " + Count(m_.tables.size(), "table", "tables") + " and " + Count(files, "file", "files") +
          " (" + std::to_string((bytes + 1023) / 1024) + " KB) kept in " + ws_->Local(kRestoreFolder) + "\\.";
  if (!unpruned.empty()) *note += " An older one could not be removed: " + unpruned;
  return Status::OK();
}

Status RestorePointGuard::AfterSteps(const RunReport& report) {
  // Without a folder BeforeSteps made no restore point, so there is no manifest to complete.
  if (m_.folder.empty()) return Status::OK();
  Status st = RecordRunEnd(*ws_, report, &m_);
  if (!st.ok())
    return st.WithContext("the restore point cannot record what the run left, so --restore will refuse it");
  return Status::OK();
}

}  // namespace qckstart
