/*
 * Lists, checks, rebuilds and adds index tags, and frees a table from an index that no longer
 * opens. Listing and checking open the table shared and read-only; rebuilding and adding take it
 * exclusively and close it explicitly, so that a failed close reaches the exit code. Detaching
 * goes below the table layer: it confirms that the index really keeps the table from opening,
 * moves the index file aside and then changes the table's header byte directly. The parser fills
 * one shared argument object, and the callback of the chosen command reads it.
 */
#include "tools/dbftool/common.h"

#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "platform/local_time.h"
#include "tools/dbftool/output.h"

#include "xbase/base/codepage.h"
#include "xbase/cdx/cdx_check.h"
#include "xbase/cdx/tag_ops.h"

namespace dbftool {

namespace {

int Tags(const std::string& path, bool json) {
  Status st;
  auto t = OpenForReading(path, &st);
  if (!t) return Fail(st);
  // Both output forms are made from this array, so text and JSON show the same converted names.
  // The ordered type keeps the members in the order written below.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  const int cp = t->codepage();
  // A table without an index leaves the array empty: JSON prints an empty array, text says there
  // are no tags.
  if (t->index()) {
    for (const auto& tag : t->index()->tags()) {
      // Names and expressions are bytes of the table's code page.
      out.push_back({{"name", xbase::ToUtf8(tag.name, cp)},
                     {"key", xbase::ToUtf8(tag.key_expr, cp)},
                     {"for", xbase::ToUtf8(tag.for_expr, cp)},
                     {"key_length", tag.key_length},
                     {"key_type", std::string(1, tag.key_type)},
                     {"unique", tag.unique},
                     {"candidate", tag.candidate},
                     {"descending", tag.descending},
                     {"collation", tag.collation},
                     {"buildable", tag.buildable},
                     {"why_not", tag.why_not_buildable}});
    }
  }
  if (json) {
    // Bytes the code page leaves undecodable become U+FFFD rather than end
    // the program.
    std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    return 0;
  }
  if (out.empty()) std::cout << "no index tags\n";
  for (const auto& j : out) {
    // One tag a line, whatever its name or expressions hold.
    std::cout << EscapeControls(j["name"].get<std::string>()) << ": " << EscapeControls(j["key"].get<std::string>());
    if (!j["for"].get<std::string>().empty()) std::cout << " for " << EscapeControls(j["for"].get<std::string>());
    // The key length is streamed as a JSON number; the strings are taken out with get, since
    // streaming them directly would print their quotation marks.
    std::cout << "  (" << j["key_type"].get<std::string>() << ", " << j["key_length"] << " bytes"
              << (j["unique"].get<bool>() ? ", unique" : "") << (j["candidate"].get<bool>() ? ", candidate" : "")
              << (j["descending"].get<bool>() ? ", descending" : "")
              << (j["collation"].get<std::string>().empty() ? "" : ", collation " + j["collation"].get<std::string>())
              << ")";
    if (!j["buildable"].get<bool>()) std::cout << "  cannot be rebuilt here: " << j["why_not"].get<std::string>();
    std::cout << "\n";
  }
  return 0;
}

int Check(const std::string& path) {
  Status st;
  auto t = OpenForReading(path, &st);
  if (!t) return Fail(st);
  xbase::CheckReport report;
  // A failed status means the check could not be carried out. Damage it finds is not a failed
  // status: it is listed tag by tag in the report, and the report's verdict sets the exit code.
  st = xbase::CheckIndex(t.get(), &report);
  if (!st.ok()) return Fail(st);
  for (const auto& tag : report.tags) {
    // Problems are tested first, so a tag whose keys cannot be computed here is still called
    // DAMAGED when its structure has faults.
    std::cout << tag.name << ": " << tag.keys << " keys, "
              << (!tag.problems.empty() ? "DAMAGED" : tag.checked ? "matches the records" : "structure sound (keys not computable here)")
              << "\n";
    for (const auto& p : tag.problems) std::cout << "  " << p << "\n";
  }
  if (report.tags.empty()) std::cout << "no index tags\n";
  return report.ok() ? 0 : 1;
}

int Reindex(const std::string& path) {
  Status st;
  auto t = OpenExclusive(path, &st);
  if (!t) return Fail(st);
  xbase::ReindexReport report;
  // Takes the address of the owning pointer, so the call may put another Table in its place. Keep
  // no reference into the old table across it, and use t afresh afterwards.
  st = xbase::Reindex(&t, &report);
  if (!st.ok()) return Fail(st);
  for (const auto& n : report.rebuilt) std::cout << n << ": rebuilt\n";
  // Tags and reasons are paired by position; a tag without a reason gets empty parentheses.
  for (size_t i = 0; i < report.kept.size(); ++i)
    std::cout << report.kept[i] << ": kept as it was (" << (i < report.why.size() ? report.why[i] : "") << ")\n";
  // Closed by hand because a destructor could not hand back the status, and the command would
  // report success over a failed close.
  st = t->Close();
  return st.ok() ? 0 : Fail(st);
}

int Index(const std::string& path, const xbase::TagDefinition& def) {
  Status st;
  auto t = OpenExclusive(path, &st);
  if (!t) return Fail(st);
  // As with Reindex, the table behind t may be a different object after this call.
  st = xbase::AddTag(&t, def);
  if (!st.ok()) return Fail(st);
  st = t->Close();
  return st.ok() ? 0 : Fail(st);
}

// Where a damaged index is kept: "<cdx>.damaged-YYYYMMDD-HHMMSS", with
// "-2", "-3" ... after it when that name is taken; never over a file.
std::string DamagedName(platform::Env* env, const std::string& cdx) {
  const std::tm tm = platform::LocalTimeNow();
  // The stamp takes 15 characters and a terminator: eight digits, a hyphen and six digits.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::string base = cdx + ".damaged-" + stamp;
  std::string name = base;
  // If the plain name is taken, n = 2 tries "-2", and counting goes on until a name is free.
  for (int n = 2; env->FileExists(name); ++n) name = base + "-" + std::to_string(n);
  return name;
}

// Lets a table whose structural index is lost or unreadable open without
// it. The damaged file is renamed first and the flag cleared after, so a
// stop between the two leaves a table whose index is missing, which this
// command mends when run again. The flag is one byte of the header,
// written in place and synced: a single-byte write cannot be torn, so no
// temporary copy of the table is needed.
int DetachIndex(const std::string& path) {
  platform::Env* env = platform::Env::Default();
  Status st;
  // Opened without the index, since the index may be the very thing that fails, just to learn the
  // real paths and whether the flag is set.
  auto bare = OpenForReading(path, &st, false);
  if (!bare) return Fail(st);
  const std::string dbf = bare->path();
  const std::string cdx = bare->cdx_path();
  if (!(bare->header().table_flags & xbase::kFlagHasCdx))
    return Fail(platform::InvalidArgument(dbf + " has no structural index to detach"));
  // This handle must go before the exclusive open below, which it would otherwise stand in the way
  // of.
  bare.reset();
  // The table alone, held exclusively: nobody may be using the index.
  Status why;
  {
    xbase::OpenOptions o;
    o.mode = xbase::OpenMode::kExclusive;
    o.read_only = true;
    auto t = Table::Open(env, dbf, o);
    // Success here is the reason to stop: the table opens with its index, so there is nothing to
    // detach.
    if (t.ok()) {
      Status closed = (*t)->Close();
      if (!closed.ok()) return Fail(closed);
      return Fail(platform::InvalidArgument(dbf + ": its index " + cdx +
                                            " opens soundly; nothing detached (`dbftool check` and "
                                            "`dbftool reindex` look into and mend its tags)"));
    }
    // A table in use says nothing about the state of its index, so that failure is passed on.
    // Other failures are kept in why and quoted in the closing message.
    if (t.status().code() == platform::ErrorCode::kInUse) return Fail(t.status());
    why = t.status();
  }
  std::unique_ptr<platform::File> f;
  // Held from here to the end, so the rename and the flag change happen under one exclusive
  // handle.
  st = env->OpenFile(dbf, platform::Access::kReadWrite, platform::Share::kExclusive, &f);
  if (!st.ok()) return Fail(st);
  if (env->FileExists(cdx)) {
    std::string kept = DamagedName(env, cdx);
    st = env->RenameFile(cdx, kept);
    if (!st.ok()) return Fail(st.WithContext("cannot move the damaged index aside"));
    std::cout << "index " << cdx << " kept as " << kept << "\n";
  } else {
    std::cout << "index " << cdx << " is missing\n";
  }
  // Makes the rename durable before the flag is touched. Without it, a power cut could keep the
  // cleared flag yet bring the damaged file back under its old name.
  st = env->SyncDir(platform::DirName(dbf));
  if (!st.ok()) return Fail(st);
  constexpr uint64_t kFlagsOffset = 28;
  unsigned char flags = 0;
  size_t got = 0;
  // Read again under the exclusive handle: the header seen earlier came from a shared open that
  // has since been released, and the byte may have changed.
  st = f->ReadAt(kFlagsOffset, &flags, 1, &got);
  // A read at the end of the file can succeed with no bytes; without this test the initial 0 would
  // be written as if it were the table's flags.
  if (st.ok() && got != 1) st = platform::Status::Error(platform::ErrorCode::kCorrupt, dbf + ": header too short");
  if (!st.ok()) return Fail(st);
  // Clears the one bit and keeps the others, such as the memo flag.
  flags = static_cast<unsigned char>(flags & ~xbase::kFlagHasCdx);
  st = f->WriteAt(kFlagsOffset, &flags, 1);
  if (st.ok()) st = f->Sync();
  if (!st.ok()) return Fail(st.WithContext("cannot clear the index flag of " + dbf));
  std::string cause = why.message();
  // The reason may end in advice to run this very command, which is pointless now, so the text is
  // cut at the semicolon before it. A reason without that advice stays whole.
  size_t hint = cause.find("; `dbftool detach-index");
  if (hint != std::string::npos) cause.resize(hint);
  std::cout << dbf << " opens without an index now (" << cause << "); `dbftool index` makes its tags again\n";
  return 0;
}

}  // namespace

void AddIndexCommands(CLI::App& app, Commands* out) {
  struct Args {
    std::string table;
    bool json = false;
    xbase::TagDefinition def;
  };
  // Shared by the five commands; each callback keeps it alive until it runs, after the parse has
  // filled it in.
  auto a = std::make_shared<Args>();
  CLI::App* tags = AddTableCommand(app, "tags", "List the index tags with their expressions and options", &a->table);
  tags->add_flag("--json", a->json, "print JSON");
  out->push_back({tags, [a] { return Tags(a->table, a->json); }});
  CLI::App* check = AddTableCommand(
      app, "check", "Check that every tag's keys match the records (exit 1 on a mismatch)", &a->table);
  out->push_back({check, [a] { return Check(a->table); }});
  CLI::App* reindex = AddTableCommand(app, "reindex", "Rebuild every tag from its expressions", &a->table);
  out->push_back({reindex, [a] { return Reindex(a->table); }});
  CLI::App* index = AddTableCommand(app, "index", "Add a tag (replacing one of that name)", &a->table);
  // These options write straight into the tag definition that Index passes on to AddTag.
  index->add_option("--tag", a->def.name, "tag name")->required();
  index->add_option("--on", a->def.key_expr, "key expression")->required();
  index->add_option("--for", a->def.for_expr, "FOR expression");
  index->add_flag("--descending", a->def.descending, "descending order");
  index->add_flag("--unique", a->def.unique, "one key per value");
  out->push_back({index, [a] { return Index(a->table, a->def); }});
  CLI::App* detach = AddTableCommand(
      app, "detach-index", "Let a table whose index file is lost or unreadable open without it", &a->table);
  out->push_back({detach, [a] { return DetachIndex(a->table); }});
}

}  // namespace dbftool
