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
#include "xbase/bytes.h"
#include "xbase/cdx_file.h"

namespace xbase::cdxtest {

using Pair = std::pair<std::string, uint32_t>;
using Pairs = std::vector<Pair>;

inline Pairs ReadPairs(CdxFile* f, int tag) {
  Pairs out;
  auto c = f->NewCursor(tag);
  Result<bool> on = c->First();
  while (on.ok() && *on) {
    out.emplace_back(std::string(c->key()), c->recno());
    on = c->Next();
  }
  EXPECT_TRUE(on.ok()) << on.status().ToString();
  return out;
}

inline Pairs ReadPairsBackwards(CdxFile* f, int tag) {
  Pairs out;
  auto c = f->NewCursor(tag);
  Result<bool> on = c->Last();
  while (on.ok() && *on) {
    out.emplace_back(std::string(c->key()), c->recno());
    on = c->Prev();
  }
  EXPECT_TRUE(on.ok()) << on.status().ToString();
  return out;
}

inline std::string Hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

inline std::string StripFill(std::string s, char fill) {
  while (!s.empty() && s.back() == fill) s.pop_back();
  return s;
}

// Perl's XBase hands out keys without the trailing fill bytes; both sides
// are compared as hex with the fill stripped.
inline std::vector<std::pair<std::string, uint32_t>> Normalize(const Pairs& pairs, char fill) {
  std::vector<std::pair<std::string, uint32_t>> out;
  for (const auto& [k, r] : pairs) out.emplace_back(Hex(StripFill(k, fill)), r);
  return out;
}

inline bool HavePerlXBase() {
  return testutil::Run("perl -MXBase::Index -e 1 >/dev/null 2>&1") == 0;
}

using HexPairs = std::vector<std::pair<std::string, uint32_t>>;

// Every (key, record) of each of `tags` as Perl's XBase reads them (one
// Perl run per file), keys as hex with the tag's fill stripped. *ok is
// false when Perl failed.
inline std::vector<HexPairs> PerlTags(const std::string& cdx, const std::vector<std::string>& tags,
                                      const std::vector<char>& fills, bool* ok) {
  std::string script =
      "my $f = shift; for my $t (@ARGV) { print \"#\\n\"; my $i = XBase::Index->new($f, tag => $t, "
      "type => 'char') or die XBase::Index->errstr; $i->prepare_select; while (my ($k, $v) = "
      "$i->fetch) { print unpack('H*', $k), ' ', $v, \"\\n\" } }";
  std::string cmd = "perl -MXBase::Index -e " + testutil::ShellQuote(script) + " " +
                    testutil::ShellQuote(cdx);
  for (const std::string& t : tags) cmd += " " + testutil::ShellQuote(t);
  std::string out;
  *ok = testutil::Run(cmd + " 2>/dev/null", &out) == 0;
  std::vector<HexPairs> result;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "#") {
      result.emplace_back();
      continue;
    }
    size_t sp = line.rfind(' ');
    if (sp == std::string::npos || result.empty()) {
      *ok = false;
      break;
    }
    std::string hex = line.substr(0, sp);
    std::string fill_hex = Hex(std::string(1, fills[result.size() - 1]));
    while (hex.size() >= 2 && hex.compare(hex.size() - 2, 2, fill_hex) == 0) hex.resize(hex.size() - 2);
    result.back().emplace_back(hex, static_cast<uint32_t>(std::stoul(line.substr(sp + 1))));
  }
  if (result.size() != tags.size()) *ok = false;
  result.resize(tags.size());
  return result;
}

inline HexPairs PerlPairs(const std::string& cdx, const std::string& tag, char fill, bool* ok) {
  return PerlTags(cdx, {tag}, {fill}, ok)[0];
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
