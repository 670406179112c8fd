/*
 * Parses JSON text and writes it back without white space, with object members ordered by the
 * UTF-16 code units of their names. The parsed tree is only read: sorting works on pointers to its
 * members. The comparison decodes UTF-8 as it goes, so no name is converted as a whole.
 */
#include "base/canonical_json_rfc8785.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/strict_json.h"

namespace zolva::canonicaljson {

namespace {

// The next code point of valid UTF-8 at `i`, advancing `i`.
uint32_t nextCodePoint(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the count of continuation bytes: 0xE2 lies below 0xF0, so two follow and
  // its low four bits start the code point.
  int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  ++i;
  for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

// The UTF-16 code units of one code point.
int codeUnits(uint32_t cp, uint16_t out[2]) {
  if (cp < 0x10000) {
    out[0] = static_cast<uint16_t>(cp);
    return 1;
  }
  // U+1F600 leaves 0xF600 here, which splits into 0xD83D and 0xDE00.
  cp -= 0x10000;
  out[0] = static_cast<uint16_t>(0xD800 + (cp >> 10));
  out[1] = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
  return 2;
}

void appendString(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void encode(std::string& out, const strictjson::Value& v) {
  switch (v.kind) {
    case strictjson::Kind::kNull: out += "null"; return;
    case strictjson::Kind::kBool: out += v.boolean ? "true" : "false"; return;
    // The number's text goes out as the parser holds it; nothing is reformatted here.
    case strictjson::Kind::kNumber: out += v.text; return;
    case strictjson::Kind::kString: appendString(out, v.text); return;
    case strictjson::Kind::kArray:
      out.push_back('[');
      for (size_t i = 0; i < v.elements.size(); ++i) {
        if (i) out.push_back(',');
        encode(out, v.elements[i]);
      }
      out.push_back(']');
      return;
    case strictjson::Kind::kObject: {
      std::vector<const strictjson::Member*> members;
      members.reserve(v.members.size());
      for (const auto& m : v.members) members.push_back(&m);
      std::sort(members.begin(), members.end(),
                [](const strictjson::Member* a, const strictjson::Member* b) { return LessUTF16(a->name, b->name); });
      out.push_back('{');
      for (size_t i = 0; i < members.size(); ++i) {
        if (i) out.push_back(',');
        appendString(out, members[i]->name);
        out.push_back(':');
        encode(out, members[i]->value);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

// Byte order would differ above U+FFFF: U+FF5E sorts before U+1F600 in UTF-8, but after it here,
// since 0xFF5E is greater than 0xD83D.
bool LessUTF16(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  uint16_t ua[2], ub[2];
  int na = 0, nb = 0, ia = 0, ib = 0;
  while (true) {
    if (ia == na) {
      // With a used up, it is less only if b has units left; equal names give false, as std::sort
      // requires of its comparison.
      if (i == a.size()) return ib < nb || j < b.size();
      na = codeUnits(nextCodePoint(a, i), ua);
      ia = 0;
    }
    if (ib == nb) {
      // Here a still has a unit pending, so b is a proper prefix of it and sorts first.
      if (j == b.size()) return false;
      nb = codeUnits(nextCodePoint(b, j), ub);
      ib = 0;
    }
    if (ua[ia] != ub[ib]) return ua[ia] < ub[ib];
    ++ia;
    ++ib;
  }
}

Result<std::string> EncodeMemberOrdered(std::string_view json) {
  ZOLVA_ASSIGN_OR_RETURN(strictjson::Value doc, strictjson::Parse(json));
  std::string out;
  out.reserve(json.size());
  encode(out, doc);
  return out;
}

}  // namespace zolva::canonicaljson
