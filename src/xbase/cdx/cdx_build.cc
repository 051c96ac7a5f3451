/*
 * Builds the tags of an index file from a table's records. AnalyzeTag judges a tag that already
 * exists and PlanBuild prepares one to be written; both compile the key and FOR expressions and
 * settle the key format. WriteCdxFile then reads the records once, feeds the keys to one sorter
 * per built tag, and writes the tags in job order, copying from the old index those that are not
 * rebuilt. ExpectedPairs runs the same scan for one plan but hands the sorted pairs to a callback
 * instead of a file. Records come through a CdxRecordSource, over either an open table or a bare
 * file.
 */
#include "xbase/cdx/cdx_build.h"

#include <algorithm>
#include <cctype>

#include "xbase/cdx/cdx_sort.h"
#include "xbase/dbf/swap.h"
#include "xbase/dbf/table.h"

namespace xbase {

namespace {

// A tag's key of a record: the FOR clause first, when there is one.
Status RecordKey(const Expr& key, const Expr* cond, const KeyFormat& format, const RecordView& v, bool* in,
                 std::string* out) {
  *in = true;
  // A record the FOR clause turns away returns OK with *in false and *out untouched, so *out may
  // still hold an earlier record's key. Callers must test *in before they use the key.
  if (cond) {
    ASSIGN_OR_RETURN(*in, cond->Test(v));
    if (!*in) return Status::OK();
  }
  return MakeKey(key, format, v, out);
}

}  // namespace

// Shares RecordKey with CdxBuildPlan::KeyOf, so an existing tag and a planned one choose records
// and make keys by the same steps.
Status CdxTagState::KeyOf(const RecordView& v, bool* in, std::string* out) const {
  return RecordKey(key, has_for ? &cond : nullptr, format, v, in, out);
}

Status CdxBuildPlan::KeyOf(const RecordView& v, bool* in, std::string* out) const {
  return RecordKey(key, has_for ? &cond : nullptr, format, v, in, out);
}

using platform::InvalidArgument;
using platform::Unsupported;

namespace {

// Memory for the sorters of one build, shared by its tags.
constexpr size_t kSortBudget = 64 << 20;
constexpr size_t kMinSortBudget = 1 << 20;
// Bytes of records asked for in one read.
constexpr size_t kReadChunk = 1 << 20;

// A first guess from the expression's type alone; AnalyzeTag replaces it with the type
// KeyFormatFor gives when that succeeds. Null falls under character keys.
KeyType KeyTypeOf(ValueType t) {
  switch (t) {
    case ValueType::kNumber:
    case ValueType::kCurrency:
      return KeyType::kNumber;
    case ValueType::kDate:
      return KeyType::kDate;
    case ValueType::kDateTime:
      return KeyType::kDateTime;
    case ValueType::kLogical:
      return KeyType::kLogical;
    default:
      return KeyType::kChar;
  }
}

// The cast matters: isalnum is undefined for negative values, which code-page bytes above 127
// become where char is signed.
bool IsIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Every word of the text that names a field: a superset of what the
// expression reads, whatever functions it calls.
void WordsNamingFields(const std::string& text, const DbfHeader& h, std::vector<int>* fields,
                       bool* deleted) {
  // Splits at whatever is not a letter, digit or underscore, so in upper(t.name) the word name is
  // found behind its alias. Words inside string literals count too, which can only add fields to
  // the list.
  for (size_t i = 0; i < text.size();) {
    if (!IsIdent(text[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && IsIdent(text[j])) ++j;
    std::string word = text.substr(i, j - i);
    int f = h.FieldIndex(word);
    if (f >= 0 && std::find(fields->begin(), fields->end(), f) == fields->end()) fields->push_back(f);
    if (platform::EqualsIgnoreCase(word, "deleted")) *deleted = true;
    i = j;
  }
  // Null and short-value flags live in _NullFlags.
  bool flagged = false;
  for (int f : *fields) flagged = flagged || h.fields[f].nullable() || h.fields[f].varlen_bit >= 0;
  if (flagged && h.nullflags_index >= 0) fields->push_back(h.nullflags_index);
}

// Borrows the table, which must outlive the source. The count is asked from the table on each
// call.
class TableSource final : public CdxRecordSource {
 public:
  explicit TableSource(Table* t) : t_(t) {}
  const DbfHeader& header() const override { return t_->header(); }
  uint32_t count() const override { return t_->record_count(); }
  MemoReader* memo() const override { return t_->memo(); }
  Status Read(uint32_t first, uint32_t n, std::string* out) override {
    return t_->ReadRecords(first, n, out);
  }

 private:
  Table* t_;
};

// Borrows the file and the memo reader but copies the header, so the record count stays as it was
// when the source was made.
class FileSource final : public CdxRecordSource {
 public:
  FileSource(platform::File* f, const DbfHeader& h, MemoReader* memo) : f_(f), h_(h), memo_(memo) {}
  const DbfHeader& header() const override { return h_; }
  uint32_t count() const override { return h_.record_count; }
  MemoReader* memo() const override { return memo_; }
  Status Read(uint32_t first, uint32_t n, std::string* out) override {
    out->resize(static_cast<size_t>(n) * h_.record_length);
    return f_->ReadExactly(h_.DataOffset(first), out->data(), out->size());
  }

 private:
  platform::File* f_;
  DbfHeader h_;
  MemoReader* memo_;
};

// Both pointers are borrowed, so the jobs and sorters behind them must stay in place until Scan
// returns.
struct Feed {
  const CdxBuildPlan* plan;
  CdxKeySorter* sorter;
};

// One pass over the records, each tag's pairs into its sorter.
Status Scan(CdxRecordSource* records, const std::vector<Feed>& feeds) {
  // With no tag to feed, the records are not read at all.
  if (feeds.empty() || records->count() == 0) return Status::OK();
  const DbfHeader& h = records->header();
  // Records of 100 bytes are read 10485 at a time. The inner max guards against dividing by a
  // record length of 0.
  const uint32_t per_chunk =
      std::max<uint32_t>(1, static_cast<uint32_t>(kReadChunk / std::max<uint16_t>(h.record_length, 1)));
  std::string chunk, key;
  for (uint32_t first = 1; first <= records->count(); first += per_chunk) {
    // Record numbers start at 1, hence the + 1. With 25000 records in chunks of 10485, the last
    // chunk starts at 20971 and holds 4030.
    uint32_t n = std::min(per_chunk, records->count() - first + 1);
    RETURN_IF_ERROR(records->Read(first, n, &chunk));
    for (uint32_t k = 0; k < n; ++k) {
      RecordView v;
      v.header = &h;
      // A view into chunk, good only until the next Read overwrites it.
      v.bytes = std::string_view(chunk).substr(static_cast<size_t>(k) * h.record_length, h.record_length);
      v.memo = records->memo();
      v.recno = first + k;
      for (const Feed& f : feeds) {
        // Named only on failure: this runs for every key of every tag.
        bool in = false;
        Status st = f.plan->KeyOf(v, &in, &key);
        // The first key that cannot be made ends the whole scan, for the other tags as well.
        if (!st.ok()) return st.WithContext("tag " + f.plan->def.name + ": record " + std::to_string(v.recno));
        // The FOR clause alone decides what is left out. Deletion marks are not looked at here, so
        // a deleted record is indexed unless that clause excludes it.
        if (in) RETURN_IF_ERROR(f.sorter->Add(key, v.recno));
      }
    }
  }
  return Status::OK();
}

}  // namespace

// Does not fail: whatever prevents a rebuild is recorded as a reason in the returned state, and
// RebuildJobs then copies such a tag instead of building it.
CdxTagState AnalyzeTag(const CdxTag& tag, const DbfHeader& header, const std::string& alias) {
  CdxTagState s;
  TagInfo& i = s.info;
  const cdx::TagHeader& h = tag.header;
  i.name = tag.name;
  i.key_expr = h.key_expr;
  i.for_expr = h.for_expr;
  i.key_length = h.key_length;
  i.options = h.options;
  i.signature = h.signature;
  i.descending = h.descending;
  i.unique = (h.options & cdx::kOptUnique) != 0;
  i.candidate = (h.options & cdx::kOptCandidate) != 0;
  i.collation = h.collation;
  // The blank keeps the last word of the key expression from joining the first word of the FOR
  // expression.
  WordsNamingFields(h.key_expr + " " + h.for_expr, header, &s.used_fields, &s.uses_deleted);
  std::string why;
  // Keeps the first reason and ignores later ones, so the order of the checks below decides which
  // one is reported.
  auto no = [&](const std::string& w) {
    if (why.empty()) why = w;
  };
  if (h.signature == cdx::kSigCollation || !h.collation.empty())
    no("its keys follow the named collation " + (h.collation.empty() ? std::string("?") : h.collation));
  else if (h.signature == cdx::kSigBitmap)
    no("it is a bitmap tag");
  else if (h.signature != cdx::kSigMachine)
    no("its signature " + cdx::Hex(h.signature) + " is unknown");
  // Length and null prefix come from the tag's own header, since they describe the keys it already
  // holds. What the expression would give is compared with them further down, and a difference
  // makes the tag not buildable.
  s.format.length = h.key_length;
  s.format.null_prefix = (h.options & cdx::kOptNullable) != 0;
  Result<Expr> key = Expr::Compile(h.key_expr, header, alias);
  if (!key.ok()) {
    no("key expression: " + key.status().message());
  } else {
    s.key = *key;
    // Set as soon as the key compiles, even if a later check finds the tag not buildable; the two
    // flags answer different questions.
    s.key_compiled = true;
    s.format.type = KeyTypeOf(s.key.type());
    if (!s.key.inexact_cause().empty()) no("key expression: " + s.key.inexact_cause());
    Result<KeyFormat> f = KeyFormatFor(s.key, header, i.candidate);
    if (!f.ok()) {
      no("key expression: " + f.status().message());
    } else {
      s.format.type = f->type;
      // If the expression gives 10-byte keys and the tag holds 12-byte ones, a rebuild would
      // change the tag's key length, so it is ruled out.
      if (f->length != h.key_length)
        no("the key expression gives keys of " + std::to_string(f->length) + " bytes, the tag holds " +
           std::to_string(h.key_length));
      else if (f->null_prefix != s.format.null_prefix)
        no(std::string("the tag's keys ") + (s.format.null_prefix ? "carry" : "lack") +
           " the null prefix the expression " + (f->null_prefix ? "needs" : "does not give"));
    }
  }
  if (!h.for_expr.empty()) {
    Result<Expr> cond = Expr::Compile(h.for_expr, header, alias);
    if (!cond.ok()) {
      no("FOR expression: " + cond.status().message());
    } else if (cond->type() != ValueType::kLogical) {
      no("FOR expression is not logical");
    } else {
      s.cond = *cond;
      // Stays false when the FOR expression does not compile or is not logical. has_for alone
      // therefore does not prove that a tag has no FOR clause; info.for_expr keeps the text.
      s.has_for = true;
      if (!s.cond.inexact_cause().empty()) no("FOR expression: " + s.cond.inexact_cause());
    }
  }
  i.key_type = static_cast<char>(s.format.type);
  i.buildable = why.empty();
  i.why_not_buildable = why;
  return s;
}

// The strict counterpart of AnalyzeTag: an expression that does not compile, is inexact or has no
// key format is returned as an error here, because the plan is meant to be written.
Result<CdxBuildPlan> PlanBuild(const std::string& name, const std::string& key_expr,
                               const std::string& for_expr, uint8_t options, bool descending,
                               const DbfHeader& header, const std::string& alias) {
  auto where = [&] { return "tag " + name; };
  CdxBuildPlan p;
  ASSIGN_OR_RETURN(p.key, Expr::Compile(key_expr, header, alias));
  if (!p.key.inexact_cause().empty())
    return Unsupported(where() + ": the key expression cannot give the run time's keys exactly (" +
                       p.key.inexact_cause() + ")");
  const bool candidate = (options & cdx::kOptCandidate) != 0;
  Result<KeyFormat> f = KeyFormatFor(p.key, header, candidate);
  if (!f.ok()) return f.status().WithContext(where());
  p.format = *f;
  if (!for_expr.empty()) {
    Result<Expr> c = Expr::Compile(for_expr, header, alias);
    if (!c.ok()) return c.status().WithContext(where() + ": FOR expression");
    if (c->type() != ValueType::kLogical)
      return InvalidArgument(where() + ": the FOR expression " + for_expr + " is not logical");
    if (!c->inexact_cause().empty())
      return Unsupported(where() + ": the FOR expression cannot be evaluated exactly (" + c->inexact_cause() + ")");
    p.cond = *c;
    p.has_for = true;
  }
  p.def.name = name;
  p.def.key_expr = key_expr;
  p.def.for_expr = for_expr;
  p.def.key_length = p.format.length;
  p.def.fill = p.format.fill();
  // Only the unique and candidate bits are taken from the caller. The nullable bit follows the key
  // format, so the stored options cannot disagree with the keys about the null prefix.
  p.def.options = static_cast<uint8_t>((options & (cdx::kOptUnique | cdx::kOptCandidate)) |
                                       (p.format.null_prefix ? cdx::kOptNullable : 0));
  p.def.descending = descending;
  return p;
}

std::unique_ptr<CdxRecordSource> TableRecords(Table* table) {
  return std::make_unique<TableSource>(table);
}

// The file and the memo reader are borrowed and must outlive the source; the header is copied.
Result<std::unique_ptr<CdxRecordSource>> FileRecords(platform::File* dbf, const DbfHeader& header,
                                                     MemoReader* memo) {
  return std::unique_ptr<CdxRecordSource>(new FileSource(dbf, header, memo));
}

// All keys are made and handed to the sorters before the output is created, so a record whose key
// fails leaves out_path untouched. Jobs with copy_from of 0 or more need old; the others are built
// from records.
Status WriteCdxFile(platform::Env* env, const std::string& out_path, CdxFile* old,
                    std::vector<CdxTagJob>& jobs, CdxRecordSource* records) {
  size_t builds = 0;
  for (const CdxTagJob& j : jobs) builds += j.copy_from < 0 ? 1 : 0;
  // Four built tags get 16 MiB each. With 100 tags an equal share would be under 1 MiB, so the
  // minimum applies and the total exceeds kSortBudget.
  const size_t budget = std::max(kMinSortBudget, kSortBudget / std::max<size_t>(builds, 1));
  const std::string spill = UnstagedPath(out_path);  // spill files beside the target
  std::vector<std::unique_ptr<CdxKeySorter>> sorters(jobs.size());
  std::vector<Feed> feeds;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (jobs[i].copy_from >= 0) {
      if (!old) return platform::Status::Error(platform::ErrorCode::kInternal, "no index to copy a tag from");
      continue;
    }
    // The job's index in the name keeps the spill files of different tags apart.
    sorters[i] = std::make_unique<CdxKeySorter>(env, spill + ".t" + std::to_string(i),
                                                static_cast<size_t>(jobs[i].build.def.key_length), budget);
    if (records) sorters[i]->ExpectAtMost(records->count());
    feeds.push_back({&jobs[i].build, sorters[i].get()});
  }
  // Without a record source the sorters stay empty, and the built tags are written without keys.
  Status st = records ? Scan(records, feeds) : Status::OK();
  if (!st.ok()) return st;
  std::unique_ptr<CdxWriter> w;
  // Runs as a lambda so that an early return from the macros leaves only the lambda, and the
  // cleanup below still happens.
  st = [&]() -> Status {
    ASSIGN_OR_RETURN(w, CdxWriter::Create(env, out_path));
    for (size_t i = 0; i < jobs.size(); ++i) {
      if (jobs[i].copy_from >= 0) {
        RETURN_IF_ERROR(w->CopyTag(old, jobs[i].copy_from));
        continue;
      }
      RETURN_IF_ERROR(w->BeginTag(jobs[i].build.def));
      RETURN_IF_ERROR(sorters[i]->Finish([&](std::string_view k, uint32_t r) { return w->Add(k, r); }));
      // Releases this tag's sorter before the next tag is written.
      sorters[i].reset();
      RETURN_IF_ERROR(w->EndTag());
    }
    return w->Finish();
  }();
  // The writer goes first, so that it no longer holds the file when a failed output is removed.
  // The removal's own error is ignored, and the caller gets the one that stopped the writing.
  w.reset();
  if (!st.ok()) env->RemoveFile(out_path).IgnoreError();
  return st;
}

// Unlike WriteCdxFile, this needs a record source; null is not accepted. The single sorter gets
// the whole sort budget.
Status ExpectedPairs(platform::Env* env, const std::string& spill_base, const CdxBuildPlan& plan,
                     CdxRecordSource* records,
                     const std::function<Status(std::string_view, uint32_t)>& emit) {
  CdxKeySorter sorter(env, spill_base, static_cast<size_t>(plan.def.key_length), kSortBudget);
  sorter.ExpectAtMost(records->count());
  RETURN_IF_ERROR(Scan(records, {{&plan, &sorter}}));
  const bool unique = (plan.def.options & cdx::kOptUnique) != 0;
  std::string prev;
  bool have = false;
  return sorter.Finish([&](std::string_view k, uint32_t r) -> Status {
    // Equal keys arrive next to each other, so comparing with the previous one is enough. In a
    // unique tag, A of record 3, A of record 7 and B of record 2 give only the first A and the B.
    if (unique && have && k == prev) return Status::OK();
    prev.assign(k);
    have = true;
    return emit(k, r);
  });
}

// Plans an existing tag again from its stored expressions and options. Its recorded key length is
// not used; the length is worked out anew.
Result<CdxBuildPlan> PlanBuild(const TagInfo& t, const DbfHeader& header, const std::string& alias) {
  return PlanBuild(t.name, t.key_expr, t.for_expr, t.options, t.descending, header, alias);
}

// Job i stands for tags[i], which keeps the tag order in the new file. One plan that fails makes
// the whole call fail.
Result<std::vector<CdxTagJob>> RebuildJobs(const std::vector<TagInfo>& tags, const DbfHeader& header,
                                           const std::string& alias) {
  std::vector<CdxTagJob> jobs(tags.size());
  for (size_t i = 0; i < tags.size(); ++i) {
    const TagInfo& t = tags[i];
    if (!t.buildable) {
      // The position in tags doubles as the tag number given to CopyTag, so tags must be listed in
      // the order of the old index.
      jobs[i].copy_from = static_cast<int>(i);
      continue;
    }
    ASSIGN_OR_RETURN(jobs[i].build, PlanBuild(t, header, alias));
  }
  return jobs;
}

}  // namespace xbase
