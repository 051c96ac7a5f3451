/*
 * Compares two folder trees, or checks a single one, and gathers its findings as lines of text in
 * one vector. Each tree is first listed into a map sorted by relative path, and these listings
 * decide what is missing, what is unexpected and what is compared with what. Tables then go
 * through TableDiff, which opens both sides read-only, and other files are compared as plain
 * bytes. CheckTags comes last and opens the actual tables once more to test their indexes. A
 * folder that cannot be listed or a file that cannot be read adds a line and the work goes on.
 */
#include "testutil/installation_diff.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "xbase/cdx/tag_ops.h"
#include "xbase/dbf/table.h"

namespace testutil {

using platform::Env;
using platform::Status;

namespace {

// Every entry below root: relative path ('/' separated) -> is a folder.
using Listing = std::map<std::string, bool>;

// Walks depth first, adding to *out as it goes. Keys are joined with '/' by hand, not with
// JoinPath, so that they compare equal between the two sides and fit the ignore patterns: "b.dbf"
// in folder "a" becomes "a/b.dbf". An empty rel stands for the root itself.
Status List(Env* env, const std::string& root, const std::string& rel, Listing* out) {
  std::vector<std::string> names;
  RETURN_IF_ERROR(env->ListDir(rel.empty() ? root : platform::JoinPath(root, rel), &names));
  for (const std::string& name : names) {
    const std::string r = rel.empty() ? name : rel + "/" + name;
    const bool dir = env->DirExists(platform::JoinPath(root, r));
    (*out)[r] = dir;
    // An error in a subfolder ends the whole walk, but what was entered up to then, this folder
    // included, stays in *out.
    if (dir) RETURN_IF_ERROR(List(env, root, r, out));
  }
  return Status::OK();
}

// A pattern has to match the whole relative path. Ignoring "c/tmp" drops that folder's own entry
// but not "c/tmp/x"; "c/tmp*" drops both, since '*' also runs across '/'.
bool Ignored(const DiffOptions& o, const std::string& rel) {
  return std::any_of(o.ignore.begin(), o.ignore.end(), [&](const std::string& p) { return MatchesPattern(p, rel); });
}

// The patterns are applied after the walk, so ignored folders are still entered, and one that
// cannot be listed is still reported.
Listing ListOrSay(Env* env, const std::string& root, const DiffOptions& o, const char* side,
                  std::vector<std::string>* out) {
  Listing all, kept;
  Status st = List(env, root, "", &all);
  // Goes on with the partial listing; "missing" or "not expected" lines that follow may come from
  // this failure alone.
  if (!st.ok()) out->push_back(std::string(side) + " " + root + ": cannot be listed: " + st.ToString());
  for (const auto& [rel, dir] : all)
    if (!Ignored(o, rel)) kept[rel] = dir;
  return kept;
}

bool IsTable(const std::string& rel) { return platform::EqualsIgnoreCase(platform::Extension(rel), ".dbf"); }

// A .fpt or .cdx beside a .dbf of its name: compared through the table.
bool IsCompanion(const Listing& l, const std::string& rel) {
  const std::string ext = platform::Extension(rel);
  if (!platform::EqualsIgnoreCase(ext, ".fpt") && !platform::EqualsIgnoreCase(ext, ".cdx")) return false;
  const std::string stem = platform::StripExtension(rel);
  // The listing is sorted, so the names that begin with the stem stand together from lower_bound
  // on. For "c/a.fpt" the stem is "c/a" (3 characters): "c/a.dbf" has 3 + 4 = 7 and counts,
  // "c/ab.dbf" has 8 and does not. The stem is compared exactly, only the extension ignoring case.
  for (auto it = l.lower_bound(stem); it != l.end() && it->first.compare(0, stem.size(), stem) == 0; ++it)
    if (it->first.size() == stem.size() + 4 && IsTable(it->first)) return true;
  return false;
}

// Bytes as text for a message: printable ones as they are, others as \xNN.
std::string Shown(std::string_view bytes, size_t limit = 60) {
  std::string out = "\"";
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    // Without the step through unsigned char, a byte such as 0x80 could widen to a negative int
    // and print as eight hex digits instead of two.
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    // The quote and the backslash are escaped too, so that the closing quote and each \x in a
    // message can be told from the data.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  if (bytes.size() > limit) out += "...";
  return out + "\"";
}

// Tries with the index first, then without. An empty *why with a table means a full open; *why set
// with a table means that only the records are at hand; a null result means that neither try
// worked. *why keeps the error of the first try.
std::unique_ptr<xbase::Table> OpenTable(Env* env, const std::string& path, std::string* why) {
  xbase::OpenOptions o;
  o.read_only = true;
  o.skip_deleted = false;
  auto t = xbase::Table::Open(env, path, o);
  if (t.ok()) return std::move(t).value();
  *why = t.status().ToString();
  o.open_index = false;  // the records at least
  t = xbase::Table::Open(env, path, o);
  return t.ok() ? std::move(t).value() : nullptr;
}

std::string FieldText(const xbase::FieldDesc& f) {
  char buf[96];
  // The temporary string with the flags lives until the end of this full expression, so its
  // c_str() is still valid while snprintf reads it. A character field of width 10 without flags
  // gives "NAME C(10,0)".
  std::snprintf(buf, sizeof buf, "%s %c(%u,%u)%s", f.name.c_str(), f.type, f.length, f.decimals,
                f.flags != 0 ? (" flags " + std::to_string(f.flags)).c_str() : "");
  return buf;
}

// The lists are compared as vectors, so the same fields in another order count as a difference.
std::vector<std::string> Fields(const xbase::Table& t) {
  std::vector<std::string> out;
  for (const xbase::FieldDesc& f : t.header().fields) out.push_back(FieldText(f));
  return out;
}

std::vector<std::string> Tags(const xbase::Table& t) {
  std::vector<std::string> out;
  // A table without an open index gives an empty list, which then differs from the list of a table
  // that has tags.
  if (t.index() == nullptr) return out;
  for (const xbase::TagInfo& tag : t.index()->tags()) {
    std::string s = tag.name + ": " + tag.key_expr;
    if (!tag.for_expr.empty()) s += " for " + tag.for_expr;
    if (tag.descending) s += " descending";
    if (tag.unique) s += " unique";
    if (tag.candidate) s += " candidate";
    if (!tag.collation.empty()) s += " collation " + tag.collation;
    out.push_back(s);
  }
  return out;
}

std::string Joined(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + v[i];
  return out + "]";
}

// The bytes of the file past its last record (the end-of-file mark).
std::string Tail(Env* env, const xbase::Table& t) {
  std::string all;
  if (!platform::ReadFileToString(env, t.path(), &all).ok()) return "<unreadable>";
  // The count is widened first so that the product is formed in 64 bits. With a header of 296
  // bytes and 10 records of 50, the tail starts at 796.
  const uint64_t end = t.header().header_length + static_cast<uint64_t>(t.record_count()) * t.header().record_length;
  // A file that ends at or before that offset has an empty tail.
  return end < all.size() ? all.substr(end) : std::string();
}

// Compares one pair of tables and writes its lines under their relative path. It keeps a reference
// to the options and a pointer to the output, so both must outlive it, and its count of differing
// records is not reset, so each pair needs an object of its own.
class TableDiff {
 public:
  TableDiff(const std::string& rel, const DiffOptions& o, std::vector<std::string>* out)
      : rel_(rel), o_(o), out_(out) {}

  void Run(Env* ea, const std::string& pa, Env* eb, const std::string& pb) {
    std::string why_a, why_b;
    auto a = OpenTable(ea, pa, &why_a);
    auto b = OpenTable(eb, pb, &why_b);
    if (!why_a.empty()) Say("the expected table opens only without its index: " + why_a);
    if (!why_b.empty()) Say("opens only without its index: " + why_b);
    if (!a || !b) {
      if (!a) Say("the expected table cannot be opened");
      if (!b) Say("cannot be opened");
      return;
    }
    const xbase::DbfHeader& ha = a->header();
    const xbase::DbfHeader& hb = b->header();
    if (Fields(*a) != Fields(*b)) Say("fields " + Joined(Fields(*b)) + " where " + Joined(Fields(*a)) + " expected");
    if (ha.type_byte != hb.type_byte || ha.codepage != hb.codepage || ha.table_flags != hb.table_flags ||
        ha.header_length != hb.header_length || ha.record_length != hb.record_length)
      Say("header: type, code page, flags, header and record length " + HeaderText(hb) + " where " + HeaderText(ha) +
          " expected");
    if (Tags(*a) != Tags(*b)) Say("tags " + Joined(Tags(*b)) + " where " + Joined(Tags(*a)) + " expected");
    if (a->record_count() != b->record_count())
      Say(std::to_string(b->record_count()) + " records where " + std::to_string(a->record_count()) + " expected");
    // Records cuts both sides with the lengths and offsets of the expected table, so it may run
    // only when the layouts agree. Differing record counts do not prevent it; the records both
    // tables have are compared.
    if (ha.record_length == hb.record_length && Fields(*a) == Fields(*b)) Records(a.get(), b.get());
    // Each tail is taken from that table's own header length and record count, so surplus records
    // do not turn up here again.
    const std::string ta = Tail(ea, *a), tb = Tail(eb, *b);
    if (ta != tb) Say("after the last record " + Shown(tb) + " where " + Shown(ta) + " expected");
  }

 private:
  static std::string HeaderText(const xbase::DbfHeader& h) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "0x%02x/%u/%u/%u/%u", h.type_byte, h.codepage, h.table_flags, h.header_length,
                  h.record_length);
    return buf;
  }

  void Say(const std::string& what) { out_->push_back(rel_ + ": " + what); }

  // Counts every differing record but writes only the first max_records. With a limit of 5 and 8
  // differing records, five lines appear and Records closes with "and 3 more records differ".
  void Record(uint32_t recno, const std::string& what) {
    if (++differing_ <= o_.max_records) Say("record " + std::to_string(recno) + ": " + what);
  }

  void Records(xbase::Table* a, xbase::Table* b) {
    const std::vector<xbase::FieldDesc>& fields = a->header().fields;
    const uint32_t n = std::min(a->record_count(), b->record_count());
    constexpr uint32_t kChunk = 512;
    std::string ra, rb;
    const size_t len = a->header().record_length;
    for (uint32_t first = 1; first <= n; first += kChunk) {
      // Record numbers start at 1. For n = 1000 the chunks are 1 to 512 and 513 to 1000, the
      // second with a count of 488.
      const uint32_t count = std::min(kChunk, n - first + 1);
      Status sa = a->ReadRecords(first, count, &ra);
      Status sb = b->ReadRecords(first, count, &rb);
      if (!sa.ok() || !sb.ok()) {
        Say("records from " + std::to_string(first) + " cannot be read: " + (sa.ok() ? sb : sa).ToString());
        return;
      }
      for (uint32_t k = 0; k < count; ++k) {
        const uint32_t recno = first + k;
        // The views point into ra and rb and hold only until the next chunk is read into them.
        // Byte 0 of a record is its deleted mark.
        const std::string_view x(ra.data() + k * len, len), y(rb.data() + k * len, len);
        if (x[0] != y[0]) {
          Record(recno, std::string("deleted mark ") + (y[0] == '*' ? "set" : "clear") + " where " +
                            (x[0] == '*' ? "set" : "clear") + " expected");
          continue;
        }
        std::string what;
        // Stops at the first differing field, so a record gives one line at most.
        for (size_t i = 0; i < fields.size() && what.empty(); ++i) {
          const xbase::FieldDesc& f = fields[i];
          if (f.is_memo()) {
            const std::string ma = Memo(a, recno, static_cast<int>(i)), mb = Memo(b, recno, static_cast<int>(i));
            if (ma != mb) what = f.name + " (memo) " + Shown(mb) + " where " + Shown(ma) + " expected";
            continue;
          }
          // The offset counts from the start of the record, with the deleted mark as byte 0.
          const std::string_view fx = x.substr(f.offset, f.length), fy = y.substr(f.offset, f.length);
          if (fx != fy) what = f.name + " " + Shown(fy) + " where " + Shown(fx) + " expected";
        }
        if (!what.empty()) Record(recno, what);
      }
    }
    if (differing_ > o_.max_records)
      Say("and " + std::to_string(differing_ - o_.max_records) + " more records differ");
  }

  // A failure becomes text in angle brackets, so when one side alone fails it shows as a
  // difference from the other side's text.
  static std::string Memo(xbase::Table* t, uint32_t recno, int field) {
    if (!t->Go(recno).ok()) return "<record unreadable>";
    auto v = t->Get(field);
    return v.ok() ? v->text : "<" + v.status().ToString() + ">";
  }

  std::string rel_;
  const DiffOptions& o_;
  std::vector<std::string>* out_;
  size_t differing_ = 0;
};

// Staged or temporary files, from a listing taken before any table was
// opened.
void LeftBehind(const Listing& l, std::vector<std::string>* out) {
  for (const auto& [rel, dir] : l)
    if (!rel.empty() && rel.back() == '~') out->push_back(rel + ": left behind");
}

void CheckTags(Env* env, const std::string& root, const Listing& l, std::vector<std::string>* out) {
  for (const auto& [rel, dir] : l) {
    if (dir || !IsTable(rel)) continue;
    std::string why;
    auto t = OpenTable(env, platform::JoinPath(root, rel), &why);
    // Worded exactly as in TableDiff::Run: DiffInstallations drops repeated lines by their full
    // text, and a change in one place only would make both appear.
    if (!why.empty()) out->push_back(rel + ": opens only without its index: " + why);
    // Without its index the table gives CheckIndex nothing to check.
    if (!t || !why.empty()) continue;
    xbase::CheckReport report;
    Status st = xbase::CheckIndex(t.get(), &report);
    if (!st.ok()) out->push_back(rel + ": the index cannot be checked: " + st.ToString());
    for (const auto& tag : report.tags)
      for (const std::string& p : tag.problems) out->push_back(rel + ": tag " + tag.name + ": " + p);
  }
}

}  // namespace

// On a mismatch, the last '*' takes one more character and matching resumes behind it. For
// "*.lock" and "a.lo.lock", the try at the first dot fails at 'c' against the second dot; the star
// then grows to "a.lo" and the rest matches.
bool MatchesPattern(const std::string& pattern, const std::string& text) {
  // Iterative wildcard match with one backtrack point.
  size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  // tolower is undefined for negative values other than EOF, hence the casts.
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  while (t < text.size()) {
    // Tested before the plain comparison; otherwise a '*' in the text would use up the pattern's
    // '*' as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      // A later star replaces the earlier one as the place to go back to. That loses no match,
      // since the earlier star has already taken the shortest run that works.
      star = p++;
      mark = t;
    } else if (p < pattern.size() && same(pattern[p], text[t])) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The ignore patterns apply to both checks; max_records plays no part here.
std::vector<std::string> CheckInstallation(Env* env, const std::string& root, const DiffOptions& options) {
  std::vector<std::string> out;
  const Listing l = ListOrSay(env, root, options, "", &out);
  LeftBehind(l, &out);
  CheckTags(env, root, l, &out);
  return out;
}

std::vector<std::string> DiffInstallations(Env* expected_env, const std::string& expected_root, Env* actual_env,
                                           const std::string& actual_root, const DiffOptions& options) {
  std::vector<std::string> out;
  const Listing a = ListOrSay(expected_env, expected_root, options, "expected", &out);
  const Listing b = ListOrSay(actual_env, actual_root, options, "actual", &out);
  // Only the actual side is searched for leftovers. The "not expected" loop passes over names
  // ending in '~' because they have been named here.
  LeftBehind(b, &out);
  for (const auto& [rel, dir] : a)
    if (!b.count(rel)) out.push_back(rel + ": missing (" + (dir ? "a folder" : "a file") + ")");
  for (const auto& [rel, dir] : b)
    if (!a.count(rel) && rel.back() != '~') out.push_back(rel + ": not expected (" + (dir ? "a folder" : "a file") + ")");
  for (const auto& [rel, dir] : a) {
    auto it = b.find(rel);
    if (it == b.end()) continue;
    if (dir != it->second) {
      out.push_back(rel + (dir ? ": a file where a folder is expected" : ": a folder where a file is expected"));
      continue;
    }
    // Both sides must have the .dbf. If one lacks it, no table comparison takes place, and the
    // .fpt or .cdx is compared byte for byte instead.
    if (dir || (IsCompanion(a, rel) && IsCompanion(b, rel))) continue;
    const std::string pa = platform::JoinPath(expected_root, rel), pb = platform::JoinPath(actual_root, rel);
    if (IsTable(rel)) {
      TableDiff(rel, options, &out).Run(expected_env, pa, actual_env, pb);
      continue;
    }
    std::string xa, xb;
    Status sa = platform::ReadFileToString(expected_env, pa, &xa);
    Status sb = platform::ReadFileToString(actual_env, pb, &xb);
    if (!sa.ok() || !sb.ok()) {
      out.push_back(rel + ": cannot be read: " + (sa.ok() ? sb : sa).ToString());
    } else if (xa != xb) {
      // When one file is the beginning of the other, this stops at the shorter length: "abc"
      // against "abcd" gives 3.
      size_t at = 0;
      while (at < xa.size() && at < xb.size() && xa[at] == xb[at]) ++at;
      out.push_back(rel + ": " + std::to_string(xb.size()) + " bytes where " + std::to_string(xa.size()) +
                    " expected, first differing at " + std::to_string(at));
    }
  }
  CheckTags(actual_env, actual_root, b, &out);
  std::set<std::string> seen;  // a table that opens only without its index is said once
  // The first of several equal lines stays, and the order of the rest is kept.
  std::erase_if(out, [&seen](const std::string& l) { return !seen.insert(l).second; });
  return out;
}

}  // namespace testutil
