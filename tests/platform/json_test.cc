// The JSON writer of the --json outputs and the history file: what it
// writes parses, in both styles, whatever bytes the strings hold.
#include "platform/json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace platform {
namespace {

void WriteSample(JsonWriter* w) {
  w->BeginObject();
  w->Key("text");
  w->String("a \"q\" \\ \n\t\x01 \xC3\xA9 \xFF end");
  w->Key("n");
  w->Integer(-42);
  w->Key("exact");
  w->Number("12345678901234567890.25");
  w->Key("list");
  w->BeginArray();
  w->Bool(true);
  w->Null();
  w->BeginObject();
  w->EndObject();
  w->BeginArray();
  w->EndArray();
  w->EndArray();
  w->EndObject();
}

TEST(JsonWriterTest, BothStylesParseToTheSameValue) {
  JsonWriter indented, one_line(JsonWriter::Style::kOneLine);
  WriteSample(&indented);
  WriteSample(&one_line);
  EXPECT_NE(indented.text().find('\n'), std::string::npos);
  EXPECT_EQ(one_line.text().find('\n'), std::string::npos) << one_line.text();
  const nlohmann::json a = nlohmann::json::parse(indented.text());
  const nlohmann::json b = nlohmann::json::parse(one_line.text());
  EXPECT_EQ(a, b);
  // A byte that is not UTF-8 is shown as its hex, valid text stays itself.
  EXPECT_EQ(a["text"], "a \"q\" \\ \n\t\x01 \xC3\xA9 \\xFF end");
  EXPECT_EQ(a["n"], -42);
  EXPECT_EQ(a["list"].size(), 4u);
  EXPECT_EQ(one_line.text().rfind("{\"text\":", 0), 0u) << one_line.text();
  EXPECT_NE(one_line.text().find("\"exact\":12345678901234567890.25,"), std::string::npos);  // never through a double
}

TEST(JsonWriterTest, EscapeInvalidUtf8KeepsValidSequences) {
  EXPECT_EQ(EscapeInvalidUtf8("ok \xE2\x82\xAC \xC0\xAF \xED\xA0\x80"), "ok \xE2\x82\xAC \\xC0\\xAF \\xED\\xA0\\x80");
  EXPECT_EQ(JsonQuote("\xF0\x9F\x98"), "\"\\\\xF0\\\\x9F\\\\x98\"");  // cut short
}

}  // namespace
}  // namespace platform
