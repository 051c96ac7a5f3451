/*
 * Keeps a map from area number to an open table and its alias; an area with no entry is empty. Use
 * fills an entry and Close erases it, and both bump areas_changed_, which tells a holder of a Slot
 * pointer that it may be stale. Searches walk the map in area order and answer 0 for no match,
 * which cannot clash with an area because numbering starts at 1.
 */
#include "xbase/session.h"

#include <cctype>

namespace xbase {

using platform::ErrorCode;

namespace {

bool ValidAlias(const std::string& a) {
  // The casts matter: isalpha and isalnum are undefined for a negative char, which a non-ASCII
  // byte can be.
  if (a.empty() || !(std::isalpha(static_cast<unsigned char>(a[0])) || a[0] == '_')) return false;
  for (char c : a)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

}  // namespace

// A destructor cannot return a status, so a caller that needs to know of a failed close must call
// CloseAll first.
Session::~Session() { CloseAll().IgnoreError(); }

void Session::set_skip_deleted(bool on) {
  skip_deleted_ = on;
  for (auto& [n, slot] : areas_)
    if (slot.table) slot.table->set_skip_deleted(on);
}

Table* Session::Area(int area) const {
  auto it = areas_.find(area);
  return it == areas_.end() ? nullptr : it->second.table.get();
}

// Aliases are kept in lower case; asking costs no copy of the name.
int Session::FindAlias(std::string_view alias) const {
  for (const auto& [n, slot] : areas_)
    if (slot.table && platform::EqualsIgnoreCase(slot.alias, alias)) return n;
  return 0;
}

const std::string& Session::AliasOf(int area) const {
  // Static, so the reference returned for an empty area stays valid after the call.
  static const std::string kNone;
  auto it = areas_.find(area);
  return it == areas_.end() ? kNone : it->second.alias;
}

int Session::FindTable(const std::string& path) const {
  const std::string want = WithDbfExtension(path);
  for (const auto& [n, slot] : areas_)
    if (slot.table && platform::EqualsIgnoreCase(slot.table->path(), want)) return n;
  return 0;
}

int Session::LowestFreeArea() const {
  for (int n = 1; n <= kMaxAreas; ++n)
    if (!Area(n)) return n;
  return 0;
}

Status Session::Use(const std::string& path, const UseOptions& options) {
  int area = options.in_free_area ? LowestFreeArea() : current_;
  if (area == 0) return Status::Error(ErrorCode::kLimit, "no free work area");
  if (Table* held = Area(area)) {
    (void)held;
    // Closing before the FindTable check lets a table be reopened in its own area. A failure
    // further down leaves this area empty, yet current.
    RETURN_IF_ERROR(Close(area));
  }
  current_ = area;
  if (int other = FindTable(path))
    return platform::InUse("table " + path + " is already open in work area " + std::to_string(other));
  OpenOptions oo;
  bool exclusive = options.mode == UseOptions::Mode::kExclusive ||
                   (options.mode == UseOptions::Mode::kDefault && exclusive_default_);
  oo.mode = exclusive ? OpenMode::kExclusive : OpenMode::kShared;
  oo.skip_deleted = skip_deleted_;
  oo.read_only = options.read_only;
  ASSIGN_OR_RETURN(std::unique_ptr<Table> t, Table::Open(env_, path, oo));
  std::string alias = options.alias.empty() ? t->base_name() : platform::AsciiLower(options.alias);
  // For example, a table named 2024 opened in area 3 gets the alias a3, since a name cannot start
  // with a digit.
  if (!ValidAlias(alias)) alias = std::string("a").append(std::to_string(area));  // a file name that is no name
  // On this return t still owns the new table and destroys it, so no area is filled.
  if (int other = FindAlias(alias))
    return platform::AlreadyExists("alias " + alias + " is already in use in work area " +
                                   std::to_string(other));
  areas_[area] = AreaSlot{std::move(t), alias};
  ++areas_changed_;
  return Status::OK();
}

Status Session::Select(int area) {
  if (area < 1 || area > kMaxAreas)
    return platform::InvalidArgument("work area " + std::to_string(area) + " is out of range");
  current_ = area;
  return Status::OK();
}

Status Session::Select(std::string_view alias) {
  int n = FindAlias(alias);
  if (n == 0) return platform::NotFound("alias " + std::string(alias) + " is not found");
  current_ = n;
  return Status::OK();
}

Status Session::Close(int area) {
  auto it = areas_.find(area);
  if (it == areas_.end()) return Status::OK();
  // Taken out before the erase, so the area is emptied and counted even when the table's own Close
  // fails.
  std::unique_ptr<Table> t = std::move(it->second.table);
  areas_.erase(it);
  ++areas_changed_;
  return t ? t->Close() : Status::OK();
}

Status Session::CloseAll() {
  Status first;
  // Ends even when closes fail, because Close erases the entry either way.
  while (!areas_.empty()) {
    Status st = Close(areas_.begin()->first);
    if (first.ok() && !st.ok()) first = st;
  }
  current_ = 1;
  return first;
}

std::unique_ptr<Table>* Session::Slot(int area) {
  auto it = areas_.find(area);
  if (it == areas_.end() || !it->second.table) return nullptr;
  // Points into a map node, which stays put while other areas come and go.
  return &it->second.table;
}

Result<Table*> Session::RequireCurrent(std::string_view what) const {
  Table* t = current();
  if (!t)
    return Status::Error(ErrorCode::kNoTable,
                         std::string(what) + ": no table is open in the current work area");
  return t;
}

}  // namespace xbase
