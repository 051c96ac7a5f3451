/*
 * Decides what a key means to the dialog, and turns terminal bytes into such keys. Feed appends
 * bytes to held_, Decode moves the finished keys into keys_ and leaves an unfinished escape
 * sequence in held_ for the next call, and the reader takes keys out through HasKey and Next.
 * RouteKey only returns an action; carrying it out is left to the caller.
 */
#include "ui/keys.h"

#include <cctype>

namespace ui {

// Key 0 is ruled out first, or a control without an access key would match a NUL character. The
// casts matter because tolower is undefined for most negative char values.
bool IsAccessKey(char access_key, char ch) {
  return access_key != 0 &&
         std::tolower(static_cast<unsigned char>(access_key)) == std::tolower(static_cast<unsigned char>(ch));
}

std::string KeyLabel(const MenuPad& pad) {
  if (!pad.show_key_label || pad.access_key == 0) return "";
  return std::string("Alt+") + static_cast<char>(std::toupper(static_cast<unsigned char>(pad.access_key)));
}

KeyAction RouteKey(const std::vector<ButtonDesc>& buttons, const MenuBar* menu, const Key& key) {
  if (key.kind == Key::Kind::kEscape && !key.alt) {
    for (const ButtonDesc& b : buttons)
      if (b.cancel && b.enabled) return {KeyAction::Kind::kPress, b.id};
    return {};
  }
  // ALT with Esc ends here too, as do Enter, Tab and a letter without ALT.
  if (key.kind != Key::Kind::kChar || !key.alt) return {};
  for (const ButtonDesc& b : buttons)
    if (b.enabled && IsAccessKey(b.access_key, key.ch)) return {KeyAction::Kind::kPress, b.id};
  if (menu != nullptr)
    for (const MenuPad& p : menu->pads)
      if (IsAccessKey(p.access_key, key.ch)) return {KeyAction::Kind::kQuit, Control::kExit};
  return {};
}

void KeyDecoder::Feed(const std::string& bytes) {
  held_ += bytes;
  Decode(false);
}

// The queue must not be empty, since front on an empty deque is undefined: check HasKey first.
Key KeyDecoder::Next() {
  Key k = keys_.front();
  keys_.pop_front();
  return k;
}

void KeyDecoder::Flush() { Decode(true); }

// i counts the bytes consumed. Each break out of the main loop leaves it at the ESC of an
// unfinished sequence, so the erase at the end keeps just that tail; with final set, nothing stays
// held.
void KeyDecoder::Decode(bool final) {
  size_t i = 0;
  const size_t n = held_.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(held_[i]);
    if (c != 0x1b) {
      if (c == '\r' || c == '\n') {
        keys_.push_back(Key::Of(Key::Kind::kEnter));
      } else if (c == '\t') {
        keys_.push_back(Key::Of(Key::Kind::kTab));
      } else if (c >= 0x20 && c < 0x7f) {
        keys_.push_back(Key::Char(static_cast<char>(c)));
      } else {
        keys_.push_back(Key::Of(Key::Kind::kOther));
        // A UTF-8 character is one key, whatever its length.
        if (c >= 0xc0)
          while (i + 1 < n && (static_cast<unsigned char>(held_[i + 1]) & 0xc0) == 0x80) ++i;
      }
      ++i;
      continue;
    }
    // ESC: alone, before a character (ALT), or the head of a sequence.
    if (i + 1 >= n) {
      if (!final) break;
      keys_.push_back(Key::Of(Key::Kind::kEscape));
      ++i;
      continue;
    }
    const char next = held_[i + 1];
    if (next == '[' || next == 'O') {
      // CSI: parameters and intermediates up to a final byte in @..~;
      // SS3: one byte.
      size_t j = i + 2;
      // Parameters are skipped, not read: ESC [ 1 ; 5 D stops at D and gives a plain kLeft.
      if (next == '[') {
        while (j < n && !(held_[j] >= 0x40 && held_[j] <= 0x7e)) ++j;
      }
      if (j >= n) {
        if (!final) break;
        // Cut off: ALT with '[' or 'O' as typed.
        keys_.push_back(Key::Char(next, true));
        // Bytes after these two are decoded afresh, so a flushed ESC [ 1 gives ALT with '[' and
        // then '1'.
        i += 2;
        continue;
      }
      const char fin = held_[j];
      Key k = Key::Of(Key::Kind::kOther);
      if (fin == 'D') k = Key::Of(Key::Kind::kLeft);
      if (fin == 'C') k = Key::Of(Key::Kind::kRight);
      if (fin == 'Z' && next == '[') k = Key::Of(Key::Kind::kBackTab);
      keys_.push_back(k);
      i = j + 1;
      continue;
    }
    if (next == 0x1b) {
      // ESC ESC: the first is Esc on its own.
      keys_.push_back(Key::Of(Key::Kind::kEscape));
      // Only one byte is consumed, because the second ESC may begin a sequence: ESC ESC [ D gives
      // Esc, then Left.
      ++i;
      continue;
    }
    if (static_cast<unsigned char>(next) >= 0x20 && static_cast<unsigned char>(next) < 0x7f) {
      keys_.push_back(Key::Char(next, true));
    } else if (next == '\r' || next == '\n') {
      keys_.push_back({Key::Kind::kEnter, 0, true});
    } else {
      keys_.push_back(Key::Of(Key::Kind::kOther));
    }
    // Continuation bytes that follow belong to the same character, so ESC before a two-byte letter
    // makes one kOther.
    i += 2;
    while (i < n && (static_cast<unsigned char>(held_[i]) & 0xc0) == 0x80) ++i;
  }
  held_.erase(0, i);
}

}  // namespace ui
