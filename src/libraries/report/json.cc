// The JSON report: two-space indentation, keys in the document's order and
// numbers as Go writes float64 (100, 66.66666666666667, 0).
#include <ostream>

#include "base/govalue.h"
#include "libraries/report/document.h"
#include "libraries/report/formatters.h"

namespace zolva::formatter {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, uint32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

// The length of the valid UTF-8 sequence at `s[i]` (its first byte at least
// 0x80), or 0 when it is not one.
size_t utf8Length(std::string_view s, size_t i, uint32_t& cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
  cp = c & (0x3F >> (n - 1));
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void encode(std::string& out, const Node& n, int depth) {
  switch (n.kind) {
    case Node::Kind::String: AppendJSONString(out, n.text); return;
    case Node::Kind::Number: out += FormatJSONFloat(n.number); return;
    case Node::Kind::Bool: out += n.boolean ? "true" : "false"; return;
    case Node::Kind::Array:
    case Node::Kind::Object: break;
  }
  const bool object = n.kind == Node::Kind::Object;
  if (n.values.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  out += object ? '{' : '[';
  const std::string inner(2 * (depth + 1), ' ');
  for (size_t i = 0; i < n.values.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    out += inner;
    if (object) {
      AppendJSONString(out, n.keys[i]);
      out += ": ";
    }
    encode(out, n.values[i], depth + 1);
  }
  out += '\n';
  out.append(2 * depth, ' ');
  out += object ? '}' : ']';
}

// Printable ASCII that Go writes as it is.
bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&'; }

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    size_t run = i;
    while (run < s.size() && plain(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&': appendEscape(out, c); break;
        default:
          if (c < 0x20) {
            appendEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const size_t n = utf8Length(s, i, cp);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      appendEscape(out, cp);
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
}

std::string EncodeJSON(const Node& doc) {
  std::string out;
  out.reserve(1 << 16);
  encode(out, doc, 0);
  out += '\n';
  return out;
}

Status JSONFormatter::Format(std::ostream& out, const std::string& name, const analyzer::Result& result) {
  return writeReport(out, EncodeJSON(SingleDocument(name, result, detailed, Dialect::JSON)));
}

Status JSONFormatter::FormatMultiple(std::ostream& out, const analyzer::NamedResults& results) {
  return writeReport(out, EncodeJSON(MultipleDocument(results, verbose, detailed, Dialect::JSON)));
}

}  // namespace zolva::formatter
