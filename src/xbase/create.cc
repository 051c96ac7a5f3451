#include "xbase/create.h"

#include <cctype>
#include <memory>

#include "xbase/memo.h"
#include "xbase/record.h"
#include "xbase/swap.h"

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
  char type = static_cast<char>(std::toupper(static_cast<unsigned char>(spec[i++])));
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
  RETURN_IF_ERROR(CheckFieldSpec(type, width, dec, dialect));
  return MakeField(name, type, width, dec, nullable);
}

Status CreateTable(Env* env, const std::string& path, const std::vector<FieldDesc>& fields,
                   const CreateOptions& options) {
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
  StampToday(&h);

  std::string base = platform::StripExtension(dbf);
  auto existing = [&](const std::string& ext) {
    auto f = platform::FindIgnoringCase(env, base + ext);
    return f.ok() ? *f : std::string();
  };
  std::string old_dbf = existing(".dbf");
  std::string target = old_dbf.empty() ? dbf : old_dbf;
  std::string fpt_target = existing(".fpt");
  if (fpt_target.empty()) fpt_target = base + ".fpt";
  std::string old_cdx = existing(".cdx");

  // Nothing of the old table may be open: checked before anything is staged.
  RETURN_IF_ERROR(RecoverSwap(env, target));
  const std::string old_fpt = existing(".fpt");
  for (const std::string& p : {old_dbf, old_fpt, old_cdx}) {
    if (p.empty()) continue;
    std::unique_ptr<File> probe;
    Status st = env->OpenFile(p, platform::Access::kRead, platform::Share::kExclusive, &probe);
    if (!st.ok()) {
      if (st.code() == platform::ErrorCode::kInUse)
        return platform::InUse("cannot replace table " + target + ": it is in use by another program");
      return st;
    }
  }

  SwapPlan plan;
  plan.installs.push_back({StagedPath(target), target});
  bool memo = h.has_memo_fields();
  if (memo) plan.installs.push_back({StagedPath(fpt_target), fpt_target});
  else if (!old_fpt.empty()) plan.removals.push_back(old_fpt);
  if (!old_cdx.empty()) plan.removals.push_back(old_cdx);

  auto stage = [&]() -> Status {
    if (options.blank_record) h.record_count = 1;
    std::string out = SerializeHeader(h);
    if (options.blank_record) out += BlankRecord(h);
    out.push_back(kEofMarker);
    std::unique_ptr<File> f;
    RETURN_IF_ERROR(env->CreateFile(StagedPath(target), &f));
    RETURN_IF_ERROR(f->WriteAt(0, out.data(), out.size()));
    RETURN_IF_ERROR(f->Sync());
    if (memo) {
      ASSIGN_OR_RETURN(auto m, MemoFile::Create(env, StagedPath(fpt_target), options.memo_block_size));
      RETURN_IF_ERROR(m->Sync());
    }
    return Status::OK();
  };
  ASSIGN_OR_RETURN(SwapCommit commit, SwapCommit::Reserve(env, target));
  Status st = stage();
  if (!st.ok()) {
    commit.Abandon(plan);
    return st;
  }
  return commit.Commit(plan);
}

}  // namespace xbase
