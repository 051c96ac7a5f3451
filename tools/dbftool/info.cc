/*
 * Describes a table from its raw files: header, record counts, memo file and index tags. Gather
 * fills one TableInfo step by step, and Info prints it as text or JSON. Only trouble with the
 * table file's opening or header ends the command; trouble with counting, the memo or the index is
 * noted in the result or leaves its part unfilled, and the rest is still shown.
 */
#include "tools/dbftool/common.h"

#include <iostream>

#include "platform/env.h"
#include "platform/json.h"
#include "tools/dbftool/output.h"
#include "xbase/base/bytes.h"
#include "xbase/base/codepage.h"
#include "xbase/cdx/cdx_file.h"

namespace dbftool {

namespace {

using platform::Env;

// Finds the file whatever the case of its name, so Stock.dbf can be paired with Stock.FPT. When
// there is none, the expected name comes back, so the report can say which file is missing.
std::string CompanionPath(Env* env, const std::string& dbf, const std::string& ext) {
  std::string want = platform::StripExtension(dbf) + ext;
  auto found = platform::FindIgnoringCase(env, want);
  return found.ok() ? *found : want;
}

void Probe(Env* env, TableInfo::Companion* c) {
  std::unique_ptr<platform::File> f;
  // A file that does not open leaves *c as it was; one that opens but gives no size counts as not
  // present.
  if (!env->OpenFile(c->path, platform::Access::kRead, platform::Share::kShared, &f).ok()) return;
  c->present = f->Size(&c->size).ok();
}

// Read from the files themselves, not through an open table: info must
// work on a table whose memo or index file is gone.
Status Gather(const std::string& path, TableInfo* info) {
  Env* env = Env::Default();
  std::string dbf = xbase::WithDbfExtension(path);
  auto found = platform::FindIgnoringCase(env, dbf);
  if (!found.ok()) return platform::NotFound("table " + platform::EscapeInvalidUtf8(dbf) + " does not exist");
  dbf = *found;
  info->table = dbf;
  std::unique_ptr<platform::File> f;
  Status st = env->OpenFile(dbf, platform::Access::kRead, platform::Share::kShared, &f);
  if (!st.ok()) return st;
  st = f->Size(&info->dbf_size);
  if (!st.ok()) return st;
  std::string head(32, '\0');
  size_t got = 0;
  st = f->ReadAt(0, head.data(), head.size(), &got);
  if (!st.ok()) return st;
  if (got < 32) return Status::Error(platform::ErrorCode::kNotATable, dbf + ": not a table (file too short)");
  // Bytes 8 and 9 give the header's full length, so it is read in two steps: 32 bytes first, then
  // all of it. A stated length below 32 still reads 32.
  size_t hlen = xbase::GetU16LE(head, 8);
  head.resize(std::max<size_t>(hlen, 32));
  st = f->ReadAt(0, head.data(), head.size(), &got);
  if (!st.ok()) return st;
  // Cut to what was really read, so the parser sees a shortened header as short and not padded
  // with zeros.
  head.resize(got);
  auto h = xbase::ParseHeader(head, dbf);
  if (!h.ok()) return h.status();
  info->header = *h;
  info->codepage = xbase::CodePageFromMark(h->codepage);
  // No known code page for the mark: Windows Western is assumed so that text can still be
  // converted.
  if (info->codepage == 0) info->codepage = 1252;

  // Live and deleted records, a block of records at a time.
  const size_t rl = h->record_length;
  // Also keeps the division by the record length below from dividing by zero.
  if (rl == 0) {
    info->count_error = "record length 0";
  } else {
    std::string buf;
    uint32_t r = 0;
    info->counted = true;
    while (r < h->record_count) {
      // About 1 MiB a block and at least one record. With 100-byte records a block holds 10485, so
      // 25000 records are read as 10485, 10485 and 4030.
      uint32_t n = std::min<uint32_t>(h->record_count - r, std::max<size_t>(1, (1u << 20) / rl));
      buf.resize(n * rl);
      st = f->ReadAt(h->DataOffset(r + 1), buf.data(), buf.size(), &got);
      // A block that comes up short is not counted at all. For the message, with r = 10485,
      // 100-byte records and 250 bytes read, two records are whole and 10488 is the first
      // incomplete one.
      if (!st.ok() || got < buf.size()) {
        info->counted = false;
        info->count_error = st.ok() ? "the file ends before record " + std::to_string(r + got / rl + 1)
                                    : st.ToString();
        break;
      }
      // The first byte of each record is its deletion mark.
      for (uint32_t i = 0; i < n; ++i) (buf[i * rl] == xbase::kDeletedMark ? info->deleted : info->live)++;
      r += n;
    }
  }

  if (h->has_memo_fields() || (h->table_flags & xbase::kFlagHasMemo)) {
    info->memo.path = CompanionPath(env, dbf, ".fpt");
    Probe(env, &info->memo);
    if (info->memo.present) {
      std::unique_ptr<platform::File> m;
      std::string b(8, '\0');
      // The block size is big-endian, unlike the numbers in the table header. If it cannot be
      // read, the field keeps its default and no error is raised.
      if (env->OpenFile(info->memo.path, platform::Access::kRead, platform::Share::kShared, &m).ok() &&
          m->ReadAt(0, b.data(), b.size(), &got).ok() && got == b.size())
        info->memo_block_size = xbase::GetU16BE(b, 6);
    }
  }
  std::string cdx = CompanionPath(env, dbf, ".cdx");
  // Listed when the header promises an index, even if the file is gone, and also when a file lies
  // there without the flag.
  if ((h->table_flags & xbase::kFlagHasCdx) || env->FileExists(cdx)) {
    info->index.path = cdx;
    Probe(env, &info->index);
    if (info->index.present) {
      xbase::CdxOpenOptions o;
      o.shared = true;
      auto ix = xbase::CdxFile::Open(env, cdx, o);
      if (!ix.ok()) {
        // An unreadable index becomes a note in the report, since this command is meant for
        // damaged tables too.
        info->tags_error = ix.status().ToString();
      } else {
        for (size_t i = 0; i < (*ix)->tag_count(); ++i) info->tags.push_back((*ix)->tag(static_cast<int>(i)).name);
      }
    }
  }
  return Status::OK();
}

int Info(const std::string& path, bool json) {
  TableInfo info;
  Status st = Gather(path, &info);
  if (!st.ok()) return Fail(st);
  std::cout << (json ? InfoJson(info) : InfoText(info));
  return 0;
}

}  // namespace

void AddInfoCommands(CLI::App& app, Commands* out) {
  struct Args {
    std::string table;
    bool json = false;
  };
  // Owned jointly with the callback, which reads it after this function has returned.
  auto a = std::make_shared<Args>();
  CLI::App* info = AddTableCommand(
      app, "info", "Kind, code page, record counts, files, tags and every field of a table", &a->table);
  info->add_flag("--json", a->json, "print JSON");
  out->push_back({info, [a] { return Info(a->table, a->json); }});
}

}  // namespace dbftool
