// Keys of the common shapes written straight from the record bytes: which
// expressions take that path, and that it gives every key, byte for byte,
// that the evaluator gives (or fails where it fails), on the run time's
// own tables and on records made to be awkward.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "testutil/testutil.h"
#include "xbase/cdx/cdx_file.h"
#include "xbase/cdx/key.h"
#include "xbase/dbf/dbf_format.h"
#include "xbase/dbf/record.h"

namespace xbase {
namespace {

DbfHeader Schema(uint8_t codepage = 0x03) {
  DbfHeader h;
  h.type_byte = 0x30;
  h.codepage = codepage;
  h.fields = {MakeField("name", 'C', 12, 0),    MakeField("name2", 'C', 5, 0),  MakeField("n0", 'N', 6, 0),
              MakeField("n3", 'N', 3, 0),       MakeField("big", 'N', 14, 0),   MakeField("nd", 'N', 8, 2),
              MakeField("i", 'I', 4, 0),        MakeField("d", 'D', 8, 0),      MakeField("t", 'T', 8, 0),
              MakeField("f", 'F', 6, 0),        MakeField("nn", 'N', 4, 0, true), MakeField("nc", 'C', 4, 0, true)};
  EXPECT_TRUE(LayOutFields(&h).ok());
  return h;
}

TEST(KeyShapeTest, TheCommonShapesCompileAndNoOthers) {
  const DbfHeader h = Schema();
  using K = TextPart::Kind;
  const struct {
    const char* expr;
    std::vector<K> parts;  // empty: not of the shape
  } cases[] = {
      {"name", {K::kField}},
      {"name + name2", {K::kField, K::kField}},
      {"name + str(n0) + str(n3)", {K::kField, K::kStr, K::kStr}},
      {"str(i)", {K::kStr}},
      {"str(big) + name", {K::kStr, K::kField}},
      {"upper(name)", {K::kUpper}},
      {"dtos(d)", {K::kDtos}},
      {"UPPER(name2) + DTOS(d) + str(i) + nc", {K::kUpper, K::kDtos, K::kStr, K::kField}},
      {"str(nd)", {}},          // decimals
      {"str(f)", {}},           // F
      {"str(n0, 5)", {}},       // a length
      {"str(n0, 10, 0)", {}},
      {"dtos(t)", {}},          // a datetime
      {"upper(name + name2)", {}},
      {"upper(trim(name))", {}},
      {"lower(name)", {}},
      {"trim(name) + name2", {}},
      {"name - name2", {}},
      {"name + 'x'", {}},
      {"left(name, 3)", {}},
      {"n0", {}},
      {"d", {}},
      {"n0 + n3", {}},
      {"dtoc(d, 1)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    auto e = Expr::Compile(c.expr, h);
    ASSERT_TRUE(e.ok()) << e.status().ToString();
    const std::vector<TextPart>* parts = e->text_parts();
    if (c.parts.empty()) {
      EXPECT_EQ(parts, nullptr);
      continue;
    }
    ASSERT_NE(parts, nullptr);
    std::vector<K> kinds;
    for (const TextPart& p : *parts) kinds.push_back(p.kind);
    EXPECT_EQ(kinds, c.parts);
  }
  auto upper = Expr::Compile("upper(name)", Schema(0x02));
  ASSERT_TRUE(upper.ok());
  EXPECT_EQ((*upper->text_parts())[0].codepage, 850);
}

// MakeKey against the evaluator on one record: the same bytes, or the
// same failure.
void ExpectSameKey(const Expr& e, const KeyFormat& fmt, const RecordView& rec, size_t* direct) {
  std::string fast, slow;
  const Status a = MakeKey(e, fmt, rec, &fast);
  const Status b = MakeKeyEvaluated(e, fmt, rec, &slow);
  ASSERT_EQ(a.ok(), b.ok()) << e.text() << " record " << rec.recno << ": " << a.ToString() << " / " << b.ToString();
  if (!a.ok()) {
    EXPECT_EQ(a.ToString(), b.ToString());
    return;
  }
  ASSERT_EQ(fast, slow) << e.text() << " record " << rec.recno;
  if (e.text_parts() != nullptr) ++*direct;
}

// Every tag of every sample table that has one, on every record.
TEST(KeyShapeTest, EverySampleTagGetsTheEvaluatorsKeys) {
  size_t tags = 0, direct = 0;
  for (const std::string& table : testutil::SampleTables()) {
    std::string dbf, cdx;
    for (const std::string& f : testutil::SampleFiles(table)) {
      const std::string ext = platform::Extension(f);
      if (platform::EqualsIgnoreCase(ext, ".dbf")) dbf = f;
      if (platform::EqualsIgnoreCase(ext, ".cdx")) cdx = f;
    }
    if (dbf.empty() || cdx.empty()) continue;
    SCOPED_TRACE(table);
    const std::string bytes = testutil::ReadFile(dbf);
    auto h = ParseHeader(bytes, dbf);
    ASSERT_TRUE(h.ok()) << h.status().ToString();
    auto file = CdxFile::Open(platform::Env::Default(), cdx, {});
    ASSERT_TRUE(file.ok()) << file.status().ToString();
    for (size_t t = 0; t < (*file)->tag_count(); ++t) {
      const std::string& text = (*file)->tag(static_cast<int>(t)).header.key_expr;
      auto e = Expr::Compile(text, *h);
      if (!e.ok()) continue;
      auto fmt = KeyFormatFor(*e, *h);
      if (!fmt.ok()) continue;
      ++tags;
      for (uint32_t r = 1; r <= h->record_count; ++r) {
        const size_t at = h->header_length + static_cast<size_t>(r - 1) * h->record_length;
        if (at + h->record_length > bytes.size()) break;
        const RecordView rec{&*h, std::string_view(bytes).substr(at, h->record_length), nullptr, r};
        ExpectSameKey(*e, *fmt, rec, &direct);
      }
    }
  }
  EXPECT_GT(tags, 10u);
  EXPECT_GT(direct, 0u);  // the direct path was taken
}

// Field bytes the suite's programs and damaged files leave: blanks, signs,
// leading zeros, overflow stars, numbers too wide for str(), letters above
// 0x7F, dates empty, impossible or of year 0.
TEST(KeyShapeTest, AwkwardRecordsGetTheEvaluatorsKeys) {
  const std::vector<std::vector<std::string>> values = {
      /*name*/ {"Smith       ", "            ", "\xe9t\xe9 caf\xe9  ", "\xdf\xff\xe0\xc0\xf1\xd1\xe6\xf8\x9a\x8a\xb5 ",
                "abc\x80\x81\x82\x83\x84\x85\x86\x87", std::string(12, '\0')},
      /*name2*/ {"ab   ", "     ", "\xe4\xf6\xfc\xc4x"},
      /*n0*/ {"    12", "   -12", "     0", "      ", "000042", "    -0", "******", "12    ", "  +5  ", " 1e3  ", "-     ",
              "999999", "-99999", "  1.5 ", std::string(6, '\0')},
      /*n3*/ {"  7", "-99", "   ", "***", "007", "  0"},
      /*big*/ {"  123456789012", "    1234567890", "   -1234567890", "     999999999", "    -999999999",
               "   99999999999", "              ", "-0000000000005"},
      /*nd*/ {"   12.50", "        "},
      /*i*/ {std::string("\x00\x00\x00\x00", 4), std::string("\xff\xff\xff\xff", 4), std::string("\x00\xca\x9a\x3b", 4),
             std::string("\x00\x36\x65\xc4", 4), std::string("\x00\x00\x00\x80", 4), std::string("\xff\xff\xff\x7f", 4)},
      /*d*/ {"20240229", "20230229", "        ", "00000101", "00010101", "99991231", "2024010 ", " 2024010", "abcdefgh",
             "20241301", std::string(8, '\0')},
      /*t*/ {std::string(8, '\0')},
      /*f*/ {"  1.50"},
      /*nn*/ {"  12", "    ", "-123"},
      /*nc*/ {"ab  ", "    "},
  };
  const char* const keys[] = {
      "name + str(n0) + str(n3)", "upper(name)", "upper(name) + dtos(d)", "str(big)", "str(i) + name2",
      "dtos(d) + name2",          "str(n3)",     "upper(name2) + str(big) + str(i)", "str(nn) + nc", "nc + upper(nc)",
      "name",
  };
  for (uint8_t codepage : {uint8_t{0x03}, uint8_t{0x01}, uint8_t{0x02}}) {
    const DbfHeader h = Schema(codepage);
    SCOPED_TRACE(static_cast<int>(codepage));
    std::vector<Expr> exprs;
    std::vector<KeyFormat> fmts;
    for (const char* k : keys) {
      auto e = Expr::Compile(k, h);
      ASSERT_TRUE(e.ok()) << k << ": " << e.status().ToString();
      // Over a nullable field no tag is made; its key is still compared.
      auto fmt = KeyFormatFor(*e, h);
      fmts.push_back(fmt.ok() ? *fmt : KeyFormat{KeyType::kChar, e->width(), false});
      exprs.push_back(*e);
    }
    size_t direct = 0;
    uint32_t seed = 12345;
    auto next = [&seed](size_t n) {
      seed = seed * 1103515245u + 12345u;
      return static_cast<size_t>((seed >> 8) % n);
    };
    for (uint32_t r = 1; r <= 3000; ++r) {
      std::string rec = BlankRecord(h);
      for (size_t f = 0; f < values.size(); ++f) {
        const std::vector<std::string>& vs = values[f];
        // Each value of each field in turn, the others at random.
        const std::string& v = vs[(r < 200 ? r : next(vs.size())) % vs.size()];
        rec.replace(h.fields[f].offset, h.fields[f].length, v);
      }
      if (h.nullflags_index >= 0) {
        const FieldDesc& flags = h.fields[static_cast<size_t>(h.nullflags_index)];
        rec[flags.offset] = static_cast<char>(next(4));
      }
      const RecordView view{&h, rec, nullptr, r};
      for (size_t k = 0; k < exprs.size(); ++k) ExpectSameKey(exprs[k], fmts[k], view, &direct);
    }
    EXPECT_GT(direct, 3000u);
  }
}

}  // namespace
}  // namespace xbase
