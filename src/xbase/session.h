// Session: the numbered work areas of the engine.
//
// Each work area holds at most one open table under an alias (by default
// the table's file name without folder and extension). One area is
// current; operations that name no table act on the table there. Opening
// in the current area first closes what it held; opening in a free area
// takes the lowest-numbered empty one, which becomes current. A table is
// open in one area at a time.
//
// Thread safety: none.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "xbase/dbf/table.h"

namespace xbase {

struct UseOptions {
  std::string alias;             // "" = the table's base name
  bool in_free_area = false;     // else the current area
  // Unset: the session's default (exclusive opening on or off).
  enum class Mode { kDefault, kShared, kExclusive } mode = Mode::kDefault;
  bool read_only = false;        // every change to the table is refused
};

class Session {
 public:
  static constexpr int kMaxAreas = 32767;

  explicit Session(platform::Env* env) : env_(env) {}
  ~Session();

  platform::Env* env() const { return env_; }

  // The default for tables opened without a mode.
  bool exclusive_default() const { return exclusive_default_; }
  void set_exclusive_default(bool on) { exclusive_default_ = on; }
  // Whether navigation passes over deleted records (on by default).
  bool skip_deleted() const { return skip_deleted_; }
  void set_skip_deleted(bool on);

  // Opens a table; the area it went into becomes current.
  Status Use(const std::string& path, const UseOptions& options = {});

  int current_area() const { return current_; }
  // The table in the current area, or null.
  Table* current() const { return Area(current_); }
  Table* Area(int area) const;
  // Area holding the alias (case ignored), or 0.
  int FindAlias(std::string_view alias) const;
  const std::string& AliasOf(int area) const;
  // Area holding the table at this path (compared ignoring case), or 0.
  int FindTable(const std::string& path) const;

  Status Select(int area);
  Status Select(std::string_view alias);
  int LowestFreeArea() const;

  // Closes the table in one area (flushing it); the area stays current.
  Status Close(int area);
  Status CloseCurrent() { return Close(current_); }
  // Closes every table; the current area becomes 1. Reports the first
  // failure but closes all.
  Status CloseAll();

  // The owning slot of an area's table, for operations that reopen it
  // (structure changes); null when the area is empty.
  std::unique_ptr<Table>* Slot(int area);

  // Counts the areas filled and emptied: while it stands, what Slot gave
  // stays where it is (the handle in it may still be replaced).
  uint64_t areas_changed() const { return areas_changed_; }

  // The current table, or kNoTable naming what wanted it.
  Result<Table*> RequireCurrent(std::string_view what) const;

 private:
  struct AreaSlot {
    std::unique_ptr<Table> table;
    std::string alias;
  };
  platform::Env* env_;
  std::map<int, AreaSlot> areas_;
  int current_ = 1;
  uint64_t areas_changed_ = 0;
  bool exclusive_default_ = false;
  bool skip_deleted_ = true;
};

}  // namespace xbase
