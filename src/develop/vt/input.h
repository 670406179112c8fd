// Key and mouse values and their text forms; the emulator encodes them as
// the bytes an xterm-compatible terminal sends.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zolva::vt {

enum KeyMod : uint16_t {
  ModShift = 1,
  ModAlt = 2,
  ModCtrl = 4,
  ModMeta = 8,
  ModHyper = 16,
  ModSuper = 32,
  ModCapsLock = 64,
  ModNumLock = 128,
  ModScrollLock = 256,
};
inline bool Contains(uint16_t mods, uint16_t other) { return (mods & other) == other; }

// Codes above the Unicode range name keys that are not characters.
constexpr int32_t KeyExtended = 0x110000;
enum SpecialKey : int32_t {
  KeyUp = KeyExtended + 1, KeyDown, KeyRight, KeyLeft,
  KeyBegin, KeyFind, KeyInsert, KeyDelete, KeySelect, KeyPgUp, KeyPgDown, KeyHome, KeyEnd,
  KeyKpEnter, KeyKpEqual, KeyKpMultiply, KeyKpPlus, KeyKpComma, KeyKpMinus, KeyKpDecimal, KeyKpDivide,
  KeyKp0, KeyKp1, KeyKp2, KeyKp3, KeyKp4, KeyKp5, KeyKp6, KeyKp7, KeyKp8, KeyKp9,
  KeyKpSep,
  KeyKpUp, KeyKpDown, KeyKpLeft, KeyKpRight, KeyKpPgUp, KeyKpPgDown, KeyKpHome, KeyKpEnd,
  KeyKpInsert, KeyKpDelete, KeyKpBegin,
  KeyF1,  // F1 to F63 follow in order
  KeyCapsLock = KeyF1 + 63, KeyScrollLock, KeyNumLock, KeyPrintScreen, KeyPause, KeyMenu,
  KeyMediaPlay, KeyMediaPause, KeyMediaPlayPause, KeyMediaReverse, KeyMediaStop, KeyMediaFastForward,
  KeyMediaRewind, KeyMediaNext, KeyMediaPrev, KeyMediaRecord, KeyLowerVol, KeyRaiseVol, KeyMute,
  KeyLeftShift, KeyLeftAlt, KeyLeftCtrl, KeyLeftSuper, KeyLeftHyper, KeyLeftMeta,
  KeyRightShift, KeyRightAlt, KeyRightCtrl, KeyRightSuper, KeyRightHyper, KeyRightMeta,
  KeyIsoLevel3Shift, KeyIsoLevel5Shift,
};
constexpr int32_t KeyEnter = 13, KeyTab = 9, KeyBackspace = 127, KeyEscape = 27, KeySpace = 32;

struct Key {
  std::string Text;
  uint16_t Mod = 0;
  int32_t Code = 0;
  int32_t ShiftedCode = 0;
  int32_t BaseCode = 0;
  bool IsRepeat = false;

  std::string Keystroke() const;
  std::string String() const;
  bool MatchString(std::initializer_list<std::string_view> patterns) const;
  bool MatchString(std::string_view pattern) const { return MatchString({pattern}); }
};

struct KeyEvent {
  Key key;
  bool press = true;  // false: a release
  const vt::Key& GetKey() const { return key; }
  std::string String() const { return key.String(); }
};

enum MouseButton : int {
  MouseNone = 0, MouseLeft, MouseMiddle, MouseRight, MouseWheelUp, MouseWheelDown,
  MouseWheelLeft, MouseWheelRight, MouseBackward, MouseForward, MouseButton10, MouseButton11,
};

struct Mouse {
  int X = 0, Y = 0;
  int Button = MouseNone;
  uint16_t Mod = 0;
  std::string String() const;
};

struct MouseEvent {
  enum class Kind { Press, Release, Motion };
  vt::Mouse mouse;
  Kind kind = Kind::Press;
  const vt::Mouse& GetMouse() const { return mouse; }
  std::string String() const { return mouse.String(); }
};

// Numbers terminals send for keys (kitty functional keys, control bytes)
// mapped to key values; nothing is built until the first lookup.
const Key* LookupKeyNumber(int32_t number);

}  // namespace zolva::vt
