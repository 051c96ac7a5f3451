// Little- and big-endian integer access on byte strings. Callers check
// bounds before they call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xbase {

// FNV-1a over the bytes: the check sum of the small journals a crash may
// leave half-written.
inline uint64_t Fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    // The byte is mixed in before the multiply, and the product wraps modulo 2^64. Taking c as
    // unsigned keeps a byte above 0x7F from being sign-extended into the high bits.
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Goes through uint8_t because char may be signed: 0x80 would otherwise widen to 0xFFFFFF80 and
// overwrite the higher bytes when the getters OR them together.
inline uint8_t Byte(std::string_view b, size_t i) { return static_cast<uint8_t>(b[i]); }

inline uint16_t GetU16LE(std::string_view b, size_t i) {
  return static_cast<uint16_t>(Byte(b, i) | (Byte(b, i + 1) << 8));
}
inline uint32_t GetU32LE(std::string_view b, size_t i) {
  // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<uint32_t>(Byte(b, i)) | (static_cast<uint32_t>(Byte(b, i + 1)) << 8) |
         (static_cast<uint32_t>(Byte(b, i + 2)) << 16) | (static_cast<uint32_t>(Byte(b, i + 3)) << 24);
}
inline uint64_t GetU64LE(std::string_view b, size_t i) {
  return static_cast<uint64_t>(GetU32LE(b, i)) | (static_cast<uint64_t>(GetU32LE(b, i + 4)) << 32);
}
inline uint16_t GetU16BE(std::string_view b, size_t i) {
  return static_cast<uint16_t>((Byte(b, i) << 8) | Byte(b, i + 1));
}
inline uint32_t GetU32BE(std::string_view b, size_t i) {
  return (static_cast<uint32_t>(Byte(b, i)) << 24) | (static_cast<uint32_t>(Byte(b, i + 1)) << 16) |
         (static_cast<uint32_t>(Byte(b, i + 2)) << 8) | static_cast<uint32_t>(Byte(b, i + 3));
}

inline void PutU16LE(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}
inline void PutU32LE(char* p, uint32_t v) {
  // The lowest byte goes first: 0x12345678 is stored as 78 56 34 12.
  for (int k = 0; k < 4; ++k) p[k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}
inline void PutU64LE(char* p, uint64_t v) {
  PutU32LE(p, static_cast<uint32_t>(v));
  PutU32LE(p + 4, static_cast<uint32_t>(v >> 32));
}
inline void PutU16BE(char* p, uint16_t v) {
  p[0] = static_cast<char>(v >> 8);
  p[1] = static_cast<char>(v & 0xFF);
}
inline void PutU32BE(char* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<char>((v >> (24 - 8 * k)) & 0xFF);
}
inline void PutU64BE(char* p, uint64_t v) {
  // With the high half first, comparing the stored bytes as unsigned gives the same order as
  // comparing the numbers.
  PutU32BE(p, static_cast<uint32_t>(v >> 32));
  PutU32BE(p + 4, static_cast<uint32_t>(v));
}

// These overloads overwrite bytes in place and never grow the string, so it must already reach
// past i by the width written.
inline void PutU16LE(std::string* s, size_t i, uint16_t v) { PutU16LE(s->data() + i, v); }
inline void PutU32LE(std::string* s, size_t i, uint32_t v) { PutU32LE(s->data() + i, v); }
inline void PutU32BE(std::string* s, size_t i, uint32_t v) { PutU32BE(s->data() + i, v); }
inline void PutU16BE(std::string* s, size_t i, uint16_t v) { PutU16BE(s->data() + i, v); }

}  // namespace xbase
