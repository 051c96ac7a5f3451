// What differs between two installations (or any two folders of tables and
// files), table by table and record by record: for the tests that
// interrupt a run and compare what the rerun leaves with what an
// uninterrupted run left.
//
// A .dbf is compared through the engine: its structure (fields with type,
// width, decimals and flags, code page, header and record lengths), its
// record count, every record's bytes with the deleted mark (memo fields by
// the text they point at, not by block number), the bytes after the last
// record, and its tags with their expressions and options. Its .fpt and
// .cdx are compared only through it. Every other file is compared byte for
// byte; folders by name.
//
// The check of one installation on its own: no staged or temporary file
// (a name ending in '~') anywhere, and every tag agreeing with its records
// (xbase::CheckIndex, as `dbftool check`).
//
// The file lists are taken before any table is opened, since opening a
// table tidies up an interrupted rewrite of it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/env.h"

namespace testutil {

struct DiffOptions {
  // Files left out on both sides: paths relative to the root, '/'
  // separated, compared ignoring case, '*' matching any run of characters
  // ("c/kelmodules/upgradeit/*.lock").
  std::vector<std::string> ignore;
  // Records listed per table before the rest are only counted.
  size_t max_records = 5;
};

// "relative path: what" for every difference of `actual` from `expected`,
// then every problem CheckInstallation finds in `actual`; empty when they
// agree.
std::vector<std::string> DiffInstallations(platform::Env* expected_env, const std::string& expected_root,
                                           platform::Env* actual_env, const std::string& actual_root,
                                           const DiffOptions& options = {});

// The problems of one installation on its own (see above).
std::vector<std::string> CheckInstallation(platform::Env* env, const std::string& root,
                                           const DiffOptions& options = {});

}  // namespace testutil
