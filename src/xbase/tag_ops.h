// Index tag operations on a table held exclusively: add (or replace) a
// tag, drop every tag, rebuild every tag, and check tags against records.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "xbase/dbf/table.h"

namespace xbase {

struct TagDefinition {
  std::string name;       // up to 10 characters; stored upper case
  std::string key_expr;   // stored verbatim
  std::string for_expr;   // "" for none
  bool descending = false;
  bool unique = false;
};

// REQUIRES: *table open exclusively. Adds the tag to the table's
// structural index, creating the index file (and setting the header flag)
// when the table has none, and replacing a tag of that name. On success
// *table is reopened and ordered by the new tag.
Status AddTag(std::unique_ptr<Table>* table, const TagDefinition& tag);

// REQUIRES: *table open exclusively. Removes the index file and clears the
// header flag; *table is left in physical order.
Status DropAllTags(std::unique_ptr<Table>* table);

struct ReindexReport {
  std::vector<std::string> rebuilt;
  std::vector<std::string> kept;  // could not be built exactly: kept as they were
  std::vector<std::string> why;   // per kept tag
};
// REQUIRES: *table open exclusively. Rebuilds every tag from its
// expressions; a tag that cannot be built exactly is kept byte for byte.
Status Reindex(std::unique_ptr<Table>* table, ReindexReport* report);

struct CheckReport {
  struct Tag {
    std::string name;
    uint32_t keys = 0;
    bool checked = false;          // false: cannot be evaluated here
    std::vector<std::string> problems;
  };
  std::vector<Tag> tags;
  bool ok() const {
    for (const Tag& t : tags)
      if (!t.problems.empty()) return false;
    return true;
  }
};
// Checks every tag's structure and that its keys match the records: the
// count, the order, each record's key found.
Status CheckIndex(Table* table, CheckReport* report);

}  // namespace xbase
