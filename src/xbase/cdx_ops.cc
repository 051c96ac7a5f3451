// The tag operations of tag_ops.h and the index rewrite of index_rewrite.h
// over the compound index.
//
// Every whole-file change is written beside the index under its staged
// name, synced, and swapped in through the table's journal (swap.h) while
// the table's own handles are closed; the table is then opened again.
#include <algorithm>
#include <cctype>

#include "xbase/cdx/cdx_build.h"
#include "xbase/cdx/cdx_check.h"
#include "xbase/cdx/cdx_index.h"
#include "xbase/cdx/index_rewrite.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/dbf/swap.h"

namespace xbase {

using platform::ErrorCode;
using platform::InvalidArgument;

namespace {

// Limits the problems listed from the key comparison of one tag; the overflow is only counted.
constexpr size_t kMaxProblemsPerTag = 20;

// `what` completes the error message, as in "must be open exclusively to add an index tag". The
// null test comes first, so callers may pass the result of get() unchecked.
Status RequireExclusive(Table* t, const char* what) {
  if (!t) return Status::Error(ErrorCode::kNoTable, std::string("no table to ") + what);
  if (t->mode() != OpenMode::kExclusive)
    return InvalidArgument(platform::BaseName(t->path()) + " must be open exclusively to " + what);
  if (t->read_only()) return InvalidArgument(platform::BaseName(t->path()) + " is open for reading only");
  return Status::OK();
}

// Null when the table has no index or its index is of another kind, so callers must test the
// result.
CdxIndex* IndexOf(Table* t) { return dynamic_cast<CdxIndex*>(t->index()); }

// Sets or clears the "has a structural index" flag of a closed table.
Status SetIndexFlag(platform::Env* env, const std::string& dbf, bool on) {
  std::unique_ptr<platform::File> f;
  RETURN_IF_ERROR(env->OpenFile(dbf, platform::Access::kReadWrite, platform::Share::kExclusive, &f));
  char flags = 0;
  RETURN_IF_ERROR(f->ReadExactly(28, &flags, 1));
  // Only the one bit changes; the other table flags in the byte are kept. If the bit is already
  // right, nothing is written or synced.
  char want = static_cast<char>(on ? (flags | kFlagHasCdx) : (flags & ~kFlagHasCdx));
  if (want == flags) return Status::OK();
  RETURN_IF_ERROR(f->WriteAt(28, &want, 1));
  return f->Sync();
}

// Opens the table at `path` again into *slot, ordered by `order`.
Status Reopen(std::unique_ptr<Table>* slot, platform::Env* env, const std::string& path,
              const OpenOptions& options, std::string order) {
  ASSIGN_OR_RETURN(auto t, Table::Open(env, path, options));
  *slot = std::move(t);
  // The table is already in *slot here, so a failure to set the order leaves it open, though an
  // error is returned.
  if (!order.empty()) RETURN_IF_ERROR((*slot)->SetOrder(order));
  return Status::OK();
}

// Swaps the staged index in for `target` with the table closed, sets the
// table's index flag, and opens the table again. On a failure before the
// swap the old files stay and the table is opened as it was.
Status Install(std::unique_ptr<Table>* slot, const std::string& staged, const std::string& target,
               std::string order) {
  Table* t = slot->get();
  platform::Env* env = t->env();
  // Path, options and order are copied out first, because Reopen destroys the Table that t points
  // to. For the same reason `order` is taken by value: Reindex passes the order of that very
  // table.
  const std::string path = t->path();
  const OpenOptions options = t->reopen_options();
  const std::string old_order = t->order();
  SwapPlan plan{{{staged, target}}, {}};
  // Reserved while the table is still open, so a failure here costs only the staged file and the
  // caller's table stays as it was.
  Result<SwapCommit> swap = SwapCommit::Reserve(env, path);
  if (!swap.ok()) {
    env->RemoveFile(staged).IgnoreError();
    return swap.status();
  }
  Status st = t->Close();
  if (!st.ok()) {
    swap->Abandon(plan);
    Reopen(slot, env, path, options, old_order).IgnoreError();
    return st;
  }
  st = swap->Commit(plan);
  if (!st.ok()) {
    Reopen(slot, env, path, options, old_order).IgnoreError();
    return st;
  }
  // The flag follows the swap, so it is set only once the new index is in place.
  st = SetIndexFlag(env, path, true);
  // The table is reopened even when setting the flag failed, but then without an order; the flag's
  // error is the one returned.
  Status reopened = Reopen(slot, env, path, options, st.ok() ? order : std::string());
  return st.ok() ? reopened : st;
}

// The alias of a table whose file may carry the staged suffix.
std::string AliasOf(const std::string& dbf_path) {
  // The staged suffix has to go before the extension can be stripped. "Orders.dbf" gives "orders".
  return platform::AsciiLower(platform::StripExtension(UnstagedPath(platform::BaseName(dbf_path))));
}

}  // namespace

Status WriteIndexFile(platform::Env* env, const std::string& out_path, IndexSet* old_index,
                      const std::vector<TagSource>& tags, platform::File* dbf, const DbfHeader& header,
                      MemoReader* memo) {
  CdxIndex* old = dynamic_cast<CdxIndex*>(old_index);
  const std::string alias = old ? old->alias() : AliasOf(dbf->path());
  // One job per tag, in the order of `tags`: either copy_from names a tag in the old index or
  // build holds a plan. Without an old index each tag must be built.
  std::vector<CdxTagJob> jobs(tags.size());
  for (size_t i = 0; i < tags.size(); ++i) {
    const TagInfo& t = tags[i].info;
    if (tags[i].copy) {
      if (!old) return InvalidArgument("tag " + t.name + " is to be kept, but there is no old index to keep it from");
      jobs[i].copy_from = old->file()->FindTag(t.name);
      if (jobs[i].copy_from < 0) return platform::NotFound(old->path() + ": no tag " + t.name + " to keep");
      continue;
    }
    ASSIGN_OR_RETURN(jobs[i].build, PlanBuild(t, header, alias));
  }
  ASSIGN_OR_RETURN(auto records, FileRecords(dbf, header, memo));
  return WriteCdxFile(env, out_path, old ? old->file() : nullptr, jobs, records.get());
}

Status AddTag(std::unique_ptr<Table>* table, const TagDefinition& tag) {
  Table* t = table->get();
  RETURN_IF_ERROR(RequireExclusive(t, "add an index tag"));
  ASSIGN_OR_RETURN(std::string name, CdxTagName(tag.name));
  uint8_t options = tag.unique ? cdx::kOptUnique : 0;
  // Planned before the flush and before any file is written, so an expression that cannot be
  // indexed fails with nothing changed on disk.
  ASSIGN_OR_RETURN(CdxBuildPlan plan, PlanBuild(name, tag.key_expr, tag.for_expr, options, tag.descending,
                                                t->header(), t->base_name()));
  RETURN_IF_ERROR(t->Flush());
  CdxIndex* ix = IndexOf(t);
  std::vector<CdxTagJob> jobs;
  if (ix) {
    for (size_t i = 0; i < ix->file()->tag_count(); ++i) {
      // A tag of the same name in any letter case is left out, and the new one goes at the end:
      // adding "b" to A, B, C gives A, C, b.
      if (platform::EqualsIgnoreCase(ix->file()->tag(static_cast<int>(i)).name, name)) continue;
      CdxTagJob keep;
      keep.copy_from = static_cast<int>(i);
      jobs.push_back(std::move(keep));
    }
  }
  CdxTagJob fresh;
  fresh.build = std::move(plan);
  jobs.push_back(std::move(fresh));
  const std::string target = t->cdx_path();
  const std::string staged = StagedPath(target);
  auto records = TableRecords(t);
  // The old index is still open here, since the kept tags are copied from it; Install closes the
  // table afterwards.
  RETURN_IF_ERROR(WriteCdxFile(t->env(), staged, ix ? ix->file() : nullptr, jobs, records.get()));
  return Install(table, staged, target, name);
}

Status DropAllTags(std::unique_ptr<Table>* table) {
  Table* t = table->get();
  RETURN_IF_ERROR(RequireExclusive(t, "drop its index tags"));
  RETURN_IF_ERROR(t->Flush());
  platform::Env* env = t->env();
  const std::string path = t->path(), cdx = t->cdx_path();
  const OpenOptions options = t->reopen_options();
  const bool flagged = (t->header().table_flags & kFlagHasCdx) != 0;
  RETURN_IF_ERROR(t->Close());
  // The flag goes first: a table without it ignores a stray index file.
  Status st = flagged ? SetIndexFlag(env, path, false) : Status::OK();
  if (st.ok() && env->FileExists(cdx)) {
    st = env->RemoveFile(cdx);
    if (st.ok()) st = env->SyncDir(platform::DirName(cdx).empty() ? "." : platform::DirName(cdx));
  }
  // Runs whether or not the removal worked, so the caller gets an open table back where possible.
  // No order is asked for, as its tag may be gone.
  Status reopened = Reopen(table, env, path, options, "");
  return st.ok() ? reopened : st;
}

Status Reindex(std::unique_ptr<Table>* table, ReindexReport* report) {
  Table* t = table->get();
  RETURN_IF_ERROR(RequireExclusive(t, "rebuild its index"));
  ReindexReport local;
  ReindexReport& r = report ? *report : local;
  r = ReindexReport{};
  RETURN_IF_ERROR(t->Flush());
  CdxIndex* ix = IndexOf(t);
  if (!ix) return Status::OK();
  ASSIGN_OR_RETURN(std::vector<CdxTagJob> jobs, RebuildJobs(ix->tags(), t->header(), ix->alias()));
  for (const TagInfo& info : ix->tags()) {
    // The report is filled before the new file is written, so its lists describe a finished
    // rebuild only if Reindex returns OK. kept and why run in parallel, one reason per kept tag.
    if (info.buildable) {
      r.rebuilt.push_back(info.name);
    } else {
      r.kept.push_back(info.name);
      r.why.push_back(info.why_not_buildable);
    }
  }
  const std::string target = ix->path();
  const std::string staged = StagedPath(target);
  auto records = TableRecords(t);
  RETURN_IF_ERROR(WriteCdxFile(t->env(), staged, ix->file(), jobs, records.get()));
  return Install(table, staged, target, t->order());
}

Status CheckIndex(Table* table, CheckReport* report) {
  *report = CheckReport{};
  if (!table) return Status::Error(ErrorCode::kNoTable, "no table to check");
  CdxIndex* ix = IndexOf(table);
  if (!ix) return Status::OK();
  RETURN_IF_ERROR(table->Flush());
  CdxFile* f = ix->file();
  CdxCheckReport structure;
  Status st = CheckCdxStructure(f, &structure);
  // Corruption does not end the check: its problems are sorted into the tags below. Other errors
  // are returned.
  if (!st.ok() && st.code() != ErrorCode::kCorrupt) return st;
  CheckReport::Tag file_level;
  for (const auto& p : structure.problems)
    if (p.tag < 0) file_level.problems.push_back(p.text);
  if (!file_level.problems.empty()) report->tags.push_back(file_level);
  auto records = TableRecords(table);
  for (size_t i = 0; i < f->tag_count(); ++i) {
    const TagInfo& info = ix->tags()[i];
    CheckReport::Tag tr;
    tr.name = info.name;
    // The directory's stats come first in structure.tags, hence the shift by one.
    if (i + 1 < structure.tags.size()) tr.keys = static_cast<uint32_t>(structure.tags[i + 1].keys);
    for (const auto& p : structure.problems)
      if (p.tag == static_cast<int>(i)) tr.problems.push_back(p.text);
    // Keys are compared only for a tag whose plan can be rebuilt and that has no structural
    // problem listed. checked means that the comparison was made, not that it found nothing.
    tr.checked = info.buildable && tr.problems.empty();
    if (tr.checked) {
      ASSIGN_OR_RETURN(CdxBuildPlan plan, PlanBuild(info, table->header(), ix->alias()));
      size_t extra = 0;
      auto problem = [&](std::string text) {
        if (tr.problems.size() < kMaxProblemsPerTag)
          tr.problems.push_back(std::move(text));
        else
          ++extra;
      };
      const std::string where = f->Where(static_cast<int>(i)) + ": ";
      auto c = f->NewCursor(static_cast<int>(i));
      ASSIGN_OR_RETURN(bool on, c->First());
      uint64_t expected = 0;
      // Merges two sequences sorted by (key, record): the pairs the records give and the cursor's
      // pairs. If the records give A/1, C/3, D/4 and the index holds A/1, B/2, D/4, then at C/3
      // the loop reports B/2 as surplus and steps to D/4, C/3 is reported missing, and D/4
      // matches.
      RETURN_IF_ERROR(ExpectedPairs(
          table->env(), ix->path() + ".check", plan, records.get(),
          [&](std::string_view k, uint32_t r) -> Status {
            ++expected;
            while (on && cdx::ComparePair(c->key(), c->recno(), k, r) < 0) {
              problem(where + "holds a key for record " + std::to_string(c->recno()) +
                      " that the record does not give");
              ASSIGN_OR_RETURN(on, c->Next());
            }
            if (on && c->key() == k && c->recno() == r) {
              ASSIGN_OR_RETURN(on, c->Next());
            } else {
              problem(where + "the key of record " + std::to_string(r) + " is missing");
            }
            return Status::OK();
          }));
      // What the cursor still holds after the last expected pair is surplus too.
      while (on) {
        problem(where + "holds a key for record " + std::to_string(c->recno()) +
                " that the record does not give");
        ASSIGN_OR_RETURN(on, c->Next());
      }
      if (expected != tr.keys)
        problem(where + std::to_string(tr.keys) + " keys where the records give " + std::to_string(expected));
      // Appended directly, past the limit: 25 problems give 20 lines and then "and 5 more
      // problems".
      if (extra > 0) tr.problems.push_back(where + "and " + std::to_string(extra) + " more problems");
    }
    report->tags.push_back(std::move(tr));
  }
  return Status::OK();
}

}  // namespace xbase
