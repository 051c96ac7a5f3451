/*
 * Converts index tag headers and tree pages between their byte layout on disk and the TagHeader
 * and Node structs, keeping no state between calls. A leaf stores for each key only the bytes that
 * neither repeat the previous key nor trail as fill, beside a packed entry of record number and
 * two counts. LeafBytes and EncodeNode size a leaf by the same arithmetic, and DecodeNode rebuilds
 * the full keys from what EncodeNode wrote. A node page records neither key length nor fill byte,
 * so a caller must decode with the values used to encode. Parsing checks lengths, widths and
 * counts before using them to reach into the page, and reports Corrupt.
 */
#include "xbase/cdx/cdx_format.h"

#include <algorithm>
#include <cstring>

#include "xbase/base/bytes.h"

namespace xbase::cdx {

using platform::Corrupt;
using platform::InvalidArgument;

// Takes digits from the low end and puts each in front, so 0x1A yields "A", then "1A". The loop
// body runs before the test, which makes zero come out as "0x0" rather than a bare prefix.
std::string Hex(uint64_t v) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  do {
    s.insert(s.begin(), digits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  return "0x" + s;
}

namespace {

// Text of a pool entry: `len` counts the NUL; stop early at a stray NUL.
Status PoolText(std::string_view pool, uint16_t off, uint16_t len, const char* what,
                std::string* out) {
  out->clear();
  if (len == 0) return Status::OK();
  if (static_cast<size_t>(off) + len > pool.size())
    return Corrupt(std::string(what) + " expression (" + std::to_string(len) + " bytes at " +
                   std::to_string(off) + ") overruns the header's expression area");
  // Leaves out the counted NUL: a length of 5 gives at most 4 characters, a length of 1 an empty
  // text.
  std::string_view text = pool.substr(off, len - 1u);
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  out->assign(text);
  return Status::OK();
}

// Shifting a 32-bit value by 32 is undefined in C++, so the full width is answered separately.
// Mask32(4) is 15 and Mask32(0) is 0.
uint32_t Mask32(int bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u; }

}  // namespace

// Fills a local header and moves it out only at the end, so `out` is untouched when any check
// fails. The root and free-list offsets are passed on as read; nothing here compares them with the
// file.
Status ParseTagHeader(std::string_view b, TagHeader* out) {
  if (b.size() < kHeaderSize) return Corrupt("tag header is cut short");
  TagHeader h;
  h.root = GetU32LE(b, 0);
  h.free_head = GetU32LE(b, 4);
  // The counter is big-endian, unlike the little-endian fields around it; SerializeTagHeader must
  // keep the same mix.
  h.counter = GetU32BE(b, 8);
  h.key_length = GetU16LE(b, 12);
  h.options = Byte(b, 14);
  h.signature = Byte(b, 15);
  if (h.key_length == 0 || h.key_length > kMaxKeyLength)
    return Corrupt("key length " + std::to_string(h.key_length) + " is out of range (1 to 240)");
  std::string_view coll = b.substr(494, 8);
  // A name that uses all 8 bytes has no NUL; find() then gives npos and min() falls back to the
  // full width.
  h.collation.assign(coll.substr(0, std::min(coll.find('\0'), coll.size())));
  h.descending = GetU16LE(b, 502) != 0;
  std::string_view pool = b.substr(512, 512);
  RETURN_IF_ERROR(PoolText(pool, GetU16LE(b, 508), GetU16LE(b, 510), "key", &h.key_expr));
  RETURN_IF_ERROR(PoolText(pool, GetU16LE(b, 504), GetU16LE(b, 506), "FOR", &h.for_expr));
  *out = std::move(h);
  return Status::OK();
}

// Refuses whatever ParseTagHeader could not read back the same: a NUL inside an expression, for
// example, would cut it short there.
Result<std::string> SerializeTagHeader(const TagHeader& h) {
  if (h.key_length == 0 || h.key_length > kMaxKeyLength)
    return InvalidArgument("key length " + std::to_string(h.key_length) +
                           " is out of range (1 to 240)");
  if (h.key_expr.find('\0') != std::string::npos || h.for_expr.find('\0') != std::string::npos)
    return InvalidArgument("an index expression contains a NUL byte");
  // Each expression takes its length plus a NUL, so two empty ones still use 2 of the area's 512
  // bytes.
  size_t key_len = h.key_expr.size() + 1, for_len = h.for_expr.size() + 1;
  if (key_len + for_len > 512)
    return InvalidArgument("key and FOR expressions together exceed 510 characters");
  if (h.collation.size() > 8) return InvalidArgument("collation name longer than 8 characters");
  std::string b(kHeaderSize, '\0');
  PutU32LE(&b, 0, h.root);
  PutU32LE(&b, 4, h.free_head);
  PutU32BE(&b, 8, h.counter);
  PutU16LE(&b, 12, h.key_length);
  b[14] = static_cast<char>(h.options);
  b[15] = static_cast<char>(h.signature);
  std::memcpy(&b[494], h.collation.data(), h.collation.size());
  PutU16LE(&b, 502, h.descending ? 1 : 0);
  // The key expression sits at offset 0 of the area and the FOR expression right behind its NUL.
  // With a 4-character key expression and no FOR, the FOR offset is 5 and its length 1.
  PutU16LE(&b, 504, static_cast<uint16_t>(key_len));
  PutU16LE(&b, 506, static_cast<uint16_t>(for_len));
  PutU16LE(&b, 508, 0);
  PutU16LE(&b, 510, static_cast<uint16_t>(key_len));
  std::memcpy(&b[512], h.key_expr.data(), h.key_expr.size());
  std::memcpy(&b[512 + key_len], h.for_expr.data(), h.for_expr.size());
  return b;
}

int BitLength(uint32_t v) {
  int n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

// Picks the entry layout for a leaf from its key length and highest record number. The three
// widths must fill whole bytes exactly, since DecodeNode rejects any other sum. For key length 10
// and record 500, both counts get 4 bits, need is 12, n is (12+4+4+7)/8 = 3 bytes, and the record
// number gets the remaining 16 bits.
LeafBits ChooseLeafBits(int key_length, uint32_t max_recno) {
  LeafBits b;
  b.db = b.tb = BitLength(static_cast<uint32_t>(key_length));
  int need = std::max(12, BitLength(max_recno));
  b.n = (need + b.db + b.tb + 7) / 8;
  b.rn = 8 * b.n - b.db - b.tb;
  if (b.rn > 32) {
    // The record mask is 32 bits wide: give the surplus to the counts
    // (only tables of more than 2^25 records get here).
    int surplus = b.rn - 32;
    // Neither count may pass 8 bits, because its mask is stored in one byte. For key length 1 and
    // a 31-bit record number, n is 5 and rn 38, so 6 bits are surplus; all go to tb, making the
    // widths 32, 1 and 7.
    int to_tb = std::min(surplus, 8 - b.tb);
    b.tb += to_tb;
    b.db += surplus - to_tb;
    b.rn = 32;
  }
  return b;
}

// Raw pointers: these two run for every key of every page written.
int TrailingCount(std::string_view key, char fill) {
  // A key made wholly of fill returns its full length, and then no byte of it is stored.
  const char* p = key.data();
  size_t n = key.size();
  while (n > 0 && p[n - 1] == fill) --n;
  return static_cast<int>(key.size() - n);
}

int CommonPrefix(std::string_view a, std::string_view b) {
  const char* p = a.data();
  const char* q = b.data();
  size_t n = std::min(a.size(), b.size()), i = 0;
  while (i < n && p[i] == q[i]) ++i;
  return static_cast<int>(i);
}

// Caps the shared prefix so that it reaches into neither key's trailing fill. With blank fill, "AB
// " followed by "AB  C" shares 4 bytes, but the first key has 3 trailing blanks, so the result is
// min(4, 5-3) = 2. The cap also keeps prefix plus trail within the key length, so the count of
// stored bytes cannot go negative.
int DuplicateCount(std::string_view prev, int prev_trail, std::string_view key, int trail) {
  int kl = static_cast<int>(key.size());
  return std::min(CommonPrefix(prev, key), kl - std::max(trail, prev_trail));
}

// Keys lie back to back without separators, so `k` must be exactly key_length bytes or every later
// key shifts. The width is not checked here, nor is the sort order. A leaf ignores `child`.
void Node::Append(std::string_view k, uint32_t recno, uint32_t child) {
  keys.append(k.data(), k.size());
  recnos.push_back(recno);
  if (!leaf()) children.push_back(child);
}

// An `i` equal to the entry count appends. Keys, record numbers and, in interior nodes, children
// must all move together, since one index addresses all three.
void Node::Insert(size_t i, std::string_view k, uint32_t recno, uint32_t child) {
  keys.insert(i * static_cast<size_t>(key_length), k.data(), k.size());
  recnos.insert(recnos.begin() + static_cast<ptrdiff_t>(i), recno);
  if (!leaf()) children.insert(children.begin() + static_cast<ptrdiff_t>(i), child);
}

void Node::Erase(size_t i) {
  keys.erase(i * static_cast<size_t>(key_length), static_cast<size_t>(key_length));
  recnos.erase(recnos.begin() + static_cast<ptrdiff_t>(i));
  if (!leaf()) children.erase(children.begin() + static_cast<ptrdiff_t>(i));
}

// Moves entries `from` and up into `tail`, which must be a different node. Sibling links are not
// touched on either side, and the bit widths and space figures still describe the node before the
// split until it is encoded again.
void Node::SplitInto(size_t from, Node* tail) {
  tail->attr = attr;
  tail->key_length = key_length;
  size_t kl = static_cast<size_t>(key_length);
  tail->keys.assign(keys, from * kl, std::string::npos);
  tail->recnos.assign(recnos.begin() + static_cast<ptrdiff_t>(from), recnos.end());
  keys.resize(from * kl);
  recnos.resize(from);
  if (!leaf()) {
    tail->children.assign(children.begin() + static_cast<ptrdiff_t>(from), children.end());
    children.resize(from);
  } else {
    tail->children.clear();
  }
}

// Overwrites `out` from the start, so after a failure it may hold a half-filled node and must not
// be used.
Status DecodeNode(std::string_view p, int key_length, char fill, Node* out) {
  if (p.size() != kPageSize) return Corrupt("node page is cut short");
  Node& n = *out;
  n.attr = GetU16LE(p, 0);
  n.left = GetU32LE(p, 4);
  n.right = GetU32LE(p, 8);
  n.key_length = key_length;
  n.keys.clear();
  n.recnos.clear();
  n.children.clear();
  n.bits = LeafBits{};
  n.free_space = 0;
  n.key_bytes = 0;
  const size_t count = GetU16LE(p, 2);
  const size_t kl = static_cast<size_t>(key_length);
  if (!n.leaf()) {
    // The count comes straight from the page and can be as high as 65535, so it is checked before
    // memory is reserved or entries are read.
    if (count * (kl + 8) > kInteriorSpace)
      return Corrupt("interior node claims " + std::to_string(count) +
                     " entries, more than a page holds");
    n.keys.reserve(count * kl);
    for (size_t i = 0; i < count; ++i) {
      size_t at = kNodeHeaderSize + i * (kl + 8);
      n.keys.append(p.substr(at, kl));
      // Record numbers and child offsets in interior entries are big-endian, although the node
      // header is little-endian.
      n.recnos.push_back(GetU32BE(p, at + kl));
      n.children.push_back(GetU32BE(p, at + kl + 4));
    }
    return Status::OK();
  }
  n.free_space = GetU16LE(p, 12);
  LeafBits& b = n.bits;
  b.rn = Byte(p, 20);
  b.db = Byte(p, 21);
  b.tb = Byte(p, 22);
  b.n = Byte(p, 23);
  // An empty leaf has no entries to unpack, so its widths and masks are accepted as they stand.
  if (count == 0) return Status::OK();
  // With at most 8 bytes an entry fits the 64-bit value it is unpacked into, and the exact sum
  // means that no bit is left unaccounted for.
  if (b.n < 1 || b.n > 8 || b.rn < 1 || b.rn > 32 || b.db > 8 || b.tb > 8 ||
      b.rn + b.db + b.tb != 8 * b.n)
    return Corrupt("leaf entry layout is impossible (" + std::to_string(b.rn) + "/" +
                   std::to_string(b.db) + "/" + std::to_string(b.tb) + " bits in " +
                   std::to_string(b.n) + " bytes)");
  const uint32_t rmask = GetU32LE(p, 14);
  const uint32_t dmask = Byte(p, 18), tmask = Byte(p, 19);
  if (rmask != Mask32(b.rn) || dmask != Mask32(b.db) || tmask != Mask32(b.tb))
    return Corrupt("leaf masks disagree with its bit widths");
  const size_t array_end = kLeafHeaderSize + count * static_cast<size_t>(b.n);
  if (array_end > kPageSize)
    return Corrupt("leaf claims " + std::to_string(count) + " entries, more than a page holds");
  n.keys.resize(count * kl);
  n.recnos.resize(count);
  // Key bytes fill the page from its end downwards while the entry array grows up from the header;
  // `pos` marks the lowest key byte used so far.
  size_t pos = kPageSize;
  for (size_t i = 0; i < count; ++i) {
    uint64_t v = 0;
    size_t at = kLeafHeaderSize + i * static_cast<size_t>(b.n);
    // Reads the entry's bytes from the highest down, because they are stored little-endian.
    for (int k = b.n - 1; k >= 0; --k) v = (v << 8) | Byte(p, at + static_cast<size_t>(k));
    uint32_t rec = static_cast<uint32_t>(v & rmask);
    size_t d = static_cast<size_t>((v >> b.rn) & dmask);
    size_t t = static_cast<size_t>((v >> (b.rn + b.db)) & tmask);
    if (i == 0 && d != 0) return Corrupt("first key of a leaf claims bytes of a previous one");
    // Must come before the subtraction below, which is unsigned and would wrap to a huge length.
    if (d + t > kl)
      return Corrupt("leaf entry " + std::to_string(i) + " counts more bytes than the key has");
    size_t fresh = kl - d - t;
    // Written as a sum because pos - fresh could wrap below zero.
    if (pos < array_end + fresh)
      return Corrupt("leaf key data runs into its entry array at entry " + std::to_string(i));
    pos -= fresh;
    char* key = n.keys.data() + i * kl;
    // The prefix comes from the key just rebuilt, so entries can only be decoded in order. The
    // first entry has none, which was checked above, so this never reads before the buffer.
    if (d > 0) std::memcpy(key, key - kl, d);
    std::memcpy(key + d, p.data() + pos, fresh);
    std::memset(key + d + fresh, fill, t);
    n.recnos[i] = rec;
  }
  n.key_bytes = kPageSize - pos;
  return Status::OK();
}

// Tells how many bytes entries [begin, end) would take as a leaf of their own, without building
// it. The first key counts no shared prefix even when `begin` is not 0, and only record numbers in
// the range affect the entry width. An empty range costs just the header.
size_t LeafBytes(const Node& node, size_t begin, size_t end, char fill) {
  uint32_t max_rec = 0;
  size_t fresh = 0;
  int prev_t = 0;
  const int kl = node.key_length;
  for (size_t i = begin; i < end; ++i) {
    std::string_view k = node.key(i);
    max_rec = std::max(max_rec, node.recnos[i]);
    int t = TrailingCount(k, fill);
    int d = i == begin ? 0 : DuplicateCount(node.key(i - 1), prev_t, k, t);
    fresh += static_cast<size_t>(kl - d - t);
    prev_t = t;
  }
  LeafBits b = ChooseLeafBits(kl, max_rec);
  return kLeafHeaderSize + (end - begin) * static_cast<size_t>(b.n) + fresh;
}

// Returns false when the entries do not fit; `page` has been overwritten by then and is not
// usable, but `node` is unchanged. On success a leaf's widths, free space and key bytes are
// updated to match the page.
bool EncodeNode(Node* node, char fill, std::string* page) {
  page->assign(kPageSize, '\0');
  char* p = page->data();
  const size_t count = node->count();
  const size_t kl = static_cast<size_t>(node->key_length);
  PutU16LE(p, node->attr);
  PutU16LE(p + 2, static_cast<uint16_t>(count));
  PutU32LE(p + 4, node->left);
  PutU32LE(p + 8, node->right);
  if (!node->leaf()) {
    if (count * (kl + 8) > kInteriorSpace) return false;
    for (size_t i = 0; i < count; ++i) {
      char* e = p + kNodeHeaderSize + i * (kl + 8);
      std::memcpy(e, node->keys.data() + i * kl, kl);
      PutU32BE(e + kl, node->recnos[i]);
      PutU32BE(e + kl + 4, node->children[i]);
    }
    return true;
  }
  // One pass for the counts, one to lay the bytes down.
  uint32_t max_rec = 0;
  size_t fresh_total = 0;
  std::vector<uint16_t> dup(count), trail(count);
  for (size_t i = 0; i < count; ++i) {
    std::string_view k = node->key(i);
    max_rec = std::max(max_rec, node->recnos[i]);
    int t = TrailingCount(k, fill);
    int d = i == 0 ? 0 : DuplicateCount(node->key(i - 1), trail[i - 1], k, t);
    dup[i] = static_cast<uint16_t>(d);
    trail[i] = static_cast<uint16_t>(t);
    fresh_total += kl - static_cast<size_t>(d) - static_cast<size_t>(t);
  }
  LeafBits b = ChooseLeafBits(node->key_length, max_rec);
  size_t need = kLeafHeaderSize + count * static_cast<size_t>(b.n) + fresh_total;
  // Passing this test guarantees that the entry array and the key bytes, which grow towards each
  // other, do not meet, so the loop below needs no bounds checks.
  if (need > kPageSize) return false;
  node->bits = b;
  node->free_space = static_cast<uint16_t>(kPageSize - need);
  node->key_bytes = fresh_total;
  PutU16LE(p + 12, node->free_space);
  PutU32LE(p + 14, Mask32(b.rn));
  p[18] = static_cast<char>(Mask32(b.db));
  p[19] = static_cast<char>(Mask32(b.tb));
  p[20] = static_cast<char>(b.rn);
  p[21] = static_cast<char>(b.db);
  p[22] = static_cast<char>(b.tb);
  p[23] = static_cast<char>(b.n);
  size_t pos = kPageSize;
  for (size_t i = 0; i < count; ++i) {
    size_t fresh = kl - dup[i] - trail[i];
    pos -= fresh;
    std::memcpy(p + pos, node->keys.data() + i * kl + dup[i], fresh);
    // Packs the record number lowest, then the prefix count, then the trail count. With widths
    // 16/4/4, record 5, prefix 2 and trail 3 give 0x320005, stored as bytes 05 00 32.
    uint64_t v = static_cast<uint64_t>(node->recnos[i]) |
                 (static_cast<uint64_t>(dup[i]) << b.rn) |
                 (static_cast<uint64_t>(trail[i]) << (b.rn + b.db));
    char* e = p + kLeafHeaderSize + i * static_cast<size_t>(b.n);
    for (int k2 = 0; k2 < b.n; ++k2) e[k2] = static_cast<char>((v >> (8 * k2)) & 0xFF);
  }
  return true;
}

}  // namespace xbase::cdx
