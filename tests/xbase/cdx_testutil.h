// Helpers for the compound-index tests: pairs read through our cursor and
// through Perl's XBase (a reader nobody here wrote), and key makers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testutil/testutil.h"
#include "xbase/base/bytes.h"
#include "xbase/cdx/cdx_file.h"

namespace xbase::cdxtest {

using Pair = std::pair<std::string, uint32_t>;
using Pairs = std::vector<Pair>;

// Every pair of a tag through our cursor, first to last or last to first.
inline Pairs ReadPairs(CdxFile* f, int tag, bool backwards = false) {
  Pairs out;
  auto c = f->NewCursor(tag);
  Result<bool> on = backwards ? c->Last() : c->First();
  while (on.ok() && *on) {
    out.emplace_back(std::string(c->key()), c->recno());
    on = backwards ? c->Prev() : c->Next();
  }
  EXPECT_TRUE(on.ok()) << on.status().ToString();
  return out;
}

using testutil::HavePerlXBase;
using testutil::Hex;
using testutil::HexPairs;
using testutil::PerlPairs;
using testutil::PerlTags;
using testutil::StripFill;

// Perl's XBase hands out keys without the trailing fill bytes; both sides
// are compared as hex with the fill stripped.
inline std::vector<std::pair<std::string, uint32_t>> Normalize(const Pairs& pairs, char fill) {
  std::vector<std::pair<std::string, uint32_t>> out;
  for (const auto& [k, r] : pairs) out.emplace_back(Hex(StripFill(k, fill)), r);
  return out;
}

// Perl's reading of every tag of an open file, compared with ours.
inline void ExpectPerlReadsAlike(CdxFile* f) {
  if (!HavePerlXBase()) return;
  std::vector<std::string> names;
  std::vector<char> fills;
  for (size_t i = 0; i < f->tag_count(); ++i) {
    names.push_back(f->tag(static_cast<int>(i)).name);
    fills.push_back(f->tag(static_cast<int>(i)).fill);
  }
  bool ok = false;
  std::vector<HexPairs> perl = PerlTags(f->path(), names, fills, &ok);
  ASSERT_TRUE(ok) << "Perl's XBase could not read " << f->path();
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(perl[i], Normalize(ReadPairs(f, static_cast<int>(i)), fills[i])) << names[i];
}

// Numeric keys as the index stores them (order-preserving doubles).
inline std::string NumberKey(double d) {
  if (d == 0) d = 0;  // -0 is +0
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  if (bits >> 63)
    bits = ~bits;
  else
    bits |= uint64_t{1} << 63;
  std::string k(8, '\0');
  for (int i = 0; i < 8; ++i) k[i] = static_cast<char>((bits >> (56 - 8 * i)) & 0xFF);
  return k;
}

inline std::string IntegerKey(int32_t v) {
  std::string k(4, '\0');
  PutU32BE(k.data(), static_cast<uint32_t>(v) ^ 0x80000000u);
  return k;
}

inline std::string CharKey(std::string s, size_t len) {
  s.resize(len, ' ');
  return s;
}

}  // namespace xbase::cdxtest
