#include "xbase/create.h"

#include <cctype>
#include <memory>

#include "platform/env.h"
#include "xbase/cdx/cdx_build.h"
#include "xbase/dbf/memo.h"
#include "xbase/dbf/record.h"
#include "xbase/dbf/swap.h"

namespace xbase {

using platform::Env;
using platform::File;
using platform::InvalidArgument;

Status CheckFields(const std::vector<FieldDesc>& fields, Dialect dialect) {
  if (fields.empty()) return InvalidArgument("a table needs at least one field");
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldDesc& f = fields[i];
    RETURN_IF_ERROR(CheckFieldName(f.name));
    RETURN_IF_ERROR(CheckFieldSpec(f.type, f.length, f.decimals, dialect).WithContext("field " + f.name));
    if (dialect == Dialect::kPlain && f.is_memo())
      return InvalidArgument("field " + f.name + ": a table of this kind has no memo file");
    for (size_t k = 0; k < i; ++k)
      if (platform::EqualsIgnoreCase(fields[k].name, f.name))
        return platform::AlreadyExists("field " + f.name + " is named twice");
  }
  return Status::OK();
}

Result<FieldDesc> ParseFieldSpec(const std::string& spec, Dialect dialect) {
  size_t i = 0;
  auto skip = [&] {
    while (i < spec.size() && std::isspace(static_cast<unsigned char>(spec[i]))) ++i;
  };
  skip();
  size_t start = i;
  while (i < spec.size() && !std::isspace(static_cast<unsigned char>(spec[i]))) ++i;
  std::string name = spec.substr(start, i - start);
  skip();
  if (i >= spec.size()) return InvalidArgument("field spec \"" + spec + "\" has no type");
  char type = platform::AsciiUpper(spec[i++]);
  int width = -1, dec = 0;
  skip();
  if (i < spec.size() && spec[i] == '(') {
    ++i;
    size_t close = spec.find(')', i);
    if (close == std::string::npos) return InvalidArgument("field spec \"" + spec + "\": missing )");
    std::string inside = spec.substr(i, close - i);
    size_t comma = inside.find(',');
    try {
      width = std::stoi(inside.substr(0, comma));
      if (comma != std::string::npos) dec = std::stoi(inside.substr(comma + 1));
    } catch (...) {
      return InvalidArgument("field spec \"" + spec + "\": bad width");
    }
    i = close + 1;
  }
  skip();
  bool nullable = false;
  if (i < spec.size()) {
    std::string rest = platform::AsciiUpper(spec.substr(i));
    if (rest == "NULL")
      nullable = true;
    else
      return InvalidArgument("field spec \"" + spec + "\": unexpected \"" + spec.substr(i) + "\"");
  }
  bool modern = dialect == Dialect::kModern;
  if (width < 0) {
    switch (type) {
      case 'L': width = 1; break;
      case 'D': width = 8; break;
      case 'T': case 'Y': case 'B': width = 8; break;
      case 'I': case 'G': case 'W': width = 4; break;
      case 'M': width = modern ? 4 : 10; break;
      default: return InvalidArgument("field spec \"" + spec + "\": type " + type + " needs a width");
    }
  }
  if (type == 'Y') dec = 4;
  RETURN_IF_ERROR(CheckFieldName(name));
  // A type the old kinds lack is the 0x30 kind's: adding it converts the
  // table (restructure.h); creating a table of the old kind still refuses it.
  if (dialect != Dialect::kModern && ModernOnlyType(type)) dialect = Dialect::kModern;
  RETURN_IF_ERROR(CheckFieldSpec(type, width, dec, dialect));
  return MakeField(name, type, width, dec, nullable);
}

namespace {

// Where the new table's files go, and what of the old table's goes.
struct Layout {
  std::string dbf;
  std::string fpt;  // "" when the new table has no memo file
  std::string cdx;  // "" when it has no index
  std::vector<std::string> removals;
};

// Writes the new files under their staged names, each synced: the .dbf
// into `dbf` (created at its staged name), the .fpt and .cdx beside it.
Status StageFiles(Env* env, File* dbf, const DbfHeader& h, const CreateOptions& options, const Layout& l,
                  std::vector<CdxTagJob>* jobs) {
  std::string out = SerializeHeader(h);
  if (options.blank_record) out += BlankRecord(h);
  out.push_back(kEofMarker);
  RETURN_IF_ERROR(dbf->WriteAt(0, out.data(), out.size()));
  RETURN_IF_ERROR(dbf->Sync());
  std::unique_ptr<MemoFile> memo;
  if (!l.fpt.empty()) {
    ASSIGN_OR_RETURN(memo, MemoFile::Create(env, StagedPath(l.fpt), options.memo_block_size));
    RETURN_IF_ERROR(memo->Sync());
  }
  if (l.cdx.empty()) return Status::OK();
  ASSIGN_OR_RETURN(auto records, FileRecords(dbf, h, memo.get()));
  return WriteCdxFile(env, StagedPath(l.cdx), nullptr, *jobs, records.get());
}

// Over an existing table: the journal swap.
Status Replace(Env* env, const DbfHeader& h, const CreateOptions& options, const Layout& l,
               std::vector<CdxTagJob>* jobs) {
  SwapPlan plan;
  if (!l.fpt.empty()) plan.installs.push_back({StagedPath(l.fpt), l.fpt});
  if (!l.cdx.empty()) plan.installs.push_back({StagedPath(l.cdx), l.cdx});
  plan.installs.push_back({StagedPath(l.dbf), l.dbf});
  plan.removals = l.removals;
  ASSIGN_OR_RETURN(SwapCommit commit, SwapCommit::Reserve(env, l.dbf));
  std::unique_ptr<File> file;
  Status st = env->CreateFile(StagedPath(l.dbf), &file);
  if (st.ok()) st = StageFiles(env, file.get(), h, options, l, jobs);
  file.reset();
  if (!st.ok()) {
    commit.Abandon(plan);
    return st;
  }
  return commit.Commit(plan);
}

// Where no .dbf is: no journal, which the check for the .dbf would never
// clear. The staged .dbf, created first and held open until it goes in
// place, keeps a second create of the table out; its rename is the commit
// point.
Status CreateAfresh(Env* env, const DbfHeader& h, const CreateOptions& options, const Layout& l,
                    std::vector<CdxTagJob>* jobs) {
  const std::string dir = platform::DirName(l.dbf).empty() ? "." : platform::DirName(l.dbf);
  const std::string staged = StagedPath(l.dbf);
  std::unique_ptr<File> file;
  Status st = env->CreateFile(staged, &file);
  if (!st.ok()) {
    if (st.code() == platform::ErrorCode::kInUse)
      return platform::InUse("cannot create table " + l.dbf + ": another program is creating it");
    return st;
  }
  RemoveStagedFiles(env, l.dbf, staged);  // of a create cut short
  std::vector<std::string> placed;
  auto undo = [&](Status failure) {
    file.reset();
    for (const std::string& p : {l.dbf, l.fpt, l.cdx})
      if (!p.empty() && env->FileExists(StagedPath(p))) env->RemoveFile(StagedPath(p)).IgnoreError();
    for (const std::string& p : placed) env->RemoveFile(p).IgnoreError();
    return failure;
  };
  st = StageFiles(env, file.get(), h, options, l, jobs);
  if (!st.ok()) return undo(st);
  for (const std::string& p : {l.fpt, l.cdx}) {
    if (p.empty()) continue;
    st = env->RenameFile(StagedPath(p), p);
    if (!st.ok()) return undo(st);
    placed.push_back(p);
  }
  for (const std::string& p : l.removals) {
    if (!env->FileExists(p)) continue;
    st = env->RemoveFile(p);
    if (!st.ok()) return undo(st);
  }
  st = env->SyncDir(dir);
  file.reset();
  if (st.ok()) st = env->RenameFile(staged, l.dbf);
  if (!st.ok()) return undo(st);
  return env->SyncDir(dir);
}

}  // namespace

Status CreateTable(Env* env, const std::string& path, const std::vector<FieldDesc>& fields,
                   const CreateOptions& options) {
  return CreateTableWithTags(env, path, fields, {}, options);
}

Status CreateTableWithTags(Env* env, const std::string& path, const std::vector<FieldDesc>& fields,
                           const std::vector<TagDefinition>& tags, const CreateOptions& options) {
  if (!(options.type_byte == 0x30 || options.type_byte == 0x31 || options.type_byte == 0x32 ||
        options.type_byte == 0x03 || options.type_byte == 0xF5))
    return InvalidArgument("cannot create a table of type byte " + std::to_string(options.type_byte));
  if (options.codepage == 0) return InvalidArgument("a table needs a code page mark");
  DbfHeader h;
  h.type_byte = options.type_byte;
  const Dialect dialect = h.dialect();
  RETURN_IF_ERROR(CheckFields(fields, dialect));
  std::string dbf = WithDbfExtension(path);
  if (!env->DirExists(platform::DirName(dbf).empty() ? "." : platform::DirName(dbf)))
    return platform::NotFound("folder " + platform::DirName(dbf) + " does not exist");

  h.codepage = options.codepage;
  h.fields = fields;
  for (FieldDesc& f : h.fields) {
    f.raw.fill(0);
    if (dialect != Dialect::kModern) f.flags = 0;
  }
  RETURN_IF_ERROR(LayOutFields(&h));
  h.table_flags &= static_cast<uint8_t>(~kFlagHasCdx);
  if (!tags.empty()) h.table_flags |= kFlagHasCdx;
  StampToday(&h);
  if (options.blank_record) h.record_count = 1;

  std::string base = platform::StripExtension(dbf);
  auto existing = [&](const std::string& ext) {
    auto f = platform::FindIgnoringCase(env, base + ext);
    return f.ok() ? *f : std::string();
  };

  // Every tag is planned on the new layout before anything is written.
  const std::string alias = platform::AsciiLower(platform::BaseName(base));
  std::vector<CdxTagJob> jobs;
  for (const TagDefinition& tag : tags) {
    ASSIGN_OR_RETURN(std::string name, CdxTagName(tag.name));
    Result<CdxBuildPlan> plan = PlanBuild(name, tag.key_expr, tag.for_expr, tag.unique ? cdx::kOptUnique : 0,
                                          tag.descending, h, alias);
    if (!plan.ok()) return plan.status().WithContext("tag " + name);
    // A later tag of a name replaces the earlier one, as AddTag does.
    std::erase_if(jobs, [&](const CdxTagJob& j) { return j.build.def.name == name; });
    CdxTagJob job;
    job.build = std::move(plan).value();
    jobs.push_back(std::move(job));
  }

  // A rewrite of the old table cut short is finished or undone first: which
  // files the old table has is known only after it.
  const std::string found_dbf = existing(".dbf");
  RETURN_IF_ERROR(RecoverSwap(env, found_dbf.empty() ? dbf : found_dbf));
  const std::string old_dbf = existing(".dbf");
  const std::string old_fpt = existing(".fpt");
  const std::string old_cdx = existing(".cdx");

  // Nothing of the old table may be open: checked before anything is staged.
  Layout l;
  l.dbf = old_dbf.empty() ? dbf : old_dbf;
  for (const std::string& p : {old_dbf, old_fpt, old_cdx}) {
    if (p.empty()) continue;
    std::unique_ptr<File> probe;
    Status st = env->OpenFile(p, platform::Access::kRead, platform::Share::kExclusive, &probe);
    if (!st.ok()) {
      if (st.code() == platform::ErrorCode::kInUse)
        return platform::InUse("cannot replace table " + l.dbf + ": it is in use by another program");
      return st;
    }
  }
  if (h.has_memo_fields())
    l.fpt = old_fpt.empty() ? base + ".fpt" : old_fpt;
  else if (!old_fpt.empty())
    l.removals.push_back(old_fpt);
  if (!jobs.empty())
    l.cdx = old_cdx.empty() ? base + ".cdx" : old_cdx;
  else if (!old_cdx.empty())
    l.removals.push_back(old_cdx);
  return old_dbf.empty() ? CreateAfresh(env, h, options, l, &jobs) : Replace(env, h, options, l, &jobs);
}

}  // namespace xbase
