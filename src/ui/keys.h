// Keys of the upgrade window, the same for every front-end: what a key
// means to the dialog and the menu bar (RouteKey), and the decoding of the
// bytes a terminal sends into keys (KeyDecoder).
//
// Thread safety: RouteKey is pure; a KeyDecoder belongs to one thread.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "ui/screen.h"

namespace ui {

struct Key {
  enum class Kind { kChar, kEscape, kEnter, kTab, kBackTab, kLeft, kRight, kOther };
  Kind kind = Kind::kOther;
  char ch = 0;       // kChar: the character as typed
  bool alt = false;  // ALT (or ESC before it, on a terminal) was held

  static Key Char(char c, bool alt = false) { return {Kind::kChar, c, alt}; }
  static Key Of(Kind k) { return {k, 0, false}; }
  bool operator==(const Key&) const = default;
};

struct KeyAction {
  enum class Kind { kNone, kPress, kQuit };
  Kind kind = Kind::kNone;
  Control button = Control::kExit;  // kPress
  bool operator==(const KeyAction&) const = default;
};

// Esc presses the cancel button while it is enabled. ALT with a letter
// presses the enabled button whose access key it is (case ignored); a
// letter no enabled button takes chooses the menu pad whose access key it
// is, and every pad asks to quit (the tool's bar has the one pad Quit).
// Anything else means nothing here. `buttons` carry their current enabled
// state; `menu` may be null.
KeyAction RouteKey(const std::vector<ButtonDesc>& buttons, const MenuBar* menu, const Key& key);

// Whether `ch` is the access key `access_key` (0: none), case ignored.
bool IsAccessKey(char access_key, char ch);

// The key label a menu pad shows beside its prompt ("Alt+Q"); empty when
// it shows none.
std::string KeyLabel(const MenuPad& pad);

// Turns terminal input into keys: ESC then a character is that character
// with ALT; ESC [ ... and ESC O x are the cursor keys' sequences (Left,
// Right, Shift+Tab; others are kOther); CR and LF are Enter; a lone ESC is
// only known to be the Esc key once no byte follows it, which the reader
// tells by calling Flush after a short wait.
class KeyDecoder {
 public:
  void Feed(const std::string& bytes);
  // True when a key is ready.
  bool HasKey() const { return !keys_.empty(); }
  Key Next();
  // True when bytes are held that may begin a longer sequence.
  bool Holding() const { return !held_.empty(); }
  // No more bytes came: what is held is taken as typed (ESC alone is Esc).
  void Flush();

 private:
  void Decode(bool final);

  std::string held_;
  std::deque<Key> keys_;
};

}  // namespace ui
