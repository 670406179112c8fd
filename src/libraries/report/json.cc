// The JSON report: two-space indentation, keys in the document's order and
// numbers as Go writes float64 (100, 66.66666666666667, 0).
#include <ostream>

#include "base/gorune.h"
#include "base/govalue.h"
#include "base/sanitize.h"
#include "libraries/report/document.h"
#include "libraries/report/formatters.h"

namespace zolva::formatter {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, uint32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

// Writes one value at the position the caller has already indented. `depth` is the level of the
// value itself: members go two spaces deeper, and the closing bracket returns to 2 * depth.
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
      // Relies on keys and values having the same length, one key for each member.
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
    // Bytes that need no escape are copied as one run; only the byte that ends a run goes on to
    // the cases below.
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
    // A byte of 0x80 or more starts a multi-byte sequence or is invalid. In both cases the loop
    // moves on by r.width, so the decoder must report at least 1 or the loop would not end.
    const gorune::Decoded r = gorune::DecodeRune(s.substr(i));
    if (!r.valid) {
      // The replacement goes out as an escape, not as raw bytes.
      out += "\\ufffd";
    } else if (r.rune == 0x2028 || r.rune == 0x2029) {
      // U+2028 and U+2029 are legal in JSON strings but ended a line in older JavaScript, so they
      // are escaped.
      appendEscape(out, r.rune);
    } else {
      out.append(s.substr(i, r.width));
    }
    i += r.width;
  }
  out += '"';
}

std::string EncodeJSON(const Node& doc) {
  std::string out;
  // Room for 64 KiB up front, so that smaller reports never regrow the string.
  out.reserve(1 << 16);
  encode(out, doc, 0);
  out += '\n';
  return out;
}

// `verbose` has no effect on a single result; only FormatMultiple passes it on. The terminal pass
// runs over the finished JSON text, after the encoder's own escapes.
Status JSONFormatter::Format(printable::Writer out, const std::string& name, const analyzer::Result& result) {
  return writeData(out, style::TerminalSafeJSON(EncodeJSON(SingleDocument(name, result, detailed, Dialect::JSON))));
}

Status JSONFormatter::FormatMultiple(printable::Writer out, const analyzer::NamedResults& results) {
  return writeData(out, style::TerminalSafeJSON(EncodeJSON(MultipleDocument(results, verbose, detailed, Dialect::JSON))));
}

}  // namespace zolva::formatter
