// JSON text for the programs' --json outputs and the upgrade history: a
// small writer whose strings always come out valid (nlohmann's would round
// numbers through a double and throw on bytes that are not UTF-8). Numbers
// are given as their text or as integers; nothing here throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class JsonWriter {
 public:
  // kIndented: one member or element a line, two blanks a level, for
  // people and diffs. kOneLine: no line breaks at all, for a file of one
  // object a line.
  enum class Style { kIndented, kOneLine };
  explicit JsonWriter(Style style = Style::kIndented) : one_line_(style == Style::kOneLine) {}

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  void Key(std::string_view utf8);
  void String(std::string_view utf8);
  void Number(std::string_view digits);  // must be a valid JSON number
  void Integer(int64_t n);
  void Bool(bool b);
  void Null();
  const std::string& text() const { return out_; }
  // The text so far, handed over (for writing as it goes).
  std::string Take() { return std::exchange(out_, {}); }

 private:
  void Before();
  void Open(char bracket);
  void Close(char bracket);
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written yet
  bool after_key_ = false;
  bool one_line_ = false;
};

// `s` as a JSON string literal (quotes included). Bytes that are not
// UTF-8 come out as the text \xNN.
std::string JsonQuote(std::string_view s);
// `s` with invalid UTF-8 bytes written as \xNN (file names as the system
// gives them).
std::string EscapeInvalidUtf8(std::string_view s);

}  // namespace platform
