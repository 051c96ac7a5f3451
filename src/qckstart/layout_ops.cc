/*
 * Plays step operations against an in-memory Layout, so that each becomes an edit of table, file
 * or folder entries. A table's entry is filled from the starting layout the first time the table
 * is named; later operations and guards read and edit that same entry, which is how one step sees
 * what an earlier one left. A list of work areas tells which table is meant by an operation that
 * names none. Changed and FileChanged file a change under the label BeginStep last set, so
 * BeginStep has to come before the operations of a step.
 */
#include "qckstart/layout_ops.h"

#include <algorithm>

#include "store/files.h"
#include "store/peek.h"

namespace qckstart {

namespace {

std::string S(std::string_view s) { return std::string(s); }

bool Same(std::string_view a, std::string_view b) { return platform::EqualsIgnoreCase(a, b); }

// The file's base name without extension, lower case: a table's default alias.
std::string AliasOf(std::string_view table) {
  std::string name(table);
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  // The folder is cut off by now, so a dot in a folder name is not taken for the start of an
  // extension. A name whose only dot comes first is kept whole.
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return platform::AsciiLower(name);
}

// "alias.field" -> alias ("" for a field of the current table).
std::string AliasOfField(std::string_view field) {
  const size_t dot = field.find('.');
  return dot == std::string_view::npos ? std::string() : platform::AsciiLower(field.substr(0, dot));
}

// Whether the file of `key` is one of the pattern's (both keys): in its
// folder, its name matching.
bool InPattern(const std::string& pattern, const std::string& key) {
  // The folder parts must be equal, so a file in a subfolder does not match. For c:\kel\*.cdx and
  // c:\kel\a.cdx both last backslashes are at 6 and the first 6 characters agree; only *.cdx and
  // a.cdx then go to the pattern match.
  const size_t p = pattern.find_last_of('\\');
  const size_t k = key.find_last_of('\\');
  if (p == std::string::npos || p != k || pattern.compare(0, p, key, 0, k) != 0) return false;
  return store::MatchesPattern(pattern.substr(p + 1), key.substr(k + 1));
}

// Length and decimals are taken over for types C, N and F only; for another type the width and
// decimals stay as FieldType sets them by default, whatever the header says.
FieldType TypeOf(const xbase::FieldDesc& f) {
  FieldType t;
  t.type = platform::AsciiUpper(f.type);
  if (t.type == 'C' || t.type == 'N' || t.type == 'F') {
    t.width = f.length;
    t.decimals = f.decimals;
  }
  return t;
}

}  // namespace

// A name that maps to no host file, or to one that is not there, gives nullopt. A file whose
// header cannot be read still gives a Table, but one without columns: the table then counts as
// existing while find_field finds nothing in it.
std::optional<LayoutStart::Table> WorkstationStart::TableAt(std::string_view table) {
  auto host = ws_->HostTable(table);
  if (!host.ok() || !ws_->env()->FileExists(*host)) return std::nullopt;
  Table t;
  auto h = store::PeekHeader(ws_->env(), *host);
  if (h.ok()) {
    for (const xbase::FieldDesc& f : h->fields)
      if (!f.is_system()) t.columns.push_back({platform::AsciiLower(f.name), TypeOf(f)});
  }
  return t;
}

// A query that fails answers false, the same as a file that is not there.
bool WorkstationStart::FileAt(std::string_view path) {
  auto r = ws_->files().FileExists(path);
  return r.ok() && *r;
}

bool WorkstationStart::FolderAt(std::string_view path) {
  auto r = ws_->files().DirExists(path);
  return r.ok() && *r;
}

// Every map lookup and pattern match here relies on this one form, so a name given with the
// current drive and the same name given without it reach one entry. A name that does not parse is
// still usable as a key: its own text in lower case.
std::string LayoutKey(const store::Workstation& ws, std::string_view path) {
  auto p = store::WinPath::Parse(path);
  if (!p.ok()) return platform::AsciiLower(path);
  if (p->root == store::WinPath::Root::kCurrentDrive) {
    p->root = store::WinPath::Root::kDrive;
    p->drive = ws.resolver().drives().current_drive();
  }
  return platform::AsciiLower(p->ToString());
}

// The prefix is whatever Shared puts in front of a relative name, found by building the key of the
// one-letter name x and cutting that letter off again. Both sides are keys, so case and a left-out
// current drive make no difference. With an empty ddir nothing is shared.
bool LayoutOps::IsShared(std::string_view path) const {
  if (ws_->ddir().empty()) return false;
  const std::string root = Key(ws_->Shared("x"));
  const std::string key = Key(path);
  const std::string prefix = root.substr(0, root.size() - 1);
  return key.compare(0, prefix.size(), prefix) == 0;
}

// Each step starts with no table open, so a table left open by the step before cannot become the
// target of an operation. The layout itself is kept, because the guards of this step must see what
// earlier steps did.
void LayoutOps::BeginStep(std::string label) {
  step_ = std::move(label);
  areas_.clear();
  current_ = 0;
}

std::string LayoutOps::local(std::string_view relative) const { return ws_->Local(relative); }
std::string LayoutOps::local_without_drive(std::string_view relative) const {
  return ws_->LocalWithoutDrive(relative);
}
std::string LayoutOps::shared(std::string_view relative) const { return ws_->Shared(relative); }

LaidTable& LayoutOps::Table(std::string_view table) {
  // The key is that of the table's file, which lets file_exists and delete_files find tables by
  // path. The returned reference stays good while other tables are added, since a std::map does
  // not move its entries.
  const std::string key = Key(store::TableFile(table));
  auto it = layout_.tables.find(key);
  if (it != layout_.tables.end()) return it->second;
  LaidTable t;
  t.name = S(table);
  t.shared = IsShared(table);
  if (std::optional<LayoutStart::Table> start = start_->TableAt(table)) {
    t.exists = true;
    for (const Column& c : start->columns) t.columns.push_back({c.name, c.type, true, false, ""});
    for (const IndexTag& g : start->tags) t.tags.push_back({g.name, g.key_expression, false, ""});
  }
  return layout_.tables.emplace(key, std::move(t)).first->second;
}

// Null when no area was opened yet or when the current one was emptied by close or find_field.
// Callers that did not just call Open have to test for it.
LaidTable* LayoutOps::Current() {
  if (current_ >= areas_.size() || areas_[current_].key.empty()) return nullptr;
  auto it = layout_.tables.find(areas_[current_].key);
  return it == layout_.tables.end() ? nullptr : &it->second;
}

void LayoutOps::Open(std::string_view table, In in, std::string_view alias) {
  LaidTable& t = Table(table);
  // A body opens a table it takes to be there (the guards see to the ones
  // that may not be).
  t.exists = true;
  const std::string key = Key(store::TableFile(table));
  Area a{alias.empty() ? AliasOf(table) : platform::AsciiLower(alias), key};
  // Right after BeginStep or close_all there is no current area to reuse, so the first open of a
  // step falls through to the search for a free one even when it asks for the current area.
  if (in == In::kCurrentArea && current_ < areas_.size()) {
    areas_[current_] = a;
    return;
  }
  // Areas emptied by close are filled again before the list grows, and the area taken becomes the
  // current one.
  for (size_t i = 0; i < areas_.size(); ++i) {
    if (areas_[i].key.empty()) {
      areas_[i] = a;
      current_ = i;
      return;
    }
  }
  areas_.push_back(a);
  current_ = areas_.size() - 1;
}

// A label enters changed_by once however often the step touches the table, but a shared table gets
// an entry in shared_changes for every call. Two added columns in one step give one label and two
// shared changes.
void LayoutOps::Changed(LaidTable& t, const std::string& what) {
  t.changed = true;
  if (std::find(t.changed_by.begin(), t.changed_by.end(), step_) == t.changed_by.end())
    t.changed_by.push_back(step_);
  if (t.shared) layout_.shared_changes.push_back({step_, t.name, what});
}

void LayoutOps::FileChanged(std::string_view path, bool present, const std::string& what) {
  const std::string key = Key(path);
  LaidFile& f = layout_.files[key];
  if (f.name.empty()) f.name = S(path);
  f.shared = IsShared(path);
  f.present = present;
  f.step = step_;
  // A file put back after a deletion is noted with each recorded deletion whose pattern covers it,
  // so that the deletion is not read as saying this file is gone.
  if (present) {
    for (LaidDeletion& d : layout_.deletions)
      if (InPattern(Key(d.pattern), key)) d.kept.push_back(key);
  }
  if (f.shared) layout_.shared_changes.push_back({step_, f.name, what});
}

// The pointer leads into t.columns and is good only until a column is added or erased.
LaidColumn* LayoutOps::FindColumn(LaidTable& t, std::string_view name) {
  for (LaidColumn& c : t.columns)
    if (Same(c.name, name)) return &c;
  return nullptr;
}

void LayoutOps::Undrop(LaidTable& t, std::string_view name) { t.dropped.erase(platform::AsciiLower(name)); }

// A column an add or a change leaves, made by this step: new at the end,
// or in its own place.
void LayoutOps::SetColumn(LaidTable& t, std::string_view name, FieldType type) {
  LaidColumn* c = FindColumn(t, name);
  if (c == nullptr) {
    t.columns.push_back({platform::AsciiLower(name), type, true, true, step_});
  } else {
    *c = {c->name, type, true, true, step_};
  }
}

// The fill writes records, not the layout: the table is left as an add
// leaves it.
void LayoutOps::add_column_filled(std::string_view table, std::string_view name, FieldType type, const Fill&,
                                  Loc loc) {
  add_column(table, name, type, loc);
}

void LayoutOps::add_column(std::string_view table, std::string_view name, FieldType type, Loc) {
  Open(table, In::kCurrentArea);
  // Open has just put this table's key in the current area and its entry in the map, so Current
  // cannot be null here.
  LaidTable& t = *Current();
  SetColumn(t, name, type);
  Undrop(t, name);
  Changed(t, "add column " + S(name));
}

// The name is noted as dropped even when the layout holds no such column.
void LayoutOps::drop_column(std::string_view table, std::string_view name, Loc) {
  Open(table, In::kCurrentArea);
  LaidTable& t = *Current();
  std::erase_if(t.columns, [&](const LaidColumn& c) { return Same(c.name, name); });
  Undrop(t, name);
  t.dropped[platform::AsciiLower(name)] = step_;
  Changed(t, "drop column " + S(name));
}

void LayoutOps::change_column(std::string_view table, std::string_view name, FieldType type, Loc) {
  Open(table, In::kCurrentArea);
  LaidTable& t = *Current();
  SetColumn(t, name, type);
  Changed(t, "change column " + S(name));
}

void LayoutOps::rename_column(std::string_view table, std::string_view from, std::string_view to, Loc) {
  Open(table, In::kCurrentArea);
  LaidTable& t = *Current();
  // Starts out as untyped. If the old column is unknown, the new one is still recorded, with typed
  // false to say that its type means nothing.
  LaidColumn renamed{platform::AsciiLower(to), {}, false, true, step_};
  if (LaidColumn* c = FindColumn(t, from)) {
    renamed.type = c->type;
    renamed.typed = c->typed;
  }
  // The type had to be copied first, since this erases the old column. A column already bearing
  // the new name goes too, so the name occurs once, and the renamed column moves to the end:
  // renaming a to b in a, b, c leaves c, b.
  std::erase_if(t.columns, [&](const LaidColumn& c) { return Same(c.name, from) || Same(c.name, to); });
  t.columns.push_back(renamed);
  Undrop(t, to);
  Undrop(t, from);
  t.dropped[platform::AsciiLower(from)] = step_;
  Changed(t, "rename column " + S(from) + " to " + S(to));
}

// The guard empties the current work area. When the column is there already the area stays empty,
// and a following add_tag without another open records nothing.
void LayoutOps::add_column_if_missing(std::string_view table, std::string_view name, FieldType type, Loc loc) {
  if (find_field(table, name, loc)) return;
  add_column(table, name, type, loc);
}

void LayoutOps::drop_column_if_present(std::string_view table, std::string_view name, Loc loc) {
  if (!find_field(table, name, loc)) return;
  drop_column(table, name, loc);
}

// Replaces whatever the entry held: old columns vanish without being listed as dropped, and
// earlier drops are forgotten, because the table now has exactly the given fields. It opens in a
// free area, so the table that was current stays open in its own.
void LayoutOps::create_table(std::string_view table, const std::vector<Column>& fields,
                             const std::vector<IndexTag>& tags, Records, Loc) {
  LaidTable& t = Table(table);
  t.exists = true;
  t.columns.clear();
  t.dropped.clear();
  t.tags.clear();
  for (const Column& c : fields) t.columns.push_back({platform::AsciiLower(c.name), c.type, true, true, step_});
  for (const IndexTag& g : tags) t.tags.push_back({platform::AsciiLower(g.name), g.key_expression, true, step_});
  Open(table, In::kFreeArea);
  Changed(t, "create the table");
}

// Works on the current table and records nothing when none is open. A tag of the same name is
// replaced, not doubled, and the new one goes to the end.
void LayoutOps::add_tag(std::string_view name, std::string_view key_expression, Loc) {
  LaidTable* t = Current();
  if (t == nullptr) return;
  std::erase_if(t->tags, [&](const LaidTag& g) { return Same(g.name, name); });
  t->tags.push_back({platform::AsciiLower(name), S(key_expression), true, step_});
  Changed(*t, "add index tag " + S(name));
}

void LayoutOps::drop_all_tags(Loc) {
  LaidTable* t = Current();
  if (t == nullptr) return;
  t->tags.clear();
  Changed(*t, "drop every index tag");
}

// Columns and tags stay as they are; only the fact that the step changes the table is recorded.
void LayoutOps::empty_table(std::string_view table, Loc) {
  Open(table, In::kCurrentArea);
  Changed(*Current(), "remove every record");
}

void LayoutOps::delete_all(Loc) {
  if (LaidTable* t = Current()) Changed(*t, "mark every record deleted");
}

void LayoutOps::copy_file(std::string_view, std::string_view to, Loc) { FileChanged(to, true, "copy over it"); }

// The guard sees earlier steps: if two steps copy the same missing file this way, only the first
// records a change.
void LayoutOps::copy_file_if_missing(std::string_view, std::string_view to, Loc loc) {
  if (file_exists(to, loc)) return;
  FileChanged(to, true, "copy where missing");
}

void LayoutOps::make_folder(std::string_view folder, Loc loc) {
  // A folder that is there, or that an earlier step made, is left alone, so the entry keeps the
  // label of the step that first made it.
  if (folder_exists(folder, loc)) return;
  const std::string key = Key(folder);
  LaidFolder& f = layout_.folders[key];
  f.name = S(folder);
  f.shared = IsShared(folder);
  f.step = step_;
  if (f.shared) layout_.shared_changes.push_back({step_, f.name, "make the folder"});
}

void LayoutOps::delete_files(std::string_view pattern, Loc) {
  const std::string pkey = Key(pattern);
  auto matches = [&](const std::string& key) { return InPattern(pkey, key); };
  for (auto& [key, f] : layout_.files)
    if (matches(key)) {
      f.present = false;
      f.step = step_;
    }
  // A table loses only its exists mark and keeps its columns, which is why find_field has to ask
  // for both.
  for (auto& [key, t] : layout_.tables)
    if (matches(key)) t.exists = false;
  // Files of the pattern that no step has named are in neither map, so the pattern itself is kept
  // for file_exists to test them against.
  layout_.deletions.push_back({S(pattern), IsShared(pattern), step_, {}});
  if (IsShared(pattern)) layout_.shared_changes.push_back({step_, S(pattern), "delete the files"});
}

void LayoutOps::close_all(Loc) {
  areas_.clear();
  current_ = 0;
}

void LayoutOps::use(std::string_view table, Mode, In in, std::string_view alias, Loc) { Open(table, in, alias); }

// When no open area has the alias, the current area stays selected.
void LayoutOps::select(std::string_view alias, Loc) {
  for (size_t i = 0; i < areas_.size(); ++i) {
    if (!areas_[i].key.empty() && Same(areas_[i].alias, alias)) {
      current_ = i;
      return;
    }
  }
}

// The area is emptied in place and not erased, so current_ and the positions of the other areas
// keep their meaning.
void LayoutOps::close(std::string_view alias, Loc) {
  for (Area& a : areas_)
    if (!a.key.empty() && Same(a.alias, alias)) a = Area{};
}

void LayoutOps::append_from(std::string_view table, Loc) {
  // Taken before the source table is looked up; adding the source's entry to the map does not
  // disturb this pointer.
  LaidTable* into = Current();
  Table(table);  // read: looked at by the check
  if (into != nullptr) Changed(*into, "append the records of " + S(table));
}

void LayoutOps::append_from_journaled(std::string_view table, std::string_view journal, Loc loc) {
  FileChanged(journal, true, "note an append");
  append_from(table, loc);
}

void LayoutOps::set_order(std::string_view, Loc) {}
bool LayoutOps::seek(const xbase::Value&, std::string_view, Loc) { return false; }
void LayoutOps::go_top(Loc) {}
void LayoutOps::go(uint32_t, Loc) {}
void LayoutOps::skip(Loc) {}
void LayoutOps::scan(const std::function<void()>& per_record, Loc) { per_record(); }

void LayoutOps::append_blank(Loc) {
  if (LaidTable* t = Current()) Changed(*t, "append a record");
}

void LayoutOps::replace(std::string_view field, const xbase::Value&, Loc) {
  const std::string alias = AliasOfField(field);
  LaidTable* t = Current();
  if (!alias.empty()) {
    t = nullptr;
    for (const Area& a : areas_)
      if (!a.key.empty() && a.alias == alias) t = &layout_.tables[a.key];
  }
  if (t != nullptr) Changed(*t, "set " + S(field));
}

xbase::Value LayoutOps::value(std::string_view, Loc) { return xbase::Value::Null(); }
// As skip moves nothing, a body's loop that runs until the end of the table would not stop if this
// answered false.
bool LayoutOps::eof(std::string_view, Loc) { return true; }
uint32_t LayoutOps::record_count(std::string_view, Loc) { return 0; }
uint32_t LayoutOps::recno(std::string_view, Loc) { return 0; }
void LayoutOps::message(std::string_view, Loc) {}
void LayoutOps::message(std::string_view, double, Loc) {}

// What steps recorded by name is asked before the deletions, so a file deleted by pattern and then
// copied back counts as present. The starting layout is asked last, for a name that no step has
// touched.
bool LayoutOps::file_exists(std::string_view path, Loc) {
  const std::string key = Key(path);
  if (auto f = layout_.files.find(key); f != layout_.files.end()) return f->second.present;
  if (auto t = layout_.tables.find(key); t != layout_.tables.end()) return t->second.exists;
  for (const LaidDeletion& d : layout_.deletions)
    if (InPattern(Key(d.pattern), key)) return false;
  return start_->FileAt(path);
}

bool LayoutOps::folder_exists(std::string_view path, Loc) {
  if (layout_.folders.count(Key(path))) return true;
  return start_->FolderAt(path);
}

bool LayoutOps::table_exists(std::string_view table, Loc loc) { return file_exists(store::TableFile(table), loc); }

bool LayoutOps::find_field(std::string_view table, std::string_view name, Loc) {
  // It opens the table in the current work area and leaves the area empty.
  LaidTable& t = Table(table);
  if (current_ < areas_.size()) areas_[current_] = Area{};
  return t.exists && FindColumn(t, name) != nullptr;
}

bool LayoutOps::succeeded(Loc) { return true; }

}  // namespace qckstart
