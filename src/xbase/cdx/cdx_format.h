// The compound index file (.cdx): page layouts, and the codecs of its tag
// headers and nodes. Nothing here does I/O; cdx_file.h reads and changes
// files, cdx_writer.h builds them.
//
// FILE
//   A sequence of 512-byte pages; every pointer is a byte offset from the
//   start of the file (a multiple of 512). 0xFFFFFFFF means "none".
//   Offset 0 holds the bag header (1024 bytes), laid out as a tag header;
//   its tree is the directory: keys are tag names (upper case, blank
//   padded to 10), record numbers are the offsets of the tags' headers.
//   Each tag has a 1024-byte header and a B+-tree of 512-byte nodes. Page
//   order in the file means nothing: always follow pointers.
//
// TAG HEADER (1024 bytes; integers LE unless marked BE)
//   0    u32  root node
//   4    u32  bag only: head of the free-page list, 0 = none
//   8    u32  BE, bag only: change counter, bumped by every shared writer
//   12   u16  key length (10 in the bag header), at most 240
//   14   u8   options (kOpt*)
//   15   u8   signature: 1 machine order, 2 named collation, 5 bitmap
//   16   9    statistics of some writers (key counts); we write zeros
//   494  8    collation name, NUL padded; all zero = machine order
//   502  u16  1 = descending (the keys are still stored ascending)
//   504  u16  offset of the FOR expression in the pool
//   506  u16  length of the FOR expression with its NUL (1 = none)
//   508  u16  offset of the key expression in the pool (0)
//   510  u16  length of the key expression with its NUL
//   512  512  pool: key expression, NUL, FOR expression, NUL, zeros
//
// NODE HEADER (first 12 bytes of every node, LE)
//   0 u16 attributes: 0x01 root, 0x02 leaf (other bits occur; mask 0x03)
//   2 u16 number of keys;  4 u32 left sibling;  8 u32 right sibling
//
// INTERIOR NODE: from offset 12, one entry per child of keylen + 8 bytes:
//   the full key, u32 BE record number, u32 BE child offset. The pair
//   (key, record) is the last pair of the child's subtree. At most
//   floor(500 / (keylen + 8)) entries.
//
// LEAF NODE: header continues
//   12 u16 free bytes between the entry array and the key data
//   14 u32 record-number mask;  18 u8 duplicate mask;  19 u8 trailing mask
//   20 u8 RN bits;  21 u8 DB bits;  22 u8 TB bits;  23 u8 n, bytes per entry
//   From 24, one n-byte LE entry per key: record number in bits 0..RN-1,
//   duplicate count D in the next DB bits, trailing count T in the top TB.
//   Key bytes are stored from the end of the page backwards: key i is the
//   first D(i) bytes of key i-1, then keylen - D(i) - T(i) new bytes, then
//   T(i) fill bytes (blank for character keys, 0x00 for all others).
//   Encoding: T(i) maximal; D(0) = 0; D(i) = min(common prefix of keys i
//   and i-1, keylen - max(T(i), T(i-1))). Keys ascend by (bytes, record).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "xbase/base/lock_bytes.h"

namespace xbase::cdx {

using platform::Result;
using platform::Status;

constexpr size_t kPageSize = 512;
constexpr size_t kHeaderSize = 1024;
constexpr uint32_t kNoPage = 0xFFFFFFFF;
constexpr size_t kNodeHeaderSize = 12;
constexpr size_t kLeafHeaderSize = 24;
constexpr size_t kInteriorSpace = kPageSize - kNodeHeaderSize;  // 500
constexpr int kMaxKeyLength = 240;
constexpr int kDirectoryKeyLength = 10;
constexpr uint64_t kLockOffset = locks::kIndex;
constexpr uint64_t kMaxFileSize = locks::kMaxIndexFileSize;

constexpr uint16_t kAttrRoot = 0x01;
constexpr uint16_t kAttrLeaf = 0x02;

constexpr uint8_t kOptUnique = 0x01;
constexpr uint8_t kOptNullable = 0x02;
constexpr uint8_t kOptCandidate = 0x04;
constexpr uint8_t kOptFor = 0x08;
constexpr uint8_t kOptCompact = 0x20;
constexpr uint8_t kOptCompound = 0x40;
constexpr uint8_t kOptStructural = 0x80;
constexpr uint8_t kBagOptions = kOptStructural | kOptCompound | kOptCompact;  // 0xE0

constexpr uint8_t kSigMachine = 0x01;
constexpr uint8_t kSigCollation = 0x02;
constexpr uint8_t kSigBitmap = 0x05;

// Entries an interior node of this key length holds.
inline size_t InteriorCapacity(int key_length) {
  return kInteriorSpace / (static_cast<size_t>(key_length) + 8);
}

struct TagHeader {
  uint32_t root = 0;
  uint32_t free_head = 0;  // bag header only
  uint32_t counter = 0;    // bag header only
  uint16_t key_length = 0;
  uint8_t options = 0;
  uint8_t signature = kSigMachine;
  std::string collation;   // "" = machine order
  bool descending = false;
  std::string key_expr;
  std::string for_expr;
};

// Parses 1024 header bytes. Errors name what is wrong, not the file.
Status ParseTagHeader(std::string_view bytes, TagHeader* out);
// The header of a tag (or the bag) as a fresh file holds it: statistics
// and everything else not in TagHeader zero. Fails when the expressions
// do not fit the pool.
Result<std::string> SerializeTagHeader(const TagHeader& h);

// Bit widths of a leaf's entries.
struct LeafBits {
  int rn = 0, db = 0, tb = 0, n = 0;
};
int BitLength(uint32_t v);
// Duplicate and trailing counts take the bit length of the key length;
// n is the smallest width whose record field holds both `max_recno` and
// 12 bits, the floor every leaf of the run time's files shows (key
// length 4: 18 bits in 3 bytes; 50: 12 bits in 3; 100: 18 bits in 4).
LeafBits ChooseLeafBits(int key_length, uint32_t max_recno);

// A decoded node. Keys are kept back to back, key_length bytes each.
struct Node {
  uint16_t attr = 0;  // as stored
  uint32_t left = kNoPage;
  uint32_t right = kNoPage;
  int key_length = 0;
  std::string keys;
  std::vector<uint32_t> recnos;
  std::vector<uint32_t> children;  // interior nodes only
  // Leaves, as stored (for the check).
  LeafBits bits;
  uint16_t free_space = 0;
  size_t key_bytes = 0;  // key data the entries claim

  bool leaf() const { return (attr & kAttrLeaf) != 0; }
  bool root() const { return (attr & kAttrRoot) != 0; }
  size_t count() const { return recnos.size(); }
  std::string_view key(size_t i) const {
    return std::string_view(keys).substr(i * static_cast<size_t>(key_length),
                                         static_cast<size_t>(key_length));
  }
  void Append(std::string_view k, uint32_t recno, uint32_t child = 0);
  void Insert(size_t i, std::string_view k, uint32_t recno, uint32_t child = 0);
  void Erase(size_t i);
  // Entries [from, count) move to *tail.
  void SplitInto(size_t from, Node* tail);
};

// Orders (key, record) pairs the way every tag stores them: the key bytes
// as unsigned, a shorter key before its longer twin, then the record.
// Inline and eight bytes at a time: every seek compares a dozen pairs.
inline int ComparePair(std::string_view a, uint32_t ra, std::string_view b, uint32_t rb) {
  static_assert(std::endian::native == std::endian::little, "the words are read little-endian");
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

// Decodes a node page. `fill` is the byte trailing compression stripped.
// Every count, width and length is checked against the page.
Status DecodeNode(std::string_view page, int key_length, char fill, Node* out);

// Bytes a leaf holding entries [begin, end) of `node` needs.
size_t LeafBytes(const Node& node, size_t begin, size_t end, char fill);
// Encodes a node into a 512-byte page (node.attr's leaf bit chooses the
// layout, node.bits is recomputed for leaves). False when it does not fit.
bool EncodeNode(Node* node, char fill, std::string* page);

// Trailing-fill and prefix lengths of the leaf compression.
int TrailingCount(std::string_view key, char fill);
int CommonPrefix(std::string_view a, std::string_view b);
// How many leading bytes a leaf key shares with the one before it and
// leaves out: never into either key's trailing fill.
int DuplicateCount(std::string_view prev, int prev_trail, std::string_view key, int trail);

// Offset in hex for messages ("0x1A00").
std::string Hex(uint64_t v);

}  // namespace xbase::cdx
