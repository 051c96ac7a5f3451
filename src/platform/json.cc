/*
 * Builds JSON text by appending to one string, and escapes bytes that are not valid UTF-8. Each
 * value or key first passes through Before, which writes the comma and indentation that its place
 * calls for. Open and Close keep a stack with one flag per open container, and Key sets a flag so
 * that its value follows on the same line. JsonQuote and EscapeInvalidUtf8 both walk their input
 * by Utf8Length.
 */
#include "platform/json.h"

#include <cstdio>

namespace platform {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8Length(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  // 0xC0 and 0xC1 could only start overlong two-byte forms, so leaving them out here spares n == 2
  // a check below.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and this keeps the loop from reading
  // past it.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (d & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

void AppendHexByte(unsigned char c, std::string* out) {
  char b[8];
  std::snprintf(b, sizeof b, "\\x%02X", c);
  *out += b;
}

}  // namespace

void JsonWriter::Before() {
  // The value after a key needs no comma or line break, as Key's own call has already written
  // them.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  if (one_line_) return;
  out_ += '\n';
  out_.append(first_.size() * 2, ' ');
}

void JsonWriter::Open(char bracket) {
  Before();
  out_ += bracket;
  first_.push_back(true);
}

void JsonWriter::Close(char bracket) {
  // Needs a matching Open, since back() on an empty stack is undefined. An empty container closes
  // on the same line, as {} or [].
  bool empty = first_.back();
  // Popped before indenting, so the bracket lines up with the line that opened the container.
  first_.pop_back();
  if (!empty && !one_line_) {
    out_ += '\n';
    out_.append(first_.size() * 2, ' ');
  }
  out_ += bracket;
}

void JsonWriter::Key(std::string_view utf8) {
  Before();
  out_ += JsonQuote(utf8);
  out_ += one_line_ ? ":" : ": ";
  after_key_ = true;
}

void JsonWriter::String(std::string_view utf8) {
  Before();
  out_ += JsonQuote(utf8);
}

void JsonWriter::Number(std::string_view digits) {
  Before();
  out_ += digits;
}

void JsonWriter::Integer(int64_t n) {
  Before();
  out_ += std::to_string(n);
}

void JsonWriter::Bool(bool b) {
  Before();
  out_ += b ? "true" : "false";
}

void JsonWriter::Null() {
  Before();
  out_ += "null";
}

std::string JsonQuote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = Utf8Length(s, i);
    if (n == 0) {
      // The text \xNN, its backslash escaped for JSON.
      char b[8];
      std::snprintf(b, sizeof b, "\\\\x%02X", c);
      out += b;
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04X", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string EscapeInvalidUtf8(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8Length(s, i);
    if (n == 0) {
      AppendHexByte(static_cast<unsigned char>(s[i]), &out);
      // Only the one bad byte is skipped, so the next is judged afresh: E2 41 gives \xE2A.
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace platform
