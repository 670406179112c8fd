// Input encoding: keys, mouse events and focus changes as the bytes an
// xterm-compatible terminal sends, by the emulator's current modes.
#include "develop/vt/input.h"

#include <array>
#include <cctype>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "develop/vt/emulator.h"
#include "develop/vt/width.h"

namespace zolva::vt {
namespace {

// A row gives one code two spellings: name is printed, match is parsed. Where match is null, name
// serves both purposes.
struct KeyName {
  int32_t code;
  const char* name;   // the Keystroke name
  const char* match;  // the MatchString name, when different
};

// The rows hold raw char pointers, so each string they point to must outlive this call; that is
// why the digit names and F-key names below are static or literals.
std::vector<KeyName> buildNames() {
  std::vector<KeyName> v = {
      {KeyUp, "up", nullptr},          {KeyDown, "down", nullptr},       {KeyRight, "right", nullptr},
      {KeyLeft, "left", nullptr},      {KeyBegin, "begin", nullptr},     {KeyFind, "find", nullptr},
      {KeyInsert, "insert", nullptr},  {KeyDelete, "delete", nullptr},   {KeySelect, "select", nullptr},
      {KeyPgUp, "pgup", nullptr},      {KeyPgDown, "pgdown", nullptr},   {KeyHome, "home", nullptr},
      {KeyEnd, "end", nullptr},        {KeyKpEnter, "enter", "kpenter"}, {KeyKpEqual, "equal", "kpequal"},
      {KeyKpMultiply, "mul", "kpmul"}, {KeyKpPlus, "plus", "kpplus"},    {KeyKpComma, "comma", "kpcomma"},
      {KeyKpMinus, "minus", "kpminus"}, {KeyKpDecimal, "period", "kpperiod"}, {KeyKpDivide, "div", "kpdiv"},
      {KeyKpSep, "sep", "kpsep"},      {KeyKpUp, "up", "kpup"},          {KeyKpDown, "down", "kpdown"},
      {KeyKpLeft, "left", "kpleft"},   {KeyKpRight, "right", "kpright"}, {KeyKpPgUp, "pgup", "kppgup"},
      {KeyKpPgDown, "pgdown", "kppgdown"}, {KeyKpHome, "home", "kphome"}, {KeyKpEnd, "end", "kpend"},
      {KeyKpInsert, "insert", "kpinsert"}, {KeyKpDelete, "delete", "kpdelete"}, {KeyKpBegin, "begin", "kpbegin"},
      {KeyCapsLock, "capslock", nullptr}, {KeyScrollLock, "scrolllock", nullptr}, {KeyNumLock, "numlock", nullptr},
      {KeyPrintScreen, "printscreen", nullptr}, {KeyPause, "pause", nullptr}, {KeyMenu, "menu", nullptr},
      {KeyMediaPlay, "mediaplay", nullptr}, {KeyMediaPause, "mediapause", nullptr},
      {KeyMediaPlayPause, "mediaplaypause", nullptr}, {KeyMediaReverse, "mediareverse", nullptr},
      {KeyMediaStop, "mediastop", nullptr}, {KeyMediaFastForward, "mediafastforward", nullptr},
      {KeyMediaRewind, "mediarewind", nullptr}, {KeyMediaNext, "medianext", nullptr},
      {KeyMediaPrev, "mediaprev", nullptr}, {KeyMediaRecord, "mediarecord", nullptr},
      {KeyLowerVol, "lowervol", nullptr}, {KeyRaiseVol, "raisevol", nullptr}, {KeyMute, "mute", nullptr},
      {KeyLeftShift, "leftshift", nullptr}, {KeyLeftAlt, "leftalt", nullptr}, {KeyLeftCtrl, "leftctrl", nullptr},
      {KeyLeftSuper, "leftsuper", nullptr}, {KeyLeftHyper, "lefthyper", nullptr}, {KeyLeftMeta, "leftmeta", nullptr},
      {KeyRightShift, "rightshift", nullptr}, {KeyRightAlt, "rightalt", nullptr},
      {KeyRightCtrl, "rightctrl", nullptr}, {KeyRightSuper, "rightsuper", nullptr},
      {KeyRightHyper, "righthyper", nullptr}, {KeyRightMeta, "rightmeta", nullptr},
      {KeyIsoLevel3Shift, "isolevel3shift", nullptr}, {KeyIsoLevel5Shift, "isolevel5shift", nullptr},
      {KeyEnter, "enter", nullptr},    {KeyTab, "tab", nullptr},         {KeyBackspace, "backspace", nullptr},
      {KeyEscape, "esc", nullptr},     {KeySpace, "space", nullptr},
  };
  static const char* kDigits[10] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  static const char* kKpDigits[10] = {"kp0", "kp1", "kp2", "kp3", "kp4", "kp5", "kp6", "kp7", "kp8", "kp9"};
  for (int i = 0; i < 10; i++) v.push_back({KeyKp0 + i, kDigits[i], kKpDigits[i]});
  // A static array neither moves nor resizes its strings, so the c_str pointers stored in the rows
  // stay valid. A growing vector of strings could relocate them and leave those pointers dangling.
  static std::array<std::string, 63> fnames;
  for (int i = 0; i < 63; i++) {
    fnames[size_t(i)] = "f" + std::to_string(i + 1);
    v.push_back({KeyF1 + i, fnames[size_t(i)].c_str(), nullptr});
  }
  return v;
}

// The table is built on the first call and is read-only afterwards; initialization of a
// function-local static is thread-safe.
const std::vector<KeyName>& names() {
  static const std::vector<KeyName> v = buildNames();
  return v;
}

// Returns null for a code without a row, such as an ordinary letter, and Keystroke then encodes
// the character itself. Keypad keys print like their main counterparts: both KeyUp and KeyKpUp
// give "up".
const char* keystrokeName(int32_t code) {
  for (const KeyName& k : names()) {
    if (k.code == code) return k.name;
  }
  return nullptr;
}

// Compares each row's parse spelling, so "enter" skips the KeyKpEnter row, which answers to
// "kpenter", and finds KeyEnter further down. "escape" is tested first because the table spells
// that key "esc".
std::optional<int32_t> matchCode(std::string_view name) {
  if (name == "escape") return KeyEscape;
  for (const KeyName& k : names()) {
    if (name == (k.match ? k.match : k.name)) return k.code;
  }
  return std::nullopt;
}

bool isModifierKey(int32_t code, int32_t left, int32_t right) { return code == left || code == right; }

std::string encodeRune(char32_t cp) {
  std::string s;
  // Values past the last Unicode code point become U+FFFD. A negative code cast to char32_t is
  // huge, so it ends up here as well.
  if (cp > 0x10FFFF) cp = 0xFFFD;
  AppendUTF8(s, cp);
  return s;
}

// The fixed encodings; nullopt when the key has no row.
std::optional<std::string> keyBytes(int32_t code, uint16_t mods, bool cursorKeys, bool keypad) {
  // Modifiers are compared as a whole, not bit by bit: ctrl+shift+a has no row, while ctrl+a does.
  // SendKey strips Alt before calling.
  if (mods == ModCtrl) {
    // The explicit length matters: a "\0" literal converted to a string would stop at the
    // terminator and come out empty.
    if (code == KeySpace) return std::string(1, '\0');
    // Maps a to 1 through z to 26; c gives 99 - 97 + 1 = 3. Uppercase codes get no row.
    if (code >= 'a' && code <= 'z') return std::string(1, char(code - 'a' + 1));
    switch (code) {
      case '[': return "\x1b";
      case '\\': return "\x1c";
      case ']': return "\x1d";
      case '^': return "\x1e";
      case '_': return "\x1f";
    }
    return std::nullopt;
  }
  if (mods == ModShift) {
    if (code == KeyTab) return "\x1b[Z";
    return std::nullopt;
  }
  if (mods != 0) return std::nullopt;
  switch (code) {
    case KeyEnter: return "\r";
    case KeyTab: return "\t";
    case KeyBackspace: return "\x7f";
    case KeyEscape: return "\x1b";
    // With cursorKeys set, arrows use the ESC O prefix in place of ESC [. Home and End below keep
    // one form in both modes.
    case KeyUp: return cursorKeys ? "\x1bOA" : "\x1b[A";
    case KeyDown: return cursorKeys ? "\x1bOB" : "\x1b[B";
    case KeyRight: return cursorKeys ? "\x1bOC" : "\x1b[C";
    case KeyLeft: return cursorKeys ? "\x1bOD" : "\x1b[D";
    case KeyInsert: return "\x1b[2~";
    case KeyDelete: return "\x1b[3~";
    case KeyPgUp: return "\x1b[5~";
    case KeyPgDown: return "\x1b[6~";
    case KeyHome: return "\x1b[H";
    case KeyEnd: return "\x1b[F";
    case KeyKpEnter: return keypad ? "\x1bOM" : "\r";
    case KeyKpEqual: return keypad ? "\x1bOX" : "=";
    case KeyKpMultiply: return keypad ? "\x1bOj" : "*";
    case KeyKpPlus: return keypad ? "\x1bOk" : "+";
    case KeyKpComma: return keypad ? "\x1bOl" : ",";
    case KeyKpMinus: return keypad ? "\x1bOm" : "-";
    case KeyKpDecimal: return keypad ? "\x1bOn" : ".";
  }
  // Relies on the ten keypad digit codes being consecutive. For KeyKp5, d is 5, giving ESC O u in
  // keypad mode and the character 5 otherwise.
  if (code >= KeyKp0 && code <= KeyKp9) {
    int d = code - KeyKp0;
    return keypad ? std::string("\x1bO") + char('p' + d) : std::string(1, char('0' + d));
  }
  // F1 to F4 end in the letters P to S; F3 is 'P' + 2 = 'R'.
  if (code >= KeyF1 && code <= KeyF1 + 3) return std::string("\x1bO") + char('P' + (code - KeyF1));
  // The parameters skip 16 and 22, so they need a table rather than arithmetic. F5 is index 0 and
  // sends 15, F6 sends 17, F12 is index 7 and sends 24. F13 and above fall through to nullopt.
  static const int kFn[8] = {15, 17, 18, 19, 20, 21, 23, 24};
  if (code >= KeyF1 + 4 && code <= KeyF1 + 11) return fmt::format("\x1b[{}~", kFn[code - KeyF1 - 4]);
  return std::nullopt;
}

}  // namespace

// Prefixes follow the order of kPrefixes whatever the bit values, so Ctrl and Shift with code 'a'
// give "ctrl+shift+a". Lock modifiers have no entry and are not printed.
std::string Key::Keystroke() const {
  std::string s;
  struct Prefix {
    uint16_t mod;
    const char* text;
    int32_t left, right;
  };
  static const Prefix kPrefixes[] = {
      {ModCtrl, "ctrl+", KeyLeftCtrl, KeyRightCtrl},    {ModAlt, "alt+", KeyLeftAlt, KeyRightAlt},
      {ModShift, "shift+", KeyLeftShift, KeyRightShift}, {ModMeta, "meta+", KeyLeftMeta, KeyRightMeta},
      {ModHyper, "hyper+", KeyLeftHyper, KeyRightHyper}, {ModSuper, "super+", KeyLeftSuper, KeyRightSuper},
  };
  for (const Prefix& p : kPrefixes) {
    // A modifier key pressed by itself usually carries its own bit; leaving that prefix out gives
    // "leftctrl" instead of "ctrl+leftctrl".
    if ((Mod & p.mod) && !isModifierKey(Code, p.left, p.right)) s += p.text;
  }
  // Named keys are settled before BaseCode is considered, so BaseCode affects only codes without a
  // name.
  if (const char* n = keystrokeName(Code)) return s + n;
  // A nonzero BaseCode replaces the code: Ctrl with Code U+0441 and BaseCode 'c' prints "ctrl+c".
  int32_t code = BaseCode ? BaseCode : Code;
  if (code == KeySpace) return s + "space";
  // KeyExtended itself stands for no single character, so the key's text is printed instead.
  if (code == KeyExtended) return s + Text;
  return s + encodeRune(char32_t(code));
}

std::string Key::String() const {
  // Text wins and hides the modifiers, so a Shift press with Text "A" prints "A". A lone space
  // goes through Keystroke, since a blank would be unreadable as a name.
  if (!Text.empty() && Text != " ") return Text;
  return Keystroke();
}

// Returns true at the first pattern that matches, and false for an empty list. Each pattern is
// split at '+' into modifier names and a key; if several parts are not modifiers, the last one to
// set the code wins.
bool Key::MatchString(std::initializer_list<std::string_view> patterns) const {
  for (std::string_view pat : patterns) {
    uint16_t mods = 0;
    int32_t code = 0;
    std::string text;
    size_t start = 0;
    // The <= lets an empty pattern still yield one empty part. The loop normally ends at the break
    // below, once no '+' remains.
    while (start <= pat.size()) {
      size_t plus = pat.find('+', start);
      std::string_view part = pat.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
      static const std::pair<const char*, uint16_t> kMods[] = {
          {"alt", ModAlt},     {"ctrl", ModCtrl},         {"meta", ModMeta},
          {"hyper", ModHyper}, {"shift", ModShift},       {"super", ModSuper},
          {"numlock", ModNumLock}, {"capslock", ModCapsLock}, {"scrolllock", ModScrollLock}};
      bool isMod = false;
      for (const auto& [name, bit] : kMods) {
        if (part == name) {
          mods |= bit;
          isMod = true;
        }
      }
      if (!isMod) {
        if (auto c = matchCode(part)) {
          code = *c;
        } else if (size_t i = 0; !part.empty() && (DecodeRune(part, i), i == part.size())) {
          // Reached only when one decoded rune spans the whole part, so "é" is taken as a
          // character even though it is two bytes long. Decoding restarts from a fresh index
          // because the test advanced the first one.
          size_t j = 0;
          code = int32_t(DecodeRune(part, j));
        } else {
          // Anything longer that is not a known name is kept as literal text, to be compared with
          // the key's Text.
          code = KeyExtended;
          text = std::string(part);
        }
      }
      if (plus == std::string_view::npos) break;
      start = plus + 1;
    }
    // Works out the text a printable pattern would type, so it can match on Text even when Mod or
    // Code differ. "shift+a" gives "A" and matches an event whose Text is "A". With Ctrl, Alt or
    // another modifier the text stays empty, which leaves only the exact comparison.
    if ((mods & ~(ModShift | ModCapsLock)) == 0 && text.empty() && code >= 0x20 && code < KeyExtended &&
        code != 0x7F) {
      if (code < 0x80 && (mods & (ModShift | ModCapsLock))) {
        text = std::string(1, char(std::toupper(code)));
      } else {
        text = encodeRune(char32_t(code));
      }
    }
    // The first test needs every modifier bit equal, lock bits included. The check for nonempty
    // Text stops a key without text from matching a pattern that produced none.
    if ((Mod == mods && Code == code) || (!Text.empty() && Text == text)) return true;
  }
  return false;
}

std::string Mouse::String() const {
  std::string s;
  if (Mod & ModCtrl) s += "ctrl+";
  if (Mod & ModAlt) s += "alt+";
  if (Mod & ModShift) s += "shift+";
  // Indexed by button value, so the order must follow the MouseButton enum.
  static const char* kNames[] = {"none",      "left",     "middle",   "right",    "wheelup",  "wheeldown",
                                 "wheelleft", "wheelright", "backward", "forward", "button10", "button11"};
  if (Button == MouseNone) return s;
  // Button is a plain int and can hold values outside the enum; this check must come before the
  // array access.
  if (Button < 0 || Button > MouseButton11) return s + "unknown";
  return s + kNames[Button];
}

void Emulator::SendKey(const KeyEvent& ev) {
  // Releases produce no bytes.
  if (!ev.press) return;
  const Key& k = ev.key;
  std::string out;
  uint16_t mods = k.Mod;
  // Alt is sent as a leading ESC and then cleared, so the rest is encoded as if Alt were up: Alt
  // with 'a' sends ESC a.
  if (mods & ModAlt) {
    out.push_back('\x1b');
    mods &= uint16_t(~ModAlt);
  }
  std::optional<std::string> row;
  if (k.Text.empty() && !k.IsRepeat) {
    // Mode 1 selects application cursor keys and mode 66 the application keypad. Both are read on
    // each lookup, so a mode change applies from the next key.
    row = keyBytes(k.Code, mods, IsSet(GetMode(DecMode(1))), IsSet(GetMode(DecMode(66))));
  }
  if (row) {
    out += *row;
  } else if (mods == 0) {
    out += encodeRune(char32_t(k.Code));
  }
  writeInput(out);
}

void Emulator::SendMouse(const MouseEvent& ev) {
  // Nothing is sent unless at least one of the mouse tracking modes is on; the || skips further
  // queries once one is found.
  bool tracking = false;
  for (int m : {9, 1000, 1001, 1002, 1003}) tracking = tracking || IsSet(GetMode(DecMode(m)));
  if (!tracking) return;
  const Mouse& m = ev.mouse;
  int code;
  switch (m.Button) {
    case MouseNone: code = 3; break;
    case MouseLeft: code = 0; break;
    case MouseMiddle: code = 1; break;
    case MouseRight: code = 2; break;
    case MouseWheelUp: case MouseWheelDown: case MouseWheelLeft: case MouseWheelRight:
      // Wheel codes start at 64 and rely on the four wheel buttons being consecutive:
      // MouseWheelDown is 64 + 1 = 65.
      code = 64 + (m.Button - MouseWheelUp);
      break;
    case MouseBackward: case MouseForward: case MouseButton10: case MouseButton11:
      code = 128 + (m.Button - MouseBackward);
      break;
    default: code = 255; break;
  }
  // Modifiers and motion are separate bits, added with | on top of the button number. Ctrl while
  // dragging with the left button gives 0 | 16 | 32 = 48.
  if (m.Mod & ModShift) code |= 4;
  if (m.Mod & ModAlt) code |= 8;
  if (m.Mod & ModCtrl) code |= 16;
  if (ev.kind == MouseEvent::Kind::Motion) code |= 32;
  std::string out;
  // Mode 1006 sends decimal numbers, with the final letter telling release from press. Cells count
  // from 0 here and from 1 on the wire: a left press at X 4, Y 2 gives ESC [ < 0 ; 5 ; 3 M.
  if (IsSet(GetMode(DecMode(1006)))) {
    out = fmt::format("\x1b[<{};{};{}{}", code, std::abs(m.X) + 1, std::abs(m.Y) + 1,
                      ev.kind == MouseEvent::Kind::Release ? 'm' : 'M');
  } else {
    out = "\x1b[M";
    AppendUTF8(out, char32_t((code + 32) & 0xFF));
    // 33 is the protocol's offset of 32 plus 1 for counting from one; X 4 becomes 37, the
    // character '%'.
    AppendUTF8(out, char32_t((m.X + 33) & 0xFF));
    AppendUTF8(out, char32_t((m.Y + 33) & 0xFF));
  }
  writeInput(out);
}

// Reports only while mode 1004 is on. No focus state is kept here, so repeated calls send repeated
// reports.
void Emulator::Focus() {
  if (IsSet(GetMode(DecMode(1004)))) writeInput("\x1b[I");
}

void Emulator::Blur() {
  if (IsSet(GetMode(DecMode(1004)))) writeInput("\x1b[O");
}

namespace {

std::unordered_map<int32_t, Key> buildKeyNumbers() {
  std::unordered_map<int32_t, Key> t;
  // The kitty keyboard protocol's functional keys, in its published order.
  const int32_t kitty[] = {
      KeyEscape, KeyEnter, KeyTab, KeyBackspace, KeyInsert, KeyDelete, KeyLeft, KeyRight, KeyUp, KeyDown,
      KeyPgUp, KeyPgDown, KeyHome, KeyEnd, KeyCapsLock, KeyScrollLock, KeyNumLock, KeyPrintScreen, KeyPause,
      KeyMenu};
  int32_t n = 57344;
  // Position in the list decides the number, so inserting or reordering entries shifts every
  // number after them.
  for (int32_t c : kitty) t[n++].Code = c;
  // Continues from 57364 after the 20 keys above, placing F13 at 57376 and F35 at 57398.
  for (int i = 0; i < 35; i++) t[n++].Code = KeyF1 + i;
  // The order differs from the SpecialKey enum, for example Ctrl before Alt here, so a counted
  // loop over the enum could not replace this list.
  const int32_t kp[] = {KeyKp0, KeyKp1, KeyKp2, KeyKp3, KeyKp4, KeyKp5, KeyKp6, KeyKp7, KeyKp8, KeyKp9,
                        KeyKpDecimal, KeyKpDivide, KeyKpMultiply, KeyKpMinus, KeyKpPlus, KeyKpEnter, KeyKpEqual,
                        KeyKpSep, KeyKpLeft, KeyKpRight, KeyKpUp, KeyKpDown, KeyKpPgUp, KeyKpPgDown, KeyKpHome,
                        KeyKpEnd, KeyKpInsert, KeyKpDelete, KeyKpBegin,
                        KeyMediaPlay, KeyMediaPause, KeyMediaPlayPause, KeyMediaReverse, KeyMediaStop,
                        KeyMediaFastForward, KeyMediaRewind, KeyMediaNext, KeyMediaPrev, KeyMediaRecord,
                        KeyLowerVol, KeyRaiseVol, KeyMute,
                        KeyLeftShift, KeyLeftCtrl, KeyLeftAlt, KeyLeftSuper, KeyLeftHyper, KeyLeftMeta,
                        KeyRightShift, KeyRightCtrl, KeyRightAlt, KeyRightSuper, KeyRightHyper, KeyRightMeta,
                        KeyIsoLevel3Shift, KeyIsoLevel5Shift};
  n = 57399;
  for (int32_t c : kp) t[n++].Code = c;
  // Both 8 and 127 mean Backspace, so byte 8 is not reported as ctrl+h.
  t[8].Code = KeyBackspace;
  t[127].Code = KeyBackspace;
  t[9].Code = KeyTab;
  t[13].Code = KeyEnter;
  t[27].Code = KeyEscape;
  t[0] = Key{"", ModCtrl, KeySpace};
  for (int c = 1; c <= 26; c++) {
    // These bytes already have keys above; overwriting them would turn Tab into ctrl+i and Enter
    // into ctrl+m.
    if (c == 8 || c == 9 || c == 13) continue;
    // Reverses the Ctrl mapping in keyBytes: 3 becomes 'a' + 3 - 1 = 'c'.
    t[c] = Key{"", ModCtrl, 'a' + c - 1};
  }
  const char tail[] = {'\\', ']', '^', '_'};
  // Covers 28 to 31, starting at the backslash because 27 is already Escape; 29 gives ctrl+].
  for (int i = 0; i < 4; i++) t[28 + i] = Key{"", ModCtrl, tail[i]};
  return t;
}

}  // namespace

// Returns null for an unknown number. A found pointer refers to the static table, which is not
// modified after it is built, so it stays valid until program exit and the caller must not free
// it.
const Key* LookupKeyNumber(int32_t number) {
  static const std::unordered_map<int32_t, Key> table = buildKeyNumbers();
  auto it = table.find(number);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace zolva::vt
